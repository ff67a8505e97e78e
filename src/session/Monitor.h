#pragma once

#include "engine/Ref.h"
#include "framework/CmString.h"

#include <vyxaudio/Quality.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qor {
class IQorMediaConnection4T;
}

/// Reads the processor load in percent and the memory figures. Without a connection nothing is written.
void GetPerformanceInfo(qor::IQorMediaConnection4T* connection, unsigned int& cpuUsage, unsigned int& processCpuUsage,
                        unsigned int& totalMemory, unsigned int& usedMemory, unsigned int& processMemory);

/// The same figures as the reports carry them: memory divided by 1024, and all 0 without a connection.
struct PerformanceFigures {
    unsigned int cpuUsage = 0;
    unsigned int processCpuUsage = 0;
    unsigned int totalMemory = 0;
    unsigned int usedMemory = 0;
    unsigned int processMemory = 0;
};
PerformanceFigures ReadPerformance(qor::IQorMediaConnection4T* connection);

/// Keeps the call's quality record. Any thread may call it, and the two per-packet operations take no lock.
class CMMAudioCCMonitor {
public:
    CMMAudioCCMonitor();
    virtual ~CMMAudioCCMonitor();

    /// Here as for every text of the record: one that is too long leaves its field empty.
    virtual void UpdateQualityDeviceInfo(const std::string& playout, const std::string& recording);
    virtual void UpdateQualityCodecInfo(unsigned int codec);

    /// Marks the network figures as unknown, all but dwUpLinkFigure.
    virtual void ClearNetworkStat();

    /// Refreshes the performance figures, and turns the bytes counted since the last call into the two rates.
    virtual void UpdatedVoIPStatistic();

    /// The processor, the devices and the codec, for the session's track message.
    virtual CCmString GenerateTrackInfo();

    virtual void IncreaseSendBytes(int length);
    virtual void IncreaseReceiveBytes(int length);

    /// Each clears the other port.
    virtual void UpdateUDPport(int port);
    virtual void UpdateTCPport(int port);

    virtual void UpdateDownLinkStat(unsigned int figure, unsigned int lossPerMille);
    virtual void UpdateUpLinkStat(unsigned int figure, float loss, unsigned int rtt);
    virtual void UpdateUpLinkRTT(unsigned int rtt);
    virtual unsigned int GetUpLinkRTT();
    virtual void SetMonitorNodeID(unsigned int nodeId);

    /// A copy, since other threads go on writing the record.
    virtual StdVoIPQualityInfo GetMonitorInfo();

    virtual void SetCPUInfo(const char* description);

    /// Keeps a reference on the connection until it is given another, or null.
    virtual void SetQorMediaConn(qor::IQorMediaConnection4T* connection);

private:
    qor::Ref<qor::IQorMediaConnection4T> Connection();
    void UpdateRates(); // with m_mutex held

    std::mutex m_mutex;
    StdVoIPQualityInfo m_info{};
    std::atomic<std::uint64_t> m_sentBytes = 0;
    std::atomic<std::uint64_t> m_receivedBytes = 0;
    std::uint32_t m_lastUpdateMs = 0; // 0 before the first update
    qor::Ref<qor::IQorMediaConnection4T> m_pMediaConn;
};
