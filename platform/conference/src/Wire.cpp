/*
 * Turns received bytes into typed messages and datagrams, and datagrams back into bytes. On the
 * stream side FrameParser cuts frames out of chunks of any size, and the two decode functions make
 * a message of a frame's body. On the datagram side Parse only splits the bytes into views;
 * nothing in them is proven until DatagramInbox has checked sequence and tag. A DatagramMac
 * restarts one keyed context for each tag, so calls on one object must not overlap.
 */
#include "conference/Wire.h"

#include "conference/OpenSsl.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace wire {
namespace {

// Tries the variant's alternatives in order until one has the frame's type; a type that none has
// ends at the index past the last and yields nothing.
template <class Variant, size_t Index = 0>
std::optional<Variant> Decode(FrameType type, ByteView body)
{
    if constexpr (Index == std::variant_size_v<Variant>) {
        return std::nullopt;
    } else {
        using Message = std::variant_alternative_t<Index, Variant>;
        if (type != Message::kType)
            return Decode<Variant, Index + 1>(type, body);
        Reader reader(body);
        auto message = reader.Read<Message>();
        // A body must be used up exactly: bytes left over are refused just like missing ones.
        if (!reader.IsGood() || !reader.IsAtEnd() || (type == FrameType::Media && body.size() > kMaxMediaSize))
            return std::nullopt;
        return std::optional<Variant>(std::in_place, std::move(message));
    }
}

} // namespace

std::optional<ClientMessage> DecodeFromClient(FrameType type, ByteView body)
{
    return Decode<ClientMessage>(type, body);
}

std::optional<ServerMessage> DecodeFromServer(FrameType type, ByteView body)
{
    return Decode<ServerMessage>(type, body);
}

bool FrameParser::Feed(ByteView bytes, const std::function<void(FrameType, ByteView)>& onFrame)
{
    if (!m_incomplete.empty()) {
        m_incomplete.insert(m_incomplete.end(), bytes.begin(), bytes.end());
        bytes = m_incomplete;
    }
    while (bytes.size() >= kFrameHeaderSize) {
        const size_t bodySize = Load<uint32_t>(bytes.data());
        // Checked before waiting for the body, so an oversized length cannot make the buffer grow
        // to hold it. After false the stream must be given up, since frames already handed out may
        // still lie in the buffer.
        if (bodySize > kMaxFrameBody)
            return false;
        if (bytes.size() < kFrameHeaderSize + bodySize)
            break;
        // The body points into the caller's bytes or into m_incomplete, so onFrame has to copy
        // what it keeps and must not feed this parser.
        onFrame(FrameType{bytes[kFrameHeaderSize - 1]}, bytes.subspan(kFrameHeaderSize, bodySize));
        bytes = bytes.subspan(kFrameHeaderSize + bodySize);
    }
    // Equal pointers mean that no frame was cut from the buffer, which then already holds the
    // rest. Otherwise the rest is copied before the assignment replaces the buffer it may point
    // into.
    if (bytes.data() != m_incomplete.data())
        m_incomplete = SecretBytes(bytes.begin(), bytes.end());
    return true;
}

void DatagramMac::Free::operator()(EVP_MAC_CTX* context) const
{
    EVP_MAC_CTX_free(context);
}

std::optional<DatagramMac> DatagramMac::Create(ByteView key)
{
    if (key.size() != kKeySize)
        return std::nullopt;
    const Owned<EVP_MAC, EVP_MAC_free> cmac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_CMAC, nullptr));
    DatagramMac mac(cmac ? EVP_MAC_CTX_new(cmac.get()) : nullptr);
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                 OSSL_PARAM_construct_end()};
    // The context keeps the key schedule, so that each datagram only restarts it.
    if (!mac.m_context || EVP_MAC_init(mac.m_context.get(), key.data(), key.size(), params) != 1)
        return std::nullopt;
    return mac;
}

SecretBytes DatagramMac::NewKey()
{
    return RandomBytes(kKeySize);
}

bool DatagramMac::Compute(ByteView bytes, std::array<uint8_t, 16>& full)
{
    size_t length = 0;
    return EVP_MAC_init(m_context.get(), nullptr, 0, nullptr) == 1 &&
           EVP_MAC_update(m_context.get(), bytes.data(), bytes.size()) == 1 &&
           EVP_MAC_final(m_context.get(), full.data(), &length, full.size()) == 1 && length == full.size();
}

bool DatagramMac::Sign(ByteView bytes, uint8_t* tag)
{
    std::array<uint8_t, 16> full{};
    if (!Compute(bytes, full))
        return false;
    std::copy_n(full.begin(), kTagSize, tag);
    return true;
}

bool DatagramMac::Verify(ByteView bytes, ByteView tag)
{
    std::array<uint8_t, 16> full{};
    return tag.size() == kTagSize && Compute(bytes, full) && CRYPTO_memcmp(full.data(), tag.data(), kTagSize) == 0;
}

std::optional<Datagram> Datagram::Parse(ByteView bytes)
{
    if (bytes.size() < kHeaderSize + kTagSize || bytes.size() > kMaxSize)
        return std::nullopt;
    Datagram datagram;
    datagram.signedBytes = bytes.first(bytes.size() - kTagSize);
    datagram.tag = bytes.last(kTagSize);
    Tail payload;
    if (!Reader(datagram.signedBytes)(datagram.type, datagram.token, datagram.sequence, payload).IsGood())
        return std::nullopt;
    if (datagram.type != DatagramType::Media && datagram.type != DatagramType::Probe)
        return std::nullopt;
    datagram.payload = payload.bytes;
    return datagram;
}

ByteView Datagram::WriteTo(Buffer& buffer, DatagramMac& mac) const
{
    if (payload.size() > kMaxMediaSize)
        return {};
    buffer[0] = static_cast<uint8_t>(type);
    Store(&buffer[1], token);
    Store(&buffer[1 + sizeof token], sequence);
    std::copy(payload.begin(), payload.end(), buffer.begin() + kHeaderSize);
    const size_t signedSize = kHeaderSize + payload.size();
    // The tag covers the header too, so type, token and sequence cannot be changed without the
    // key.
    if (!mac.Sign({buffer.data(), signedSize}, buffer.data() + signedSize))
        return {};
    return {buffer.data(), signedSize + kTagSize};
}

bool ReplayWindow::IsFresh(uint32_t sequence) const
{
    if (sequence > m_highest)
        return true;
    const uint32_t age = m_highest - sequence;
    // Bit n of m_seen stands for m_highest - n: with 100 as the highest, 97 is looked up in bit 3.
    // Sequence 0 is never fresh.
    return sequence != 0 && age < kSize && (m_seen >> age & 1) == 0;
}

// Call it only after IsFresh, which keeps the first shift within the window.
bool ReplayWindow::Take(uint32_t sequence)
{
    if (sequence <= m_highest) {
        m_seen |= uint64_t{1} << (m_highest - sequence);
        return false;
    }
    const uint32_t shift = sequence - m_highest;
    // From 10 to 13 the bits move up by 3: bit 3 now stands for 10, while 11 and 12 stay open for
    // a late arrival. A jump of kSize or more leaves no old bit in the window.
    m_seen = (shift < kSize ? m_seen << shift : 0) | 1;
    m_highest = sequence;
    return true;
}

// The window is looked at first, since it costs nothing; it moves only for a datagram that the key proves.
DatagramInbox::Verdict DatagramInbox::Take(const Datagram& datagram)
{
    if (!m_window.IsFresh(datagram.sequence) || !m_mac.Verify(datagram.signedBytes, datagram.tag))
        return Verdict::Rejected;
    return m_window.Take(datagram.sequence) ? Verdict::Newest : Verdict::Late;
}

} // namespace wire
