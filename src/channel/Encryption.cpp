// The payload cipher of each track, and the epoch keys of the connection.
#include "channel/Channel.h"

#include "channel/ContentCipher.h"
#include "channel/NoticeGuard.h"
#include "util/Log.h"

#include <algorithm>
#include <new>

namespace {

constexpr int kNoConnection = 2;

/// The encryptor's modes for an end-to-end key.
enum EndToEndMode { kGcmMode = 0, kCbcMode = 1 };

// Only modes 2 and 6 ask for a payload cipher: mode 2 gives true, mode 3 gives false.
bool ModeCallsForCipher(uint8_t mode)
{
    constexpr uint8_t kCipherModes[] = {2, 6};
    return std::ranges::count(kCipherModes, mode) != 0;
}

// Lets an absent session key reach the encryptor as a null pointer with length 0.
const uint8_t* DataOrNull(const SecretBytes& bytes)
{
    return bytes.empty() ? nullptr : bytes.data();
}

} // namespace

// Only stores the parameters; tracks keep their present ciphers until SetMediaContentCipher runs
// for them. All fields change under one lock, so no cipher is built from a mix of old and new
// values.
void CAudioQORChannel::SetEncryptInfo(uint8_t byEncryption, uint8_t byAppEncryption, const uint8_t* randomNum,
                                      uint32_t randomNumLen, uint32_t confId, uint32_t siteId, uint32_t meetingKey,
                                      const uint8_t* iv, uint32_t ivLen, uint16_t keyVersion, const uint8_t* sessionKey,
                                      uint32_t sessionKeyLen)
{
    CCmMutexGuardT guard(m_trackLock);
    m_byEncryption = byEncryption;
    m_byAppEncryption = byAppEncryption;
    m_dwConfID = confId;
    m_dwSiteID = siteId;
    m_dwMeetingKey = meetingKey;
    m_wKeyVersion = keyVersion;
    m_lpRandomNum = MakeSecret(randomNum, randomNumLen);
    m_lpIV = MakeSecret(iv, ivLen);
    m_lpSessionKey = MakeSecret(sessionKey, sessionKeyLen);
}

int CAudioQORChannel::SetEnableAes256GCM(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return SetSwitch(m_bEnableAes256GCM, enable);
}

// Applies the stored parameters to the local track and to each remote one, then judges them
// together: one unprotected track is enough to report the failure. The guard holds the notice back
// until the lock is released.
void CAudioQORChannel::UpdateMediaContentCipher()
{
    VYX_LOG_INFO_THIS("start");
    NoticeGuard guard(m_trackLock);
    SetMediaContentCipher(m_LocalTrack.Get(), m_localCipher);
    for (tagRemoteTrack& entry : m_RemoteTrackList)
        SetMediaContentCipher(entry.track.Get(), entry.cipher);
    if (CipherState() == ContentCipherState::Failed) {
        VYX_LOG_ERROR_THIS("the keys cannot protect the media: nothing is sent or played");
        NotifySink([](IAudioQORChannelSink& sink) { sink.OnError(qor::kMediaCipherFailed, 0); });
    }
}

ContentCipherState CAudioQORChannel::GetContentCipherState()
{
    CCmMutexGuardT guard(m_trackLock);
    return CipherState();
}

// The tracks' ciphers, once there are tracks: a working one stays when an update brings no keys.
ContentCipherState CAudioQORChannel::CipherState() const
{
    if (WantedCipher() == PayloadCipher::None)
        return ContentCipherState::NotCalledFor;
    bool working = true;
    // With no track to look at, a trial cipher is keyed from the stored parameters and then
    // discarded; the engine never sees it. This answers whether the keys would work before media
    // starts.
    if (!m_LocalTrack && m_RemoteTrackList.empty()) {
        const qor::Ref probe(new (std::nothrow) CAudioContentCipher);
        working = probe && !m_lpRandomNum.empty() && !m_lpIV.empty() && InitCipher(*probe);
    }
    if (m_LocalTrack)
        working = working && IsProtected(m_localCipher);
    for (const tagRemoteTrack& entry : m_RemoteTrackList)
        working = working && IsProtected(entry.cipher);
    return working ? ContentCipherState::Working : ContentCipherState::Failed;
}

// SRTP ends at the server, so it can stand in for the meeting's cipher but not for the end-to-end one.
PayloadCipher CAudioQORChannel::WantedCipher() const
{
    if (m_byAppEncryption)
        return PayloadCipher::EndToEnd;
    // With mode 2 and no end-to-end encryption, the result is Meeting while SRTP is off and None
    // while it is on. A nonzero m_byAppEncryption has already returned EndToEnd in either case.
    return !m_bEnableSRTP && ModeCallsForCipher(m_byEncryption) ? PayloadCipher::Meeting : PayloadCipher::None;
}

// The kinds must match exactly: a Meeting cipher does not satisfy a wish for EndToEnd. Refusing is
// never a wanted kind, so a track in that state counts as unprotected whenever a cipher is called
// for.
bool CAudioQORChannel::IsProtected(PayloadCipher installed) const
{
    const PayloadCipher wanted = WantedCipher();
    return wanted == PayloadCipher::None || wanted == installed;
}

// Brings one track's cipher in line with WantedCipher and records the outcome in installed, which
// CipherState later reads. The caller holds the lock and passes the installed field belonging to
// the same track.
void CAudioQORChannel::SetMediaContentCipher(qor::IQorMediaTrackBase* pTrack, PayloadCipher& installed)
{
    const PayloadCipher wanted = WantedCipher();
    // With SRTP on and no payload cipher wanted there is nothing to do, except to take off a
    // refusing cipher that would go on blocking the track.
    if (m_bEnableSRTP && wanted == PayloadCipher::None && installed != PayloadCipher::Refusing)
        return;
    VYX_LOG_INFO_THIS("start, m_byEncryption = " << m_byEncryption << ", m_byAppEncryption = " << m_byAppEncryption);
    VYX_CHECK_THIS(m_pMediaConn);
    VYX_CHECK_THIS(pTrack);
    const bool hasParameters = HasCipherParameters();

    if (wanted == PayloadCipher::None) {
        // A null cipher removes the refusing one. The state changes only if the engine accepts, so
        // a failed removal is tried again on the next update.
        if (installed == PayloadCipher::Refusing && m_pMediaConn->SetContentCipher(m_mid, pTrack, nullptr) == qor::kOk)
            installed = PayloadCipher::None;
        return;
    }
    // An update without parameters keeps a working cipher of the right kind. If Meeting is
    // installed but EndToEnd is now wanted, the code goes on and installs a cipher without a key.
    if (!hasParameters && installed == wanted)
        return;

    // A cipher without a key is installed too. Otherwise the engine would build packets in the clear, and
    // one of them could be on its way to SendRTPPacket at the moment the keys arrive.
    const qor::Ref cipher(new (std::nothrow) CAudioContentCipher);
    VYX_CHECK_AS_THIS(cipher, "pAudioContentCipher");
    // InitCipher runs only when the random number and the IV are present, since it passes both on
    // without checking them.
    const bool keyed = hasParameters && InitCipher(*cipher);
    const bool accepted = m_pMediaConn->SetContentCipher(m_mid, pTrack, cipher.Get()) == qor::kOk;
    // Both keying and installation must succeed for the track to count as protected; either
    // failure makes CipherState report Failed.
    installed = keyed && accepted ? wanted : PayloadCipher::Refusing;
}

// Requires the random number and the IV for both kinds of cipher. The session key is not checked
// here; InitForE2E gets it even when empty and its result decides.
bool CAudioQORChannel::HasCipherParameters() const
{
    VYX_CHECK_AS_THIS(!m_lpRandomNum.empty(), "m_lpRandomNum", false);
    VYX_CHECK_AS_THIS(!m_lpIV.empty(), "m_lpIV", false);
    return true;
}

bool CAudioQORChannel::InitCipher(CAudioContentCipher& cipher) const
{
    // The end-to-end cipher is keyed from the session key and IV, the meeting cipher from the
    // random number, IV, key version and the three meeting values.
    if (m_byAppEncryption) {
        return cipher.InitForE2E(DataOrNull(m_lpSessionKey), m_lpSessionKey.size(),
                                 m_bEnableAes256GCM ? kGcmMode : kCbcMode, m_lpIV.data(), m_lpIV.size(),
                                 m_bEnableAes256GCM) == CM_OK;
    }
    return cipher.InitForUDP(m_lpRandomNum.data(), m_lpRandomNum.size(), m_dwConfID, m_dwSiteID, m_dwMeetingKey,
                             m_lpIV.data(), m_lpIV.size(), m_wKeyVersion, false) == CM_OK;
}

// Null if there is no connection or it has no audio configuration for this m_mid; otherwise the
// engine's answer is passed on unchanged.
const char* CAudioQORChannel::GetSrtpCryptoSuite()
{
    const auto connection = Connection();
    if (!connection) {
        VYX_LOG_INFO_THIS("m_pMediaConn = null");
        return nullptr;
    }
    qor::IQorAudioConfig* config = connection->GetAudioConfig(m_mid);
    if (!config) {
        VYX_LOG_INFO_THIS("audioConfig = null");
        return nullptr;
    }
    return config->GetSrtpCryptoSuite();
}

int CAudioQORChannel::UpdateEpochKey(uint64_t epochId, const uint8_t* key, uint32_t keyLen, uint32_t senderId, bool add,
                                     uint16_t senderIdBits)
{
    // Logs the key's length but not its bytes; keep it so when adding fields.
    VYX_LOG_INFO_THIS("epochId = " << epochId << ", keyLen = " << keyLen << ", senderId = " << senderId
                                   << ", add = " << add << ", senderIdBits = " << senderIdBits);
    CCmMutexGuardT guard(m_trackLock);
    VYX_CHECK_THIS(m_pMediaConn, kNoConnection);
    // The engine takes add before senderId, the reverse of this method's order. Bool and integer
    // convert silently, so a mix-up would still compile.
    return m_pMediaConn->UpdateEpochKey(m_mid, epochId, key, keyLen, add, senderId, senderIdBits);
}

int CAudioQORChannel::SetUseEpoch(uint64_t epochId)
{
    VYX_LOG_INFO_THIS("epochId = " << epochId);
    CCmMutexGuardT guard(m_trackLock);
    VYX_CHECK_THIS(m_pMediaConn, kNoConnection);
    return m_pMediaConn->SetUseEpoch(m_mid, epochId);
}

int CAudioQORChannel::InitSframe(uint16_t cipherSuite, uint16_t epochBits)
{
    VYX_LOG_INFO_THIS("cipherSuite = " << cipherSuite << ", epochBits = " << epochBits);
    CCmMutexGuardT guard(m_trackLock);
    VYX_CHECK_THIS(m_pMediaConn, kNoConnection);
    return m_pMediaConn->InitSframe(m_mid, cipherSuite, epochBits);
}

int CAudioQORChannel::PurgeKeyBefore(uint64_t epochId)
{
    VYX_LOG_INFO_THIS("epochId = " << epochId);
    CCmMutexGuardT guard(m_trackLock);
    VYX_CHECK_THIS(m_pMediaConn, kNoConnection);
    return m_pMediaConn->PurgeKeyBefore(m_mid, epochId);
}
