// The quality figures of a call, which the host receives every second with MM_NOTIFY_VOIP_STATISTIC.
#pragma once

#include <cstddef>
#include <cstdint>

/// The value of a network figure that has not been measured yet.
inline constexpr std::uint64_t kQualityUnknown = 0xFFFFFFFF;

/// The size of each text field of StdVoIPQualityInfo, terminator included.
inline constexpr std::size_t kQualityTextSize = 512;

/// Texts are NUL-terminated, and empty when they are unknown or too long. Network figures may be kQualityUnknown.
struct StdVoIPQualityInfo {
    std::uint64_t dwNodeID; ///< the own user's node id
    char szCPUDescription[kQualityTextSize];
    char szRecordDevice[kQualityTextSize];
    char szPlayDevice[kQualityTextSize];

    std::uint64_t dwCPUUsage;        ///< of the system, in percent
    std::uint64_t dwProcessCPUUsage; ///< of this process, in percent
    std::uint64_t dwTotalMemory;     ///< the media engine's figure divided by 1024, as are the next two
    std::uint64_t dwUsedMemory;
    std::uint64_t dwProcessMemory;

    std::uint64_t dwUpLinkRTT;    ///< round-trip time in ms
    std::uint64_t dwUpLinkFigure; ///< as the media engine reports it
    std::uint64_t dwUpLinkLossPercent;
    std::uint64_t dwUpLinkRate; ///< kbit/s

    std::uint64_t dwDownLinkFigure;  ///< as the session reports it
    std::uint64_t dwDownLinkFigure2; ///< as the media engine reports it
    std::uint64_t dwDownLinkLossPercent;
    std::uint64_t dwDownLinkRate; ///< kbit/s

    std::uint64_t dwTCPPort; ///< 0 unless the media travels over TCP
    std::uint64_t dwUDPPort; ///< 0 unless the media travels over UDP
    char szCodec[kQualityTextSize];
};

static_assert(sizeof(StdVoIPQualityInfo) == 272 * sizeof(std::uint64_t));
