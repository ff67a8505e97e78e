#pragma once

#include "contracts/JitterProberSink.h"
#include "engine/Ref.h"
#include "framework/Timer.h"
#include "pdu/ProbeMessages.h"

#include <vyxaudio/Quality.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qor {
class IQorMediaConnection4T;
}

/// Pings the conference server through its sink, and reports delay, jitter and load after every six pings.
///
/// Any thread may call it. The sink is called on the thread that called Start, without the prober's lock and with
/// copies of the records, and may call back into everything but Start, Stop and UnInit.
class CAudioJitterProber : private CCmTimerWrapperIDSink {
public:
    /// The time of day in milliseconds, cut to 32 bits: what the pings are stamped with.
    using Clock = std::function<std::uint32_t()>;

    /// `clock` stands in for the time of day, for a caller that needs the figures to come out exact.
    explicit CAudioJitterProber(Clock clock = {});

    /// One tick: the network level, a report when one is due, and the next ping.
    void OnTimer(CCmTimerWrapperID* timer) override;
    virtual ~CAudioJitterProber();

    /// Creates the records; a second call only refreshes the ids and the name. A window is six pings whatever
    /// `windowCount` says.
    bool Init(IAudioJitterProberSink* sink, std::uint32_t confId, std::uint32_t sessionType, std::uint32_t sessionId,
              std::uint32_t userId, const CCmString& userName, std::uint32_t intervalSeconds,
              std::uint32_t windowCount);
    void SetOption(int connectType, int hybrid);

    /// These three always return true. Start needs an Init before it. Stop and UnInit wait for a running tick, so
    /// they must not be called under a lock that the sink takes.
    bool Start();
    bool Stop();
    bool UnInit();

    /// Takes a decoded CMmPduPingMcs. Returns 0 when it is the echo of the last ping, else 1.
    std::uint32_t OnReceive(void* pdu);

    /// Adds to the counts of the next report.
    void SetVoiceStatistic(unsigned dataPackets, unsigned silentPackets, unsigned voiceLevelSum);
    void SetMixerMicLevel(int level);
    void SetAudioStatus(int agc, int nr, int aec);
    /// 0 unmuted, 1 muted by self, 2 muted by another user.
    void SetMuteStatus(int status);
    void SetCodec(int codec);
    /// Adds a sample to the round trip and bandwidth that the next report averages.
    void SetAuditInfo(const StdVoIPQualityInfo& quality);
    /// Keeps a reference on the connection until it is given another, or null.
    void SetQorMediaConn(qor::IQorMediaConnection4T* connection);

    /// The live record, null before Init. Read it only while the prober is stopped, or on the thread that feeds it.
    CJitterStatusInfo* getJitterStatusInfoPtr();

private:
    struct VoiceCounts {
        std::uint64_t levelSum = 0;
        std::uint64_t dataPackets = 0;
        std::uint64_t silentPackets = 0;
    };

    struct AuditSums {
        std::uint64_t roundTrip = 0;
        std::uint64_t uplink = 0;
        std::uint64_t downlink = 0;
        std::uint64_t samples = 0;
    };

    std::uint32_t now() const;
    static bool IsReportTime(unsigned seq);

    bool Ping();
    bool Report();

    // These need m_mutex held.
    bool Calculate(const CPingMcsInfo* echo);
    std::uint32_t GetNetworkLevel() const;
    std::vector<tagParaMap> Extensions() const;

    const Clock m_clock;

    // Keeps the timer and m_started in step. Ticks never take it, so it may be held while waiting for one.
    std::mutex m_switchMutex;
    CCmTimerWrapperID m_timer;

    std::mutex m_mutex;
    std::unique_ptr<CPingMcsInfo> m_pPingInfo; // while initialised, the two records exist together
    std::unique_ptr<CJitterStatusInfo> m_pJitterInfo;
    IAudioJitterProberSink* m_pAudioJitterProberSink = nullptr;
    std::uint32_t m_intervalSeconds = 0;
    bool m_initialised = false;
    bool m_started = false;
    bool m_replied = true; // no ping awaits its echo
    AuditSums m_audit;
    VoiceCounts m_voice;
    int m_connectType = 0;
    int m_hybrid = 0;
    int m_codec = 0;
    int m_mixerLevel = 0;
    int m_agc = 0;
    int m_nr = 0;
    int m_aec = 0;
    int m_muteStatus = 0;
    qor::Ref<qor::IQorMediaConnection4T> m_pMediaConn;
};
