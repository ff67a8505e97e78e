/*
 * Turns counts of bytes and datagrams into bit rates, losses and a round-trip time. The Count
 * methods gather what comes in, and Report takes what has gathered since the report before, so its
 * caller sets the interval.
 */
#pragma once

#include "Link.h"

#include <algorithm>
#include <utility>

namespace conference {

/// Works out the figures of the media path, from one answer of the server to the next.
class LinkMeter {
public:
    /// The time stamp of a ping or probe, in microseconds.
    static uint64_t Now()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    }

    void CountMedia(size_t size) { m_receivedBytes += size; }

    void CountDatagram(uint32_t sequence)
    {
        ++m_down.arrived;
        // The signed difference survives wrap-around: 2 after 4294967295 gives 3, while a late
        // datagram gives a negative number.
        if (static_cast<int32_t>(sequence - m_down.sent) > 0)
            m_down.sent = sequence;
    }

    void CountUplink(const wire::ProbeAnswer& answer) { m_up = {answer.sequence, answer.received}; }

    Link::Measured Report(uint64_t sentAt, size_t sentBytes)
    {
        const uint64_t now = Now();
        // At least 1, as it is a divisor.
        const uint64_t interval = std::max<uint64_t>(now - std::exchange(m_reportedAt, now), 1);
        // 125,000 bytes in 1,000,000 microseconds give 1,000,000 bits a second.
        const auto bitRate = [interval](uint64_t bytes) { return static_cast<uint32_t>(bytes * 8'000'000 / interval); };
        const auto rtt = static_cast<uint32_t>((now - std::min(sentAt, now)) / 1000 + 1);
        return {.uplink = {.bandwidth = bitRate(sentBytes), .lossRate = TakeLoss(m_up, m_reportedUp), .rtt = rtt},
                .downlink = {.bandwidth = bitRate(std::exchange(m_receivedBytes, 0)),
                             .rtt = rtt,
                             .lossRate = TakeLoss(m_down, m_reportedDown)}};
    }

private:
    struct Count {
        uint32_t sent = 0;
        uint32_t arrived = 0;
    };

    static uint32_t TakeLoss(const Count& now, Count& reported)
    {
        // In thousandths: 200 sent and 190 arrived give 50. Repeated datagrams can make `arrived`
        // the larger, which counts as no loss; the comparison also keeps a zero `sent` from
        // dividing.
        const uint64_t sent = now.sent - reported.sent;
        const uint64_t arrived = now.arrived - reported.arrived;
        reported = now;
        return arrived < sent ? static_cast<uint32_t>((sent - arrived) * 1000 / sent) : 0;
    }

    uint64_t m_reportedAt = Now();
    size_t m_receivedBytes = 0;
    Count m_up, m_reportedUp;
    Count m_down, m_reportedDown;
};

} // namespace conference
