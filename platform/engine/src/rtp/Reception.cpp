/*
 * Counts expected and received packets of a source, smooths its jitter and turns both into report
 * blocks. OnPacket and OnSenderReport gather the state; NextBlock reads it and starts a new
 * interval. There is no lock here, so callers must keep these calls from overlapping.
 */
#include "rtp/Reception.h"

#include <cmath>

namespace qor {

void Reception::OnPacket(uint16_t sequence, uint32_t timestamp, TimePoint arrival)
{
    // The cast takes the short way round the 16-bit circle: 2 after 65535 is a step of 3, which
    // carries into the upper half of m_highestSequence.
    const int step = static_cast<int16_t>(sequence - m_highestSequence);
    if (m_counts.received == 0 || step > kMaxDropout || step < -kMaxMisorder) {
        m_highestSequence = sequence;
        ++m_counts.expected;
    } else {
        // A late packet raises received but not expected, and so takes back one loss.
        const int advance = std::max(step, 0);
        m_highestSequence += advance;
        m_counts.expected += advance;

        const double spacing = std::chrono::duration<double>(arrival - m_lastArrival).count() * m_clockRate;
        const double deviation = std::abs(spacing - static_cast<int32_t>(timestamp - m_lastTimestamp));
        // A deviation of a second or more is left out, as it would swamp the average.
        if (deviation < m_clockRate)
            m_jitter += (deviation - m_jitter) / 16;
    }
    ++m_counts.received;
    m_lastTimestamp = timestamp;
    m_lastArrival = arrival;
}

void Reception::OnSenderReport(uint64_t ntpTime, TimePoint arrival)
{
    m_lastSenderReport = static_cast<uint32_t>(ntpTime >> 16);
    m_senderReportArrival = arrival;
}

ReportBlock Reception::NextBlock(uint32_t ssrc, TimePoint now)
{
    const Counts interval = m_counts - m_reported;
    m_reported = m_counts;

    ReportBlock block;
    block.ssrc = ssrc;
    // 10 lost of 50 gives 2560 / 50 = 51. Total loss would give 256, which does not fit the byte,
    // hence the cap.
    if (interval.expected)
        block.fractionLost =
            static_cast<uint8_t>(std::min<uint64_t>(255, 256ull * interval.Lost() / interval.expected));
    block.cumulativeLost = m_counts.Lost();
    block.highestSequence = m_highestSequence;
    block.jitter = static_cast<uint32_t>(m_jitter);
    block.lastSenderReport = m_lastSenderReport;
    if (m_lastSenderReport)
        block.delaySinceReport =
            static_cast<uint32_t>(std::chrono::duration_cast<NtpShort>(now - m_senderReportArrival).count());
    return block;
}

} // namespace qor
