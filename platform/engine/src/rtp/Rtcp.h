#pragma once

#include "rtp/Bytes.h"

#include <optional>
#include <string_view>
#include <vector>

namespace qor {

/// What a receiver says about one source (RFC 3550, 6.4.1).
struct ReportBlock {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0; ///< In 256ths.
    uint32_t cumulativeLost = 0;
    uint32_t highestSequence = 0;
    uint32_t jitter = 0;           ///< In timestamp units.
    uint32_t lastSenderReport = 0; ///< The middle 32 bits of its NTP time; 0 without one.
    uint32_t delaySinceReport = 0; ///< In 65536ths of a second.
};

struct SenderInfo {
    uint64_t ntpTime = 0;
    uint32_t timestamp = 0;
    uint32_t packets = 0;
    uint32_t payloadBytes = 0;
};

/// A sender report, or without `sender` a receiver report.
struct RtcpReport {
    static constexpr size_t kMaxBlocks = 31;

    uint32_t ssrc = 0;
    std::optional<SenderInfo> sender;
    std::vector<ReportBlock> blocks;
};

/// The reports of a compound packet, skipping its other parts. Nothing when it is malformed.
std::optional<std::vector<RtcpReport>> ParseRtcp(ByteView bytes);

/// Writes the report and the source description that must follow it, and returns their length.
size_t WriteRtcp(const RtcpReport& report, std::string_view cname, std::span<uint8_t> buffer);

} // namespace qor
