/*
 * Builds and opens single SFrame frames: a header with key id and counter, the ciphertext, then a
 * tag. The constructor derives a key and a salt from the base key, and the salt and the counter
 * make the nonce. Seal writes the header itself; Open takes the one that Parse read from the same
 * frame. Suites without a MAC key leave the tag to the AES mode, while the others encrypt in
 * counter mode and tag with HMAC.
 */
#include "SFrameKey.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <vector>

namespace crypto {

namespace {

constexpr SFrameSuite kSuites[] = {
    {1, EVP_aes_128_ctr, EVP_sha256, 16, 32, 10},         // AES_128_CTR_HMAC_SHA256_80
    {2, EVP_aes_128_ctr, EVP_sha256, 16, 32, 8},          // AES_128_CTR_HMAC_SHA256_64
    {3, EVP_aes_128_ctr, EVP_sha256, 16, 32, 4},          // AES_128_CTR_HMAC_SHA256_32
    {4, EVP_aes_128_gcm, EVP_sha256, 16, 0, kGcmTagSize}, // AES_128_GCM_SHA256_128
    {5, EVP_aes_256_gcm, EVP_sha512, 32, 0, kGcmTagSize}, // AES_256_GCM_SHA512_128
};

// The header's first byte has a nibble for the key id and one for the counter. A nibble below 8 is
// the value itself; otherwise the value follows in (nibble - 7) bytes.
constexpr uint8_t kExtended = 8;

size_t FieldSize(uint64_t value)
{
    // 7 stays in the nibble, 8 takes one byte, and 256, nine bits wide, takes (9 + 7) / 8 = 2.
    return value < kExtended ? 0 : (static_cast<size_t>(std::bit_width(value)) + 7) / 8;
}

uint8_t WriteField(uint64_t value, MutableBytes field)
{
    StoreBigEndian(value, field);
    // 300 in a two-byte field gives the nibble 8 + 2 - 1 = 9.
    return static_cast<uint8_t>(field.empty() ? value : kExtended + field.size() - 1);
}

std::optional<uint64_t> ReadField(uint8_t nibble, Bytes frame, size_t& offset)
{
    if (nibble < kExtended)
        return nibble;
    const size_t size = nibble - kExtended + 1U;
    // Parse starts the offset at 1 on a non-empty frame and it grows only past bytes found here,
    // so the subtraction cannot wrap.
    if (frame.size() - offset < size)
        return std::nullopt;
    offset += size;
    return LoadBigEndian(frame.subspan(offset - size, size));
}

SecretBytes Derive(const SFrameSuite& suite, Bytes baseKey, std::string_view purpose, uint64_t keyId, size_t length)
{
    // Key id and suite are part of the label, so one base key gives each sender its own key and
    // salt.
    std::vector<uint8_t> label(purpose.begin(), purpose.end());
    AppendBigEndian(label, keyId, sizeof keyId);
    AppendBigEndian(label, suite.id, sizeof suite.id);
    return Hkdf(suite.digest(), baseKey, {}, label, length);
}

AesBlock FirstCounterBlock(const Nonce& nonce)
{
    AesBlock block{};
    std::ranges::copy(nonce, block.begin());
    return block;
}

} // namespace

const SFrameSuite* SFrameSuite::Find(uint16_t id)
{
    const auto* found = std::ranges::find(kSuites, id, &SFrameSuite::id);
    return found == std::end(kSuites) ? nullptr : found;
}

std::optional<SFrameHeader> SFrameHeader::Parse(Bytes frame)
{
    if (frame.empty())
        return std::nullopt;
    size_t size = 1;
    // The key id's bytes come first, so this read must move size before the counter is read. A
    // first byte of 0x19 means key id 1 and a counter in the next two bytes.
    const auto keyId = ReadField(frame[0] >> 4, frame, size);
    const auto counter = ReadField(frame[0] & 0x0f, frame, size);
    if (!keyId || !counter)
        return std::nullopt;
    return SFrameHeader{*keyId, *counter, size};
}

SFrameKey::SFrameKey(const SFrameSuite& suite, Bytes baseKey, uint64_t keyId, Direction direction)
    : SFrameKey(suite, keyId, direction,
                Derive(suite, baseKey, "SFrame 1.0 Secret key ", keyId, suite.keySize + suite.macKeySize),
                Derive(suite, baseKey, "SFrame 1.0 Secret salt ", keyId, Nonce().size()))
{}

SFrameKey::SFrameKey(const SFrameSuite& suite, uint64_t keyId, Direction direction, Bytes keys, SecretBytes salt)
    : m_suite(suite), m_keyId(keyId), m_salt(std::move(salt)), m_aes(suite.mode(), keys.first(suite.keySize), direction)
{
    if (suite.macKeySize != 0)
        m_mac.emplace(keys.last(suite.macKeySize));
}

std::optional<size_t> SFrameKey::Seal(uint64_t counter, Bytes plain, Bytes metadata, MutableBytes out)
{
    const size_t headerSize = 1 + FieldSize(m_keyId) + FieldSize(counter);
    const size_t frameSize = headerSize + plain.size() + m_suite.tagSize;
    // The calls below get a bare pointer, so this check keeps text and tag within out.
    if (out.size() < frameSize)
        return std::nullopt;

    const MutableBytes header = out.first(headerSize);
    header[0] = static_cast<uint8_t>(WriteField(m_keyId, header.subspan(1, FieldSize(m_keyId))) << 4 |
                                     WriteField(counter, header.last(FieldSize(counter))));
    const MutableBytes text = out.subspan(headerSize, plain.size());
    const Nonce nonce = NonceFor(counter);
    if (!m_mac)
        return m_aes.Seal(nonce, {header, metadata}, plain, text.data()) ? std::optional(frameSize) : std::nullopt;

    if (!m_aes.Run(FirstCounterBlock(nonce), plain, text.data()))
        return std::nullopt;
    // Signs the ciphertext, so Run comes first. Open must list the same pieces in the same order.
    const auto tag =
        m_mac->Sign({MacLengths(headerSize + metadata.size(), text.size()), nonce, header, metadata, text});
    std::copy_n(tag.begin(), m_suite.tagSize, text.data() + text.size());
    return frameSize;
}

std::optional<size_t> SFrameKey::Open(const SFrameHeader& parsed, Bytes frame, Bytes metadata, MutableBytes out)
{
    const Bytes header = frame.first(parsed.size);
    const Bytes sealed = frame.subspan(parsed.size);
    // The first test keeps the subtraction in the second from wrapping.
    if (sealed.size() < m_suite.tagSize || out.size() < sealed.size() - m_suite.tagSize)
        return std::nullopt;

    const Bytes text = sealed.first(sealed.size() - m_suite.tagSize);
    const Nonce nonce = NonceFor(parsed.counter);
    if (!m_mac)
        return m_aes.Open(nonce, {header, metadata}, sealed, out.data()) ? std::optional(text.size()) : std::nullopt;

    const auto lengths = MacLengths(header.size() + metadata.size(), text.size());
    // Verify stands first so that nothing is decrypted unless the tag matches.
    if (!m_mac->Verify({lengths, nonce, header, metadata, text}, sealed.last(m_suite.tagSize)) ||
        !m_aes.Run(FirstCounterBlock(nonce), text, out.data()))
        return std::nullopt;
    return text.size();
}

Nonce SFrameKey::NonceFor(uint64_t counter) const
{
    Nonce nonce;
    StoreBigEndian(counter, nonce);
    // The salt is as long as a nonce, and XOR with a fixed salt keeps the nonces of different
    // counters different.
    for (size_t i = 0; i < nonce.size(); ++i)
        nonce[i] ^= m_salt[i];
    return nonce;
}

std::array<uint8_t, 24> SFrameKey::MacLengths(size_t associated, size_t text) const
{
    // The lengths mark where associated data ends and ciphertext begins, so bytes moved from one
    // to the other change the tag.
    std::array<uint8_t, 24> lengths;
    StoreBigEndian(associated, MutableBytes(lengths).subspan(0, 8));
    StoreBigEndian(text, MutableBytes(lengths).subspan(8, 8));
    StoreBigEndian(m_suite.tagSize, MutableBytes(lengths).subspan(16, 8));
    return lengths;
}

} // namespace crypto
