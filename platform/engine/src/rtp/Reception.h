#pragma once

#include "rtp/Rtcp.h"

#include <chrono>
#include <cstdint>

namespace qor {

/// Loss and jitter of one source, as RFC 3550 counts them (appendices A.1, A.3 and A.8).
class Reception {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// A packet further behind the newest than reordering explains, or further ahead than a loss does, comes from a
    /// sender that began its sequence numbers anew.
    static constexpr int kMaxMisorder = 100;
    static constexpr int kMaxDropout = 500;

    struct Counts {
        uint32_t expected = 0;
        uint32_t received = 0;

        Counts operator-(const Counts& earlier) const
        {
            return {expected - earlier.expected, received - earlier.received};
        }
        uint32_t Lost() const { return expected > received ? expected - received : 0; }
    };

    explicit Reception(int clockRate) : m_clockRate(clockRate) {}

    void OnPacket(uint16_t sequence, uint32_t timestamp, TimePoint arrival);
    void OnSenderReport(uint64_t ntpTime, TimePoint arrival);

    /// What came since the previous block.
    Counts Unreported() const { return m_counts - m_reported; }
    uint32_t JitterMs() const { return static_cast<uint32_t>(m_jitter * 1000 / m_clockRate); }

    /// Its loss fraction covers the time since the previous block.
    ReportBlock NextBlock(uint32_t ssrc, TimePoint now);

private:
    const int m_clockRate;
    Counts m_counts;
    Counts m_reported;
    uint32_t m_highestSequence = 0; ///< With the wraps in its upper half.
    uint32_t m_lastTimestamp = 0;
    TimePoint m_lastArrival;
    double m_jitter = 0;
    uint32_t m_lastSenderReport = 0;
    TimePoint m_senderReportArrival;
};

/// The unit of RTCP's short times: the middle 32 bits of an NTP time.
using NtpShort = std::chrono::duration<int64_t, std::ratio<1, 65536>>;

} // namespace qor
