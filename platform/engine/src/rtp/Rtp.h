#pragma once

#include "rtp/Bytes.h"

#include <optional>

namespace qor {

inline constexpr uint8_t kRtpVersion = 2;
inline constexpr uint8_t kPcmuPayloadType = 0;
inline constexpr uint8_t kIlbcPayloadType = 102;
inline constexpr uint8_t kOpusPayloadType = 111; ///< As offered; the answer decides.
/// Not on the wire: 8 kHz samples that the receiving side decoded already.
inline constexpr uint8_t kLinear8kPayloadType = 0xFF;

/// An RTP packet (RFC 3550). The interpretation group travels as element 1 of a one-byte header
/// extension (RFC 8285), which packets of the main audio do not have.
struct RtpPacket {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint32_t csi = 0; ///< The first CSRC; 0 without one.
    uint32_t group = 0;
    ByteView payload;
};

/// Nothing for a malformed packet. The payload points into `bytes`.
std::optional<RtpPacket> ParseRtp(ByteView bytes);

/// Returns the packet's length.
size_t WriteRtp(const RtpPacket& packet, std::span<uint8_t> buffer);

} // namespace qor
