#pragma once

#include "engine/Config.h"
#include "engine/ConnectionSink.h"
#include "engine/Engine.h"
#include "engine/Statistics.h"
#include "engine/Track.h"

#include <cstdint>

namespace qor {

/// Records the meeting into a host's target. Pause, resume and stop answer kWrongState when they do not
/// fit the state: idle, recording or paused. The service lasts as long as the connection, which may
/// outlive a meeting.
class IQorMediaRecordService {
public:
    virtual QorResult PauseRecord() = 0;
    virtual QorResult ResumeRecord() = 0;

    /// Records into `target` from now on. A recording that is running or paused, an earlier meeting's
    /// for one, ends first as with StopRecord4T: its target is handed what was waiting and is called no
    /// more. kInvalidArgument for a null target, kWrongState once the connection has stopped.
    virtual QorResult StartRecord4T(IQorMediaRecord* target) = 0;

    /// When it returns, the target is not being called and never will be again.
    virtual QorResult StopRecord4T() = 0;

protected:
    virtual ~IQorMediaRecordService() = default;
};

/// One call's audio: a single media line, named by the `mid` given to AddMedia. An operation with
/// another mid answers kNotFound, or null.
///
/// Any thread may call it, and only Stop, Uninit and the last Release wait for the engine's threads.
///
/// The usual order: SetSink, AddMedia, the configuration, CreateOffer, SetTransport, SetReceivedSDP; the
/// tracks arrive and are started; at the end Stop and Release.
///
/// The offer and the answer are plain SDP (RFC 8866) with one "m=audio" line:
///  - "a=rtpmap:111 opus/48000/2" is offered; the payload type that the answer maps to Opus is used.
///  - "a=ssrc:<decimal> cname:<text>" names the SSRC, random and the same in every offer, unless an
///    answer refused it as taken.
///  - "a=csi:<decimal>" in the offer is the CSI that this end sends as its first CSRC. It is random
///    and the same in every offer, unless an answer assigns another one with its own "a=csi:" line.
///  - With SRTP the profile is RTP/SAVP, and the offer has one "a=crypto:" line (RFC 4568) for each of
///    AEAD_AES_256_GCM and AES_CM_128_HMAC_SHA1_80, with fresh keys. The answer has one such line:
///    its suite picks the offered key that protects what is sent, and its own key opens what is
///    received, from any SSRC. Sequence numbers start anew, below 32768, with each accepted key.
class IQorMediaConnection4T : public IQorUnknown {
public:
    /// Adds the audio line; only one, of QorSessionType_Audio. The last argument is not used.
    virtual QorResult AddMedia(QorSessionType type, QorDirection direction, unsigned long mid, int reserved) = 0;

    /// Changes at once whether RTP is sent and whether received RTP is played.
    virtual QorResult UpdateMedia(QorDirection direction, unsigned long mid) = 0;

    /// The offer arrives through OnSDPReady.
    virtual QorResult CreateOffer() = 0;

    /// Takes the answer; the last two arguments are not used. A text that cannot be used answers
    /// kBadSdp and changes nothing; when SRTP is required and its key is missing or unusable, the
    /// sink's OnError reports kMediaCipherFailed as well. An answer that refuses the audio line (port 0)
    /// answers kBadSdp too. When it refuses the SSRC ("a=refused:ssrc-taken", or no reason given), a new
    /// offer under a new SSRC follows through OnSDPReady, three times in a row at most; then, and for any
    /// other reason, the sink's OnError reports kMediaRefused. The new SSRC is sent from once an answer
    /// accepts it.
    virtual QorResult SetReceivedSDP(QorSdpType type, const char* sdp, int reserved1, int reserved2) = 0;

    /// The sink is not owned. Null detaches it.
    virtual QorResult SetSink(IQorMediaConnectionSink* sink) = 0;

    /// Cheap, and safe inside a renderer.
    virtual QorResult GetAudioStatistics(unsigned long mid, _tagAudioConnectionStatistics& statistics) = 0;

    /// A JSON array of objects with "mediaType", "type", "callLegTS" and "extVal". The text is valid
    /// until the next call.
    virtual const char* GetMediaSessionMetrics() = 0;

    virtual IQorAudioConfig* GetAudioConfig(unsigned long mid) = 0;
    virtual IQorGlobalConfig* GetGlobalConfig() = 0;

    /// Tuning values as a JSON object, which this engine checks and does not use.
    virtual QorResult SetParameters(unsigned long mid, const char* json, uint32_t length) = 0;

    /// Stop, and drops the ciphers and keys.
    virtual QorResult Uninit() = 0;

    /// The connection's own engine, whose device controller steers this connection alone. The pointer
    /// carries NO reference: keep it with AddRef.
    virtual IQorMediaEngine* GetEngine() = 0;

    /// Raises OnPerformanceStatus when the system's processor use over `periodMs` crosses `cpuPercent`.
    virtual QorResult Configure(uint32_t periodMs, uint32_t cpuPercent) = 0;

    /// Ends the connection for good and completes its files. It waits for the engine's threads and for
    /// a sink callback that runs on another thread, so call it without any lock that a callback takes.
    /// Afterwards no sink, transport, cipher, renderer or record target is called.
    virtual QorResult Stop() = 0;

    /// Announces another participant's source. Every source that arrives is played, so this only checks
    /// the state: kFail before an answer has been accepted.
    virtual QorResult AddObservedCSI(uint32_t csi, const char* data, unsigned long length, int reserved) = 0;

    /// Belongs to the connection and carries no reference.
    virtual IQorMediaRecordService* GetRecordService() = 0;

    /// The report arrives through OnEventReportReady. Takes a QorEventMetricsType.
    virtual QorResult RequestEventReport(uint32_t type) = 0;

    /// SFrame (RFC 9605). After InitSframe nothing is sent until SetUseEpoch has named an epoch that has
    /// a key, and only frames that decrypt are played. With `add` false the epoch's key is removed.
    virtual QorResult UpdateEpochKey(unsigned long mid, uint64_t epochId, const uint8_t* key, uint32_t keyLength,
                                     bool add, uint32_t senderId, uint16_t senderIdBits) = 0;
    virtual QorResult SetUseEpoch(unsigned long mid, uint64_t epochId) = 0;
    virtual QorResult InitSframe(unsigned long mid, uint16_t cipherSuite, uint16_t epochBits) = 0;
    virtual QorResult PurgeKeyBefore(unsigned long mid, uint64_t epochId) = 0;

    /// Hands the sink an interpretation track for the group (not 0). The last argument is not used.
    virtual QorResult SubscribeGroup(unsigned long mid, uint32_t groupId, int reserved) = 0;
    virtual QorResult UnsubscribeGroup(unsigned long mid, uint32_t groupId) = 0;

    /// The transport is not owned and must live until Stop; null detaches it. `changed` says that the
    /// path is a new one, whose round trip and loss are measured afresh.
    virtual QorResult SetTransport(unsigned long mid, IQorMediaTransport* transport, bool changed) = 0;

    /// Replaces the track's cipher and takes a reference on it; null removes it.
    virtual QorResult SetContentCipher(unsigned long mid, IQorMediaTrackBase* track,
                                       IQorMediaContentCipher* cipher) = 0;

    /// Takes one packet, which is dropped unless its track is started. Besides Opus it decodes payload
    /// type 102 as 30 ms iLBC. The last two arguments are not used.
    virtual QorResult ReceiveRTP(unsigned long mid, const void* packet, uint32_t length, int reserved1,
                                 int reserved2) = 0;
    virtual QorResult ReceiveRTCP(unsigned long mid, const void* packet, uint32_t length) = 0;

    /// A track for local sounds: plain G.711 mu-law packets (payload type 0), which are mixed into the
    /// playback while the remote track runs.
    virtual QorResult CreateAdhocAudioTrack(uint32_t trackId) = 0;
    virtual QorResult RecvAdhocRTPData(uint32_t trackId, const void* packet, uint32_t length) = 0;

    /// The session is being set up anew: forgets the sources and the path's figures. The tracks stay.
    virtual QorResult NotifyFailover(unsigned long mid) = 0;

    virtual QorResult GetCPUUsage(QorCpuUsage& usage) = 0;
    virtual QorResult GetMemoryUsage(QorMemoryUsage& usage) = 0;
};

/// Creates a connection with an engine of its own. The last two arguments are not used.
QorResult CreateMediaConnection4T(uint32_t callId, IQorMediaConnection4T** connection, int reserved1, int reserved2);

} // namespace qor
