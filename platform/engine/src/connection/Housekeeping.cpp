/*
 * Builds a connection's core, runs its housekeeping thread and takes it all down again. The audio
 * and receive paths leave samples, counters and flags in rings and atomics; the thread's rounds
 * write the render file, mix the recording and turn changes into notices, and about once a second
 * they send receiver reports and update the QoE figures. Notices to the sink go through Notify to
 * the main thread, while recorded audio reaches its target from the delivering thread. Init must
 * run after a shared pointer owns the object, and Shutdown ends the threads before it releases
 * files, ciphers and renderers.
 */
#include "connection/Core.h"

#include "connection/Receiving.h"
#include "connection/Sending.h"
#include "framework/Thread.h"
#include "support/Json.h"
#include "support/Trace.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qor {
namespace {

using namespace std::chrono;

constexpr auto kTick = 100ms;
constexpr float kNoiseDb = -45;
// Loss is a fraction here. A direction turns bad at 10 % and recovers only below 3 %, so a rate
// that hovers between the two causes no stream of notices.
constexpr float kBadLoss = 0.1f;
constexpr float kRecoveredLoss = 0.03f;

/// The E-model (ITU-T G.107) for a wideband codec: the rating and the score that loss and delay leave.
struct Rating {
    float r = 0;
    float mos = 1;
};

// Takes loss in percent, not as a fraction. With no loss and no delay r is 83.2 and the score
// about 4.14; 10 % loss and 100 ms leave r at about 52.5 and the score at about 2.7.
Rating Rate(float lossPercent, float delayMs)
{
    constexpr float kIe = 10;  // The codec's own impairment.
    constexpr float kBpl = 20; // How well it hides random loss.
    const float ieEff = kIe + (95 - kIe) * lossPercent / (lossPercent + kBpl);
    // Delay costs more per millisecond beyond 177.3 ms: 100 ms takes 2.4 off the rating, 200 ms
    // takes 4.8 + 2.5 = 7.3.
    const float id = 0.024f * delayMs + (delayMs > 177.3f ? 0.11f * (delayMs - 177.3f) : 0);
    const float r = std::clamp(93.2f - id - ieEff, 0.0f, 100.0f);
    const float mos = r <= 0 ? 1 : std::min(4.5f, 1 + 0.035f * r + r * (r - 60) * (100 - r) * 7e-6f);
    return {r, mos};
}

} // namespace

Core::Core(uint32_t callId)
    : callId(callId),
      engine(MakeRef<MediaEngine>()),
      sender(std::make_unique<Sender>()),
      sources(std::make_unique<Sources>()),
      captureWorker("vyx-capture", [this](StreamJob& job, bool isNew) { CaptureStep(job, isNew); }),
      playbackWorker("vyx-playback", [this](StreamJob& job, bool isNew) { PlaybackStep(job, isNew); })
{
    // EverySecond looks for a stream's entry up to the first end marker, so an empty table must be
    // all markers. FillQoE sets them again whenever it resets the record.
    for (auto& stream : qoe.streams)
        stream.id = QorQoEStream::kEndOfStreams;
}

Core::~Core()
{
    Shutdown();
}

// Kept apart from the constructor because weak_from_this yields nothing until a shared pointer
// owns the object; tracks made earlier would answer kWrongState for good.
void Core::Init()
{
    localTrack = MakeRef<Track>(weak_from_this(), TrackKind::Local, 0);
    remoteTrack = MakeRef<Track>(weak_from_this(), TrackKind::Remote, 0);
    std::weak_ptr<Core> weak = weak_from_this();
    // The core holds the engine, so both callbacks hold the core weakly: a strong reference would
    // make a cycle and neither would ever be destroyed.
    engine->Choice().SetListener([weak](QorDeviceInOutType direction) {
        if (const auto core = weak.lock())
            core->MoveDevice(direction);
    });
    engine->qoeSource.Exchange([weak](void* record, uint32_t size) {
        const auto core = weak.lock();
        return core ? core->FillQoE(record, size) : kWrongState;
    });
    // The thread uses a plain `this`, which is why Shutdown must end it before the members go.
    m_house = std::thread([this] { HousekeepingLoop(); });
    Event("created");
}

void Core::Notify(std::function<void(IQorMediaConnectionSink&)> call)
{
    if (stopped)
        return;
    ACmThread* main = CCmThreadManager::Instance()->GetThread(CCmThreadManager::kMainThread);
    if (!main)
        return;
    std::weak_ptr<Core> weak = weak_from_this();
    // `stopped` is tested again when the call runs, since the connection may stop while the call
    // waits in the queue. What `call` captures must own its data, because the caller has long
    // returned by then.
    main->GetEventQueue()->Post([weak, call = std::move(call)] {
        if (const auto core = weak.lock(); core && !core->stopped)
            core->sink.Call(call);
    });
}

void Core::ReportError(int code, const std::string& text)
{
    Trace(TraceLevel::Error, text);
    Event(text);
    Notify([code](IQorMediaConnectionSink& sink) { sink.OnError(code, 0); });
}

void Core::Event(const std::string& text)
{
    // Counted from the connection's creation on the steady clock, so a change of the system time
    // does not disturb the order.
    const auto ms = duration_cast<milliseconds>(steady_clock::now() - created).count();
    const std::lock_guard lock(timelineMutex);
    if (timeline.size() < kTimelineEvents) {
        timeline.push_back({ms, text});
        return;
    }
    // Once full, the newest event takes the oldest one's place and the next becomes the oldest:
    // with timelineOldest at 999, entry 999 is overwritten and the index wraps to 0.
    timeline[timelineOldest] = {ms, text};
    timelineOldest = (timelineOldest + 1) % timeline.size();
}

// Rounds run every tick while a stream, a recording or traffic needs them; with nothing to look after the thread
// sleeps until WakeHousekeeping, and its seconds start afresh then.
void Core::HousekeepingLoop()
{
    PrepareThread("vyx-housekeep"); // A thread name holds 15 characters.
    auto nextSecond = steady_clock::now() + 1s;
    std::unique_lock lock(m_houseMutex);
    while (!m_houseStop) {
        if (m_houseAsleep) {
            m_houseWake.wait(lock, [this] { return m_houseStop || m_houseWoken; });
            nextSecond = steady_clock::now() + 1s;
        } else {
            // Only a stop cuts the tick short. A wake that comes while the thread is awake just
            // sets m_houseWoken and leaves the pace as it is.
            m_houseWake.wait_for(lock, kTick, [this] { return m_houseStop; });
        }
        // Cleared before the round, not after it: a wake that arrives during the round then
        // survives to the test below and keeps the thread from falling asleep over the change.
        m_houseWoken = false;
        if (m_houseStop)
            break;
        // The round runs without m_houseMutex. StartRecord calls WakeHousekeeping while it holds
        // recordMutex, which the round takes too, so keeping the lock here could deadlock.
        lock.unlock();
        // Stays false when the round throws, so the thread tries again at the next tick instead of
        // going to sleep.
        bool idle = false;
        try {
            Housekeep();
            if (steady_clock::now() >= nextSecond) {
                // Advances from the due time rather than from now, so that the ticks' delays do
                // not add up and the seconds stay one second apart on average.
                nextSecond += 1s;
                EverySecond();
            }
            idle = NothingToKeep();
        } catch (...) { // A failed round costs only that round.
        }
        lock.lock();
        m_houseAsleep = idle && !m_houseWoken;
    }
}

void Core::WakeHousekeeping()
{
    // Setting the flag under the mutex keeps the wake from slipping in between the sleeper's test
    // of it and its wait.
    const std::lock_guard lock(m_houseMutex);
    m_houseWoken = true;
    m_houseWake.notify_all();
}

// Tells whether the thread may sleep until it is woken. Each lock is released before the next is
// taken, so this imposes no order between them.
bool Core::NothingToKeep()
{
    {
        const std::lock_guard lock(deviceMutex);
        if (captureJob || playbackJob)
            return false;
    }
    {
        const std::lock_guard lock(recordMutex);
        if (recordState != RecordState::Idle)
            return false;
    }
    // Something still to be told or written needs another round. A CSI list that is not empty
    // counts as well, since only a later round can notice that the speakers have gone.
    if (!renderRing.Empty() || speakingWhileMuted != m_notifiedSpeaking || !m_notifiedCsis.empty() ||
        openFailures.Runs() != m_reportedOpenFailures)
        return false;
    const uint64_t traffic = link.sent.bytes + link.received.bytes;
    // Stores the new total and compares it with the one before, so sleep takes two looks with the
    // same count: 5000 then 5400 bytes keeps the thread awake, 5400 again lets it sleep.
    return std::exchange(m_houseTraffic, traffic) == traffic;
}

void Core::Housekeep()
{
    WriteRenderFile();
    DeliverRecording(false);

    static_assert(std::atomic<bool>::is_always_lock_free);
    // Read once, so that the value compared, remembered and reported is the same even if an audio
    // thread changes the flag meanwhile.
    const bool speaking = speakingWhileMuted;
    if (speaking != m_notifiedSpeaking) {
        m_notifiedSpeaking = speaking;
        Notify([speaking](IQorMediaConnectionSink& sink) { sink.OnMuteNotified(speaking); });
    }

    // The runs of one round make one report, so that a sender who changes its SSRC at every packet cannot flood
    // the host with them.
    if (const uint32_t runs = openFailures.Runs(); runs != m_reportedOpenFailures) {
        m_reportedOpenFailures = runs;
        ReportError(kPayloadsUndecryptable,
                    "the payloads of CSI " + std::to_string(openFailures.LastCsi()) + " keep failing to open");
    }

    std::vector<uint32_t> csis = PlayedCsis();
    if (csis != m_notifiedCsis) {
        // The closure owns both lists because the sink gets bare pointers into them, later and on
        // another thread. The comparison is by position, so a new order alone also counts as a
        // change.
        std::vector<uint32_t> before = std::exchange(m_notifiedCsis, csis);
        const unsigned long id = mid;
        Notify([id, before = std::move(before), csis = std::move(csis)](IQorMediaConnectionSink& sink) {
            sink.OnCSIsChanged(id, 0, before.data(), static_cast<uint32_t>(before.size()), csis.data(),
                               static_cast<uint32_t>(csis.size()));
        });
    }
}

void Core::WriteRenderFile()
{
    std::vector<int16_t> samples;
    // The ring is emptied even when no file is open; its samples are then dropped.
    renderRing.PopAll(samples);
    std::unique_lock lock(renderFileMutex);
    if (renderFile && !samples.empty() &&
        sf_write_short(renderFile, samples.data(), static_cast<sf_count_t>(samples.size())) !=
            static_cast<sf_count_t>(samples.size())) {
        // A short write ends the file: clearing the handle makes this the only report of the
        // failure. The path is copied while the lock still guards it, and the lock is released
        // before the report goes out.
        const std::string path = renderPath;
        sf_close(std::exchange(renderFile, nullptr));
        lock.unlock();
        ReportError(kRenderFileFailed, "cannot write the render file \"" + path + "\"");
    }
}

// Empties both rings, mixes them and hands the result to the target. `last` lets EndRecording's
// final delivery through whatever the state; otherwise samples found while idle are discarded.
void Core::DeliverRecording(bool last)
{
    std::vector<int16_t> local;
    std::vector<int16_t> remote;
    recordLocal.PopAll(local);
    recordRemote.PopAll(remote);
    {
        // While paused, nothing more is pushed: what waits was recorded before the pause.
        const std::lock_guard lock(recordMutex);
        if (recordState == RecordState::Idle && !last)
            return;
    }
    std::vector<int16_t> mixed(std::max(local.size(), remote.size()));
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = Saturate((i < local.size() ? local[i] : 0) + (i < remote.size() ? remote[i] : 0));
    if (mixed.empty())
        return;
    // Called without recordMutex, so the target may call StopRecord from its callback without
    // deadlock.
    recordTarget.Call([&](IQorMediaRecord& target) {
        target.OnRecordAudio(mixed.data(), static_cast<uint32_t>(mixed.size()), kSampleRate);
    });
}

// A start always records into the target that it names. The client keeps its connection from one meeting to the
// next, so a recording still running is most likely an earlier meeting's, whose target the host may have given
// up: it ends as StopRecord would end it, and the new one starts afresh.
QorResult Core::StartRecord(IQorMediaRecord* target)
{
    if (!target)
        return kInvalidArgument;
    bool running = false;
    {
        const std::lock_guard lock(recordMutex);
        if (stopped)
            return kWrongState;
        running = recordState != RecordState::Idle;
        // Stops the audio threads' pushing before EndRecording empties the rings for the old
        // target.
        recording = false;
    }
    // EndRecording takes recordMutex itself, and a std::mutex cannot be locked twice by one
    // thread, so the lock above has to be gone by now.
    if (running)
        EndRecording("recording replaced");
    const std::lock_guard lock(recordMutex);
    // Leftovers of an earlier recording must not reach the new target. `recording` is set last,
    // once the rings, the target and the state are ready for samples.
    recordLocal.Clear();
    recordRemote.Clear();
    recordTarget.Exchange(target);
    recordState = RecordState::Recording;
    recording = true;
    Event("recording started");
    WakeHousekeeping();
    return kOk;
}

QorResult Core::StopRecord()
{
    {
        const std::lock_guard lock(recordMutex);
        if (recordState == RecordState::Idle)
            return kWrongState;
        // The state stays as it is until EndRecording has made the last delivery; only the flow of
        // new samples ends here.
        recording = false;
    }
    EndRecording("recording stopped");
    return kOk;
}

// The target gets what is still waiting, and once this returns it is called no more (unless this runs inside its
// own callback, which then ends first).
void Core::EndRecording(const char* event)
{
    // The order matters: the rest is delivered while the target is still set, then the target is
    // taken out, then calls still running in other threads are waited for, and only then is the
    // state Idle.
    DeliverRecording(true);
    recordTarget.Exchange(nullptr);
    recordTarget.WaitForOthers();
    const std::lock_guard lock(recordMutex);
    recordState = RecordState::Idle;
    Event(event);
}

// Runs on the housekeeping thread alone, so the m_ fields it compares against need no lock. The
// figures gathered under receiveMutex at the start feed the report, the network verdict and the
// QoE sample further down.
void Core::EverySecond()
{
    const auto now = steady_clock::now();

    // Receiver reports and the downlink's figures.
    std::vector<ReportBlock> blocks;
    float loss = 0;
    uint32_t jitter = 0;
    struct StreamFigures {
        uint32_t ssrc, csi, received, lost, jitterMs;
    };
    std::vector<StreamFigures> streams;
    {
        const std::lock_guard lock(receiveMutex);
        for (auto& [ssrc, reception] : receptions) {
            // Counted by the reception itself, which starts from nothing when a failover or a newer source
            // replaces it.
            const auto delta = reception.Unreported();
            blocks.push_back(reception.NextBlock(ssrc, now));
            // A source that expected nothing counts as free of loss, which also avoids a division
            // by zero. The downlink's figure is the worst source's, not the average.
            const float sourceLoss = delta.expected ? static_cast<float>(delta.Lost()) / delta.expected : 0.0f;
            loss = std::max(loss, sourceLoss);
            jitter = std::max(jitter, reception.JitterMs());
            // Only sources heard in this second are listed; the QoE sample and the downlink
            // verdict depend on the list.
            if (delta.received > 0)
                streams.push_back({ssrc, receptionCsis[ssrc], delta.received, delta.Lost(), reception.JitterMs()});
        }
    }
    if (blocks.size() > RtcpReport::kMaxBlocks)
        blocks.resize(RtcpReport::kMaxBlocks);
    if (!stopped)
        link.SendReport(std::move(blocks));
    downlinkLoss = loss;
    downlinkJitterMs = jitter;

    // Without a new report the previous uplink figures stand, and a report without a round trip
    // leaves the last known one.
    if (const auto uplink = link.TakeUplinkReport()) {
        uplinkLoss = uplink->lossRate;
        uplinkJitterMs = uplink->jitterMs;
        if (uplink->roundTripMs)
            roundTripMs = *uplink->roundTripMs;
    }

    const uint64_t sentBytes = link.sent.bytes;
    const uint64_t receivedBytes = link.received.bytes;
    // The rounds are about a second apart, so the bytes gained times 8 are bits per second: 5000
    // more bytes give 40000.
    sentBitRate = static_cast<uint32_t>((sentBytes - m_lastSentBytes) * 8);
    receivedBitRate = static_cast<uint32_t>((receivedBytes - m_lastReceivedBytes) * 8);
    m_lastSentBytes = sentBytes;
    m_lastReceivedBytes = receivedBytes;

    // The network's state, in either direction.
    const auto judge = [this](float lossRate, bool& bad, QorNetworkDirection direction) {
        // The limit depends on the present verdict: a loss of 0.05 leaves a good network good and
        // a bad one bad.
        const bool nowBad = bad ? lossRate >= kRecoveredLoss : lossRate >= kBadLoss;
        if (nowBad == bad)
            return;
        bad = nowBad;
        const unsigned long id = mid;
        Event(std::string(direction == QorNetworkDirection_Uplink ? "uplink" : "downlink") +
              (nowBad ? " bad" : " recovered"));
        Notify([id, nowBad, direction](IQorMediaConnectionSink& sink) {
            sink.OnNetworkStatus(nowBad ? QorNetwork_Bad : QorNetwork_Recovered, direction);
            const _tagIndicationResult result{static_cast<int>(direction), nowBad ? kIndicationBad : kIndicationGood,
                                              nowBad ? kIndicationReasonLoss : 0u, 0};
            sink.OnIndicationResult(id, &result);
        });
    };
    // A second in which nothing arrived says nothing about loss, so the downlink keeps its
    // verdict.
    if (!streams.empty())
        judge(loss, m_downlinkBad, QorNetworkDirection_Downlink);
    judge(uplinkLoss, m_uplinkBad, QorNetworkDirection_Uplink);

    // Steady noise at the microphone.
    const bool noisy = localTrack->started && settings.noiseDetection && noiseDb > kNoiseDb;
    // Counts noisy seconds in a row; one quiet second starts the count again.
    m_noisySeconds = noisy ? m_noisySeconds + 1 : 0;
    // With a limit of 3 the third noisy second in a row gives the notice, once until the noise
    // ends. A limit of 0 or less acts as 1.
    if (!m_noiseNotified && m_noisySeconds >= std::max(1, settings.noiseWarningSeconds.load())) {
        m_noiseNotified = true;
        Event("noise detected");
        Notify([](IQorMediaConnectionSink& sink) { sink.OnNoiseDetected(true, QorNoiseReason_Background); });
        if (settings.noiseCollection) {
            std::vector<int16_t> clip;
            lastSecond.PopAll(clip);
            std::vector<float> samples(clip.size());
            std::transform(clip.begin(), clip.end(), samples.begin(), [](int16_t s) { return s / 32768.0f; });
            Json::Value meta;
            meta["noiseDb"] = noiseDb.load();
            meta["seconds"] = m_noisySeconds;
            const std::string text = JsonText(meta);
            Notify([text, samples = std::move(samples)](IQorMediaConnectionSink& sink) mutable {
                sink.OnNoiseCollected(text.c_str(), kSampleRate, samples.data(), static_cast<uint32_t>(samples.size()));
            });
        }
    } else if (m_noiseNotified && !noisy) {
        m_noiseNotified = false;
        Event("noise ended");
        Notify([](IQorMediaConnectionSink& sink) { sink.OnNoiseDetected(false, QorNoiseReason_None); });
    }

    // The processor's load over the configured period.
    if (const uint32_t period = cpuPeriodMs; period > 0 && now - m_lastCpuCheck >= milliseconds(period)) {
        m_lastCpuCheck = now;
        const bool overloaded = m_performanceCpu.Read().fSystemUsage >= static_cast<float>(cpuPercent.load());
        if (overloaded != m_overloaded) {
            m_overloaded = overloaded;
            Notify([overloaded](IQorMediaConnectionSink& sink) {
                sink.OnPerformanceStatus(overloaded ? QorPerformance_Overloaded : QorPerformance_Normal,
                                         overloaded ? QorPerformanceReason_Cpu : QorPerformanceReason_None);
            });
        }
    }

    // A QoE sample for each second in which audio arrived.
    if (streams.empty())
        return;
    const std::lock_guard lock(qoeMutex);
    uint32_t lostSum = 0;
    uint32_t expectedSum = 0;
    uint32_t worstLoss = 0;
    uint32_t worstJitter = 0;
    for (const StreamFigures& stream : streams) {
        const uint32_t percent = (stream.lost * 100) / std::max(1u, stream.received + stream.lost);
        lostSum += stream.lost;
        expectedSum += stream.received + stream.lost;
        // Starting from 0 with >= names a source even when none lost anything; among equals the
        // later one in the list wins.
        if (percent >= worstLoss) {
            worstLoss = percent;
            qoe.maxLossSourceId = stream.csi;
        }
        if (stream.jitterMs >= worstJitter) {
            worstJitter = stream.jitterMs;
            qoe.maxJitterSourceId = stream.csi;
        }
        size_t index = 0;
        // Entries are filled from the front, so the search ends at the stream's own entry, the
        // first free one or the table's end. The bound is tested first to keep the index inside
        // the array. A stream that finds no room still counts in the sums.
        while (index < _QorQoEMInfo::kMaxStreams && qoe.streams[index].id != QorQoEStream::kEndOfStreams &&
               qoe.streams[index].ssrc != stream.ssrc)
            ++index;
        if (index == _QorQoEMInfo::kMaxStreams)
            continue;
        QorQoEStream& entry = qoe.streams[index];
        if (entry.id == QorQoEStream::kEndOfStreams) {
            entry = {};
            entry.id = static_cast<uint32_t>(index);
            entry.ssrc = stream.ssrc;
            entry.sourceId = stream.csi;
            qoe.streamCount = static_cast<int32_t>(index + 1);
        }
        // Packet counts add up until FillQoE resets the record; jitter and bit rate are simply the
        // latest.
        entry.receivedPackets += stream.received;
        entry.lostPackets += stream.lost;
        entry.jitterMs = stream.jitterMs;
        // The connection's whole rate shared out evenly, not measured for each stream. The list is
        // not empty here, so the division holds.
        entry.bitRate = receivedBitRate / static_cast<uint32_t>(streams.size());
        // The delay is half the round trip plus the jitter buffer: 80 ms and 60 ms give 100 ms.
        const auto rating = Rate(100.0f * entry.lostPackets / std::max(1u, entry.receivedPackets + entry.lostPackets),
                                 static_cast<float>(roundTripMs) / 2 + static_cast<float>(jitterBufferMs));
        entry.rFactor = static_cast<int32_t>(rating.r);
        entry.mosScore = rating.mos;
        // The distance from the best score this model gives, about 4.14: a stream at 2.7 shows an
        // impairment of about 1.44.
        entry.mosNetImpairment = Rate(0, 0).mos - rating.mos;
    }
    // Weighted by packets and cut to a whole percent: 10 lost of 100 beside none of 300 gives 2.
    const uint32_t allLoss = expectedSum ? lostSum * 100 / expectedSum : 0;
    const uint32_t depth = jitterBufferMs;
    const auto net = Rate(static_cast<float>(allLoss), static_cast<float>(roundTripMs) / 2 + static_cast<float>(depth));
    const auto jitterOnly = Rate(0, static_cast<float>(depth + downlinkJitterMs));
    // A fresh record holds zeros, and a minimum taken against them would stay 0, so the first
    // sample sets the minima outright. This must be read before sampleCount goes up.
    const bool first = qoe.sampleCount == 0;
    qoe.s2eLossSum += allLoss;
    qoe.s2eLossMax = std::max(qoe.s2eLossMax, allLoss);
    qoe.s2eJitterSum += downlinkJitterMs;
    qoe.s2eJitterMax = std::max(qoe.s2eJitterMax, downlinkJitterMs.load());
    qoe.e2eLossSum += static_cast<int32_t>(worstLoss);
    qoe.e2eLossMax = std::max(qoe.e2eLossMax, worstLoss);
    qoe.e2eJitterSum += static_cast<int32_t>(worstJitter);
    qoe.e2eJitterMax = std::max(qoe.e2eJitterMax, static_cast<int32_t>(worstJitter));
    qoe.jitterBufferDepthSum += static_cast<int32_t>(depth);
    qoe.jitterBufferDepthMax = std::max(qoe.jitterBufferDepthMax, static_cast<int32_t>(depth));
    qoe.playSpeedSum += 1;
    qoe.playSpeedMax = 1;
    qoe.netMosSum += net.mos;
    qoe.netMosMin = first ? net.mos : std::min(qoe.netMosMin, net.mos);
    qoe.jitterMosSum += jitterOnly.mos;
    qoe.jitterMosMin = first ? jitterOnly.mos : std::min(qoe.jitterMosMin, jitterOnly.mos);
    ++qoe.sampleCount;
}

QorResult Core::FillQoE(void* record, uint32_t size)
{
    // Checked before the record is reset, so a refused call loses no figures.
    if (size < sizeof(_QorQoEMInfo))
        return kInvalidArgument;
    _QorQoEMInfo info;
    {
        const std::lock_guard lock(qoeMutex);
        // Taking and resetting happen under one lock, so each sample lands in exactly one report.
        info = std::exchange(qoe, _QorQoEMInfo{});
        for (auto& stream : qoe.streams)
            stream.id = QorQoEStream::kEndOfStreams;
    }
    info.local.id = 0;
    info.local.ssrc = 0;
    info.local.sourceId = link.Csi();
    info.local.receivedPackets = link.sent.packets;
    info.local.lostPackets = static_cast<uint32_t>(std::lround(uplinkLoss * 100));
    info.local.jitterMs = uplinkJitterMs;
    info.local.bitRate = sentBitRate;
    const auto rating = Rate(uplinkLoss * 100, static_cast<float>(roundTripMs) / 2);
    info.local.rFactor = static_cast<int32_t>(rating.r);
    info.local.mosScore = rating.mos;
    std::memcpy(record, &info, sizeof info);
    return kOk;
}

std::string Core::SessionMetrics()
{
    Json::Value metrics(Json::arrayValue);
    // One wall-clock stamp for all entries, so that they can be recognised as a single snapshot.
    const auto stamp =
        static_cast<Json::Int64>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    const auto add = [&](const char* type, Json::Value value) {
        Json::Value entry;
        entry["mediaType"] = "audio";
        entry["type"] = type;
        entry["callLegTS"] = stamp;
        entry["extVal"] = std::move(value);
        metrics.append(std::move(entry));
    };
    add("sentPackets", link.sent.packets.load());
    // The cast names the JSON library's own 64-bit type, so the choice of constructor does not
    // depend on what uint64_t is on the platform.
    add("sentBytes", static_cast<Json::UInt64>(link.sent.bytes.load()));
    add("receivedPackets", link.received.packets.load());
    add("receivedBytes", static_cast<Json::UInt64>(link.received.bytes.load()));
    add("droppedPackets", link.received.dropped.load() + link.sent.dropped.load());
    add("concealedPackets", concealed.load());
    add("roundTripMs", roundTripMs.load());
    add("downlinkLoss", downlinkLoss.load());
    add("uplinkLoss", uplinkLoss.load());
    add("jitterBufferMs", jitterBufferMs.load());
    return JsonText(metrics);
}

std::string Core::Timeline()
{
    Json::Value events(Json::arrayValue);
    const std::lock_guard lock(timelineMutex);
    for (size_t index = 0; index < timeline.size(); ++index) {
        // Oldest first: with 1000 entries and the oldest at 3, this reads 3 to 999, then 0 to 2.
        // Until the ring is full timelineOldest is 0 and the order is plain. An empty timeline
        // never gets to the modulo.
        const TimelineEvent& event = timeline[(timelineOldest + index) % timeline.size()];
        Json::Value entry;
        entry["ms"] = static_cast<Json::Int64>(event.ms);
        entry["event"] = event.event;
        events.append(std::move(entry));
    }
    return JsonText(events);
}

void Core::Shutdown()
{
    // Only the first caller does the work; the destructor's call after an explicit stop returns
    // here. From now on Notify posts nothing and drops what is still queued.
    if (stopped.exchange(true))
        return;
    engine->Choice().SetListener(nullptr);
    engine->qoeSource.Exchange(nullptr);
    // The audio workers end before the housekeeping thread, so nothing is pushed any more when the
    // rings are emptied for the last time below.
    captureWorker.Close();
    playbackWorker.Close();
    {
        const std::lock_guard lock(m_houseMutex);
        m_houseStop = true;
        m_houseWake.notify_all();
    }
    if (m_house.joinable()) {
        // A thread cannot join itself, and the record target's callback runs on the housekeeping
        // thread.
        if (m_house.get_id() == std::this_thread::get_id())
            m_house.detach();
        else
            m_house.join();
    }
    // Writes what was pushed after the thread's last round, before the file is closed.
    WriteRenderFile();
    {
        const std::lock_guard lock(renderFileMutex);
        if (renderFile)
            sf_close(std::exchange(renderFile, nullptr));
    }
    // Delivers the rest of a running recording to its target; the kWrongState of an idle one does
    // not matter here.
    StopRecord();
    // Has to come before the ciphers are cleared: once it returns, no packet is inside the receive
    // cipher and none will enter it.
    receiveTurn.Close();
    sink.Exchange(nullptr);
    sink.WaitForOthers();
    link.SetTransport(nullptr);
    sendCipher.Set(nullptr);
    receiveCipher.Set(nullptr);
    // The tracks are null if Init never ran.
    if (localTrack)
        localTrack->renderers.Exchange(nullptr);
    if (remoteTrack)
        remoteTrack->renderers.Exchange(nullptr);
    const std::lock_guard lock(groupsMutex);
    for (auto& [group, track] : groups)
        track->renderers.Exchange(nullptr);
    Event("stopped");
}

} // namespace qor
