#include "conference/Wire.h"

#include <algorithm>

namespace wire {
namespace {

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
        if (bodySize > kMaxFrameBody)
            return false;
        if (bytes.size() < kFrameHeaderSize + bodySize)
            break;
        onFrame(FrameType{bytes[kFrameHeaderSize - 1]}, bytes.subspan(kFrameHeaderSize, bodySize));
        bytes = bytes.subspan(kFrameHeaderSize + bodySize);
    }
    if (bytes.data() != m_incomplete.data())
        m_incomplete = SecretBytes(bytes.begin(), bytes.end());
    return true;
}

std::optional<Datagram> Datagram::Parse(ByteView bytes)
{
    Datagram datagram;
    Tail payload;
    if (bytes.size() > kMaxSize || !Reader(bytes)(datagram.type, datagram.token, datagram.sequence, payload).IsGood())
        return std::nullopt;
    if (datagram.type != DatagramType::Media && datagram.type != DatagramType::Probe)
        return std::nullopt;
    datagram.payload = payload.bytes;
    return datagram;
}

ByteView Datagram::WriteTo(Buffer& buffer) const
{
    buffer[0] = static_cast<uint8_t>(type);
    Store(&buffer[1], token);
    Store(&buffer[1 + sizeof token], sequence);
    std::copy(payload.begin(), payload.end(), buffer.begin() + kHeaderSize);
    return {buffer.data(), kHeaderSize + payload.size()};
}

} // namespace wire
