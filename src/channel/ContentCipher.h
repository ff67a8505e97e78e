#pragma once

#include "crypto/PayloadEncryptor.h"
#include "engine/ConnectionSink.h"
#include "framework/Reference.h"

#include <cstdint>

/// The payload encryptor as one track's cipher. Until a set-up has succeeded it refuses every payload.
class CAudioContentCipher final : public qor::IQorMediaContentCipher, private CCmReferenceControlT<CCmMutexThread> {
public:
    unsigned long AddRef() override { return AddReference(); }
    unsigned long Release() override { return ReleaseReference(); }
    qor::QorResult QueryInterface(const qor::_tagUUID& id, void** out) override;
    unsigned long GetReference() override { return CCmReferenceControlT::GetReference(); }

    /// The output belongs to the encryptor and lasts until the next call in the same direction.
    qor::QorResult Encrypt(unsigned char* data, uint32_t len, unsigned char** out, uint32_t& outLen) override;
    qor::QorResult Decrypt(unsigned char* data, uint32_t len, unsigned char** out, uint32_t& outLen) override;
    void FreeBlock(unsigned char*) override {}

    /// Keys the cipher from the meeting's random bytes, which the server knows too.
    CmResult InitForUDP(const uint8_t* lpRandomNum, uint32_t dwLenRandomNum, uint32_t confId, uint32_t siteId,
                        uint32_t meetingKey, const uint8_t* iv, uint32_t ivLen, uint16_t keyVersion, bool flag);
    /// Keys the cipher from the participants' own session key.
    CmResult InitForE2E(const uint8_t* lpKey, uint32_t dwKeyLen, int mode, const uint8_t* iv, uint32_t ivLen, bool gcm);

private:
    // Deletes the complete object from its own address. The base's `delete this` is correct as well, since its
    // destructor is virtual, but GCC speculatively inlines the base's own destructor into it and then warns that
    // the base, at a non-zero offset, was never allocated.
    void OnReferenceDestory() override { delete this; }

    CNewMultMediaEncrypt m_encryptor;
};
