// How the audio client tells the host what happens.
#pragma once

#include <vyxaudio/Devices.h>
#include <vyxaudio/MediaTypes.h>
#include <vyxaudio/Quality.h>
#include <vyxaudio/Records.h>

#include <cstdint>

/// The notification codes, each with what travels with it.
enum MM_AUDIO_NOTIFY_TYPE : std::uint32_t {
    // OnMuteNotify; also the results of MMGetMuteStatus
    MM_NOTIFY_MUTED_BY_OTHER = 31000,
    MM_NOTIFY_UNMUTED = 31001,
    MM_NOTIFY_MUTED_BY_SELF = 31007,

    // OnUserNotify
    MM_NOTIFY_USER_LEAVE = 31004,
    MM_NOTIFY_USER_JOIN = 31005,

    // OnSpeakerNotify
    MM_NOTIFY_SPEAKER_CHANGED = 31008,      ///< a participant holds the speaker role
    MM_NOTIFY_SELF_SPEAKER_CHANGED = 31021, ///< the own user holds it again after a re-join

    // OnAudioStatusNotify
    MM_NOTIFY_SESSION_STATUS = 31015, ///< the join's progress, 55005 once media can flow; not in hybrid mode
    MM_NOTIFY_JOIN_RESULT = 31016,    ///< AudioJoinResult
    MM_NOTIFY_REJOIN_RESULT = 31017,  ///< AudioJoinResult, after a connection was lost
    /// The certificate's error code (MM_SESSION_ERROR_CERT_UNTRUSTED, or MM_SESSION_ERROR_CERT_NAME for another
    /// host's); the join waits for MMSetCertificationAction. The wait counts as a join result: MM_NOTIFY_ERROR_INFO
    /// with the same code and MM_NOTIFY_NO_MEDIA_ERROR with the result 65028 come just before, so MMGetLastError
    /// reads the code while the join only waits.
    MM_NOTIFY_JOIN_PENDING_CERT = 31058,

    // OnMicQualityNotify
    MM_NOTIFY_MIC_QUALITY_CLEAR = 31071,
    MM_NOTIFY_MIC_POOR = 31072,
    MM_NOTIFY_MIC_ECHO = 31073, ///< never sent; while it lasts it holds back the others
    MM_NOTIFY_MIC_NOISE = 31074,
    MM_NOTIFY_MIC_LOW_SPEECH = 31075,

    // OnVDINotify, with the type that its pointer designates
    MM_NOTIFY_VOIP_STATISTIC = 31055, ///< StdVoIPQualityInfo, every second
    /// tagAudioUserCSI; hybrid mode only. Comes with each change of another participant's roster entry (its role or
    /// its CSI), whether or not the CSI changed, and 0 until its media is set up; an arrival brings none. So those in
    /// the room hear a newcomer's CSI (often 0 first, for its role, then its own), and the newcomer hears theirs only
    /// when their entries next change.
    MM_NOTIFY_USER_CSI = 31061,
    MM_NOTIFY_NOISE_DETECTED = 31062,          ///< tagStdNoiseInfo
    MM_NOTIFY_NOISE_COLLECTED = 31063,         ///< tagStdNoiseCollection
    MM_NOTIFY_NETWORK_STATUS = 31064,          ///< tagStdQORNetworkStatus
    MM_NOTIFY_PERFORMANCE_STATUS = 31065,      ///< tagStdQORPerformanceStatus
    MM_NOTIFY_MEDIA_ERROR = 31066,             ///< int: the media engine's error code
    MM_NOTIFY_DEFAULT_MIC_CHANGED = 31904,     ///< VyxAudiodeviceID
    MM_NOTIFY_DEFAULT_SPEAKER_CHANGED = 31905, ///< VyxAudiodeviceID
    MM_NOTIFY_INDICATION_RESULT = 32100,       ///< qor::_tagIndicationResult
    MM_NOTIFY_DATA_TRANSPORT = 32101,          ///< int: kDataTransportConnected or kDataTransportReconnecting
    MM_NOTIFY_MCS_INFO = 32102,                ///< tagAudioMcsInfo: the media server's address
    MM_NOTIFY_DATA_CONN_INFO = 32103,          ///< tagAudioNetworkInfo: the local address
    MM_NOTIFY_VDI_SESSION_INFO = 32201,        ///< tagAudioSessionInfo
    MM_NOTIFY_ERROR_INFO = 32202,              ///< int: the error code of a join, leave or call; 0 for none
    MM_NOTIFY_CERT_INFO = 32203,               ///< tagAudioCertInfo: the server's certificate
    MM_NOTIFY_USER_ID = 32204,                 ///< std::uint32_t: the own user id
    MM_NOTIFY_CLIENT_PUB_ADDR = 32207,         ///< tagAudioClientPubAddrInfo: the address that the server sees
    MM_NOTIFY_MUTE_NOTIFIED = 32208,           ///< bool: the user speaks while muted
    MM_NOTIFY_LEAVE_REASON = 32209,            ///< int: the error code of a clean leave; hybrid mode only
    MM_NOTIFY_CIPHER_INFO = 32210,             ///< tagAudioMediaCipherType
    MM_NOTIFY_NO_MEDIA_ERROR = 33000,          ///< tagAudioNoMediaErrorCode, for every join, leave and call result
    MM_NOTIFY_LOCAL_TRACK_STARTED = 33001,     ///< int: the result of starting the capture, at each start
    MM_NOTIFY_REMOTE_TRACK_STARTED = 33002,    ///< int: the result of starting the playback, at each start
};

/// The values of MM_NOTIFY_JOIN_RESULT and MM_NOTIFY_REJOIN_RESULT.
enum AudioJoinResult : std::uint32_t {
    kAudioJoined = 0,
    kAudioJoinFailed = 1,   ///< the client has stopped trying
    kAudioJoinRetrying = 2, ///< a network failure; another result follows
    kAudioCallFailed = 3,   ///< the hybrid call was refused; initialise anew before the next join
    kAudioLeft = 4,         ///< left or removed; hybrid mode only
};

/// The values of MM_NOTIFY_DATA_TRANSPORT.
inline constexpr int kDataTransportConnected = 0;
inline constexpr int kDataTransportReconnecting = 1;

/// The values of OnNBRStatusNotify.
enum AudioRecordingEvent : std::uint32_t {
    kRecordingRunning = 0,
    kRecordingStopped = 1,
    kRecordingPaused = 2,
    kRecordingFailed = 3, ///< kRecordingStopped follows
};

/// What keeps the user from hearing or being heard. Microphone issues count only while the user is unmuted.
enum AudioIssue : std::uint32_t {
    AUDIO_STATUS_FINE = 0,
    AUDIO_DEVICE_STATUS_MISCONFIG = 2,
    AUDIO_DEVICE_STATUS_LOWVOLUME = 4, ///< never reported
    AUDIO_VARNEX_DEVICE_STATUS_SPEAKER_MUTE = 8,
    AUDIO_DEVICE_STATUS_MICROPHONE_MUTE = 16,
};

/// The values of OnDeviceChangeNotify.
inline constexpr int kAudioDeviceAdded = 0;
inline constexpr int kAudioDeviceRemoved = 1;

/// Implemented by the host, which overrides what it cares about. The order of the operations is a binary contract.
///
/// A notice arrives on the thread that raised it: the session's, one of the media engine's, or the main thread inside
/// a call to the client. So it must return soon, must not wait for the main thread and must not call the client: copy
/// what is needed and post it to the main thread. A pointer is valid only until the notice returns.
///
/// Participants are named by node id, the own user among them.
class IMMAudioClientSink {
public:
    virtual ~IMMAudioClientSink() = default;

    /// The state of the session: MM_NOTIFY_JOIN_RESULT and its neighbours.
    virtual void OnAudioStatusNotify(std::uint32_t /*code*/, std::uint32_t /*value*/) {}
    /// A participant came or went. In hybrid mode only the own user is reported.
    virtual void OnUserNotify(std::uint32_t /*nodeId*/, std::uint32_t /*code*/) {}
    /// A participant may speak. Not in hybrid mode.
    virtual void OnSpeakerNotify(std::uint32_t /*nodeId*/, std::uint32_t /*code*/) {}
    /// A participant's mute state. The same state may be reported more than once.
    virtual void OnMuteNotify(std::uint32_t /*nodeId*/, std::uint32_t /*code*/) {}
    /// The state of the network-based recording: an AudioRecordingEvent, given twice.
    virtual void OnNBRStatusNotify(std::uint32_t /*state*/, std::uint32_t /*sameState*/) {}
    /// The server's list of active speakers, unless MMEnableASN has switched it off.
    virtual void OnActiveSpeakerNotify(tagActiveSpeakerList* /*list*/) {}
    /// The server's JSON text about the active speakers.
    virtual void OnNewASNNotify(const char* /*json*/) {}
    /// The participant spoke during the last 1.5 s. Repeated while that goes on.
    virtual void OnActiveSpeakerChanged(std::uint32_t /*nodeId*/) {}
    /// Keeps the following operations in their places; never called.
    virtual void Reserved() {}
    /// An AudioIssue. AUDIO_STATUS_FINE may be repeated.
    virtual void OnAudioIssueChanged(std::uint32_t /*issue*/) {}
    /// kAudioDeviceAdded for a USB device; in hybrid mode also kAudioDeviceRemoved for any.
    virtual void OnDeviceChangeNotify(int /*change*/) {}
    /// A notice with a value or a record; MM_AUDIO_NOTIFY_TYPE gives its type.
    virtual void OnVDINotify(std::uint32_t /*code*/, void* /*value*/) {}
    /// The call's microphone or speaker was chosen anew, whether or not it changed: while the call follows the
    /// system's default devices, twice in each initialisation and twice at each join; with devices chosen by name,
    /// when a choice names another device; and when a device in use goes or the default changes.
    virtual void OnCurrentDeviceChanged() {}
    /// The microphone's quality changed. Hybrid mode only, and not on a thin client.
    virtual void OnMicQualityNotify(std::uint32_t /*code*/) {}
    /// The media source id of the own packets: at each join once the own track is ready, and at each re-join.
    virtual void OnMyCSINotify(std::uint32_t /*csi*/) {}
    /// The playback's mute state: when it is muted or unmuted, in the system or by MMMuteSpeaker, and at each start
    /// of the playback.
    virtual void OnSpeakerMuteNotify(bool /*muted*/) {}
    /// The own microphone's mute state, and whether the user may unmute it.
    virtual void OnMicMuteNotify(bool /*muted*/, bool /*mayUnmute*/) {}
    /// The volumes, in percent: when they change, and at each start of the playback or the capture, with
    /// MM_NOTIFY_REMOTE_TRACK_STARTED or MM_NOTIFY_LOCAL_TRACK_STARTED. A join starts each up to twice; the first call
    /// of a client has no tracks yet while it does so, so a later call brings these notices more often.
    virtual void OnSpeakerVolumeNotify(int /*volume*/) {}
    virtual void OnMicVolumeNotify(int /*volume*/) {}
    /// The speech levels, every 200 ms: 0 (silence) to 9 (full scale), in steps of 6 dB. The microphone's is 0 while
    /// the user is muted; the speaker's is scaled down while the speaker volume is below 67 %.
    virtual void OnSpeakerLevelNotify(int /*level*/) {}
    virtual void OnMicLevelNotify(int /*level*/) {}
};
