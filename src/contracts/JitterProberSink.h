#pragma once

#include <cstdint>

class CJitterStatusInfo;
class CPingMcsInfo;

/// What the jitter prober asks of its owner, on the thread of the prober's timer. The records stay the prober's.
class IAudioJitterProberSink {
public:
    /// Sends a ping. Returns 1 when it was handed to the session, else 0.
    virtual uint32_t Ping(CPingMcsInfo* ping) = 0;

    /// Sends the statistics of a window of pings. Returns 1 when they were handed to the session, else 0.
    virtual uint32_t Report(CJitterStatusInfo* report) = 0;

    /// The network level after a ping.
    virtual void IndicateStatus(unsigned int level) = 0;

protected:
    ~IAudioJitterProberSink() = default;
};
