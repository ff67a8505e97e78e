#pragma once

#include <cstdint>
#include <memory>

/// Encrypts and authenticates media payloads under a key that all participants share.
///
/// | set-up                            | cipher                      | packet                        |
/// |-----------------------------------|-----------------------------|-------------------------------|
/// | InitialEx, key version 3          | AES-256-GCM                 | nonce(12) text tag(16)        |
/// | InitialEx, any other key version  | AES-128-CBC + HMAC-SHA-256  | iv(16) padded text tag(16)    |
/// | InitialForE2E, gcm                | AES-256-GCM                 | nonce(12) text tag(16)        |
/// | InitialForE2E, not gcm            | AES-256-CBC + HMAC-SHA-256  | iv(16) padded text tag(16)    |
///
/// Keys come from HKDF-SHA-256. Every encryptor counts its nonces up from a random start, so
/// neither two senders nor two runs of one sender use the same nonce. Decryption opens each nonce
/// once: a packet that opened before, or that is 64 or more behind the newest from the same sender,
/// is refused.
///
/// Every operation returns 0 for success. Before a set-up, and after one that failed, both data
/// calls fail. They allocate nothing. One thread may encrypt while another decrypts; nothing else
/// may overlap.
class CNewMultMediaEncrypt {
public:
    /// The most that encryption adds to a payload.
    static constexpr uint32_t kMaxOverhead = 48;

    CNewMultMediaEncrypt();
    ~CNewMultMediaEncrypt();

    /// Keys the encryptor from the meeting's random bytes; the ids, the IV (which may be empty)
    /// and the key version all enter the key. `maxDataLen` is the longest payload to carry.
    int InitialEx(const uint8_t* random, uint32_t randomLen, uint32_t confId, uint32_t siteId, uint32_t meetingKey,
                  int reserved, uint32_t maxDataLen, const uint8_t* iv, int ivLen, uint16_t keyVersion,
                  bool reservedFlag);

    /// Keys the encryptor from an end-to-end session key. `gcm` alone chooses the cipher.
    int InitialForE2E(const uint8_t* key, uint32_t keyLen, int mode, uint32_t maxDataLen, const uint8_t* iv, int ivLen,
                      bool gcm);

    /// On success `out` points into the encryptor, valid until the next call in the same
    /// direction. On failure `out` and `outLen` are untouched.
    int MultiMediaDataEncrypt(const uint8_t* data, uint32_t len, uint8_t*& out, uint32_t& outLen, uint32_t reserved);
    int MultiMediaDataDecrypt(const uint8_t* data, uint32_t len, uint8_t*& out, uint32_t& outLen, uint32_t reserved);

private:
    class Cipher;
    std::unique_ptr<Cipher> m_cipher;
};
