/*
 * Keeps one quality record for a call and hands out copies of it. Two atomic counters take the
 * bytes of the packet paths without a lock, while the record is read and written under m_mutex.
 * UpdatedVoIPStatistic joins the two: it reads the processor and memory load through the engine
 * connection, then empties the counters and turns them into rates over the time since its previous
 * call.
 */
#include "session/Monitor.h"

#include "engine/Connection.h"
#include "session/TimeOfDay.h"
#include "util/Log.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr int kPacketOverhead = 23;

std::string_view CodecName(unsigned int codec)
{
    constexpr std::pair<unsigned int, std::string_view> kNames[] = {
        {3, "PCMU"}, {10, "iSAC"}, {11, "iLBC"}, {13, "Opus"}};
    for (const auto& [number, name] : kNames) {
        if (number == codec)
            return name;
    }
    return "";
}

void SetText(char (&field)[kQualityTextSize], std::string_view text)
{
    // Clearing the whole field wipes what is left of a longer earlier text and supplies the
    // terminator, which copy does not write. A text of exactly kQualityTextSize characters is
    // refused too, as it would leave no room for that terminator.
    std::fill_n(field, kQualityTextSize, '\0');
    if (text.size() < kQualityTextSize)
        text.copy(field, text.size());
}

/// Truncates; a negative number or NaN, whose conversion would be undefined, gives 0.
unsigned int WholePercent(float percent)
{
    // Lies below 4294967296, the first value a 32-bit unsigned int cannot hold, so a huge or
    // infinite input is cut to 4000000000 before the cast.
    constexpr float kLimit = 4.0e9f;
    return percent > 0 ? static_cast<unsigned int>(std::min(percent, kLimit)) : 0;
}

// A negative length counts as 0, but the overhead is still added: 160 gives 183, and -1 gives 23.
std::uint64_t WireBytes(int length)
{
    return static_cast<std::uint64_t>(std::max(length, 0)) + kPacketOverhead;
}

std::uint64_t Kbps(std::uint64_t bytes, std::int32_t elapsedMs)
{
    // 12800 bytes in 1000 ms are 102400 bits per second and give 100, since a kilobit is 1024 bits
    // here. The fraction is dropped. UpdateRates makes sure that elapsedMs is above 0.
    return static_cast<std::uint64_t>(static_cast<double>(bytes * 8) / (elapsedMs / 1000.0) / 1024.0);
}

} // namespace

void GetPerformanceInfo(qor::IQorMediaConnection4T* connection, unsigned int& cpuUsage, unsigned int& processCpuUsage,
                        unsigned int& totalMemory, unsigned int& usedMemory, unsigned int& processMemory)
{
    if (!connection)
        return;
    qor::QorCpuUsage cpu;
    qor::QorMemoryUsage memory;
    connection->GetCPUUsage(cpu);
    connection->GetMemoryUsage(memory);

    cpuUsage = WholePercent(cpu.fSystemUsage);
    processCpuUsage = WholePercent(cpu.fProcessUsage);
    usedMemory = static_cast<unsigned int>(memory.uUsedMemory);
    totalMemory = static_cast<unsigned int>(memory.uTotalMemory);
    processMemory = static_cast<unsigned int>(memory.uProcessMemory);
}

PerformanceFigures ReadPerformance(qor::IQorMediaConnection4T* connection)
{
    PerformanceFigures load;
    GetPerformanceInfo(connection, load.cpuUsage, load.processCpuUsage, load.totalMemory, load.usedMemory,
                       load.processMemory);
    // Integer division drops the remainder, so 2047 becomes 1.
    load.totalMemory /= 1024;
    load.usedMemory /= 1024;
    load.processMemory /= 1024;
    return load;
}

CMMAudioCCMonitor::CMMAudioCCMonitor()
{
    CMMAudioCCMonitor::ClearNetworkStat();
}

CMMAudioCCMonitor::~CMMAudioCCMonitor() = default;

void CMMAudioCCMonitor::UpdateQualityDeviceInfo(const std::string& playout, const std::string& recording)
{
    VYX_LOG_INFO("waveInName: " << recording << ", waveOutName: " << playout);
    std::lock_guard lock(m_mutex);
    SetText(m_info.szPlayDevice, playout);
    SetText(m_info.szRecordDevice, recording);
}

void CMMAudioCCMonitor::UpdateQualityCodecInfo(unsigned int codec)
{
    std::lock_guard lock(m_mutex);
    SetText(m_info.szCodec, CodecName(codec));
}

void CMMAudioCCMonitor::ClearNetworkStat()
{
    std::lock_guard lock(m_mutex);
    for (std::uint64_t* figure :
         {&m_info.dwUpLinkRTT, &m_info.dwUpLinkLossPercent, &m_info.dwUpLinkRate, &m_info.dwDownLinkFigure,
          &m_info.dwDownLinkFigure2, &m_info.dwDownLinkLossPercent, &m_info.dwDownLinkRate})
        *figure = kQualityUnknown;
}

void CMMAudioCCMonitor::UpdatedVoIPStatistic()
{
    // Comes before the lock because Connection() takes m_mutex itself, and a thread must not lock
    // a std::mutex twice. The returned reference lives until ReadPerformance is done, so a
    // SetQorMediaConn on another thread cannot release it in the middle.
    const PerformanceFigures load = ReadPerformance(Connection().Get());
    std::lock_guard lock(m_mutex);
    m_info.dwCPUUsage = load.cpuUsage;
    m_info.dwProcessCPUUsage = load.processCpuUsage;
    m_info.dwTotalMemory = load.totalMemory;
    m_info.dwUsedMemory = load.usedMemory;
    m_info.dwProcessMemory = load.processMemory;
    UpdateRates();
}

void CMMAudioCCMonitor::UpdateRates()
{
    const std::uint32_t now = TimeOfDayMs32();
    const std::uint32_t previous = std::exchange(m_lastUpdateMs, now);
    // The unsigned subtraction survives the wrap of the 32-bit time: from 4294967000 to 704 it
    // gives 1000.
    const auto elapsedMs = static_cast<std::int32_t>(now - previous); // negative when the clock was set back
    // Reading and zeroing are one step, so a packet counted meanwhile by another thread falls into
    // the next interval and is not lost.
    const std::uint64_t sent = m_sentBytes.exchange(0);
    const std::uint64_t received = m_receivedBytes.exchange(0);

    // The first call has no start time to measure from, so it reports 0 and only opens the
    // interval. If the clock stood still or went back, neither branch runs and the earlier rates
    // stay.
    if (previous == 0) {
        m_info.dwUpLinkRate = 0;
        m_info.dwDownLinkRate = 0;
    } else if (elapsedMs > 0) {
        m_info.dwUpLinkRate = Kbps(sent, elapsedMs);
        m_info.dwDownLinkRate = Kbps(received, elapsedMs);
    }
}

CCmString CMMAudioCCMonitor::GenerateTrackInfo()
{
    std::lock_guard lock(m_mutex);
    return std::string("CPUDescription ") + m_info.szCPUDescription + " PlayDevice " + m_info.szPlayDevice +
           " RecordDevice " + m_info.szRecordDevice + " Codec " + m_info.szCodec;
}

void CMMAudioCCMonitor::IncreaseSendBytes(int length)
{
    // Relaxed order is enough, as the counter is a plain total and no other data is published
    // through it.
    m_sentBytes.fetch_add(WireBytes(length), std::memory_order_relaxed);
}

void CMMAudioCCMonitor::IncreaseReceiveBytes(int length)
{
    m_receivedBytes.fetch_add(WireBytes(length), std::memory_order_relaxed);
}

void CMMAudioCCMonitor::UpdateUDPport(int port)
{
    std::lock_guard lock(m_mutex);
    m_info.dwUDPPort = static_cast<std::uint64_t>(port);
    m_info.dwTCPPort = 0;
}

void CMMAudioCCMonitor::UpdateTCPport(int port)
{
    std::lock_guard lock(m_mutex);
    m_info.dwTCPPort = static_cast<std::uint64_t>(port);
    m_info.dwUDPPort = 0;
}

void CMMAudioCCMonitor::UpdateDownLinkStat(unsigned int figure, unsigned int lossPerMille)
{
    std::lock_guard lock(m_mutex);
    m_info.dwDownLinkFigure = figure;
    m_info.dwDownLinkLossPercent = lossPerMille / 10;
}

void CMMAudioCCMonitor::UpdateUpLinkStat(unsigned int figure, float loss, unsigned int rtt)
{
    std::lock_guard lock(m_mutex);
    m_info.dwUpLinkRTT = rtt;
    m_info.dwUpLinkFigure = figure;
    // The loss comes as a fraction here, not per mille as for the down link: 0.25 is stored as 25.
    m_info.dwUpLinkLossPercent = WholePercent(100 * loss);
}

void CMMAudioCCMonitor::UpdateUpLinkRTT(unsigned int rtt)
{
    std::lock_guard lock(m_mutex);
    m_info.dwUpLinkRTT = rtt;
}

unsigned int CMMAudioCCMonitor::GetUpLinkRTT()
{
    std::lock_guard lock(m_mutex);
    // Until a round trip time has been stored, this is kQualityUnknown cut to the width of
    // unsigned int.
    return static_cast<unsigned int>(m_info.dwUpLinkRTT);
}

void CMMAudioCCMonitor::SetMonitorNodeID(unsigned int nodeId)
{
    std::lock_guard lock(m_mutex);
    m_info.dwNodeID = nodeId;
}

StdVoIPQualityInfo CMMAudioCCMonitor::GetMonitorInfo()
{
    std::lock_guard lock(m_mutex);
    return m_info;
}

void CMMAudioCCMonitor::SetCPUInfo(const char* description)
{
    std::lock_guard lock(m_mutex);
    SetText(m_info.szCPUDescription, description ? description : "");
}

void CMMAudioCCMonitor::SetQorMediaConn(qor::IQorMediaConnection4T* connection)
{
    // Locals are destroyed in reverse order, so this one must be declared before the lock to
    // outlive it.
    qor::Ref<qor::IQorMediaConnection4T> other(connection); // releases the earlier one after the lock
    std::lock_guard lock(m_mutex);
    std::swap(m_pMediaConn, other);
}

qor::Ref<qor::IQorMediaConnection4T> CMMAudioCCMonitor::Connection()
{
    std::lock_guard lock(m_mutex);
    return m_pMediaConn;
}
