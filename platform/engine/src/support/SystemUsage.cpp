/*
 * Reads processor and memory figures from /proc. CpuMeter keeps the last reading under its mutex
 * and turns the difference to a new one into percentages; the memory and description functions
 * keep no state and read their files afresh. A file or field that cannot be read counts as empty
 * text or 0.
 */
#include "support/SystemUsage.h"

#include "engine/Engine.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

namespace qor {
namespace {

/// The value of the first "name : value" line of a file of /proc; empty without one.
std::string ReadField(const char* path, std::string_view name)
{
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with(name))
            continue;
        // Skips the separators after the name: "MemTotal:   16000 kB" gives "16000 kB".
        const size_t value = line.find_first_not_of(" \t:", name.size());
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "";
}

uint64_t ReadNumber(const char* path, std::string_view name)
{
    // Parsing stops at the first character that is no digit, so a unit or a fraction is dropped:
    // "2400.12" gives 2400. Empty text gives 0.
    return std::strtoull(ReadField(path, name).c_str(), nullptr, 10);
}

float Percent(double part, double whole)
{
    return static_cast<float>(std::clamp(100 * part / whole, 0.0, 100.0));
}

} // namespace

CpuMeter::CpuMeter() : m_previous(ReadTimes()) {}

QorCpuUsage CpuMeter::Read()
{
    constexpr double kShortestInterval = 0.2;

    std::lock_guard lock(m_mutex);
    const Times now = ReadTimes();
    const double total = now.total - m_previous.total;
    // The total is summed over the processors, so eight of them reach 0.2 s in about 25 ms. A
    // shorter interval leaves m_previous alone, so the span grows until it suffices. The test also
    // keeps Percent from dividing by zero.
    if (total >= kShortestInterval) {
        m_usage = {Percent(now.busy - m_previous.busy, total), Percent(now.process - m_previous.process, total)};
        m_previous = now;
    }
    return m_usage;
}

CpuMeter::Times CpuMeter::ReadTimes()
{
    // The first line: "cpu" user nice system idle iowait irq softirq steal, in clock ticks.
    constexpr int kColumns = 8, kIdle = 3, kIoWait = 4;

    Times times;
    std::ifstream file("/proc/stat");
    std::string label;
    file >> label;
    uint64_t ticks = 0;
    // Stops before the guest columns, which the kernel already counts within user and nice.
    for (int column = 0; column < kColumns && file >> ticks; ++column) {
        const double seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
        times.total += seconds;
        times.busy += column == kIdle || column == kIoWait ? 0 : seconds;
    }
    // Processor time of the whole process. Measured against the total of all processors, one fully
    // busy thread on eight shows as 12.5 percent.
    times.process = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    return times;
}

QorMemoryUsage ReadMemoryUsage()
{
    QorMemoryUsage usage;
    usage.uTotalMemory = ReadNumber("/proc/meminfo", "MemTotal:");
    // The fields come from two separate reads. Capping the available amount keeps the unsigned
    // difference from wrapping.
    usage.uUsedMemory = usage.uTotalMemory - std::min(usage.uTotalMemory, ReadNumber("/proc/meminfo", "MemAvailable:"));
    usage.uUsagePercent = usage.uTotalMemory ? 100 * usage.uUsedMemory / usage.uTotalMemory : 0;
    usage.uProcessMemory = ReadNumber("/proc/self/status", "VmRSS:");
    return usage;
}

void GetCpuDescription(std::string& description, uint32_t& frequency)
{
    description = ReadField("/proc/cpuinfo", "model name");
    frequency = static_cast<uint32_t>(ReadNumber("/proc/cpuinfo", "cpu MHz"));
}

} // namespace qor
