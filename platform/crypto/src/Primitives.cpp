// OpenSSL 3.0's EVP digests allocate for every message, and the plain SHA-256 functions do not.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Primitives.h"

#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace crypto {

namespace {

void Require(bool succeeded, const char* what)
{
    if (!succeeded)
        throw std::runtime_error(what);
}

int Length(Bytes bytes)
{
    return static_cast<int>(bytes.size());
}

// Runs SHA-256 over the key's one padded block, so that the state can be copied for each message.
// The resize fills a short key with zeros and would cut one longer than 64 bytes.
SHA256_CTX HashOfPaddedKey(Bytes key, uint8_t pad)
{
    SecretBytes block(key.begin(), key.end());
    block.resize(SHA256_CBLOCK);
    for (uint8_t& byte : block)
        byte ^= pad;
    SHA256_CTX hash;
    SHA256_Init(&hash);
    SHA256_Update(&hash, block.data(), block.size());
    return hash;
}

} // namespace

void FillRandom(MutableBytes out)
{
    Require(RAND_bytes(out.data(), Length(out)) == 1, "no random bytes");
}

SecretBytes Hkdf(const EVP_MD* digest, Bytes key, Bytes salt, Bytes info, size_t length)
{
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> owner(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                            EVP_PKEY_CTX_free);
    EVP_PKEY_CTX* context = owner.get();
    SecretBytes derived(length);
    // An empty salt is left unset, for which HKDF uses zeros. The owner frees the context when
    // Require throws.
    Require(context && EVP_PKEY_derive_init(context) > 0 && EVP_PKEY_CTX_set_hkdf_md(context, digest) > 0 &&
                EVP_PKEY_CTX_set1_hkdf_key(context, key.data(), Length(key)) > 0 &&
                (salt.empty() || EVP_PKEY_CTX_set1_hkdf_salt(context, salt.data(), Length(salt)) > 0) &&
                EVP_PKEY_CTX_add1_hkdf_info(context, info.data(), Length(info)) > 0 &&
                EVP_PKEY_derive(context, derived.data(), &length) > 0,
            "key derivation failed");
    return derived;
}

HmacSha256::HmacSha256(Bytes key) : m_inner(HashOfPaddedKey(key, 0x36)), m_outer(HashOfPaddedKey(key, 0x5c)) {}

HmacSha256::~HmacSha256()
{
    // Whoever has both states can make tags without the key, so they are wiped as the key would
    // be.
    WipeMemory(&m_inner, sizeof m_inner);
    WipeMemory(&m_outer, sizeof m_outer);
}

// Works on copies of the keyed states, so calls may run side by side. The parts' lengths are not
// hashed: {ab, c} and {a, bc} give the same digest.
HmacSha256::Digest HmacSha256::Sign(std::initializer_list<Bytes> parts) const
{
    Digest digest;
    SHA256_CTX hash = m_inner;
    for (const Bytes part : parts)
        SHA256_Update(&hash, part.data(), part.size());
    SHA256_Final(digest.data(), &hash);

    hash = m_outer;
    SHA256_Update(&hash, digest.data(), digest.size());
    SHA256_Final(digest.data(), &hash);
    return digest;
}

// The caller fixes the tag's length, from 1 to 32 bytes, since just that many are compared;
// DecryptCbc passes 16.
bool HmacSha256::Verify(std::initializer_list<Bytes> parts, Bytes tag) const
{
    return CRYPTO_memcmp(Sign(parts).data(), tag.data(), tag.size()) == 0;
}

Aes::Aes(const EVP_CIPHER* mode, Bytes key, Direction direction) : m_context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free)
{
    // The key's length is checked because OpenSSL reads as many bytes as the mode wants. The IV
    // stays unset until Begin.
    Require(m_context && Length(key) == EVP_CIPHER_get_key_length(mode) &&
                EVP_CipherInit_ex2(m_context.get(), mode, key.data(), nullptr, static_cast<int>(direction), nullptr) ==
                    1,
            "cipher set-up failed");
    // With padding on, decryption would hold back the last block, and Run has no final step to
    // fetch it.
    if (EVP_CIPHER_get_mode(mode) == EVP_CIPH_CBC_MODE)
        EVP_CIPHER_CTX_set_padding(m_context.get(), 0);
}

bool Aes::Run(const AesBlock& iv, Bytes in, uint8_t* out)
{
    return Begin(iv.data(), {}) && Update(in, out);
}

bool Aes::Seal(const Nonce& nonce, std::initializer_list<Bytes> associated, Bytes plain, uint8_t* out)
{
    // The tag exists only after Finish, and out needs 16 bytes beyond the text for it.
    return Begin(nonce.data(), associated) && Update(plain, out) && Finish() &&
           EVP_CIPHER_CTX_ctrl(m_context.get(), EVP_CTRL_AEAD_GET_TAG, kGcmTagSize, out + plain.size()) == 1;
}

bool Aes::Open(const Nonce& nonce, std::initializer_list<Bytes> associated, Bytes sealed, uint8_t* out)
{
    if (sealed.size() < kGcmTagSize)
        return false;
    const Bytes text = sealed.first(sealed.size() - kGcmTagSize);
    auto* tag = const_cast<uint8_t*>(sealed.last(kGcmTagSize).data());
    // Text reaches out before Finish compares the tag, hence the wipe on failure. A sealed input
    // of just 16 bytes is an empty text with its tag.
    const bool genuine = Begin(nonce.data(), associated) && Update(text, out) &&
                         EVP_CIPHER_CTX_ctrl(m_context.get(), EVP_CTRL_AEAD_SET_TAG, kGcmTagSize, tag) == 1 && Finish();
    if (!genuine)
        WipeMemory(out, text.size());
    return genuine;
}

// The null cipher and key keep the expanded key, so only the IV is replaced. Associated parts go
// in with a null output and must come before the text.
bool Aes::Begin(const uint8_t* iv, std::initializer_list<Bytes> associated)
{
    constexpr int kSameDirection = -1;
    return EVP_CipherInit_ex2(m_context.get(), nullptr, nullptr, iv, kSameDirection, nullptr) == 1 &&
           std::ranges::all_of(associated, [this](Bytes part) { return Update(part, nullptr); });
}

bool Aes::Update(Bytes in, uint8_t* out)
{
    int written = 0;
    // Empty input is skipped, as its pointer may be null.
    return in.empty() || EVP_CipherUpdate(m_context.get(), out, &written, in.data(), Length(in)) == 1;
}

bool Aes::Finish()
{
    AesBlock unused; // GCM has no last block to write.
    int written = 0;
    return EVP_CipherFinal_ex(m_context.get(), unused.data(), &written) == 1;
}

} // namespace crypto
