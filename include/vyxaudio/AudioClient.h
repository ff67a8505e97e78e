// The audio client, which MMCreateAudioCC (<vyxaudio/Library.h>) hands out.
//
// One call runs as follows:
//
//   1. configure:   MMSetMeetingConfig, MMSetTrustedRootCert, MMSetEncryptFlag, MMSetMuteBeforeActive, ...
//   2. initialise:  one of the six MMInit... variants
//   3. join:        MMStartAudio; MM_NOTIFY_JOIN_RESULT tells how it went. In hybrid mode the host calls
//                   MMCallMediaServer once MM_NOTIFY_USER_ID has arrived, and the result follows that call.
//   4. talk:        MMMuteMicrophone, ...
//   5. leave:       MMStopAudio, after which the client can be initialised for the next call
//
// Every operation is called on the main thread, and never from inside a notice. Unless it says otherwise, an operation
// copies what it keeps and returns 0. The order of the operations is a binary contract.
#pragma once

#include <vyxaudio/AudioClientSink.h>
#include <vyxaudio/Devices.h>
#include <vyxaudio/HostServices.h>
#include <vyxaudio/LanguageProfiles.h>
#include <vyxaudio/MediaTypes.h>
#include <vyxaudio/Records.h>
#include <vyxaudio/Transport.h>

#include <cstdint>
#include <string>

/// The session type of a hybrid initialisation. A client that is given kVoipSessionType there cannot introduce itself
/// to the server.
inline constexpr std::uint32_t kVoipSessionType = 1001;
inline constexpr std::uint32_t kHybridSessionType = 1002;

/// The states of MMSetMuteBeforeActive.
inline constexpr std::uint32_t kJoinUnmuted = 0;
inline constexpr std::uint32_t kJoinMutedBySelf = 1;
inline constexpr std::uint32_t kJoinMutedByOther = 2;

/// The one type that MMGetCertificationInfo and MMSetCertificationAction know.
inline constexpr std::uint8_t kServerCertificate = 0;

/// The argument with which MMPauseNBR pauses; any other resumes.
inline constexpr std::uint8_t kPauseRecording = 2;

/// The reports that MMGetEventReport can ask for.
enum AudioEventMetricsType : std::uint32_t {
    kAudioEventTimeline = 2, ///< the events of the media connection
};

namespace vyx {

/// Local recording of the meeting's audio. Each operation returns 0, or -1 on failure or before the first
/// initialisation. The `reserved` arguments are ignored.
class IMmRecord {
public:
    /// Feeds `record` until StopRecord; the host keeps it alive that long.
    virtual long StartRecord(qor::IQorMediaRecord* record, unsigned long reserved) = 0;
    virtual long StopRecord(unsigned long reserved) = 0;
    virtual long PauseRecord() = 0;
    virtual long ResumeRecord() = 0;

protected:
    ~IMmRecord() = default;
};

} // namespace vyx

class IMMAudioClient : public vyx::IMmRecord {
public:
    /// Use MMDestroyAudioCC.
    virtual ~IMMAudioClient() = default;

    /// While the setup wizard runs, nothing is captured or sent. `bNeedReset` reloads the settings and the devices.
    virtual void MMSetWizardStatus(bool bRunning, bool bNeedReset) = 0;
    /// Lends the client an IMeetingConfig; convert the pointer to that type first. Returns 2 for null.
    virtual long MMSetMeetingConfig(void* meetingConfig) = 0;
    /// Lends the client the receiver of its metrics. Returns 2 for null.
    virtual long MMSetTelemetrySender(jvoutil::ITelemetrySender* telemetrySender) = 0;

    /// The device chosen by name: 0, or -1 when there is none, as while that side follows the system's default.
    virtual int MMGetUsingMicrophoneDevice(VyxAudiodeviceID& device) = 0;
    virtual int MMGetUsingSpeakerDevice(VyxAudiodeviceID& device) = 0;
    /// The system's default device. Unlike the two above: 1 for success, and 0 without a device or before the first
    /// initialisation.
    virtual int MMGetDefaultMicrophoneDevice(VyxAudiodeviceID& device) = 0;
    virtual int MMGetDefaultSpeakerDevice(VyxAudiodeviceID& device) = 0;

    /// Asks the media engine for a report, which goes to the telemetry sender later. Returns the engine's result.
    virtual int MMGetEventReport(AudioEventMetricsType type) = 0;
    /// Describes the host to the server. Only between initialisation and MMStopAudio.
    virtual void MMSetClientInfo(const char* text, unsigned long length) = 0;

    /// Prepares a join: opens the devices and creates the session. `ticket` admits the user to conference `confID`.
    /// `byEncryption` 2 or 6 (the two mean the same) encrypts the media with keys made from `random` (which the server
    /// replaces at the join), `meetingKey`, `siteID`, the low 32 bits of `confID` and the server's key version; any
    /// other value sends it unencrypted, unless SRTP or an end-to-end key protects it. Participants whose values differ
    /// see each other but do not hear each other. Returns -1 when there is no speaker or no session can be created.
    virtual int MMInitAudio(const std::uint8_t* ticket, std::uint32_t ticketLen, const tagStdVoIPUserInfo* pUserInfo,
                            std::uint8_t byEncryption, const std::uint8_t* random, std::uint32_t randomLen,
                            std::uint32_t meetingKey, std::uint32_t siteID, std::uint64_t confID,
                            bool is64bitsConfID) = 0;
    /// Each ...Ex variant takes the meeting key as a decimal, 0x or octal text, of which the low 32 bits count.
    // NOLINTBEGIN(performance-unnecessary-value-param): hosts override these with the key taken by value.
    virtual int MMInitAudioEx(const std::uint8_t* /*ticket*/, std::uint32_t /*ticketLen*/,
                              const tagStdVoIPUserInfo* /*pUserInfo*/, std::uint8_t /*byEncryption*/,
                              const std::uint8_t* /*random*/, std::uint32_t /*randomLen*/, std::string /*meetingKey*/,
                              std::uint32_t /*siteID*/, std::uint64_t /*confID*/, bool /*is64bitsConfID*/)
    {
        return 0;
    }

    /// As MMInitAudio, and leaves hybrid mode. With `byAppEncryption` and a 32-byte `sessionKey` the media is encrypted
    /// end to end; without a key the flag is ignored. MMStopAudio forgets both.
    virtual int MMInitLegacyAudio(const std::uint8_t* ticket, std::uint32_t ticketLen,
                                  const tagStdVoIPUserInfo* pUserInfo, std::uint8_t byEncryption,
                                  std::uint32_t meetingKey, std::uint32_t siteID, std::uint64_t confID,
                                  bool is64bitsConfID, std::uint8_t byAppEncryption, const std::uint8_t* sessionKey,
                                  std::uint32_t sessionKeyLen) = 0;
    virtual int MMInitLegacyAudioEx(const std::uint8_t* /*ticket*/, std::uint32_t /*ticketLen*/,
                                    const tagStdVoIPUserInfo* /*pUserInfo*/, std::uint8_t /*byEncryption*/,
                                    std::string /*meetingKey*/, std::uint32_t /*siteID*/, std::uint64_t /*confID*/,
                                    bool /*is64bitsConfID*/, std::uint8_t /*byAppEncryption*/,
                                    const std::uint8_t* /*sessionKey*/, std::uint32_t /*sessionKeyLen*/)
    {
        return 0;
    }

    /// As MMInitAudio, for a conference on the telephony system: enters hybrid mode, which lasts until a legacy
    /// variant is called. `sessionType` is kHybridSessionType.
    virtual int MMInitHybridAudio(const std::uint8_t* ticket, std::uint32_t ticketLen,
                                  const tagStdVoIPUserInfoEx* pUserInfo, std::uint8_t byEncryption,
                                  const std::uint8_t* random, std::uint32_t randomLen, std::uint32_t meetingKey,
                                  std::uint32_t siteID, std::uint64_t confID, bool is64bitsConfID,
                                  std::uint32_t sessionType) = 0;
    virtual int MMInitHybridAudioEx(const std::uint8_t* /*ticket*/, std::uint32_t /*ticketLen*/,
                                    const tagStdVoIPUserInfoEx* /*pUserInfo*/, std::uint8_t /*byEncryption*/,
                                    const std::uint8_t* /*random*/, std::uint32_t /*randomLen*/,
                                    std::string /*meetingKey*/, std::uint32_t /*siteID*/, std::uint64_t /*confID*/,
                                    bool /*is64bitsConfID*/, std::uint32_t /*sessionType*/)
    {
        return 0;
    }
    // NOLINTEND(performance-unnecessary-value-param)

    /// The location that later joins name. A length below 1 removes it and returns -1.
    virtual int MMSetLocationID(const char* text, int length) = 0;
    /// Before a hybrid initialisation. A server of type 1 is not told the user's role at the join.
    virtual int MMSetServerType(long type) = 0;

    /// Starts the join, whose outcome arrives as MM_NOTIFY_JOIN_RESULT. The address need not end with a NUL.
    /// `boSession` joins a breakout room and needs `boSessionInfo`; the room is that record's sub-conference in hybrid
    /// mode, else the session id of the user's media-session record. Returns -1 without an address, an
    /// initialisation or one of those records.
    virtual int MMStartAudio(const std::uint8_t* serverAddress, std::uint8_t addressLen, std::uint32_t port,
                             const tagStdBoSessionInfo* boSessionInfo, bool boSession) = 0;
    /// As MMStartAudio, but only connects; PreJoinStartSession completes the join. For hybrid mode.
    virtual int PreJoinPrepareSession(const std::uint8_t* serverAddress, std::uint8_t addressLen, std::uint32_t port,
                                      const tagStdBoSessionInfo* boSessionInfo, bool boSession) = 0;
    /// Completes a prepared join as the given user. Returns 4 outside hybrid mode, 2 without an initialisation.
    virtual int PreJoinStartSession(const tagStdVoIPUserInfoEx* pUserInfo) = 0;
    /// Leaves, or gives up joining; stops the audio, wipes the ticket and the call's keys and resets the mute state.
    /// Waits for a notice of the session that is under way. In hybrid mode it reports kAudioLeft.
    virtual void MMStopAudio(unsigned long reason) = 0;

    /// Mutes or unmutes everybody else.
    virtual int MMDisableAllMicrophone(bool mute) = 0;
    /// Mutes or unmutes the listed participants; in hybrid mode only the own user. `bySelf` marks the change as the
    /// participant's own. Returns 0 when the change went to the server for somebody listed in the roster, or for a
    /// count of 0, and in hybrid mode whatever was listed. That the server applies it shows only in the OnMuteNotify
    /// that follows: it takes a change of somebody else only from the presenter or the host, and drops anybody else's
    /// without an answer. Returns -1 for a null list, without a session (before the initialisation, after
    /// MMStopAudio), before the join (an empty roster) and, outside hybrid mode, when nobody listed is in the roster,
    /// or only the own user is and, muted by somebody else, may not change that (no MMSetCanUnMuteSelfAnyTime, not the
    /// presenter; an OnMuteNotify with MM_NOTIFY_MUTED_BY_OTHER says so): then nothing is sent.
    virtual int MMDisableMicrophone(const std::uint32_t* nodeIds, int count, bool mute, bool bySelf) = 0;
    /// Mutes or unmutes the own user, if listed, in any mode: without a tone, and whatever MMEnableUnmute says.
    /// Returns -1 for an empty list or without an initialisation.
    virtual int MMDisableMicrophoneEx(const std::uint32_t* nodeIds, int count, bool mute, bool bySelf) = 0;
    /// MM_NOTIFY_MUTED_BY_OTHER, MM_NOTIFY_MUTED_BY_SELF or, also for a stranger, MM_NOTIFY_UNMUTED, as the server
    /// last reported it.
    virtual int MMGetMuteStatus(std::uint32_t nodeId) = 0;
    /// True while the own user is joined and muted.
    virtual bool MMGetSelfMuteStatus() { return false; }

    /// Makes the own user the presenter or an attendee. Outside hybrid mode it returns -1 before the join, although
    /// the choice is kept.
    virtual int MMSetPresenter(bool isPresent) = 0;
    /// An idle attendee neither sends nor plays audio.
    virtual int MMSetAttendeeIdle(bool idle) = 0;
    /// The client's own record, filled by the join; null before the first MMStartAudio.
    virtual tagAudioSessionInfo* MMGetSessionInfo() = 0;
    /// Lets the user unmute after being muted by another. Lasts until MMStopAudio.
    virtual int MMSetCanUnMuteSelfAnyTime(bool allow) = 0;
    /// The state in which the user joins: kJoinUnmuted, kJoinMutedBySelf or kJoinMutedByOther. Ignored once joined.
    /// Returns 1.
    virtual int MMSetMuteBeforeActive(std::uint32_t state) = 0;
    /// Switches OnActiveSpeakerNotify, which starts on.
    virtual int MMEnableASN(bool enable) = 0;
    /// The AudioIssue last reported.
    virtual int MMGetAudioIssue() = 0;
    /// The value of the last MM_NOTIFY_ERROR_INFO: also while a join waits on MM_NOTIFY_JOIN_PENDING_CERT, the
    /// certificate's error code.
    virtual int MMGetLastError() = 0;
    /// For MM_NOTIFY_VOIP_STATISTIC, points `record` at a StdVoIPQualityInfo that stays valid until the next call.
    /// Any other query leaves it alone.
    virtual int MMGetAudioNotify(std::uint32_t query, void*& record) = 0;

    /// Before the join: 1 asks the server for the media's encryption parameters.
    virtual int MMSetEncryptFlag(std::uint8_t flag) = 0;
    /// The host's token, of the old or the new kind, which later joins pass to the session.
    virtual int MMSetCBToken(const std::uint8_t* token, unsigned long length) = 0;
    virtual int MMSetCBTokenNew(const std::uint8_t* token, unsigned long length) = 0;
    /// Passes an MmSessionConnectOption to the session. Only between initialisation and MMStopAudio.
    virtual int MMSetSessionConnectOption(void* option) = 0;
    /// In hybrid mode, once joined: places the call to the telephony conference, or with `boSession` to its
    /// sub-conference. The outcome arrives as MM_NOTIFY_JOIN_RESULT.
    virtual int MMCallMediaServer(const tagStdVoIPSessionInfoEx* info, const char* subConfId, bool boSession) = 0;
    /// No longer supported; writes nothing.
    virtual int MMGetCurrentSpeaker(std::uint32_t* nodeIds, int* count) = 0;
    /// The telephony conference's beeps, which a hybrid join passes to the server.
    virtual int MMSetBeepType(std::uint8_t beepType, bool flag1, bool flag2) = 0;
    /// In hybrid mode, whether the user may unmute at all. Starts on.
    virtual int MMEnableUnmute(bool enable) = 0;
    /// The user's id in the telephony conference once the hybrid call has succeeded, else 0.
    virtual std::uint32_t MMGetCallInUserID() = 0;

    /// Has the server record the meeting to `location`, a NUL-terminated text that counts when `length` is not 0.
    /// Only the presenter's requests are sent, and again after a re-join. OnNBRStatusNotify tells the outcome.
    virtual int MMStartNBR(StdCBTOKEN token, std::uint8_t flag, const std::uint8_t* location, std::uint32_t length) = 0;
    virtual int MMStopNBR(std::uint32_t reason) = 0;
    /// kPauseRecording pauses, any other value resumes. Returns -1 when no recording runs or was asked for.
    virtual int MMPauseNBR(std::uint8_t paused) = 0;

    /// Unmutes (`speak`) or mutes the own user while it holds the speaker role.
    virtual int MMActiveSpeaker(bool speak) = 0;
    /// Repeats the notices about a participant, or MM_NOTIFY_USER_LEAVE for a stranger. Returns 1.
    virtual int MMRequestUserInfo(std::uint32_t nodeId) = 0;

    /// The process's proxy settings; the first two return the transport's result. Connections do not use a proxy.
    virtual long MMSetHttpProxyUsernameAndPassword(const char* user, const char* password, bool flag) = 0;
    virtual long MMRegisterHttpProxyNotifaction(void* notification) = 0;
    virtual void MMSetBrowserType(int type) = 0;

    // The next seven return the media engine's result, or 0 before the first initialisation.

    /// Switches MM_NOTIFY_NOISE_DETECTED, which rests while background noise removal is on. The choice is kept.
    virtual int EnableNoiseDetection(bool enable, int mode) = 0;
    /// Switches MM_NOTIFY_NOISE_COLLECTED.
    virtual int EnableNoiseCollection(bool enable) = 0;
    /// Sends the last collected clip to the telemetry sender with the user's verdict on it. Always returns 0.
    virtual int NotifyNotNoise(int notNoiseFlag) = 0;
    /// Ask the media engine for dump files.
    virtual int EnableKeyDumpFiles(std::uint32_t flags) = 0;
    virtual int EnableKeyDumpFilesPath(char* path, std::uint32_t length) = 0;
    virtual int EnableAllDumpFiles(bool enable) = 0;
    /// Refused: echo is always cancelled.
    virtual int EnableAEC(bool enable) = 0;

    /// For kServerCertificate, writes the server's certificate to `buffer`, which holds
    /// MM_CERTIFICATION_INFO_SIZE bytes, and its length to `length`; 0 when there is none.
    virtual void MMGetCertificationInfo(std::uint8_t type, char* buffer, unsigned long& length) = 0;
    /// Answers MM_NOTIFY_JOIN_PENDING_CERT: kServerCertificate with an MM_CERTIFICATION_ACTION.
    virtual void MMSetCertificationAction(std::uint8_t type, std::uint8_t action) = 0;
    /// Stored; it has no effect on connections.
    virtual void MMSetCertificationRevocation(std::uint8_t action) = 0;
    /// How the whole process verifies servers from now on. Null or empty arguments are ignored.
    virtual void MMRegisterCertVerifyCallback(FuncCertVerifyCallback callback) = 0;
    virtual void MMSetTrustedRootCert(const char* pem, unsigned long length) = 0;
    virtual void MMSetIsOCSPStapling(bool value) = 0;
    /// Only logged.
    virtual void MMSetZUV4CSI(unsigned long uniqueId, unsigned long count, unsigned long* list) = 0;
    /// Hands the devices in use to the media engine afresh.
    virtual int ResetAudioTrack() { return 0; }

    /// Changes the end-to-end keys, at any time; they outlast a call. Returns 4 for an empty key, else the media
    /// engine's result, or 0 before the first initialisation.
    virtual int UpdateEpochKey(MM_UPDATE_EPOCH_INFO& /*info*/) { return 0; }
    /// Sends with the key of that epoch. After a reset nothing is sent until this is called.
    virtual int SetUseEpoch(std::uint64_t /*epochId*/) { return 0; }

    /// With media off the user stays in the session but no audio starts. It starts on.
    virtual int SetMediaStatus(bool /*on*/) { return 0; }
    virtual int GetMediaStatus(bool& /*on*/) { return 0; }
    /// The user id that the next join proposes; the server's replaces it.
    virtual void MMSetUserID(std::uint32_t userId) = 0;
    /// The devices' volumes, in percent.
    virtual void MMSetVolumeSpeaker(int percent) = 0;
    virtual void MMSetVolumeMicrophone(int percent) = 0;
    /// Stops or restarts the playback.
    virtual int MMMuteSpeaker(bool mute) = 0;
    /// Mutes or unmutes the own user; OnMicMuteNotify reports the state that results. Returns -1 when a mute was asked
    /// for and the user is still unmuted, as before the join, where MMSetMuteBeforeActive applies.
    virtual int MMMuteMicrophone(bool mute) = 0;

    // The next six are set before the first initialisation.

    /// Sends an audio file in place of the microphone, from its start again at its end with `loop`: a WAV file, or any
    /// other that libsndfile reads, of any rate and channel count. One that cannot be read sends silence and raises
    /// MM_NOTIFY_MEDIA_ERROR with qor::kCaptureFileFailed.
    virtual int SetFileCapture(const char* path, bool loop) = 0;
    /// Writes what is heard to a WAV file, 48 kHz mono 16-bit; `loop` is ignored. The call still needs a speaker.
    virtual int SetFileRender(const char* path, bool loop) = 0;
    virtual int SetQosEnable(bool enable) = 0;
    /// For test automation: accepts every untrusted server certificate without asking.
    virtual int SetCertification4TA() = 0;
    /// While off, received audio is dropped.
    virtual void SetDecodeEnable(bool enable) = 0;
    /// Counts only without a meeting configuration, whose "SupportHDAudio" replaces it.
    virtual int SetSupportHD(bool enable) = 0;

    /// Replaces the session's MCC URL list. Only between initialisation and MMStopAudio.
    virtual void SetLocationVYXPool(const char* text, std::uint32_t length) = 0;
    /// The view-only role. Ignored unless the meeting configuration has "MCCUrls".
    virtual void SetViewonly(bool viewOnly) = 0;
    /// Only logged.
    virtual void SetLanguageProfiles(const MmAudioLanguageProfileList& profiles) = 0;
};
