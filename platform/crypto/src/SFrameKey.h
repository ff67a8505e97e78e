#pragma once

#include "Primitives.h"

#include <optional>

// The frame format and the ciphers of RFC 9605, for one key.
namespace crypto {

struct SFrameSuite {
    uint16_t id;
    const EVP_CIPHER* (*mode)();
    const EVP_MD* (*digest)();
    size_t keySize;
    size_t macKeySize; ///< 0 when the mode authenticates by itself.
    size_t tagSize;

    /// Null for an unknown suite.
    static const SFrameSuite* Find(uint16_t id);
};

struct SFrameHeader {
    uint64_t keyId = 0;
    uint64_t counter = 0;
    size_t size = 0;

    static std::optional<SFrameHeader> Parse(Bytes frame);
};

class SFrameKey {
public:
    SFrameKey(const SFrameSuite& suite, Bytes baseKey, uint64_t keyId, Direction direction);

    /// Both return the length written to `out`. A counter must never be used twice.
    std::optional<size_t> Seal(uint64_t counter, Bytes plain, Bytes metadata, MutableBytes out);
    std::optional<size_t> Open(const SFrameHeader& parsed, Bytes frame, Bytes metadata, MutableBytes out);

private:
    SFrameKey(const SFrameSuite& suite, uint64_t keyId, Direction direction, Bytes keys, SecretBytes salt);

    Nonce NonceFor(uint64_t counter) const;
    std::array<uint8_t, 24> MacLengths(size_t associated, size_t text) const;

    const SFrameSuite& m_suite;
    const uint64_t m_keyId;
    const SecretBytes m_salt;
    Aes m_aes;
    std::optional<HmacSha256> m_mac;
};

} // namespace crypto
