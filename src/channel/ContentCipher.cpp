/*
 * Puts the payload encryptor behind the engine's cipher interface. A set-up keys the encryptor
 * from the meeting's bytes or from a session key; Encrypt and Decrypt then pass payloads to that
 * same encryptor and hand back its buffer and length. Input is checked before the encryptor is
 * touched, and its zero-for-success results become engine codes.
 */
#include "channel/ContentCipher.h"

#include "util/Log.h"

namespace {

constexpr uint32_t kMaxPayloadLength = 1536;

// Every non-zero result becomes kFail, so callers cannot tell one encryptor failure from another.
qor::QorResult ToEngineResult(int encryptorResult)
{
    return encryptorResult == 0 ? qor::kOk : qor::kFail;
}

/// The engine's length is written only for a payload that the encryptor has really handled.
template <class Transform>
qor::QorResult Apply(Transform transform, uint32_t& outLen)
{
    uint32_t length = 0;
    const int result = transform(length);
    if (result == 0)
        outLen = length;
    return ToEngineResult(result);
}

} // namespace

qor::QorResult CAudioContentCipher::QueryInterface(const qor::_tagUUID&, void** out)
{
    // Clearing the output keeps a caller that ignores the result from using a stale pointer.
    if (out)
        *out = nullptr;
    return qor::kNoInterface;
}

// The caller must pass a valid `out`, since it is dereferenced on the way to the encryptor. A zero
// length is refused with the same code as null data.
qor::QorResult CAudioContentCipher::Encrypt(unsigned char* data, uint32_t len, unsigned char** out, uint32_t& outLen)
{
    VYX_CHECK(data, qor::kNullPointer);
    VYX_CHECK(len, qor::kNullPointer);
    return Apply([&](uint32_t& length) { return m_encryptor.MultiMediaDataEncrypt(data, len, *out, length, 0); },
                 outLen);
}

qor::QorResult CAudioContentCipher::Decrypt(unsigned char* data, uint32_t len, unsigned char** out, uint32_t& outLen)
{
    VYX_CHECK(data, qor::kNullPointer);
    VYX_CHECK(len, qor::kNullPointer);
    return Apply([&](uint32_t& length) { return m_encryptor.MultiMediaDataDecrypt(data, len, *out, length, 0); },
                 outLen);
}

CmResult CAudioContentCipher::InitForUDP(const uint8_t* lpRandomNum, uint32_t dwLenRandomNum, uint32_t confId,
                                         uint32_t siteId, uint32_t meetingKey, const uint8_t* iv, uint32_t ivLen,
                                         uint16_t keyVersion, bool flag)
{
    VYX_CHECK(lpRandomNum, qor::kNullPointer);
    VYX_CHECK(dwLenRandomNum, qor::kNullPointer);
    // The IV is handed on as given; only the random bytes and their length are checked here.
    return ToEngineResult(m_encryptor.InitialEx(lpRandomNum, dwLenRandomNum, confId, siteId, meetingKey, 0,
                                                kMaxPayloadLength, iv, static_cast<int>(ivLen), keyVersion, flag));
}

CmResult CAudioContentCipher::InitForE2E(const uint8_t* lpKey, uint32_t dwKeyLen, int mode, const uint8_t* iv,
                                         uint32_t ivLen, bool gcm)
{
    VYX_CHECK(lpKey, qor::kNullPointer);
    VYX_CHECK(dwKeyLen, qor::kNullPointer);
    return ToEngineResult(
        m_encryptor.InitialForE2E(lpKey, dwKeyLen, mode, kMaxPayloadLength, iv, static_cast<int>(ivLen), gcm));
}
