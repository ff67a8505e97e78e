#pragma once

#include "channel/SoundPlay.h"
#include "client/ActiveSpeakerTable.h"
#include "client/CallbackGate.h"
#include "client/CsiIndex.h"
#include "client/HostSink.h"
#include "client/KeyMaterial.h"
#include "client/SessionHandle.h"
#include "conference/SessionSink.h"
#include "contracts/JitterProberSink.h"
#include "contracts/MediaChannel.h"
#include "contracts/MicQuality.h"
#include "contracts/SessionDevice.h"
#include "framework/Locked.h"
#include "framework/Mutex.h"
#include "framework/Timer.h"
#include "mqd/UiFlags.h"
#include "pdu/ClientRecords.h"
#include "pdu/Messages.h"
#include "pdu/Roster.h"
#include "session/DataStat.h"
#include "session/JitterProber.h"
#include "session/Monitor.h"
#include "session/QoeReport.h"
#include "session/SessionComm.h"

#include <vyxaudio/AudioClient.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum AudioCodec : int {
    AUDIO_VARNEXCC_CODEC_ISAC = 10,
    AUDIO_VARNEXCC_CODEC_ILBC = 11,
    AUDIO_VARNEXCC_CODEC_OPUS = 13,
};

/// The wVersion of every media-session record that the client fills.
inline constexpr uint16_t kAudioSessionVersion = 1;

/// How far a hybrid call has come.
enum class CallState { None = 0, Joined = 1, Left = 2, Connected = 3 };

/// The audio client: one class, spread over the files of this folder by topic.
///
/// Threads. The main thread makes the host's calls and delivers the channel's events. The session's thread makes the
/// session's callbacks and runs the timers and the prober. The engine's threads send packets, and the grading thread
/// reports the microphone's quality. The members below are grouped by what makes them safe.
///
/// Lock order. A thread may take these from left to right only:
///
///     m_callbackGate  ->  the channel's device-event lock  ->  m_UserInfoLock  ->  the channel's track lock
///
/// Every other lock (roster, metrics, active speakers, the helpers' own) is a leaf, under which neither the host, the
/// channel nor another lock's owner is called. So:
///  - What the channel calls with its track lock held (OnTrackStarted, OnError, OnSendMyCSI, OnCurrentDeviceChange,
///    the volume, mute and trace callbacks) and what runs for each packet never takes m_UserInfoLock.
///  - The host is notified with no lock of the client but the gate. The exception is the start of the capture, which
///    the channel reports from inside SetRecord.
///  - Whatever waits for the session's thread (closing the gate, a timer's Cancel, the prober's Stop, destroying the
///    session) or for the audio threads (the channel's UnInitialize) is called with no lock held.
///
/// The session object. Any thread may end it, so it is reached only through a lease, which keeps it alive:
///
///     if (const auto session = m_pSessionClientCtrl.Acquire())
///         session->SetOption(...);
///
/// DestroySessionInstance waits for the leases. Hold one for calls on the session only, never while notifying the host
/// or taking a lock. Control messages go through SendCommand.
class CMMAudioClientCtrlComm : public IMmClientSessionSink,
                               public IAudioQORChannelSink,
                               public IAudioSessionDeviceSink,
                               public IMMAudioClient,
                               public IAudioJitterProberSink,
                               public CCmTimerWrapperIDSink,
                               public IKalMQDStatsSink {
public:
    // ---- AudioClient.cpp
    explicit CMMAudioClientCtrlComm(IMMAudioClientSink* pAudioClientSink);
    ~CMMAudioClientCtrlComm() override;
    /// Cuts the client off from the host's sink, meeting configuration and telemetry sender, and waits for the calls
    /// to them in progress on other threads, for a destruction that has to wait until the calling thread is out of the
    /// library. False when it has been done already.
    bool SilenceHost();

    virtual bool IsVelmor();
    bool IsDecoupleHybridVoIP() const;
    bool IsSessionReady() const;
    bool GetInputASDStatus() const;
    bool GetOutputASDStatus() const;

    // ---- Configuration.cpp
    long MMSetMeetingConfig(void* meetingConfig) override;
    long MMSetTelemetrySender(jvoutil::ITelemetrySender* telemetrySender) override;
    int MMSetServerType(long type) override;
    void MMSetUserID(uint32_t userId) override;
    long MMSetHttpProxyUsernameAndPassword(const char* user, const char* password, bool flag) override;
    long MMRegisterHttpProxyNotifaction(void* notification) override;
    void MMSetBrowserType(int type) override;
    void MMRegisterCertVerifyCallback(FuncCertVerifyCallback callback) override;
    void MMSetTrustedRootCert(const char* pem, unsigned long length) override;
    void MMSetIsOCSPStapling(bool value) override;
    void MMSetZUV4CSI(unsigned long uniqueId, unsigned long count, unsigned long* list) override;
    void SetLocationVYXPool(const char* text, uint32_t length) override;
    void SetViewonly(bool viewOnly) override;
    void SetLanguageProfiles(const MmAudioLanguageProfileList& profiles) override;
    virtual void SetViewonlyRole(uint32_t& role);

    // ---- Initialisation.cpp
    int MMInitAudio(const uint8_t* ticket, uint32_t ticketLen, const tagStdVoIPUserInfo* pUserInfo,
                    uint8_t byEncryption, const uint8_t* random, uint32_t randomLen, uint32_t meetingKey,
                    uint32_t siteID, uint64_t confID, bool is64bitsConfID) override;
    int MMInitAudioEx(const uint8_t* ticket, uint32_t ticketLen, const tagStdVoIPUserInfo* pUserInfo,
                      uint8_t byEncryption, const uint8_t* random, uint32_t randomLen, std::string meetingKey,
                      uint32_t siteID, uint64_t confID, bool is64bitsConfID) override;
    virtual int CreateSessionInstance();
    uint32_t GetCallID();

    // ---- InitVariants.cpp
    int MMInitLegacyAudio(const uint8_t* ticket, uint32_t ticketLen, const tagStdVoIPUserInfo* pUserInfo,
                          uint8_t byEncryption, uint32_t meetingKey, uint32_t siteID, uint64_t confID,
                          bool is64bitsConfID, uint8_t byAppEncryption, const uint8_t* sessionKey,
                          uint32_t sessionKeyLen) override;
    int MMInitLegacyAudioEx(const uint8_t* ticket, uint32_t ticketLen, const tagStdVoIPUserInfo* pUserInfo,
                            uint8_t byEncryption, std::string meetingKey, uint32_t siteID, uint64_t confID,
                            bool is64bitsConfID, uint8_t byAppEncryption, const uint8_t* sessionKey,
                            uint32_t sessionKeyLen) override;
    int MMInitHybridAudio(const uint8_t* ticket, uint32_t ticketLen, const tagStdVoIPUserInfoEx* pUserInfo,
                          uint8_t byEncryption, const uint8_t* random, uint32_t randomLen, uint32_t meetingKey,
                          uint32_t siteID, uint64_t confID, bool is64bitsConfID, uint32_t sessionType) override;
    int MMInitHybridAudioEx(const uint8_t* ticket, uint32_t ticketLen, const tagStdVoIPUserInfoEx* pUserInfo,
                            uint8_t byEncryption, const uint8_t* random, uint32_t randomLen, std::string meetingKey,
                            uint32_t siteID, uint64_t confID, bool is64bitsConfID, uint32_t sessionType) override;
    void InitUserInfoEx(const tagStdVoIPUserInfoEx* pUserInfo);

    // ---- Join.cpp
    int MMStartAudio(const uint8_t* serverAddress, uint8_t addressLen, uint32_t port,
                     const tagStdBoSessionInfo* boSessionInfo, bool boSession) override;
    int PreJoinPrepareSession(const uint8_t* serverAddress, uint8_t addressLen, uint32_t port,
                              const tagStdBoSessionInfo* boSessionInfo, bool boSession) override;
    int PreJoinStartSession(const tagStdVoIPUserInfoEx* pUserInfo) override;
    int GetUserInfo(unsigned char*& data, unsigned int& length) override;
    void SetSessionOption();

    // ---- JoinResult.cpp
    void OnSessionJoin(int result, int errorCode, CMmSID sessionId, CMmSID userId) override;
    void OnSessionStatus(CMmSID sessionId, unsigned int status) override;
    virtual void NotifySessionJoin(int result);
    void OnNoMediaErrorCode(int result, int errorCode, bool sessionEvent);

    // ---- Leave.cpp
    void MMStopAudio(unsigned long reason) override;
    void OnSessionLeave(int reason, int errorCode, CMmSID sessionId) override;
    virtual int MMUnInitAudio(int reason);
    virtual int DestroySessionInstance(int);
    virtual void NotifySessionLeave(int reason);

    // ---- Roster.cpp
    void OnRosterChanged(unsigned char change, const CMmRosterInfo* entries, unsigned int count) override;
    void OnChannelChanged(unsigned char change, CMmSID, CMmChannelInfo* channels, unsigned int count) override;

    // ---- Roles.cpp
    virtual uint32_t BuildUserRole();
    virtual void HandleUserRoleInfo(const PUserInfo& user, uint32_t oldRole, uint32_t newRole);
    virtual void OnChanged_Speaker(const PUserInfo& user, bool speaker, uint32_t speakerByte, uint8_t muteBeforeActive);
    virtual void OnChanged_Presenter(const PUserInfo& user, bool set);
    virtual void OnChanged_Mute(const PUserInfo& user, bool muted, bool bySelf);
    virtual void OnCommandPDU_Mute(const CMmPduMuteMic* pdu);
    virtual void OnCommandPDU_MuteAll(const CMmPduMuteAllMic* pdu);
    virtual void OnCommandPDU_Present(const CMmPduPresenter* pdu);

    // ---- Mute.cpp
    int MMMuteMicrophone(bool mute) override;
    int MMDisableMicrophone(const uint32_t* nodeIds, int count, bool mute, bool bySelf) override;
    int MMDisableMicrophoneEx(const uint32_t* nodeIds, int count, bool mute, bool bySelf) override;
    int MMDisableAllMicrophone(bool mute) override;
    int MMActiveSpeaker(bool speak) override;
    int MMMuteSpeaker(bool mute) override;
    int MMSetMuteBeforeActive(uint32_t state) override;
    int MMSetCanUnMuteSelfAnyTime(bool allow) override;
    int MMEnableUnmute(bool enable) override;
    int MMGetMuteStatus(uint32_t nodeId) override;
    bool MMGetSelfMuteStatus() override;
    virtual int MMDisableMicrophone(const uint32_t* nodeIds, int count, bool mute);
    virtual void NotifyMuteStatus(uint32_t code, uint32_t nodeId);
    virtual int OnMuteMicrophone(bool muted, bool mayUnmute);
    void SendMuteList(const MM_MUTE_INFO* list, int count);

    // ---- Transport.cpp
    void OnNotifyDataTransptType(unsigned char connectType, bool goProxy, bool) override;
    void OnNotifyDataTransptReconnect() override;
    void OnMCSInfo(MmMCSInfo* info) override;
    void OnDataConnInfo(const MmStConnInfo& info, unsigned int) override;
    void OnClientPubAddrInfo(MmSessionClientPubAddrInfo* pClientPubAddrInfo) override;
    void OnDownLinkStatusEx(unsigned int figure, unsigned int lossRate, unsigned int) override;
    void OnDownlinkStatusRept(const MmDownLinkNetStatusForSvc& status, unsigned char, unsigned int) override;
    void OnUplinkNetFeedBack(const UpLinkNetFeedBackInfo& info) override;
    void OnSecurityCertification(int, CCmString certificate) override;
    void OnMcsEncryptInfo(MmSessionEncryptInfoEx* pEncryptInfo) override;
    virtual void NotifyDataTransportType(uint8_t udp);

    // ---- Media.cpp
    void OnSendSDP(const char* sdp) override;
    void OnSDPAnswer(const char* sdp) override;
    int OnSendRTPData(const char* data, unsigned int length, unsigned short, int level) override;
    int OnSendRTCPData(const char* data, unsigned int length) override;
    void OnReceiveRTPData(unsigned short length, unsigned char* data, unsigned char) override;
    void OnReceiveRTCPData(unsigned short length, unsigned char* data, unsigned char) override;
    virtual void NotifySendDataVolume(int level);
    virtual void AddToASN(uint32_t nodeId, int level);
    virtual void UpdateASN();
    virtual void NotifyASN(uint32_t nodeId, int levelSum, int packetCount);

    // ---- ChannelEvents.cpp
    void OnCurrentDeviceChange() override;
    void OnSendMyCSI(unsigned int csi) override;
    void OnNoiseDetected(bool noise, qor::QorNoiseReason reason) override;
    void OnNoiseCollected(const char* meta, int sampleRate, float* data, unsigned int length) override;
    void OnNetworkStatus(qor::QorNetworkStatus status, qor::QorNetworkDirection direction) override;
    void OnError(int code, long) override;
    void OnTrackStarted(int result, bool isRecord) override;
    void OnPerformanceStatus(qor::QorPerformanceStatus status, qor::QorPerformanceReason reason) override;
    void OnMuteNotified(bool flag) override;
    void OnIndicationResult(unsigned long mid, const qor::_tagIndicationResult* result) override;
    void OnSpeakerChange(bool isMainGroup, unsigned int groupId, unsigned int prevGroupId) override;

    // ---- Commands.cpp
    void OnReceiveCommand(CMmSID, unsigned int length, unsigned char* data) override;
    virtual void OnCommandPDU_PING(CMmPduPingMcs* pdu);
    virtual void OnCommandPDU_INFO_Trace(const CMmPduAudioInfoTrace* pdu);
    virtual void OnCommandPDU_User_Status(const CMmPduVoIPUserStatus* pdu);
    virtual void OnCommandPDU_ASN(const CMmPduActiveChangeNotify* pdu);
    virtual void OnCommandPDU_ASN_EX(const CMmPduActiveChangeNotifyExt* pdu);
    virtual void OnCommandPDU_New_ASN(const CMmNewASNPdu* pdu);

    // ---- CallResult.cpp
    virtual void OnCommandPDU_Call_Result(const CMmPduCallAppSvrResult* pdu);
    virtual bool SessionFailure();
    virtual bool SessionInfoUpdate();
    virtual void NotifyCallResult(uint32_t result);

    // ---- Options.cpp
    virtual void OnChanged_Option(int count, const tagOptionMode* list);
    virtual void SendOptionPDU(uint16_t speakerNumMode, uint16_t codecMode);
    virtual bool SetMeetingCodec(uint8_t codec, bool needUpdateSession, bool forceUpdate);
    virtual void ChangeChannel(bool speak);
    virtual void SendTrackPDU();
    virtual void LoadSettingInfo();
    virtual void SetPlayBack(bool on);
    /// Brings the capture in line with the state, which the caller has changed first.
    virtual void SetRecord(bool on);
    void SetNRConfig();

    // ---- Timers.cpp
    void OnTimer(CCmTimerWrapperID* timer) override;

    // ---- DeviceEvents.cpp
    int OnVolumeSpeaker(int percent) override;
    int OnVolumeMicrophone(int percent) override;
    int OnSpeakerMute(bool muted) override;
    int OnMicrophoneMute(bool muted) override;
    void OnDeviceStatus(DEVICESTATUS status) override;
    bool OnDeviceAdd(int flow) override;
    bool OnDeviceRemove(int flow) override;
    int OnDefaultDeviceChanged(unsigned int flow, tagAudioQORDeviceID device) override;
    int SendAudioInfoTrace(unsigned short type, CCmString text) override;
    void UpdateDeviceInfo(std::string playoutName, std::string recordingName) override;
    int MMGetAudioIssue() override;
    void SetVolumeSpeaker(int percent);
    void SetVolumeMicrophone(int percent);
    int UpdateAudioIssue(bool);

    // ---- Devices.cpp
    void MMSetWizardStatus(bool bRunning, bool bNeedReset) override;
    int MMGetUsingMicrophoneDevice(VyxAudiodeviceID& device) override;
    int MMGetUsingSpeakerDevice(VyxAudiodeviceID& device) override;
    int MMGetDefaultMicrophoneDevice(VyxAudiodeviceID& device) override;
    int MMGetDefaultSpeakerDevice(VyxAudiodeviceID& device) override;
    void MMSetVolumeSpeaker(int percent) override;
    void MMSetVolumeMicrophone(int percent) override;
    virtual int MMIsAudioEquipmentNormal();
    virtual void AudioDeviceInfo();
    virtual void ReloadAudioDevice();

    // ---- Status.cpp
    uint32_t Ping(CPingMcsInfo* ping) override;
    uint32_t Report(CJitterStatusInfo* report) override;
    tagAudioSessionInfo* MMGetSessionInfo() override;
    int MMGetLastError() override;
    int MMGetAudioNotify(uint32_t query, void*& record) override;
    int MMGetEventReport(AudioEventMetricsType type) override;
    virtual void PlayMuteTone(unsigned int mute);
    virtual void UpdatedVoIPStatistic();
    virtual void UpdateVoiceLevelFlash();
    virtual void UpdateUserStatus();
    void UpdateQoEReport(const qor::_QorQoEMInfo* record, unsigned long);
    virtual void OnQoEReport(const char* text, int length, bool flag);

    // ---- MicQuality.cpp
    int onMQDScore(KalMQDScore* score) override;
    int onMQDVolumeScore(KalMQDVolScore* volume) override;
    int onMQDSilence() override;
    int onMQDRawStats(MQDState*, VADState*, KalMQDQORStats* stats) override;
    int onMQDError(KalMQDError code) override;
    virtual int onMQDSendReport();
    virtual void onMQDNotify();

    // ---- MediaSwitches.cpp
    long StartRecord(qor::IQorMediaRecord* record, unsigned long) override;
    long StopRecord(unsigned long) override;
    long PauseRecord() override;
    long ResumeRecord() override;
    int SetFileCapture(const char* path, bool loop) override;
    int SetFileRender(const char* path, bool loop) override;
    int SetQosEnable(bool enable) override;
    void SetDecodeEnable(bool enable) override;
    int SetSupportHD(bool enable) override;
    int SetCertification4TA() override;
    int EnableNoiseDetection(bool enable, int mode) override;
    int EnableNoiseCollection(bool enable) override;
    int EnableKeyDumpFiles(uint32_t flags) override;
    int EnableKeyDumpFilesPath(char* path, uint32_t length) override;
    int EnableAllDumpFiles(bool enable) override;
    int EnableAEC(bool enable) override;
    int ResetAudioTrack() override;
    int SetMediaStatus(bool on) override;
    int GetMediaStatus(bool& on) override;
    int SetSupportRSFEC(bool enable);
    int EnableMediaOverTCP(bool enable);
    int EnableFastLane(bool enable);
    int SetRosterIgnored(bool ignored);
    virtual void AddObservedCSI(unsigned int csi, const char* data, unsigned long length);

    // ---- Telemetry.cpp
    void OnEventReportReady(qor::QorEventMetricsType type, const char* text) override;
    int NotifyNotNoise(int notNoiseFlag) override;
    void UpdateAudioCCMetrics(AUDIO_CC_METRICS_TYPE type, bool flag);
    void UpdateQORAudioMetrics();
    void SendAudioMetrics();
    static void GetCurrentSystemTime(std::string& out);
    static void Base64Encode(const unsigned char* data, unsigned long length, CCmString& out);

    // ---- Encryption.cpp
    int UpdateEpochKey(MM_UPDATE_EPOCH_INFO& info) override;
    int SetUseEpoch(uint64_t epochId) override;
    void NotifyCipherInfo();
    bool IsEnableAES256GCM(bool e2e);
    bool IsModernE2EE();

    // ---- Participants.cpp
    int MMSetPresenter(bool isPresent) override;
    int MMGetCurrentSpeaker(uint32_t* nodeIds, int* count) override;
    uint32_t MMGetCallInUserID() override;
    int MMRequestUserInfo(uint32_t nodeId) override;
    int MMEnableASN(bool enable) override;
    int MMSetAttendeeIdle(bool idle) override;
    virtual int MMSetHost(bool isHost);
    virtual uint32_t MMGetUserNodeID();

    // ---- MediaServer.cpp
    int MMSetBeepType(uint8_t beepType, bool flag1, bool flag2) override;
    int MMCallMediaServer(const tagStdVoIPSessionInfoEx* info, const char* subConfId, bool boSession) override;
    virtual int MMCallMediaServer(const tagVoIPSessionInfoEx* info);

    // ---- Credentials.cpp
    int MMSetLocationID(const char* text, int length) override;
    void MMSetClientInfo(const char* text, unsigned long length) override;
    int MMSetEncryptFlag(uint8_t flag) override;
    int MMSetCBToken(const uint8_t* token, unsigned long length) override;
    int MMSetCBTokenNew(const uint8_t* token, unsigned long length) override;
    void MMGetCertificationInfo(uint8_t type, char* buffer, unsigned long& length) override;
    void MMSetCertificationAction(uint8_t type, uint8_t action) override;
    void MMSetCertificationRevocation(uint8_t action) override;
    int MMSetSessionConnectOption(void* option) override;
    virtual int MMSetAudioCodecAsILBC();

    // ---- Recording.cpp
    int MMStartNBR(StdCBTOKEN token, uint8_t flag, const uint8_t* location, uint32_t length) override;
    int MMStopNBR(uint32_t reason) override;
    int MMPauseNBR(uint8_t paused) override;
    virtual void SendNBRStartPDU();
    virtual void SendNBRPausedPDU(bool bPaused);
    virtual void SendNBRStopPDU(uint32_t reason);
    virtual void RecoveryNBRStatus();
    virtual void SendNBRKeyIndexPDU();
    virtual void SendNBRUserIDInfoIndexPDU();
    virtual void OnCommandPDU_NBR_Report(const CMmPduNBRStatusReport* pdu);
    virtual void OnCommandPDU_NBR_Info(const CMmPduNBRInfo* pdu);
    virtual void OnCommandPDU_NBR_PAUSE_Report(const CMmPduNBRPauseReport* pdu);
    bool CanSendNBRCommand() const;

    // ---- Callbacks that carry nothing for an audio client, and hooks for a derived one
    void OnChannelJoinConfirm(int, CMmSID) override {}
    void OnChannelLeaveNotify(int, CMmSID) override {}
    void OnChannelSubscribe(CMmSID, int) override {}
    void OnReceiveData(CMmSID, unsigned char, unsigned char, unsigned short, unsigned int, unsigned char*) override {}
    void OnReceiveRTCPData(CMmSID, unsigned char, unsigned short, unsigned char*) override {}
    void OnIndicateRR(unsigned int) override {}
    void OnProcess(bool, char*, int, qor::_tagAudioRawFormat) override {}
    void IndicateStatus(unsigned int) override {}
    using IMmClientSessionSink::OnBandwidthAdjust;
    virtual void OnBandwidthAdjust(uint8_t, uint32_t, uint32_t, uint32_t) {}
    virtual void OnChanged_Host(const PUserInfo& /*user*/, bool /*set*/) {}
    virtual void NotifyRosterRemove(uint32_t /*userId*/) {}
    virtual void NotifyMuteForData() {}
    virtual void NotifyQoeStatistic(int, const PUserInfo&, uint16_t, uint32_t, int) {}
    virtual void SendSilentPackage(int /*count*/) {}

protected:
    // ---- Initialisation.cpp, Leave.cpp
    /// Where the session object comes from and goes back to: the session library, unless a subclass brings its own.
    virtual IMmClientSession* NewSessionObject();
    virtual void DeleteSessionObject(IMmClientSession* session);

private:
    using OwnMuteChange = bool (CMMAudioClientCtrlComm::*)(bool mute, bool bySelf);

    struct Breakout {
        uint16_t id;
        int32_t presenter;
    };

    static constexpr int kSilentPackets = 4;

    // ---- AudioClient.cpp
    /// The host's sink, or one that ignores everything.
    IMMAudioClientSink& Host() const;
    /// A session object exists and has joined.
    bool IsJoined() const;
    /// Hybrid mode, and not a thin client.
    bool WatchesMicQuality() const;
    /// Sends a control message while joined. Returns the session's result, which is not 0 when nothing was sent.
    int SendCommand(const IStreamDataPacket& pdu);
    void SetErrorInfo(int errorCode);
    std::string UserName();

    // ---- Configuration.cpp
    std::string RefreshMCCUrls();

    // ---- Initialisation.cpp
    void ReadMeetingSwitches(IMeetingConfig& config);
    void CreateChannel();
    void ConfigureChannel();
    void ChooseGcm();
    void ReplayEpochKeys();
    bool OpenDevices();
    bool IsEndToEnd();
    void PassEncryptInfo(bool withSessionKey);
    // These two need m_UserInfoLock held.
    void KeepUserInfo(const tagStdVoIPUserInfo* pUserInfo);
    void TakeIdentity(VoIPUserIdentity& record, const tagStdVoIPUserInfo& user);

    // ---- InitVariants.cpp
    void EnterLegacyMode(uint8_t byAppEncryption, const uint8_t* sessionKey, uint32_t sessionKeyLen);
    void EnterHybridMode(const tagStdVoIPUserInfoEx* pUserInfo);
    void FinishHybridInit(const tagStdVoIPUserInfoEx* pUserInfo, uint32_t sessionType);
    void ClearABUser();
    void KeepHybridSession(const tagStdVoIPSessionInfoEx& info); // with m_UserInfoLock held

    // ---- Join.cpp
    template <class Value>
    void PassOption(MM_SESSION_OPTION option, const Value& value);
    void PassToken();
    uint32_t Capabilities();
    // The rest need m_UserInfoLock held.
    bool JoinMainSession();
    bool JoinBreakout(const tagStdBoSessionInfo& boSessionInfo);
    bool JoinHybridBreakout(const tagStdBoSessionInfo& boSessionInfo);
    bool RequestJoin(const IStreamDataPacket& userInfo, std::optional<Breakout> breakout);
    void RefreshBreakoutUser();
    void WriteBeepWord(tagVoIPSessionInfoEx* record);
    std::vector<uint8_t> EncodeUserData();
    std::vector<uint8_t> EncodeHybridUserData();

    // ---- JoinResult.cpp
    void OnCertificatePending(int errorCode);
    void OnJoinFailed(int result, int errorCode);
    void OnJoined(uint32_t sessionId, uint32_t userId);
    /// The id in m_pSessionInfo: none before the first start, 0 until a start has led to a join.
    std::optional<uint16_t> JoinedSessionID();
    void ResetRoster(const PUserInfo& self);
    void RecordSessionInfo();
    void CompleteJoin(const PUserInfo& self);
    void CompleteHybridJoin(const PUserInfo& self);
    void StartMedia();
    void StartMonitoring();
    /// Writes the current time into a text of the metrics.
    void StampMetric(std::string tagAudioCCMetrics::*field);

    // ---- Leave.cpp
    void ReportLeaveMetrics();
    void ReportSelfLeft();
    void StopProber();
    void LeaveSession(int reason);
    void DropJoinData();
    void ForgetJoin();
    void OnCleanLeave(int errorCode);
    void OnFailedLeave(int reason);

    // ---- Roster.cpp
    /// False when memory is short.
    bool AddParticipant(const CMmRosterInfo& entry);
    void RemoveParticipant(const CMmRosterInfo& entry);
    void ModifyParticipant(const CMmRosterInfo& entry);
    void EraseFromRoster(const PUserInfo& user);
    void ClearRoster();
    /// A node has several records while its old connection lingers; in ascending user id.
    std::vector<PUserInfo> RecordsOfNode(uint32_t nodeId) const;

    // ---- Roles.cpp
    bool IsSelf(const PUserInfo& user) const;
    uint32_t BuildHybridRole();
    /// While joined: clears and then sets bits of the own role word, and tells the server if that changed it.
    void AnnounceRole(const PUserInfo& self, uint32_t set, uint32_t clear);
    void ChangeHybridSpeaker(const PUserInfo& user, bool speaker, uint32_t speakerByte);
    void SetOwnSpeaker(bool speaker);
    void TakeSpeakerRole();
    void FollowOwnMute(const PUserInfo& self, bool muted, bool bySelf);
    /// Makes the presenter with the lowest user id an attendee.
    void DemotePresenter();

    // ---- Mute.cpp
    /// False when nobody listed could be changed.
    bool MuteListed(std::span<const uint32_t> nodeIds, bool mute, bool bySelf);
    /// Only the own records change; with a room, no more than that many entries are sent.
    void MuteSelfIfListed(std::span<const uint32_t> nodeIds, bool mute, bool bySelf, OwnMuteChange change,
                          std::optional<size_t> room);
    // The three rules for the own microphone; false when the change is refused.
    bool ChangeMuteBySelf(const PUserInfo& self, bool mute);
    bool ChangeMuteWithTone(bool mute, bool bySelf);
    bool ChangeMuteWithoutTone(bool mute, bool bySelf);
    bool RefuseUnmute(bool bySelf);
    void ApplyOwnMute(bool mute, bool bySelf);
    void SetMuteFlags(bool muted, bool bySelf);
    static uint32_t MuteCode(bool muted, bool bySelf);
    uint32_t OwnMuteCode();
    void AnnounceOwnMute(uint32_t code);

    // ---- Media.cpp
    void CountReceivedSpeech(const unsigned char* packet, size_t length);

    // ---- Commands.cpp
    void DispatchCommand(IStreamDataPacket& pdu);
    void ListActiveSpeaker(const SelectChange& change, uint32_t nodeId);
    void ReportActiveSpeakers();

    // ---- CallResult.cpp
    void OnCallAccepted(const tagVoIPSessionInfoEx& call);
    void OnCallRefused(uint32_t result);
    void BeginHybridAudio();

    // ---- Options.cpp
    void ChangeCodecOption(uint16_t codec);
    void ReportCodec(int codec);
    void ReportAudioStatus();
    // These two need the channel.
    void ApplyAudioSettings();
    void ApplyVoiceProcessing();

    // ---- Timers.cpp
    void StartPeriodicWork();
    void CancelTimers();
    void SendQoeReports();
    void SampleQoe();

    // ---- MicQuality.cpp
    /// Error 0 counts as reported just now.
    void ResetMQDError();

    // ---- Recording.cpp
    /// The server records, or has paused the recording.
    bool IsRecordingUnderWay();
    void ResetNBRUserIDIndex();
    void DropNBRLocation();
    void SendNBRCommand(const IStreamDataPacket& pdu, const char* what);
    void NotifyNBRStatus(uint32_t event);
    void SendNBRIndex(uint8_t kind, std::span<const uint8_t> payload);

    // ---- MicQuality.cpp
    std::string MicrophoneName();

    // ---- Lent by the host
    // Before whatever may call the host while it is destroyed. Closing the gate cuts the client off from all three.
    HostGate m_hostGate;
    HostSink m_hostSink;
    HostMeetingConfig m_hostMeetingConfig{m_hostGate};
    HostTelemetrySender m_hostTelemetrySender{m_hostGate};
    IMMAudioClientSink* const m_pAudioClientSink;
    // These two point to the gated objects above once the host has lent its own.
    std::atomic<IMeetingConfig*> m_pMeetingConfig = nullptr;
    std::atomic<jvoutil::ITelemetrySender*> m_pTelemetrySender = nullptr;

    // ---- Objects that look after their own locking
    SessionHandle m_pSessionClientCtrl;
    CallbackGate m_callbackGate;
    CQUPUserInfoMap m_UserInfoMap;
    CsiIndex m_csiIndex; // follows m_UserInfoMap
    ActiveSpeakerTable m_ASNTable;
    Locked<tagAudioCCMetrics> m_AudioCCMetrics;
    CMMAudioSessionComm m_SessionComm;
    CMMAudioQoeReport m_QoeReport;
    CMMAudioCCDataStat m_DataStat;
    CMMAudioCCMonitor m_Monitor;
    KalMQDUIManager m_MQDUIManager;
    CMMSoundPlay m_SoundPlay;
    const std::unique_ptr<CAudioJitterProber> m_pJitterProber = std::make_unique<CAudioJitterProber>();
    // These two are made by the first initialisation, before any other thread looks, and stay until the destructor.
    std::unique_ptr<IAudioSessionDevice> m_pSessionDevice;
    std::unique_ptr<IAudioMediaQORChannel> m_pQORChannel;

    CCmTimerWrapperID m_VoIPStatisticTimer;
    CCmTimerWrapperID m_ASNTimer;
    CCmTimerWrapperID m_UserStatusTimer;
    CCmTimerWrapperID m_VoiceLevelTimer;
    CCmTimerWrapperID m_QoEReportTimer;
    CCmTimerWrapperID m_QoEMetricsTimer;
    CCmTimerWrapperID m_MQDReportTimer;
    CCmTimerWrapperID m_MQDNotifyTimer;
    std::atomic<bool> m_bTimersScheduled = false;

    // ---- Under m_UserInfoLock, as are loading the devices and switching the capture
    CCmMutexThreadRecursive m_UserInfoLock;
    std::string m_strUserName;
    std::unique_ptr<tagVoIPUserInfo> m_pSessionUserInfo;
    std::unique_ptr<tagVoIPUserInfoEx> m_pVoIPUserInfoEx;
    std::unique_ptr<tagVoIPUserInfoBoEx> m_pVoIPUserInfoBoEx;
    std::shared_ptr<tagVoIPSessionInfoEx> m_pVoIPSessionInfoEx;
    std::shared_ptr<tagMediaSessionInfo> m_pMediaSessionInfoEx;
    std::shared_ptr<tagBoSessionInfo> m_pBoSessionInfo;
    std::unique_ptr<tagAudioSessionInfo> m_pSessionInfo; // its session id is 0 until the first join of a start
    bool m_bBoJoin = false;                              // the hybrid join is a breakout join
    std::string m_pSessionServerAddress;                 // this and the next two are empty while unknown
    std::string m_locationID;
    std::string m_strMcsAddress;
    uint32_t m_dSessionServerPort = 0;
    std::string m_strMCCUrls;
    KeyMaterial m_keys;
    tagEpochInfo m_EpochInfo;
    std::string m_strNoiseMeta; // empty while no clip is kept
    std::vector<float> m_pNoiseSamples;
    // Written under the lock, so that they change together and not during a start of the capture. One of them alone
    // may be read without it.
    std::atomic<bool> m_isPresent = false;
    std::atomic<bool> m_bMuted = false;
    std::atomic<bool> m_bMutedBySelf = false;

    // ---- Atomic: who and where
    std::atomic<uint32_t> m_SessionID = 0;
    std::atomic<uint32_t> m_UserID = 0;
    std::atomic<uint32_t> m_nodeId = 0;
    std::atomic<uint32_t> m_dwSiteID = 0;
    std::atomic<uint64_t> m_ullConfID = 0;
    std::atomic<bool> m_is64bitsConfID = false;
    std::atomic<bool> m_bBoSession = false;
    std::atomic<long> m_lServerType = 0;
    std::atomic<uint32_t> m_dwDelayJoinMcs = 0; // MM_JOIN_OPTION_ bits
    std::atomic<bool> m_bCBTokenNew = false;
    std::atomic<uint8_t> m_bEncryptFlag = 0;
    std::atomic<bool> m_bEnableSRTP = false;
    std::atomic<bool> m_bCertification4TA = false;

    // ---- Atomic: hybrid mode
    std::atomic<bool> m_bHybrid = false;
    std::atomic<bool> m_bABUser = false;
    std::atomic<bool> m_bRosterIgnored = false;
    std::atomic<bool> m_bEnableDecoupleHybridVoIP = false;
    std::atomic<uint32_t> m_VOIPSessionType = kVoipSessionType;
    std::atomic<uint32_t> m_hybridCallModel = 0;
    std::atomic<CallState> m_nCallState = CallState::None;
    std::atomic<uint32_t> m_dwCallInUserID = 0;

    // ---- Atomic: the state of the call
    std::atomic<bool> m_bEnrool = false; // joined
    std::atomic<bool> m_bActive = false; // the same, but MMStopAudio clears it first
    std::atomic<bool> m_bSDPAnswered = false;
    std::atomic<uint32_t> m_nSessionStatus = 0;
    std::atomic<int> m_iErrorInfo = 0;
    std::atomic<bool> m_bJoinReported = false; // a network failure of this join is in the metrics
    std::atomic<bool> m_bOptionSent = false;   // meeting options were sent or received
    std::atomic<bool> m_bUDP = true;
    std::atomic<bool> m_bSpeaker = false;
    std::atomic<bool> m_isOldSpeaker = false;
    std::atomic<bool> m_bCanUnmuteSelf = false;
    std::atomic<bool> m_bEnableUnmute = true;
    std::atomic<bool> m_bPlayBack = true;
    std::atomic<bool> m_bMediaStatus = true;
    std::atomic<bool> m_bAttendeeIdle = false;
    std::atomic<bool> m_bWizardRunning = false;
    std::atomic<bool> m_bViewOnly = false;
    std::atomic<bool> m_bEnableASN = true;
    std::atomic<uint32_t> m_dwLastRTPTime = 0; // ms
    std::atomic<uint32_t> m_nMQDState = 0;     // last reported; 0 for none since the device changed

    // ---- Atomic: audio processing and devices
    std::atomic<int> m_codecType = AUDIO_VARNEXCC_CODEC_OPUS;
    std::atomic<int> m_SessionCodecType = AUDIO_VARNEXCC_CODEC_OPUS;
    std::atomic<bool> m_bAGCEnable = true;
    std::atomic<bool> m_bAECEnable = true;
    std::atomic<bool> m_bNREnable = true;
    std::atomic<bool> m_bSilenceDetect = true;
    std::atomic<bool> m_bBNREnable = false;
    std::atomic<int> m_nBNRMode = 0;
    std::atomic<bool> m_bInputASDEnable = true;
    std::atomic<bool> m_bOutputASDEnable = true;
    std::atomic<bool> m_bNoiseDetection = false;
    std::atomic<int> m_nNoiseDetectionMode = 2;
    std::atomic<int> m_nSpeakerVolume = 100;
    std::atomic<int> m_nMicVolume = 100;
    std::atomic<bool> m_bSpeakerSysMuted = false;
    std::atomic<bool> m_bMicSysMuted = false;
    std::atomic<bool> m_nDeviceStatus = false; // the microphone is misconfigured
    std::atomic<uint32_t> m_nAudioIssue = AUDIO_STATUS_FINE;

    // ---- The main thread's
    bool m_bFileCapture = false;
    bool m_bFileRender = false;
    std::string m_pFileCapturePath;
    std::string m_pFileRenderPath;
    bool m_bFileCaptureLoop = false;
    bool m_bFileRenderLoop = true;
    bool m_bQosEnable = true;
    bool m_bDecodeEnable = true;
    bool m_bSupportHD = false;
    bool m_bAudioLowPacketRates = false;
    bool m_bSupportRSFEC = false;
    bool m_bEnableInsensitiveUDP = false;
    bool m_bEnhanceTCPThroughput = false;
    std::string m_strFeaturePayLoads;
    int m_nUseAAEC = 0;
    int m_bAGCType = 0;
    int m_VADLevel = 0;
    int m_bNRLevel = 0;
    SecretBytes m_pCBToken;
    uint8_t m_byCertRevocation = UINT8_MAX; // none set
    uint8_t m_byBeepType = 1;
    bool m_bBeepFlag1 = false;
    bool m_bBeepFlag2 = false;
    VyxAudiodeviceID m_DefaultDevice{};
    tagStdNoiseInfo m_NoiseInfo;
    tagStdQORNetworkStatus m_NetworkStatus;
    tagStdQORPerformanceStatus m_PerformanceStatus;
    qor::_tagIndicationResult m_IndicationResult;
    StdVoIPQualityInfo m_NotifyInfo{}; // what MMGetAudioNotify hands out

    // ---- Microphone quality: the grading thread fills the buffers, the timers summarise them
    struct MQDScoreEntry {
        double quality = 0;
        double mos = 0;
        std::vector<double> features;
        // NOLINTNEXTLINE(modernize-use-nullptr): the check takes the 0 that a defaulted <=> compares with for a null.
        auto operator<=>(const MQDScoreEntry&) const = default;
    };
    std::mutex m_MQDLock;
    std::vector<MQDScoreEntry> m_MQDScores;
    std::vector<double> m_MQDVolumes;
    std::vector<double> m_MQDEcho;
    std::vector<double> m_MQDNoise;
    std::vector<int> m_MQDSpeechLevel;
    std::vector<int> m_MQDHardwareVolume;
    bool m_bMQDEchoInvalid = false;
    bool m_bMQDNoiseInvalid = false;
    bool m_bMQDSpeechLevelInvalid = false;
    bool m_bMQDHardwareVolumeInvalid = false;
    std::atomic<int> m_nMQDLastError = 0;
    std::atomic<std::time_t> m_tMQDLastErrorTime = 0;

    // ---- Network-based recording. The states are atomic; the texts and the token are under m_NBRLock, which is a
    // leaf: neither the host nor the session is called with it held.
    enum NbrRecorderState : uint32_t { NBR_RECORDING = 0, NBR_PAUSED = 1, NBR_IDLE = 2 };
    enum NbrRequest : uint32_t {
        NBR_PDU_START = 0,
        NBR_PDU_STOP = 1,
        NBR_PDU_PAUSE = 2,
        NBR_PDU_RESUME = 3,
        NBR_PDU_NONE = 4
    };
    std::atomic<uint32_t> m_NBRStatus = NBR_IDLE;
    std::mutex m_NBRLock;
    uint32_t m_NBRToken = 0;
    std::string m_NBRCBIP;
    std::atomic<uint8_t> m_NBRbyFlag = 0;
    std::string m_NBRlpRcdLocation;
    uint32_t m_NBRdwRcdLocationLen = 0;
    std::atomic<uint32_t> m_NBRPDUstatus = NBR_PDU_NONE;
    std::atomic<uint32_t> m_NBRdwStopReason = 0;
    std::atomic<bool> m_bNBRUserIDIndexSent = false;
    std::atomic<bool> m_bEnableNBRUserIDIndex = false;

    // ---- The session thread's. The host may read a record until the next notice of its code.
    tagActiveSpeakerList m_ASNList;
    tagAudioMcsInfo m_McsInfo; // points into m_strMcsAddress
    tagAudioNetworkInfo m_NetworkInfo;
    std::string m_strLocalAddress;
    tagAudioClientPubAddrInfo m_PubAddrInfo;
    std::string m_strPublicAddress;
};
