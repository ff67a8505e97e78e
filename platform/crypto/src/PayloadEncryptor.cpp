/*
 * Keys a cipher object from a secret and uses it to seal outgoing media packets and open incoming
 * ones. Either set-up picks a suite and a label, and Cipher::Create derives the keys from them;
 * the data calls then go to that object and hand out views of its buffers. Encryption and
 * decryption each have their own AES context and buffer. The keyed object they share is the HMAC,
 * whose operations leave its state alone, so the two directions can run at the same time.
 */
#include "crypto/PayloadEncryptor.h"

#include "Primitives.h"
#include "ReplayWindow.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

using namespace crypto;

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

constexpr uint16_t kGcmKeyVersion = 3;
constexpr uint32_t kLongestPayload = 65535;
constexpr size_t kMacKeySize = 32;
constexpr size_t kMacTagSize = 16;

struct Suite {
    std::string_view name;
    const EVP_CIPHER* (*mode)();
    size_t keySize;
    size_t macKeySize; ///< 0 when the mode authenticates by itself.
};

// The names enter the key derivation, so both ends must spell them alike.
constexpr Suite kAes128Cbc{"AES_128_CBC", EVP_aes_128_cbc, 16, kMacKeySize};
constexpr Suite kAes256Cbc{"AES_256_CBC", EVP_aes_256_cbc, 32, kMacKeySize};
constexpr Suite kAes256Gcm{"AES_256_GCM", EVP_aes_256_gcm, 32, 0};

/// HKDF's info: the purpose, then the suite's name.
std::vector<uint8_t> Label(std::string_view purpose, const Suite& suite)
{
    std::vector<uint8_t> label(purpose.begin(), purpose.end());
    std::ranges::copy(suite.name, std::back_inserter(label));
    return label;
}

int HandOut(std::optional<MutableBytes> result, uint8_t*& out, uint32_t& outLen)
{
    if (!result)
        return kFailure;
    out = result->data();
    outLen = static_cast<uint32_t>(result->size());
    return kSuccess;
}

} // namespace

class CNewMultMediaEncrypt::Cipher {
public:
    /// Null when an argument is unusable or OpenSSL fails.
    static std::unique_ptr<Cipher> Create(const Suite& suite, const uint8_t* secret, uint32_t secretLen,
                                          const uint8_t* iv, int ivLen, Bytes label, uint32_t maxDataLen)
    {
        if (!secret || secretLen == 0 || ivLen < 0 || (!iv && ivLen != 0) || maxDataLen == 0 ||
            maxDataLen > kLongestPayload)
            return nullptr;
        try {
            const Bytes salt(iv, static_cast<size_t>(ivLen));
            // One derivation yields the cipher key and then the MAC key: 16 + 32 bytes for
            // AES-128-CBC, 32 + 0 for GCM.
            const auto keys = Hkdf(EVP_sha256(), {secret, secretLen}, salt, label, suite.keySize + suite.macKeySize);
            return std::make_unique<Cipher>(suite, keys, maxDataLen);
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    // The buffers are allocated once, for the worst case: CBC adds a 16-byte nonce block, up to 16
    // bytes of padding and a 16-byte tag, which makes the 48 of kMaxOverhead.
    Cipher(const Suite& suite, Bytes keys, size_t maxDataLen)
        : m_maxDataLen(maxDataLen),
          m_encryptor(suite.mode(), keys.first(suite.keySize), Direction::kEncrypt),
          m_decryptor(suite.mode(), keys.first(suite.keySize), Direction::kDecrypt),
          m_encrypted(maxDataLen + kMaxOverhead),
          m_decrypted(maxDataLen + kMaxOverhead)
    {
        if (suite.macKeySize != 0)
            m_mac.emplace(keys.last(suite.macKeySize));
        FillRandom(m_nonce);
    }

    std::optional<MutableBytes> Encrypt(Bytes plain)
    {
        if (plain.empty() || plain.size() > m_maxDataLen)
            return std::nullopt;
        // Stepped before use, and even if the encryption then fails, so that a nonce is not used
        // for two packets.
        StepNonce();
        return m_mac ? EncryptCbc(plain) : EncryptGcm(plain);
    }

    std::optional<MutableBytes> Decrypt(Bytes packet)
    {
        // Neither mode writes more bytes than the packet has, so this bound keeps both within
        // m_decrypted.
        if (packet.size() > m_decrypted.size())
            return std::nullopt;
        Nonce nonce;
        const auto plain = m_mac ? DecryptCbc(packet, nonce) : DecryptGcm(packet, nonce);
        if (!plain || plain->empty() || plain->size() > m_maxDataLen)
            return std::nullopt;
        // Reached only once the tag has proven the packet, so a forged nonce cannot mark a counter
        // as used.
        return m_replays.Accept(LoadBigEndian(Prefix(nonce)), LoadBigEndian(Counter(nonce))) ? plain : std::nullopt;
    }

private:
    // The low 64 bits count and the rest stays, so two encryptors meet only if their 96-bit random
    // starts lie within a call's worth of packets of each other. The part that stays names the sender's
    // encryptor to the replay window.
    static MutableBytes Counter(Nonce& nonce) { return MutableBytes(nonce).last(sizeof(uint64_t)); }
    static MutableBytes Prefix(Nonce& nonce) { return MutableBytes(nonce).first(nonce.size() - sizeof(uint64_t)); }

    void StepNonce()
    {
        const MutableBytes counter = Counter(m_nonce);
        // A full counter wraps to zero and leaves the first 4 bytes as they are.
        StoreBigEndian(LoadBigEndian(counter) + 1, counter);
    }

    std::optional<MutableBytes> EncryptGcm(Bytes plain)
    {
        const auto packet = MutableBytes(m_encrypted).first(m_nonce.size() + plain.size() + kGcmTagSize);
        std::ranges::copy(m_nonce, packet.begin());
        if (!m_encryptor.Seal(m_nonce, {}, plain, &packet[m_nonce.size()]))
            return std::nullopt;
        return packet;
    }

    std::optional<MutableBytes> DecryptGcm(Bytes packet, Nonce& nonce)
    {
        if (packet.size() < nonce.size())
            return std::nullopt;
        std::ranges::copy(packet.first(nonce.size()), nonce.begin());
        const Bytes sealed = packet.subspan(nonce.size());
        // Open refuses anything shorter than a tag, so the subtraction below cannot wrap.
        if (!m_decryptor.Open(nonce, {}, sealed, m_decrypted.data()))
            return std::nullopt;
        return MutableBytes(m_decrypted).first(sealed.size() - kGcmTagSize);
    }

    // CBC needs an IV that nobody can predict. Chaining from zero through a block that holds the
    // nonce makes the encrypted nonce the IV (NIST SP 800-38A, appendix C). The padding is PKCS #7.
    std::optional<MutableBytes> EncryptCbc(Bytes plain)
    {
        // Between 1 and 16, never 0, so the last byte always tells the padding: 100 bytes get 12
        // and 32 bytes get 16. The packet for 100 bytes is 16 + 100 + 12 + 16 = 144 bytes long.
        const size_t padding = kAesBlockSize - plain.size() % kAesBlockSize;
        const auto packet = MutableBytes(m_encrypted).first(kAesBlockSize + plain.size() + padding + kMacTagSize);
        const MutableBytes blocks = packet.first(packet.size() - kMacTagSize);

        auto next = std::ranges::copy(m_nonce, blocks.begin()).out;
        next = std::fill_n(next, kAesBlockSize - m_nonce.size(), 0);
        next = std::ranges::copy(plain, next).out;
        next = std::fill_n(next, padding, static_cast<uint8_t>(padding));
        if (!m_encryptor.Run({}, blocks, blocks.data()))
            return std::nullopt;
        // The tag is made over the encrypted blocks and cut from 32 to 16 bytes.
        std::copy_n(m_mac->Sign({blocks}).begin(), kMacTagSize, next);
        return packet;
    }

    std::optional<MutableBytes> DecryptCbc(Bytes packet, Nonce& nonce)
    {
        // The least is 48 bytes: the nonce block, one block of text and the tag. The tag is as
        // long as a block, so the whole packet must divide evenly.
        if (packet.size() < 2 * kAesBlockSize + kMacTagSize || packet.size() % kAesBlockSize != 0)
            return std::nullopt;
        const Bytes blocks = packet.first(packet.size() - kMacTagSize);
        // The tag comes first: a forged packet is not decrypted, and its padding is not looked at.
        if (!m_mac->Verify({blocks}, packet.last(kMacTagSize)) || !m_decryptor.Run({}, blocks, m_decrypted.data()))
            return std::nullopt;

        // The first block holds the sender's nonce, which the tag covers.
        std::copy_n(m_decrypted.begin(), nonce.size(), nonce.begin());
        const auto padded = MutableBytes(m_decrypted).subspan(kAesBlockSize, blocks.size() - kAesBlockSize);
        const size_t padding = padded.back();
        if (padding == 0 || padding > kAesBlockSize)
            return std::nullopt;
        return padded.first(padded.size() - padding);
    }

    const size_t m_maxDataLen;
    Aes m_encryptor;
    Aes m_decryptor;
    std::optional<HmacSha256> m_mac;
    Nonce m_nonce;
    ReplayWindow m_replays;
    std::vector<uint8_t> m_encrypted;
    std::vector<uint8_t> m_decrypted;
};

// Defined here because unique_ptr needs the complete Cipher to destroy it.
CNewMultMediaEncrypt::CNewMultMediaEncrypt() = default;
CNewMultMediaEncrypt::~CNewMultMediaEncrypt() = default;

int CNewMultMediaEncrypt::InitialEx(const uint8_t* random, uint32_t randomLen, uint32_t confId, uint32_t siteId,
                                    uint32_t meetingKey, int, uint32_t maxDataLen, const uint8_t* iv, int ivLen,
                                    uint16_t keyVersion, bool)
{
    const Suite& suite = keyVersion == kGcmKeyVersion ? kAes256Gcm : kAes128Cbc;
    std::vector<uint8_t> label = Label("vyxaudio meeting payload ", suite);
    // Each id takes 4 bytes and the version 2, so different values cannot run together into the
    // same label. Versions 1 and 2 both select AES-128-CBC, yet their labels differ and so do
    // their keys.
    for (const uint32_t id : {confId, siteId, meetingKey})
        AppendBigEndian(label, id, sizeof id);
    AppendBigEndian(label, keyVersion, sizeof keyVersion);

    // The old cipher goes even if the new one fails, and the pointers it handed out die with it.
    m_cipher = Cipher::Create(suite, random, randomLen, iv, ivLen, label, maxDataLen);
    return m_cipher ? kSuccess : kFailure;
}

int CNewMultMediaEncrypt::InitialForE2E(const uint8_t* key, uint32_t keyLen, int, uint32_t maxDataLen,
                                        const uint8_t* iv, int ivLen, bool gcm)
{
    const Suite& suite = gcm ? kAes256Gcm : kAes256Cbc;
    // A purpose of its own keeps these keys apart from the meeting keys, even for the same secret
    // and suite.
    m_cipher = Cipher::Create(suite, key, keyLen, iv, ivLen, Label("vyxaudio end-to-end payload ", suite), maxDataLen);
    return m_cipher ? kSuccess : kFailure;
}

int CNewMultMediaEncrypt::MultiMediaDataEncrypt(const uint8_t* data, uint32_t len, uint8_t*& out, uint32_t& outLen,
                                                uint32_t)
{
    return m_cipher && data ? HandOut(m_cipher->Encrypt({data, len}), out, outLen) : kFailure;
}

int CNewMultMediaEncrypt::MultiMediaDataDecrypt(const uint8_t* data, uint32_t len, uint8_t*& out, uint32_t& outLen,
                                                uint32_t)
{
    return m_cipher && data ? HandOut(m_cipher->Decrypt({data, len}), out, outLen) : kFailure;
}
