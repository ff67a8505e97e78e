/*
 * Implements the media connection that callers hold, as a thin layer over a shared Core that does
 * the work. The usual path is AddMedia, then CreateOffer, whose text reaches the sink, then
 * SetReceivedSDP with the answer, which hands the tracks to the sink. Packets come in through
 * ReceiveRTP and ReceiveRTCP. Most calls name the media by its mid and fail with kNotFound until
 * AddMedia has set it. Stop, Uninit and the last release shut the Core down.
 */
#include "connection/Core.h"

#include "support/Json.h"
#include "support/Trace.h"

#include <algorithm>

namespace qor {
namespace {

// Tracks are given the Core too, so the Core can outlive this object; the destructor therefore
// shuts it down instead of trusting its last reference to go.
class MediaConnection final : public RefCounted<IQorMediaConnection4T>, public IQorMediaRecordService {
public:
    explicit MediaConnection(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

    QorResult AddMedia(QorSessionType type, QorDirection direction, unsigned long mid, int) override
    {
        if (type != QorSessionType_Audio)
            return kNotSupported;
        if (!IsDirection(direction))
            return kInvalidArgument;
        // A connection carries one audio media, so a second AddMedia is refused.
        if (m_core->stopped || m_core->hasMedia)
            return kWrongState;
        // hasMedia is set last, because IsOurs and Offer test it before they use the mid and the
        // direction.
        m_core->mid = mid;
        SetDirection(direction);
        m_core->hasMedia = true;
        return kOk;
    }

    // The sending and receiving flags change at once, but no offer is made: the other side learns
    // the direction from the next CreateOffer.
    QorResult UpdateMedia(QorDirection direction, unsigned long mid) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        if (!IsDirection(direction))
            return kInvalidArgument;
        SetDirection(direction);
        m_core->Event("direction " + std::to_string(direction));
        return kOk;
    }

    QorResult CreateOffer() override
    {
        // Reset here and not in Offer, since OnRefused calls Offer too and its count must go on.
        m_refusals = 0;
        return Offer();
    }

    QorResult SetReceivedSDP(QorSdpType type, const char* sdp, int, int) override
    {
        if (m_core->stopped || !m_core->hasMedia)
            return kWrongState;
        if (type != QorSdpType_Answer)
            return kNotSupported;
        if (!sdp)
            return kInvalidArgument;
        // Looked for first, as a refusal arrives with the type of an answer but holds no
        // description to accept.
        if (const auto refused = ParseRefusal(sdp))
            return OnRefused(*refused);
        const auto answer = ParseAnswer(sdp);
        const QorResult accepted = answer ? m_core->link.Accept(*answer) : kBadSdp;
        // Both failures return kBadSdp, but a cipher failure is also reported to the sink, while
        // the other is only traced.
        if (accepted == kCipherFailed) {
            m_core->ReportError(kMediaCipherFailed, "the answer's SRTP key is missing or cannot be used");
            return kBadSdp;
        }
        if (accepted != kOk) {
            Trace(TraceLevel::Warning, "an answer that cannot be used");
            return kBadSdp;
        }
        m_refusals = 0;
        m_core->answered = true;
        m_core->Event("answer");
        // A copy for the callbacks, which then need neither this object nor the Core.
        const unsigned long mid = m_core->mid;
        m_core->Notify([mid](IQorMediaConnectionSink& sink) {
            sink.OnSessionStatus(mid, QorSessionType_Audio, QorSessionStatus_Connected);
        });
        // The exchange lets one answer through, even if two come at once; the answers of later
        // offers do not hand the tracks out again. The lambda's references keep the tracks alive
        // until it has run.
        if (!m_core->tracksHandedOut.exchange(true)) {
            m_core->Notify(
                [mid, local = m_core->localTrack, remote = m_core->remoteTrack](IQorMediaConnectionSink& sink) {
                    sink.OnMediaReady(mid, QorDirection_Send, QorSessionType_Audio, local.Get());
                    sink.OnMediaReady(mid, QorDirection_Receive, QorSessionType_Audio, remote.Get());
                });
        }
        return kOk;
    }

    QorResult SetSink(IQorMediaConnectionSink* sink) override
    {
        // After the stop a new sink is refused, but null is still accepted so that the caller can
        // detach its own.
        if (m_core->stopped && sink)
            return kWrongState;
        m_core->sink.Exchange(sink);
        return kOk;
    }

    QorResult GetAudioStatistics(unsigned long mid, _tagAudioConnectionStatistics& statistics) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        // The figures are read one by one with no lock around the whole, so they may be a moment
        // apart.
        Core& core = *m_core;
        statistics = {};
        // No codec is agreed until an answer has been accepted.
        const QorCodecType codec = core.answered ? QorCodec_Opus : QorCodec_Unknown;
        _tagAudioStatistics& local = statistics.local;
        local.eCodecType = codec;
        local.uPackets = core.link.sent.packets;
        local.uBytes = core.link.sent.bytes;
        local.uBitRate = core.sentBitRate;
        local.uDroppedPackets = core.link.sent.dropped;
        unsigned level = 0;
        core.localTrack->GetSpeechLevel(level);
        local.uSpeechLevel = level;
        // Without a started local track, the last measured noise and echo would be stale, so the
        // floor of -100 dB and no echo are given.
        local.fNoise = core.localTrack->started ? core.noiseDb.load() : kSilenceDb;
        local.fEcho = core.localTrack->started ? core.echo.load() : 0.0f;

        _tagAudioStatistics& remote = statistics.remote;
        remote.eCodecType = codec;
        remote.uPackets = core.link.received.packets;
        remote.uBytes = core.link.received.bytes;
        remote.uBitRate = core.receivedBitRate;
        remote.uDroppedPackets = core.link.received.dropped;
        remote.uConcealedPackets = core.concealed;
        remote.uJitterBufferMs = core.jitterBufferMs;
        remote.uActiveSources = core.activeSources;
        core.remoteTrack->GetSpeechLevel(level);
        remote.uSpeechLevel = level;

        _tagNetworkStatistics& network = statistics.network;
        network.uRoundTripMs = core.roundTripMs;
        network.uUplinkJitterMs = core.uplinkJitterMs;
        network.fUplinkLossRate = core.uplinkLoss;
        network.uDownlinkJitterMs = core.downlinkJitterMs;
        network.fDownlinkLossRate = core.downlinkLoss;
        return kOk;
    }

    const char* GetMediaSessionMetrics() override
    {
        // The text is kept in m_metrics because a bare pointer is returned. It holds until the
        // next call replaces the text, so the caller should copy it.
        const std::lock_guard lock(m_textMutex);
        m_metrics = m_core->SessionMetrics();
        return m_metrics.c_str();
    }

    IQorAudioConfig* GetAudioConfig(unsigned long mid) override
    {
        return m_core->hasMedia && IsOurs(mid) ? &m_core->audioConfig : nullptr;
    }

    IQorGlobalConfig* GetGlobalConfig() override { return &m_core->globalConfig; }

    // Checks that the text is a JSON object and keeps nothing of it. The length bounds the text,
    // so it needs no terminator.
    QorResult SetParameters(unsigned long mid, const char* json, uint32_t length) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        if (!json || !ParseJsonObject(std::string_view(json, length)))
            return kInvalidArgument;
        return kOk;
    }

    QorResult Uninit() override
    {
        // Shut down before the keys are dropped. Stop does the first step only and leaves the keys
        // in place.
        m_core->Shutdown();
        m_core->link.DropKeys();
        return kOk;
    }

    IQorMediaEngine* GetEngine() override { return m_core->engine.Get(); }

    QorResult Configure(uint32_t periodMs, uint32_t cpuPercent) override
    {
        if (periodMs == 0 || cpuPercent > 100)
            return kInvalidArgument;
        m_core->cpuPeriodMs = periodMs;
        m_core->cpuPercent = cpuPercent;
        return kOk;
    }

    QorResult Stop() override
    {
        m_core->Shutdown();
        return kOk;
    }

    // The arguments are not kept; the result only tells whether the connection is answered and
    // still running.
    QorResult AddObservedCSI(uint32_t, const char*, unsigned long, int) override
    {
        return m_core->answered && !m_core->stopped ? kOk : kFail;
    }

    IQorMediaRecordService* GetRecordService() override { return this; }

    QorResult RequestEventReport(uint32_t type) override
    {
        if (m_core->stopped)
            return kWrongState;
        if (type != QorEventMetrics_Timeline)
            return kNotSupported;
        // The callback owns the text, so the pointer given to the sink is valid while the sink
        // runs, and no longer.
        m_core->Notify([text = m_core->Timeline()](IQorMediaConnectionSink& sink) {
            sink.OnEventReportReady(QorEventMetrics_Timeline, text.c_str());
        });
        return kOk;
    }

    QorResult UpdateEpochKey(unsigned long mid, uint64_t epochId, const uint8_t* key, uint32_t keyLength, bool add,
                             uint32_t senderId, uint16_t senderIdBits) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        // Removing needs just the epoch, so the key may be null here.
        if (!add)
            return m_core->sframe.RemoveEpoch(epochId) ? kOk : kNotFound;
        if (!key || keyLength == 0)
            return kInvalidArgument;
        return m_core->sframe.AddEpoch(epochId, {key, keyLength}, senderId, senderIdBits) ? kOk : kInvalidArgument;
    }

    QorResult SetUseEpoch(unsigned long mid, uint64_t epochId) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        return m_core->sframe.UseEpoch(epochId) ? kOk : kNotFound;
    }

    QorResult InitSframe(unsigned long mid, uint16_t cipherSuite, uint16_t epochBits) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        m_core->Event("sframe");
        return m_core->sframe.Init(cipherSuite, epochBits) ? kOk : kInvalidArgument;
    }

    QorResult PurgeKeyBefore(unsigned long mid, uint64_t epochId) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        // Succeeds even when there is nothing to purge.
        m_core->sframe.PurgeBefore(epochId);
        return kOk;
    }

    QorResult SubscribeGroup(unsigned long mid, uint32_t groupId, int) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        if (groupId == 0)
            return kInvalidArgument;
        if (m_core->stopped)
            return kWrongState;
        // Declared outside the lock's scope, so that the event and the callback follow after
        // groupsMutex is released and a sink may subscribe or unsubscribe from within.
        Ref<Track> track;
        {
            const std::lock_guard lock(m_core->groupsMutex);
            // Subscribing twice succeeds, but the sink is not given the track again.
            if (m_core->groups.contains(groupId))
                return kOk;
            track = MakeRef<Track>(m_core, TrackKind::Interpretation, groupId);
            m_core->groups.emplace(groupId, track);
        }
        m_core->Event("subscribed to group " + std::to_string(groupId));
        m_core->Notify([mid, track](IQorMediaConnectionSink& sink) {
            sink.OnMediaReady(mid, QorDirection_Receive, QorSessionType_Interpretation, track.Get());
        });
        return kOk;
    }

    QorResult UnsubscribeGroup(unsigned long mid, uint32_t groupId) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        Ref<Track> track;
        {
            const std::lock_guard lock(m_core->groupsMutex);
            const auto found = m_core->groups.find(groupId);
            if (found == m_core->groups.end())
                return kNotFound;
            // This reference keeps the track alive after the erase, for the steps below the lock.
            track = found->second;
            m_core->groups.erase(found);
            // Counted anew from the groups that remain. With two playing, removing the first
            // leaves it true and removing the second makes it false.
            m_core->anyGroupPlaying = std::ranges::any_of(
                m_core->groups, [](const auto& entry) { return entry.second->groupPlaying.load(); });
        }
        // Done outside the lock, so that Stop does not run with groupsMutex held.
        track->groupPlaying = false;
        track->Stop();
        return kOk;
    }

    QorResult SetTransport(unsigned long mid, IQorMediaTransport* transport, bool changed) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        // Null is accepted after the stop, so that the caller can take its transport back.
        if (m_core->stopped && transport)
            return kWrongState;
        m_core->link.SetTransport(transport);
        // The measurements belong to the old path. The pending uplink report is taken and thrown
        // away, or it would bring the old figures back.
        if (changed) {
            m_core->roundTripMs = 0;
            m_core->uplinkLoss = 0;
            m_core->uplinkJitterMs = 0;
            m_core->link.TakeUplinkReport();
        }
        // Must follow SetTransport on the link, since it asks the link for the kind of transport.
        m_core->UpdateRateAdaptation();
        return kOk;
    }

    QorResult SetContentCipher(unsigned long mid, IQorMediaTrackBase* track, IQorMediaContentCipher* cipher) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        if (m_core->stopped)
            return kWrongState;
        if (track == m_core->localTrack.Get())
            m_core->sendCipher.Set(cipher);
        else if (track == m_core->remoteTrack.Get())
            m_core->receiveCipher.Set(cipher);
        else if (!IsGroupTrack(track))
            return kInvalidArgument;
        // An interpretation group arrives through the remote track's cipher.
        return kOk;
    }

    QorResult ReceiveRTP(unsigned long mid, const void* packet, uint32_t length, int, int) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        if (!packet || length == 0)
            return kInvalidArgument;
        // This and the RTCP call check the arguments here; opening the packet and its errors are
        // left to Core::Receive.
        return m_core->Receive(ByteView(static_cast<const uint8_t*>(packet), length));
    }

    QorResult ReceiveRTCP(unsigned long mid, const void* packet, uint32_t length) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        if (!packet || length == 0)
            return kInvalidArgument;
        if (m_core->stopped)
            return kWrongState;
        Core& core = *m_core;
        // Held to the end, because Open works in the shared receiveBuffer and the loop looks into
        // receptions.
        const std::lock_guard lock(core.receiveMutex);
        const auto opened =
            core.link.Open(PacketKind::Rtcp, ByteView(static_cast<const uint8_t*>(packet), length), core.receiveBuffer);
        const auto reports = opened ? ParseRtcp(*opened) : std::nullopt;
        // Both a packet that does not open and one that opens but does not parse count as dropped.
        // The result tells them apart.
        if (!reports) {
            ++core.link.received.dropped;
            return opened ? kBadPacket : kCipherFailed;
        }
        // One arrival time for the whole packet, which may hold several reports.
        const auto now = std::chrono::steady_clock::now();
        for (const RtcpReport& report : *reports) {
            core.link.OnReport(report);
            const auto reception = core.receptions.find(report.ssrc);
            // A sender report is passed on only for a source already heard from; it does not
            // create a reception.
            if (report.sender && reception != core.receptions.end())
                reception->second.OnSenderReport(report.sender->ntpTime, now);
        }
        return kOk;
    }

    QorResult CreateAdhocAudioTrack(uint32_t trackId) override
    {
        if (m_core->stopped)
            return kWrongState;
        const std::lock_guard lock(m_core->adhocMutex);
        // Registering the same id twice succeeds and keeps one entry.
        if (std::find(m_core->adhocTracks.begin(), m_core->adhocTracks.end(), trackId) == m_core->adhocTracks.end())
            m_core->adhocTracks.push_back(trackId);
        return kOk;
    }

    QorResult RecvAdhocRTPData(uint32_t trackId, const void* packet, uint32_t length) override
    {
        if (!packet || length == 0)
            return kInvalidArgument;
        return m_core->ReceiveAdhoc(trackId, ByteView(static_cast<const uint8_t*>(packet), length));
    }

    QorResult NotifyFailover(unsigned long mid) override
    {
        if (!IsOurs(mid))
            return kNotFound;
        Core& core = *m_core;
        {
            const std::lock_guard lock(core.receiveMutex);
            // What was learned about the sources belongs to the old server. The three tables are
            // emptied under one lock, so the receiving thread does not find them half cleared.
            core.receptions.clear();
            core.receptionCsis.clear();
            core.receptionSeen.clear();
        }
        core.failover = true;
        core.roundTripMs = 0;
        core.uplinkLoss = 0;
        core.downlinkLoss = 0;
        // Taken and discarded, as in SetTransport, so that a report from before the failover does
        // not count after it.
        core.link.TakeUplinkReport();
        core.Event("failover");
        return kOk;
    }

    QorResult GetCPUUsage(QorCpuUsage& usage) override
    {
        usage = m_core->cpu.Read();
        return kOk;
    }

    QorResult GetMemoryUsage(QorMemoryUsage& usage) override
    {
        usage = ReadMemoryUsage();
        return kOk;
    }

    // The record service.
    QorResult PauseRecord() override { return ChangeRecord(Core::RecordState::Recording, Core::RecordState::Paused); }
    QorResult ResumeRecord() override { return ChangeRecord(Core::RecordState::Paused, Core::RecordState::Recording); }
    QorResult StartRecord4T(IQorMediaRecord* target) override { return m_core->StartRecord(target); }
    QorResult StopRecord4T() override { return m_core->StopRecord(); }

    ~MediaConnection() override
    {
        // The last reference ends the connection, so that its threads let go of it.
        m_core->Shutdown();
    }

private:
    // How many refusals in a row are answered with a new SSRC.
    static constexpr uint32_t kMostNewSsrcs = 3;

    // Makes an offer from the current direction and settings and passes it to the sink; kOk means
    // that the offer was made, not that it was accepted. It fails when the link has no keys to put
    // in it.
    QorResult Offer()
    {
        if (m_core->stopped || !m_core->hasMedia)
            return kWrongState;
        SdpOffer offer;
        offer.sessionId = m_sessionId;
        offer.direction = m_direction;
        offer.packetMs = m_core->settings.packetMs;
        // Both kinds of FEC are offered through the same flag.
        offer.fec = m_core->settings.fec || m_core->settings.rsFec;
        auto text = m_core->link.MakeOffer(offer);
        if (!text) {
            Trace(TraceLevel::Error, "no keys for an SRTP offer");
            return kFail;
        }
        m_core->Event("offer");
        m_core->Notify([text = std::move(*text)](IQorMediaConnectionSink& sink) {
            sink.OnSDPReady(QorSdpType_Offer, text.c_str());
        });
        return kOk;
    }

    // The server refuses an SSRC that another member sends from, or keeps for a member's re-join: the next offer
    // names a new one (RFC 3550, 8.2). Chosen at random, a new one is next to never taken, so a few refused in a row
    // mean that the server will take none. A server that gives no reason may have refused for this one.
    QorResult OnRefused(SdpRefusal refusal)
    {
        m_core->Event("offer refused");
        // Refusals 1 to 3 in a row bring a new SSRC and a new offer; the fourth is reported as an
        // error. A final refusal is reported at once and not counted.
        if (refusal != SdpRefusal::Final && ++m_refusals <= kMostNewSsrcs) {
            // Sources already heard from are passed along so that the choice can avoid them.
            m_core->link.ChooseNewSsrc(KnownSources());
            Offer();
            // The answer was not accepted, even though a new offer may be on its way to the sink.
            return kBadSdp;
        }
        m_core->ReportError(kMediaRefused, "the server refuses to carry our audio");
        return kBadSdp;
    }

    /// The SSRCs heard from.
    std::vector<uint32_t> KnownSources()
    {
        // The numbers are copied under the lock, which is free again before the link chooses. The
        // caller must not hold receiveMutex.
        const std::lock_guard lock(m_core->receiveMutex);
        std::vector<uint32_t> known;
        for (const auto& [ssrc, reception] : m_core->receptions)
            known.push_back(ssrc);
        return known;
    }

    // The offer writes the direction as one of its four attributes.
    static bool IsDirection(QorDirection direction) { return direction <= QorDirection_SendReceive; }

    // The test of hasMedia comes first, since before AddMedia the mid means nothing and could
    // match by chance.
    bool IsOurs(unsigned long mid) const { return m_core->hasMedia && m_core->mid == mid; }

    // Compares addresses only, so a pointer that belongs to no group is not followed.
    bool IsGroupTrack(IQorMediaTrackBase* track)
    {
        const std::lock_guard lock(m_core->groupsMutex);
        return std::ranges::any_of(m_core->groups, [&](const auto& entry) { return entry.second.Get() == track; });
    }

    // The direction is made of bits: QorDirection_SendReceive turns both flags on, and
    // QorDirection_Send turns receiving off.
    void SetDirection(QorDirection direction)
    {
        m_direction = direction;
        m_core->sending = (direction & QorDirection_Send) != 0;
        m_core->receiving = (direction & QorDirection_Receive) != 0;
    }

    // Test and change happen under one lock, so of two pauses at the same time one succeeds and
    // the other gets kWrongState. The recording flag is kept in step with the state.
    QorResult ChangeRecord(Core::RecordState from, Core::RecordState to)
    {
        const std::lock_guard lock(m_core->recordMutex);
        if (m_core->recordState != from)
            return kWrongState;
        m_core->recordState = to;
        m_core->recording = to == Core::RecordState::Recording;
        return kOk;
    }

    const std::shared_ptr<Core> m_core;
    // Chosen once, so that the offers of a connection share one session id.
    const uint32_t m_sessionId = RandomWord();
    QorDirection m_direction = QorDirection_SendReceive;
    std::atomic<uint32_t> m_refusals{0}; ///< in a row, since the last accepted answer or CreateOffer
    std::mutex m_textMutex;
    std::string m_metrics;
};

} // namespace

// On success the caller owns one reference and must release it. On failure the pointer is null,
// unless `connection` itself was null.
QorResult CreateMediaConnection4T(uint32_t callId, IQorMediaConnection4T** connection, int, int)
{
    if (!connection)
        return kInvalidArgument;
    *connection = nullptr;
    // Exceptions from building or starting the Core end here and become kFail, so that none
    // crosses the interface.
    try {
        auto core = std::make_shared<Core>(callId);
        core->Init();
        *connection = Ref<IQorMediaConnection4T>(MakeRef<MediaConnection>(std::move(core))).Detach();
        return kOk;
    } catch (const std::exception& error) {
        Trace(TraceLevel::Error, std::string("cannot create a media connection: ") + error.what());
        return kFail;
    }
}

} // namespace qor
