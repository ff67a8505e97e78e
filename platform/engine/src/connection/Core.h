#pragma once

#include "audio/Frame.h"
#include "audio/Ilbc.h"
#include "crypto/SFrame.h"
#include "engine/Connection.h"
#include "engine/MediaEngine.h"
#include "framework/Locked.h"
#include "rtp/Link.h"
#include "support/Callee.h"
#include "support/SystemUsage.h"
#include "support/Worker.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;
struct SpeexEchoState_;
struct SpeexPreprocessState_;
struct sf_private_tag;

namespace qor {

class Core;

enum class TrackKind { Local, Remote, Interpretation };

/// A track of a connection. It holds the connection weakly: once the connection is gone, it answers kWrongState.
class Track final : public RefCounted<IQorMediaTrackBase> {
public:
    struct Renderer {
        IQorExternalRenderer* renderer;
        QorMediaExternalRenderTypeConfig where;
    };
    using Renderers = std::shared_ptr<const std::vector<Renderer>>;

    Track(std::weak_ptr<Core> core, TrackKind kind, uint32_t group) : kind(kind), group(group), m_core(std::move(core))
    {}

    QorResult Mute() override;
    QorResult Unmute() override;
    QorResult Stop() override;
    QorResult GetSpeechLevel(unsigned int& level) override;
    QorResult Start(bool muted) override;
    QorResult AddExternalRenderer(IQorExternalRenderer* renderer) override;
    QorResult RemoveExternalRenderer(IQorExternalRenderer* renderer) override;
    QorResult GetCSI(uint32_t* csis, uint32_t& count) override;
    QorResult SetGroupOption(const uint32_t* groupId, QorGroupOption option, const void* value, uint32_t size) override;
    QorResult SetCaptureDevice(IQorMediaDevice* device) override;
    QorResult SetPlayoutDevice(IQorMediaDevice* device) override;

    /// Calls the renderers that listen at `where`. Audio threads only.
    void Render(QorMediaExternalRenderTypeConfig where, const Frame& frame, uint32_t timestamp);

    const TrackKind kind;
    const uint32_t group;
    std::atomic<bool> started{false};
    std::atomic<bool> muted{false};
    std::atomic<unsigned> level{0};
    std::atomic<uint32_t> groupVolume{kMaxVolume}; ///< Interpretation tracks: the group's volume.
    std::atomic<bool> groupPlaying{false};
    Locked<Renderers> renderers;

private:
    std::shared_ptr<Core> Lock() const { return m_core.lock(); }

    const std::weak_ptr<Core> m_core;
};

/// The connection's switches, as its configuration objects set them.
struct AudioSettings {
    std::atomic<int> bitRate{40000};
    std::atomic<int> packetMs{20};
    std::atomic<int> bandwidth{20000};
    std::atomic<bool> fec{false};
    std::atomic<bool> rsFec{false};
    std::atomic<bool> agc{false};
    std::atomic<bool> silenceDetection{false};
    std::atomic<bool> noiseSuppression0{false};
    std::atomic<bool> noiseSuppression1{false};
    std::atomic<bool> bnr{false};
    std::atomic<bool> nrDisabled{false};
    std::atomic<bool> echoCancellation{true};
    std::atomic<bool> noiseDetection{false};
    std::atomic<int> noiseWarningSeconds{1};
    std::atomic<bool> noiseCollection{false};
    std::atomic<uint32_t> speakerGroup{0};
    std::atomic<bool> qos{true};
    std::atomic<bool> keepRateUp{false};
    std::atomic<bool> insensitiveUdp{false};
    std::atomic<bool> insensitiveTcp{false};
    std::atomic<uint32_t> generation{0}; ///< Counts changes, so that the capture thread applies them.

    bool NoiseSuppression() const { return !nrDisabled && (noiseSuppression0 || noiseSuppression1 || bnr); }
    void Changed() { ++generation; }
};

class AudioConfig final : public IQorAudioConfig {
public:
    explicit AudioConfig(Core& core) : m_core(core) {}

    QorResult SetCodec(int codec) override;
    QorResult SetFileRender(const char* path, bool loop) override;
    QorResult SetFileCapture(const char* path, bool loop) override;
    QorResult EnableFEC(bool enable) override;
    QorResult EnableRSFEC(bool enable) override;
    const char* GetSrtpCryptoSuite() override;
    QorResult EnableAGC(bool enable) override;
    QorResult EnableSilenceDetection(bool enable) override;
    QorResult EnableNoiseSuppression(bool enable, int kind) override;
    QorResult EnableKeyDumpFiles(uint32_t selection) override;
    QorResult SetKeyDumpFilesPath(const char* path, uint32_t length) override;
    QorResult EnableAllDumpFiles(bool enable) override;
    QorResult SetOptionB(int value) override;
    QorResult SetCodecRate(int bitsPerSecond) override;
    QorResult SetPacketization(int packetMs, int mode) override;
    QorResult SetCodecBandwidth(int hertz) override;
    QorResult SetOptionA(int value) override;
    QorResult EnableNoiseDetection(bool enable, int warningEvents) override;
    QorResult EnableNoiseCollection(bool enable) override;
    QorResult EnableBNR(bool enable) override;
    QorResult SetBNRTalkerMode(int mode) override;
    QorResult SetNRDisabled(bool disabled) override;
    QorResult SetSpeakerGroup(const uint32_t* groupId) override;
    QorResult GetSpeakerGroup(uint32_t* groupId) override;
    QorResult EnableEchoCancellation(bool enable) override;

private:
    QorResult Set(std::atomic<bool>& setting, bool value);

    Core& m_core;
};

class GlobalConfig final : public IQorGlobalConfig {
public:
    explicit GlobalConfig(Core& core) : m_core(core) {}

    QorResult EnableQoS(bool enable) override;
    QorResult SetOptionA(bool value) override;
    QorResult SetOptionC(bool value) override;
    QorResult EnableSRTP(bool enable) override;
    QorResult SetOptionB(bool value) override;
    QorResult SetParameters(const char* json) override;
    QorResult SetOptionD(bool value) override;

private:
    Core& m_core;
};

/// Mono samples handed from an audio thread to the housekeeping thread. Push never allocates.
class SampleRing {
public:
    explicit SampleRing(size_t capacity) : m_samples(capacity) {}

    void Push(SampleView samples);
    /// Appends what is waiting to `out`.
    void PopAll(std::vector<int16_t>& out);
    void Clear();
    bool Empty();

private:
    std::mutex m_mutex;
    std::vector<int16_t> m_samples;
    size_t m_start = 0;
    size_t m_size = 0;
};

/// What the speaker played lately, for the echo canceller: sample times are the playback stream's.
class FarEnd {
public:
    FarEnd() : m_samples(kSampleRate) {}

    void Played(SampleView samples, TimePoint time);
    /// The samples played from `time` on; zeros for what is not known.
    void Fetch(TimePoint time, std::span<int16_t> out);
    bool Active() const { return m_active.load(); }
    /// Whether what is played until `end` is still to be handed over: sound is playing and has got to no more than
    /// `patience` before it. Further behind, the playback has stopped rather than run late.
    bool IsLate(TimePoint end, std::chrono::nanoseconds patience);

private:
    std::mutex m_mutex;
    std::vector<int16_t> m_samples;
    int64_t m_end = 0; ///< The index after the newest sample.
    TimePoint m_endTime;
    bool m_known = false;
    std::atomic<bool> m_active{false};
};

/// A packet on its way from ReceiveRTP to the playback thread.
struct InboundPacket {
    uint32_t ssrc = 0;
    uint32_t csi = 0;
    uint32_t group = 0;
    uint32_t timestamp = 0;
    bool adhoc = false;      ///< One of the ad-hoc tracks' G.711 packets.
    uint32_t adhocTrack = 0; ///< Which track, then.
    uint16_t sequence = 0;
    uint8_t payloadType = 0;
    uint16_t length = 0;
    TimePoint arrival;
    std::array<uint8_t, kMaxPacketSize> payload;
};

/// Any number of producers, one consumer (the playback thread), without allocation.
class InboundQueue {
public:
    static constexpr size_t kSlots = 256;

    InboundQueue() : m_slots(kSlots) {}

    /// False when full: the packet is dropped.
    bool Push(const InboundPacket& packet);
    const InboundPacket* Front();
    void PopFront();

private:
    std::mutex m_producers;
    std::vector<InboundPacket> m_slots;
    std::atomic<size_t> m_head{0};
    std::atomic<size_t> m_tail{0};
};

/// A track's cipher, as the packet paths take it. Holding it costs the cipher no call under the lock: its
/// AddRef runs before the lock is taken, and its Release after the last holder has let go, outside any lock.
class CipherSlot {
public:
    using Held = std::shared_ptr<const Ref<IQorMediaContentCipher>>;

    Held Get() const { return m_cipher.Load(); }
    void Set(IQorMediaContentCipher* cipher)
    {
        Held held = cipher ? std::make_shared<const Ref<IQorMediaContentCipher>>(cipher) : nullptr;
        const Held previous = m_cipher.Exchange(std::move(held));
    }

private:
    Locked<Held> m_cipher;
};

/// A received packet in the clear of SRTP, on its way to the payload cipher.
struct ReceivedPacket {
    ByteView bytes;
    TimePoint arrival;
    size_t wireLength = 0; ///< As it came off the network.
};

/// Takes received packets through the payload cipher one at a time, as the cipher requires, without a thread
/// ever waiting for one that is inside the cipher: a packet that comes meanwhile, from another thread or from
/// the cipher itself, is left here for the thread that has the turn. Nothing allocates.
class ReceiveTurn {
public:
    static constexpr size_t kSlots = 32;

    enum class Entry {
        Taken,  ///< The caller has the turn: it handles its packet, then calls Next until it returns nothing.
        Left,   ///< The packet waits for the thread that has the turn.
        Full,   ///< The packet is dropped.
        Closed, ///< The connection has stopped: the packet is refused.
    };

    Entry Enter(const ReceivedPacket& packet);
    /// The next packet that was left, copied to `buffer`. Nothing when none is left: the turn is then given up.
    std::optional<ReceivedPacket> Next(PacketBuffer& buffer);
    /// Refuses every later packet and waits until no other thread has the turn, so that the cipher is not called
    /// again. Stop calls it.
    void Close();

private:
    struct Slot {
        TimePoint arrival;
        size_t wireLength = 0;
        size_t length = 0;
        std::array<uint8_t, kMaxPacketSize> bytes;
    };

    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_taken = false;
    bool m_closed = false;
    std::thread::id m_holder;
    std::vector<Slot> m_slots = std::vector<Slot>(kSlots);
    size_t m_start = 0;
    size_t m_size = 0;
};

/// Runs of payloads that fail to open, by sender. The thread that has the receive turn alone counts; it
/// neither allocates nor logs. Housekeeping learns of each run that has grown long enough through Runs.
class OpenFailures {
public:
    /// About a second of speech.
    static constexpr uint32_t kRunLength = 50;

    /// True when this failure makes the sender's run long enough: once in each run.
    bool Failed(uint32_t ssrc, uint32_t csi);
    /// Ends the sender's run, so that a later one counts afresh.
    void Opened(uint32_t ssrc);

    /// How many runs have grown long enough so far.
    uint32_t Runs() const { return m_longRuns.load(); }
    /// The CSI of the latest of them.
    uint32_t LastCsi() const { return m_lastCsi.load(); }

private:
    struct Run {
        uint32_t ssrc = 0;
        uint32_t failures = 0; ///< 0: the entry is free.
    };
    static constexpr size_t kSenders = 16;

    std::array<Run, kSenders> m_senders{};
    size_t m_inUse = 0;
    size_t m_nextTaken = 0; ///< the entry that a new sender takes when all are in use
    std::atomic<uint32_t> m_longRuns{0};
    std::atomic<uint32_t> m_lastCsi{0};
};

class Sources; // Receiving.cpp
class Sender;  // Sending.cpp

/// One event of the timeline that RequestEventReport gives.
struct TimelineEvent {
    int64_t ms;
    std::string event;
};

inline constexpr size_t kTimelineEvents = 1000;

/// Everything of a connection. The connection object and the tracks reach it; the engine's threads hold it.
class Core : public std::enable_shared_from_this<Core> {
public:
    struct StreamJob {
        std::unique_ptr<devices::CaptureStream> capture;
        std::unique_ptr<devices::PlaybackStream> playback;
        Pacer pacer;
        void Interrupt()
        {
            if (capture)
                capture->Interrupt();
            if (playback)
                playback->Interrupt();
            pacer.Interrupt();
        }
    };
    explicit Core(uint32_t callId);
    ~Core();

    void Init(); ///< Creates the tracks and threads, once the object is shared.

    // Notices to the sink, on the main thread.
    void Notify(std::function<void(IQorMediaConnectionSink&)> call);
    void ReportError(int code, const std::string& text);
    void Event(const std::string& text);

    // Tracks (Tracks.cpp).
    QorResult StartTrack(Track& track, bool muted);
    void StopTrack(Track& track);
    void MoveDevice(QorDeviceInOutType direction);
    QorResult SetFileCapture(const std::string& path, bool loop);
    QorResult SetFileRender(const std::string& path);

    // Sending.cpp
    void CaptureStep(StreamJob& job, bool isNew);

    // Receiving.cpp
    QorResult Receive(ByteView packet);
    /// Through the payload cipher, then to the jitter buffer. Only the thread that has the receive turn.
    QorResult Deliver(const RtpPacket& packet, const ReceivedPacket& received);
    /// To the jitter buffer, under receiveMutex: the plain payload, and the figures of its source.
    QorResult HandOver(const RtpPacket& packet, ByteView payload, const ReceivedPacket& received);
    QorResult ReceiveAdhoc(uint32_t trackId, ByteView packet);
    void PlaybackStep(StreamJob& job, bool isNew);
    std::vector<uint32_t> PlayedCsis();

    // Housekeeping.cpp
    void Housekeep();
    /// Lets the housekeeping thread, asleep while nothing runs, take up its rounds again; call it after the change.
    void WakeHousekeeping();
    QorResult FillQoE(void* record, uint32_t size);
    std::string SessionMetrics();
    std::string Timeline();
    QorResult StartRecord(IQorMediaRecord* target);
    QorResult StopRecord();

    void UpdateRateAdaptation();
    void Shutdown(); ///< Stop: waits for the threads; afterwards nothing is called.

    const uint32_t callId;
    const std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
    const Ref<MediaEngine> engine;
    Link link;
    crypto::SFrame sframe;
    AudioSettings settings;
    AudioConfig audioConfig{*this};
    GlobalConfig globalConfig{*this};
    Callee<IQorMediaConnectionSink> sink;
    std::atomic<bool> stopped{false};
    std::atomic<bool> hasMedia{false};
    std::atomic<unsigned long> mid{0};
    std::atomic<bool> sending{true};
    std::atomic<bool> receiving{true};
    std::atomic<bool> answered{false};
    std::atomic<bool> tracksHandedOut{false};

    Ref<Track> localTrack;
    Ref<Track> remoteTrack;
    CipherSlot sendCipher;
    CipherSlot receiveCipher;

    std::mutex groupsMutex;
    std::map<uint32_t, Ref<Track>> groups; ///< Subscribed interpretation groups.
    std::atomic<bool> anyGroupPlaying{false};
    std::atomic<uint32_t> mainVolume{kMaxVolume};

    std::mutex adhocMutex;
    std::vector<uint32_t> adhocTracks;

    // Files. The capture file's samples are read and converted before any audio thread sees them.
    Locked<std::shared_ptr<const std::vector<int16_t>>> captureFile;
    std::atomic<bool> captureFileLoop{false};
    std::atomic<bool> captureFileFailed{false};
    std::mutex renderFileMutex;
    sf_private_tag* renderFile = nullptr;
    std::string renderPath;
    SampleRing renderRing{kSampleRate * 4};

    // Recording.
    Callee<IQorMediaRecord> recordTarget;
    std::mutex recordMutex;
    enum class RecordState { Idle, Recording, Paused } recordState = RecordState::Idle;
    SampleRing recordLocal{kSampleRate * 2};
    SampleRing recordRemote{kSampleRate * 2};
    std::atomic<bool> recording{false};

    FarEnd farEnd;
    InboundQueue inbound;
    std::unique_ptr<Sender> sender;
    std::unique_ptr<Sources> sources;

    // Receive side, in ReceiveRTP's threads. The payload cipher is called under neither of these.
    ReceiveTurn receiveTurn;
    OpenFailures openFailures; ///< the receive turn's
    std::mutex receiveMutex;
    std::map<uint32_t, Reception> receptions; ///< By SSRC; bounded as the sources are.
    std::map<uint32_t, uint32_t> receptionCsis;
    std::map<uint32_t, TimePoint> receptionSeen;
    PacketBuffer receiveBuffer; ///< ReceiveRTCP's, under receiveMutex.
    IlbcDecoder ilbc;
    std::atomic<bool> failover{false};

    // Figures that the audio threads keep for the statistics.
    std::atomic<uint32_t> concealed{0};
    std::atomic<uint32_t> jitterBufferMs{0};
    std::atomic<uint32_t> activeSources{0};
    std::atomic<float> noiseDb{kSilenceDb};
    std::atomic<float> echo{0};
    std::atomic<float> uplinkLoss{0};
    std::atomic<uint32_t> uplinkJitterMs{0};
    std::atomic<uint32_t> roundTripMs{0};
    std::atomic<float> downlinkLoss{0};
    std::atomic<uint32_t> downlinkJitterMs{0};
    std::atomic<uint32_t> sentBitRate{0};
    std::atomic<uint32_t> receivedBitRate{0};
    std::atomic<bool> speakingWhileMuted{false};
    SampleRing lastSecond{kSampleRate}; ///< The microphone's, for noise clips.

    // Statistics for QoE, by the housekeeping thread.
    std::mutex qoeMutex;
    _QorQoEMInfo qoe{};

    std::mutex timelineMutex;
    /// The latest kTimelineEvents, a ring once full: a connection serves call after call, so the oldest give way to
    /// the newest. timelineOldest is where the oldest stands.
    std::vector<TimelineEvent> timeline;
    size_t timelineOldest = 0;
    std::string metricsText;

    CpuMeter cpu;
    std::atomic<uint32_t> cpuPeriodMs{0};
    std::atomic<uint32_t> cpuPercent{0};

    Worker<StreamJob> captureWorker;
    Worker<StreamJob> playbackWorker;
    std::shared_ptr<StreamJob> captureJob; ///< The one that the worker runs, under deviceMutex.
    std::shared_ptr<StreamJob> playbackJob;
    std::mutex deviceMutex;

private:
    void HousekeepingLoop();
    bool NothingToKeep();
    void EverySecond();
    void DeliverRecording(bool last);
    void EndRecording(const char* event);
    void WriteRenderFile();

    uint32_t m_reportedOpenFailures = 0;
    bool m_notifiedSpeaking = false;
    std::vector<uint32_t> m_notifiedCsis;
    uint64_t m_lastSentBytes = 0;
    uint64_t m_lastReceivedBytes = 0;
    bool m_downlinkBad = false;
    bool m_uplinkBad = false;
    int m_noisySeconds = 0;
    bool m_noiseNotified = false;
    std::chrono::steady_clock::time_point m_lastCpuCheck = std::chrono::steady_clock::now();
    bool m_overloaded = false;
    CpuMeter m_performanceCpu;

    int m_playbackPeak = 0;
    int m_playbackFrames = 0;
    uint32_t m_playbackTimestamp = 0;

    std::mutex m_houseMutex;
    std::condition_variable m_houseWake;
    bool m_houseStop = false;
    bool m_houseAsleep = false; ///< Waits for WakeHousekeeping rather than for the next round.
    bool m_houseWoken = false;
    uint64_t m_houseTraffic = 0; ///< The link's bytes both ways, at the last round.
    std::thread m_house;
};

} // namespace qor
