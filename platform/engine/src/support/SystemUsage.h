#pragma once

#include "engine/Statistics.h"

#include <cstdint>
#include <mutex>

namespace qor {

/// Processor use between one reading and the next, from /proc/stat and the process's own clock.
class CpuMeter {
public:
    CpuMeter();

    /// Readings too close together for the kernel's counters repeat the previous figures.
    QorCpuUsage Read();

private:
    struct Times {
        double busy = 0; ///< All in seconds, summed over the processors.
        double total = 0;
        double process = 0;
    };
    static Times ReadTimes();

    std::mutex m_mutex;
    Times m_previous;
    QorCpuUsage m_usage;
};

QorMemoryUsage ReadMemoryUsage();

} // namespace qor
