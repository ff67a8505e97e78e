/*
 * Turns bytes into an RtpPacket and back, walking the header in wire order because the flags
 * decide which parts follow. Parsing checks the reader once after the whole header, then takes
 * what is left, less padding, as the payload. Writing puts in one CSRC at all times, and an
 * extension only for a nonzero group.
 */
#include "rtp/Rtp.h"

namespace qor {
namespace {

constexpr uint8_t kPaddingBit = 0x20;
constexpr uint8_t kExtensionBit = 0x10;
constexpr uint8_t kMarkerBit = 0x80;
constexpr uint16_t kOneByteProfile = 0xBEDE;
// Comes to 0x13: id 1 in the high four bits, length 4 - 1 = 3 in the low four.
constexpr uint8_t kGroupElement = 1 << 4 | (sizeof(uint32_t) - 1); // The id, and the length less one.

uint32_t FindGroup(ByteView elements)
{
    constexpr uint8_t kLastId = 15;

    ByteReader reader(elements);
    while (!reader.Rest().empty()) {
        const auto element = reader.Read<uint8_t>();
        // Id and length are matched together, so an element 1 of another length is skipped like a
        // foreign one.
        if (element == kGroupElement)
            return reader.Read<uint32_t>();
        if (element >> 4 == kLastId)
            break;
        // A zero byte is padding and has no data. Otherwise 0x21, say, is id 2 with 1 + 1 = 2
        // bytes to skip.
        if (element != 0)
            reader.Take((element & 0x0Fu) + 1);
    }
    return 0;
}

} // namespace

std::optional<RtpPacket> ParseRtp(ByteView bytes)
{
    ByteReader reader(bytes);
    RtpPacket packet;
    const auto flags = reader.Read<uint8_t>();
    const auto type = reader.Read<uint8_t>();
    packet.marker = type & kMarkerBit;
    packet.payloadType = type & ~kMarkerBit;
    packet.sequence = reader.Read<uint16_t>();
    packet.timestamp = reader.Read<uint32_t>();
    packet.ssrc = reader.Read<uint32_t>();
    // The CSRC list gets a reader of its own, so an empty list does not spoil the state of the
    // outer one.
    packet.csi = ByteReader(reader.Take(4 * (flags & 0x0Fu))).Read<uint32_t>();
    if (flags & kExtensionBit) {
        const auto profile = reader.Read<uint16_t>();
        const ByteView elements = reader.Take(size_t{4} * reader.Read<uint16_t>());
        packet.group = profile == kOneByteProfile ? FindGroup(elements) : 0;
    }
    if (!reader.Ok() || flags >> 6 != kRtpVersion)
        return std::nullopt;

    packet.payload = reader.Rest();
    if (flags & kPaddingBit) {
        // The last byte counts the padding including itself, so 0 is malformed. With 20 bytes left
        // and a last byte of 4, 16 are payload.
        const size_t padding = packet.payload.empty() ? 0 : packet.payload.back();
        if (padding == 0 || padding > packet.payload.size())
            return std::nullopt;
        packet.payload = packet.payload.first(packet.payload.size() - padding);
    }
    return packet;
}

size_t WriteRtp(const RtpPacket& packet, std::span<uint8_t> buffer)
{
    constexpr uint8_t kCsrcCount = 1;

    ByteWriter writer(buffer);
    writer.Write<uint8_t>(kRtpVersion << 6 | (packet.group ? kExtensionBit : 0) | kCsrcCount);
    writer.Write<uint8_t>((packet.marker ? kMarkerBit : 0) | packet.payloadType);
    writer.Write(packet.sequence);
    writer.Write(packet.timestamp);
    writer.Write(packet.ssrc);
    writer.Write(packet.csi);
    if (packet.group) {
        // The element byte, the group's 4 bytes and 3 of padding make 8 bytes, or two 32-bit
        // words.
        constexpr uint16_t kWords = 2;
        writer.Write(kOneByteProfile);
        writer.Write(kWords);
        writer.Write(kGroupElement);
        writer.Write(packet.group);
        writer.Append(std::array<uint8_t, 3>{});
    }
    writer.Append(packet.payload);
    return writer.Size();
}

} // namespace qor
