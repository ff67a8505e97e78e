#pragma once

#include "framework/Secret.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

// Thin wrappers over OpenSSL that are keyed once and then allocate nothing. Whatever sets a key up
// throws std::runtime_error when OpenSSL fails; the work on a packet returns false.
namespace crypto {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

constexpr size_t kAesBlockSize = 16;
constexpr size_t kGcmTagSize = 16;
using AesBlock = std::array<uint8_t, kAesBlockSize>;
using Nonce = std::array<uint8_t, 12>;

/// The low `out.size()` bytes of the value, most significant first.
inline void StoreBigEndian(uint64_t value, MutableBytes out)
{
    for (size_t i = out.size(); i-- > 0; value >>= 8)
        out[i] = static_cast<uint8_t>(value);
}

inline uint64_t LoadBigEndian(Bytes bytes)
{
    uint64_t value = 0;
    for (const uint8_t byte : bytes)
        value = value << 8 | byte;
    return value;
}

template <class Container>
void AppendBigEndian(Container& out, uint64_t value, size_t size)
{
    out.resize(out.size() + size);
    StoreBigEndian(value, MutableBytes(out).last(size));
}

void FillRandom(MutableBytes out);

/// RFC 5869, extract and expand.
SecretBytes Hkdf(const EVP_MD* digest, Bytes key, Bytes salt, Bytes info, size_t length);

class HmacSha256 {
public:
    using Digest = std::array<uint8_t, SHA256_DIGEST_LENGTH>;

    /// The key has at most 64 bytes.
    explicit HmacSha256(Bytes key);
    ~HmacSha256();

    /// Over the parts, one after the other.
    Digest Sign(std::initializer_list<Bytes> parts) const;

    /// Compares the digest's first bytes with `tag` in constant time.
    bool Verify(std::initializer_list<Bytes> parts, Bytes tag) const;

private:
    SHA256_CTX m_inner;
    SHA256_CTX m_outer;
};

enum class Direction { kDecrypt = 0, kEncrypt = 1 };

/// One AES key in one mode and direction. `out` has room for as many bytes as `in` holds.
class Aes {
public:
    Aes(const EVP_CIPHER* mode, Bytes key, Direction direction);

    /// CBC (whole blocks, no padding) and CTR. May work in place.
    bool Run(const AesBlock& iv, Bytes in, uint8_t* out);

    /// GCM; the tag follows the text. Open leaves nothing of a forged packet in `out`.
    bool Seal(const Nonce& nonce, std::initializer_list<Bytes> associated, Bytes plain, uint8_t* out);
    bool Open(const Nonce& nonce, std::initializer_list<Bytes> associated, Bytes sealed, uint8_t* out);

private:
    bool Begin(const uint8_t* iv, std::initializer_list<Bytes> associated);
    bool Update(Bytes in, uint8_t* out);
    bool Finish();

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> m_context;
};

} // namespace crypto
