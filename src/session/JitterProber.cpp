/*
 * Measures the connection by sending numbered pings on a timer and folding the answers into
 * running figures. A tick passes on the network level, reports if the last ping closed a window of
 * six, and sends the next ping; OnReceive matches the echo by sequence number. Answered and lost
 * pings both end in Calculate, where the ping's place in its window decides whether a figure
 * starts afresh or is blended in. The setters leave values that the next report picks up. Init
 * must come before Start, and m_mutex guards the state that ticks, echoes and setters share.
 */
#include "session/JitterProber.h"

#include "engine/Connection.h"
#include "session/Monitor.h"
#include "session/TimeOfDay.h"
#include "util/Log.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace {

constexpr std::uint32_t kPingsPerWindow = 6;
constexpr std::uint32_t kLostPingDelayMs = 10000;
constexpr std::uint32_t kCpuSkipPeriod = 7; // every seventh ping stays out of the average load
constexpr std::uint64_t kAssumedRoundTripMs = 50;

constexpr std::uint32_t kEchoTaken = 0;
constexpr std::uint32_t kEchoIgnored = 1;

constexpr std::uint32_t kNetworkGood = 0;
constexpr std::uint32_t kNetworkFair = 10;
constexpr std::uint32_t kNetworkBad = 20;
constexpr std::uint32_t kFairMaxDelayMs = 800;
constexpr std::uint32_t kBadAverageDelayMs = 1000;

/// The average, maximum and minimum of one figure of the statistics record.
struct Figure {
    using Info = CJitterStatusInfo;
    // Pointers to the record's accessors let the same rules run over delay, jitter and CPU load.
    std::uint32_t (Info::*average)() const, (Info::*maximum)() const, (Info::*minimum)() const;
    void (Info::*setAverage)(std::uint32_t), (Info::*setMaximum)(std::uint32_t), (Info::*setMinimum)(std::uint32_t);

    void Restart(Info& info, std::uint32_t sample) const
    {
        (info.*setAverage)(sample);
        (info.*setMaximum)(sample);
        (info.*setMinimum)(sample);
    }

    // Leaves the average alone. It needs a Restart with a real sample first: ClearWindow sets the
    // minimum to 0, and no later sample could raise it.
    void Widen(Info& info, std::uint32_t sample) const
    {
        (info.*setMaximum)(std::max((info.*maximum)(), sample));
        (info.*setMinimum)(std::min((info.*minimum)(), sample));
    }

    // The truncation shows the last bit of the sum, so this must be built without fused multiply-add.
    void Add(Info& info, std::uint32_t sample) const
    {
        // A new sample weighs one fifth and the fraction is cut off: an average of 100 and a
        // sample of 151 give 80 + 30.2, stored as 110.
        Widen(info, sample);
        (info.*setAverage)(static_cast<std::uint32_t>(0.8 * (info.*average)() + 0.2 * sample));
    }
};

using Info = Figure::Info;
// Getters come first, then setters, both in the order average, maximum, minimum. Their types are
// alike, so the compiler would not notice two swapped entries.
constexpr Figure kDelay{&Info::GetAvgDelay, &Info::GetMaxDelay, &Info::GetMinDelay,
                        &Info::SetAvgDelay, &Info::SetMaxDealy, &Info::SetMinDealy};
constexpr Figure kJitter{&Info::GetAvgJitter, &Info::GetMaxJitter, &Info::GetMinJitter,
                         &Info::SetAvgJitter, &Info::SetMaxJitter, &Info::SetMinJitter};
constexpr Figure kCpu{&Info::GetAvgCPU, &Info::GetMaxCPU, &Info::GetMinCPU,
                      &Info::SetAvgCPU, &Info::SetMaxCPU, &Info::SetMinCPU};

// The zeros are only placeholders: the first ping of a window restarts delay and load, the second
// restarts jitter.
void ClearWindow(Info& info)
{
    info.SetLost(0);
    for (const Figure& figure : {kDelay, kJitter, kCpu})
        figure.Restart(info, 0);
}

std::string Describe(const Info& info)
{
    // Prints average, maximum and minimum in that order, for example 40/90/20.
    const auto spread = [&](const Figure& figure) {
        return std::to_string((info.*figure.average)()) + "/" + std::to_string((info.*figure.maximum)()) + "/" +
               std::to_string((info.*figure.minimum)());
    };
    std::string text = "sent = " + std::to_string(info.GetTotalSend()) + ", lost = " + std::to_string(info.GetLost()) +
                       ", avg/max/min delay = " + spread(kDelay) + ", jitter = " + spread(kJitter) +
                       ", CPU = " + spread(kCpu);
    for (const tagParaMap& entry : std::span(info.GetResv(), info.GetResvCount()))
        text += std::string(", ") + entry.key + " = " + std::to_string(entry.value);
    return text;
}

template <class Value>
tagParaMap Entry(std::string_view key, Value value)
{
    tagParaMap entry;
    // Longer keys are cut to leave the last byte of the field for the terminator.
    key.copy(entry.key, sizeof entry.key - 1);
    // Drops any fraction, so a usage of 31.25 is reported as 31.
    entry.value = static_cast<std::uint32_t>(value);
    return entry;
}

std::uint64_t Mean(std::uint64_t sum, std::uint64_t count)
{
    // A window without samples yields 0 instead of a division by zero.
    return count == 0 ? 0 : sum / count;
}

std::uint64_t KnownOr(std::uint64_t figure, std::uint64_t fallback)
{
    // Keeps the marker for an unknown figure from being summed as if it were a measurement.
    return figure == kQualityUnknown ? fallback : figure;
}

} // namespace

// Calling an empty std::function throws, so an empty clock is replaced here and now() needs no
// test.
CAudioJitterProber::CAudioJitterProber(Clock clock) : m_clock(clock ? std::move(clock) : Clock(TimeOfDayMs32)) {}

CAudioJitterProber::~CAudioJitterProber()
{
    UnInit();
}

bool CAudioJitterProber::Init(IAudioJitterProberSink* sink, std::uint32_t confId, std::uint32_t sessionType,
                              std::uint32_t sessionId, std::uint32_t userId, const CCmString& userName,
                              std::uint32_t intervalSeconds, std::uint32_t /*windowCount*/)
{
    const auto type = static_cast<std::uint8_t>(sessionType);
    std::lock_guard lock(m_mutex);
    // A repeated Init keeps the sink, the interval, the sequence number and the figures. To change
    // the sink or the interval, call UnInit first.
    if (m_initialised) {
        m_pPingInfo->SetConfID(confId);
        m_pPingInfo->SetSessionType(type);
        m_pPingInfo->SetUserId(userId);
        m_pJitterInfo->SetConfID(confId);
        m_pJitterInfo->SetSessionID(sessionId);
        m_pJitterInfo->SetUserID(userId);
        m_pJitterInfo->SetUserName(userName);
        return true;
    }
    if (m_pJitterInfo || m_pPingInfo) { // left over from an Init that failed half-way
        VYX_LOG_FAILED("NULL == m_pJitterInfo && NULL == m_pPingInfo");
        m_pJitterInfo.reset();
        m_pPingInfo.reset();
    }

    // With nothrow a failed allocation gives null, which the check below catches before
    // m_initialised is set, so a later Init can try again.
    m_pPingInfo.reset(new (std::nothrow) CPingMcsInfo(confId, type, sessionId, userId));
    m_pJitterInfo.reset(new (std::nothrow) CJitterStatusInfo(confId, type, sessionId, userId, userName));
    VYX_CHECK_AS(m_pPingInfo != nullptr && m_pJitterInfo != nullptr, "m_pPingInfo != NULL && m_pJitterInfo != NULL",
                 false);
    m_pAudioJitterProberSink = sink;
    m_intervalSeconds = intervalSeconds;
    m_replied = true;
    m_initialised = true;
    m_audit = {};
    return true;
}

bool CAudioJitterProber::Start()
{
    // Held to the end of the method, so that no Stop can come between setting m_started and
    // scheduling the timer.
    std::lock_guard switching(m_switchMutex);
    std::unique_lock lock(m_mutex);
    if (m_started)
        return true;
    VYX_CHECK_AS(m_pPingInfo != nullptr && m_pJitterInfo != nullptr, "m_pPingInfo != NULL && m_pJitterInfo != NULL",
                 true);

    ClearWindow(*m_pJitterInfo);
    // The first ping then gets number 1, which opens a window, and the first tick sees 0 and knows
    // that nothing has been sent yet.
    m_pPingInfo->SetSeq(0);
    m_started = true;
    // Otherwise the first Ping would count a lost one, left over from before the last Stop.
    m_replied = true;
    const CCmTimeValue period(m_intervalSeconds, 0);
    // OnTimer takes m_mutex, so it is released before the timer is touched; the period was read
    // while it was still held.
    lock.unlock();

    m_timer.Schedule(this, period, 0);
    return true;
}

bool CAudioJitterProber::Stop()
{
    std::lock_guard switching(m_switchMutex);
    // Comes before m_mutex is taken: cancelling waits for a running tick, and that tick may itself
    // be waiting for m_mutex.
    m_timer.Cancel(false);
    std::lock_guard lock(m_mutex);
    m_started = false;
    return true;
}

bool CAudioJitterProber::UnInit()
{
    // The ticks must have ended before the records go. Values from setters such as SetOption and
    // SetCodec outlive this call and show up again after a new Init.
    Stop();
    SetQorMediaConn(nullptr);
    std::lock_guard lock(m_mutex);
    m_pPingInfo.reset();
    m_pJitterInfo.reset();
    m_initialised = false;
    return true;
}

void CAudioJitterProber::OnTimer(CCmTimerWrapperID* /*timer*/)
{
    std::unique_lock lock(m_mutex);
    VYX_CHECK_AS(m_pPingInfo != nullptr, "m_pPingInfo != NULL");
    const std::uint32_t lastPing = m_pPingInfo->GetSeq();
    // Read before Report, which zeroes the figures and would make any network look good.
    const std::uint32_t level = GetNetworkLevel();
    IAudioJitterProberSink* sink = m_pAudioJitterProberSink;
    lock.unlock();

    if (lastPing != 0 && sink)
        sink->IndicateStatus(level);
    // Zero is a multiple of six too, hence the first test. The first tick sends ping 1; the
    // seventh finds 6 here, reports, and then sends ping 7.
    if (lastPing != 0 && IsReportTime(lastPing))
        Report();
    Ping();
}

bool CAudioJitterProber::Ping()
{
    std::unique_lock lock(m_mutex);
    VYX_CHECK_AS(m_pAudioJitterProberSink != nullptr && m_pPingInfo != nullptr && m_pJitterInfo != nullptr,
                 "m_pAudioJitterProberSink != NULL && m_pPingInfo != NULL && m_pJitterInfo != NULL", false);
    // A ping has until the next tick to be answered. The loss must be counted before the sequence
    // number moves on, because Calculate takes the ping's place in the window from it.
    if (!m_replied) {
        m_pJitterInfo->SetLost(m_pJitterInfo->GetLost() + 1);
        Calculate(nullptr);
    }

    m_pPingInfo->SetSndTimeStamp(now());
    m_pPingInfo->SetSeq(m_pPingInfo->GetSeq() + 1);
    m_replied = false; // before the send: the echo may be here before the sink returns
    // Copied under the lock once stamp and number are set; the member keeps the number that
    // OnReceive compares with the echo.
    CPingMcsInfo ping = *m_pPingInfo;
    IAudioJitterProberSink* sink = m_pAudioJitterProberSink;
    lock.unlock();

    sink->Ping(&ping);
    return true;
}

std::uint32_t CAudioJitterProber::OnReceive(void* pdu)
{
    std::lock_guard lock(m_mutex);
    if (!m_started)
        return kEchoIgnored;
    VYX_CHECK_AS(pdu != nullptr && m_pPingInfo != nullptr, "pdu != NULL && m_pPingInfo != NULL", kEchoIgnored);
    const CPingMcsInfo* echo = static_cast<CMmPduPingMcs*>(pdu)->GetPingInfo();
    VYX_CHECK_AS(echo != nullptr, "echo != NULL", kEchoIgnored);
    // An echo that arrives after the next ping went out is dropped, as its ping has already been
    // counted as lost.
    if (echo->GetSeq() != m_pPingInfo->GetSeq())
        return kEchoIgnored;

    m_replied = true;
    Calculate(echo);
    return kEchoTaken;
}

// A null echo stands for a ping that got no answer.
bool CAudioJitterProber::Calculate(const CPingMcsInfo* echo)
{
    if (!m_pJitterInfo || !m_pPingInfo) {
        VYX_LOG_ERROR("error:m_pJitterInfo=" << m_pJitterInfo.get());
        return false;
    }
    Info& info = *m_pJitterInfo;
    const std::uint32_t sequence = m_pPingInfo->GetSeq();
    const std::uint32_t phase = sequence % kPingsPerWindow;
    const std::uint32_t time = now();
    // The inner minimum keeps the unsigned difference from wrapping if the clock has gone back:
    // time 1250 and stamp 1200 give 50, while time 500 and stamp 700 give 0.
    const std::uint32_t delay = echo ? time - std::min(time, echo->GetSndTimeStamp()) : kLostPingDelayMs;
    const std::uint32_t cpu = ReadPerformance(m_pMediaConn.Get()).cpuUsage;

    // Jitter is left out here, as it is a distance from the average and this ping is the only
    // sample so far.
    if (phase == 1) {
        kDelay.Restart(info, delay);
        kCpu.Restart(info, cpu);
        return true;
    }

    kDelay.Add(info, delay);
    // Ping 14, for example, moves only the highest and lowest load. A multiple of seven that opens
    // a window, such as 7 itself, has already returned above.
    if (sequence % kCpuSkipPeriod == 0)
        kCpu.Widen(info, cpu);
    else
        kCpu.Add(info, cpu);

    // Larger minus smaller gives the distance without going below zero. It uses the average that
    // already includes this ping: 100 and then 150 give an average of 110 and a jitter of 40.
    const std::uint32_t jitter = std::max(delay, info.GetAvgDelay()) - std::min(delay, info.GetAvgDelay());
    if (phase == 2)
        kJitter.Restart(info, jitter);
    else
        kJitter.Add(info, jitter);
    return true;
}

std::uint32_t CAudioJitterProber::GetNetworkLevel() const
{
    VYX_CHECK_AS(m_pJitterInfo != nullptr, "m_pJitterInfo != NULL", kNetworkBad);
    // Tested first so that bad outranks fair. One lost ping is enough: an average of 100 becomes
    // 80 + 2000 = 2080. An average of 300 with a maximum of 900 is only fair.
    if (m_pJitterInfo->GetAvgDelay() >= kBadAverageDelayMs)
        return kNetworkBad;
    return m_pJitterInfo->GetMaxDelay() >= kFairMaxDelayMs ? kNetworkFair : kNetworkGood;
}

bool CAudioJitterProber::Report()
{
    std::unique_lock lock(m_mutex);
    VYX_CHECK_AS(m_pAudioJitterProberSink != nullptr && m_pJitterInfo != nullptr,
                 "m_pAudioJitterProberSink != NULL && m_pJitterInfo != NULL", false);
    // Put into the live record before the copy is made, so that the report carries them.
    const std::vector<tagParaMap> extensions = Extensions();
    m_pJitterInfo->SetResv(extensions.data(), static_cast<std::uint32_t>(extensions.size()));
    CJitterStatusInfo report = *m_pJitterInfo;
    report.SetTotalSend(kPingsPerWindow);

    // Cleared under the same lock as the copy, so counts added by another thread land in exactly
    // one report.
    ClearWindow(*m_pJitterInfo);
    m_voice = {};
    m_audit = {};
    IAudioJitterProberSink* sink = m_pAudioJitterProberSink;
    lock.unlock();

    VYX_LOG_INFO(Describe(report));
    sink->Report(&report);
    return true;
}

std::vector<tagParaMap> CAudioJitterProber::Extensions() const
{
    const PerformanceFigures load = ReadPerformance(m_pMediaConn.Get());
    // The test avoids dividing by zero when no memory total is known; 2500 used of 8000 gives
    // 31.25.
    const double usage = load.totalMemory == 0 ? 0 : 100 * (static_cast<double>(load.usedMemory) / load.totalMemory);
    return {
        Entry("AllMem", load.totalMemory),
        Entry("AvaiMem", load.usedMemory), // the server reads the used memory under this name
        Entry("Usage", usage),
        Entry("Connect", m_connectType),
        Entry("Hybrid", m_hybrid),
        Entry("DataEG", Mean(m_voice.levelSum, m_voice.dataPackets)),
        Entry("DNum", m_voice.dataPackets),
        Entry("SNum", m_voice.silentPackets),
        Entry("AGC", m_agc),
        Entry("MixerEG", m_mixerLevel),
        Entry("AEC", m_aec),
        Entry("NR", m_nr),
        Entry("MUTE", m_muteStatus),
        Entry("KalCPU", load.processCpuUsage),
        Entry("KalMem", load.processMemory),
        Entry("RTT", Mean(m_audit.roundTrip, m_audit.samples)),
        Entry("BW_u", Mean(m_audit.uplink, m_audit.samples)),
        Entry("BW_d", Mean(m_audit.downlink, m_audit.samples)),
        Entry("Codec", m_codec),
    };
}

std::uint32_t CAudioJitterProber::now() const
{
    return m_clock();
}

bool CAudioJitterProber::IsReportTime(unsigned seq)
{
    return seq % kPingsPerWindow == 0;
}

// Options, like the audio, mute and codec values below, are a current state: reports repeat them
// until they are set again, whereas voice counts and audit sums start over with each report.
void CAudioJitterProber::SetOption(int connectType, int hybrid)
{
    std::lock_guard lock(m_mutex);
    m_connectType = connectType;
    m_hybrid = hybrid;
}

void CAudioJitterProber::SetVoiceStatistic(unsigned dataPackets, unsigned silentPackets, unsigned voiceLevelSum)
{
    std::lock_guard lock(m_mutex);
    m_voice.dataPackets += dataPackets;
    m_voice.silentPackets += silentPackets;
    m_voice.levelSum += voiceLevelSum;
}

void CAudioJitterProber::SetMixerMicLevel(int level)
{
    std::lock_guard lock(m_mutex);
    // Integer division drops the remainder, so 75 is stored as 37.
    m_mixerLevel = level / 2;
}

void CAudioJitterProber::SetAudioStatus(int agc, int nr, int aec)
{
    std::lock_guard lock(m_mutex);
    m_agc = agc;
    m_nr = nr;
    m_aec = aec;
}

void CAudioJitterProber::SetMuteStatus(int status)
{
    std::lock_guard lock(m_mutex);
    m_muteStatus = status;
}

void CAudioJitterProber::SetCodec(int codec)
{
    std::lock_guard lock(m_mutex);
    m_codec = codec;
}

void CAudioJitterProber::SetAuditInfo(const StdVoIPQualityInfo& quality)
{
    std::lock_guard lock(m_mutex);
    // Samples with unknown figures count too: round trips of 70 and unknown average (70 + 50) / 2
    // = 60, while uplink rates of 200 and unknown average 100.
    ++m_audit.samples;
    m_audit.roundTrip += KnownOr(quality.dwDownLinkFigure, kAssumedRoundTripMs);
    m_audit.uplink += KnownOr(quality.dwUpLinkRate, 0);
    m_audit.downlink += KnownOr(quality.dwDownLinkRate, 0);
}

void CAudioJitterProber::SetQorMediaConn(qor::IQorMediaConnection4T* connection)
{
    // Must be declared before the lock guard: locals are destroyed in reverse order, so the lock
    // is gone when the earlier reference is let go.
    qor::Ref<qor::IQorMediaConnection4T> other(connection); // releases the earlier one after the lock
    std::lock_guard lock(m_mutex);
    std::swap(m_pMediaConn, other);
}

CJitterStatusInfo* CAudioJitterProber::getJitterStatusInfoPtr()
{
    std::lock_guard lock(m_mutex);
    // The prober keeps ownership and UnInit frees the record, so the pointer must not be used
    // after that. The lock covers only reading the pointer, not what the caller does with it.
    return m_pJitterInfo.get();
}
