#pragma once

#include "channel/ChannelRecords.h"
#include "channel/ExternalRender.h"
#include "channel/ProfileReader.h"
#include "contracts/MediaChannel.h"
#include "engine/Ref.h"
#include "framework/Mutex.h"
#include "framework/Secret.h"
#include "framework/Thread.h"
#include "framework/Timer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAudioContentCipher;
class KalMQDListener;

/// The media channel; contracts/MediaChannel.h describes its operations.
///
/// One lock, m_trackLock, guards the engine's objects and the state that goes with them. The audio threads
/// take it briefly, so whatever waits for them runs without it. Code that raises notices takes it through a
/// NoticeGuard. Each event queue has a lock of its own, under which nothing else is taken or called.
class CAudioQORChannel : public IAudioMediaQORChannel,
                         public qor::IQorMediaConnectionSink,
                         public qor::IQorMediaTransport,
                         public qor::IQorAudioVolumeObserver,
                         public qor::IQorMediaDeviceObserver,
                         public CCmTimerWrapperIDSink,
                         public ILanguageProfileSink {
public:
    /// The sink is not owned and may be null.
    explicit CAudioQORChannel(IAudioQORChannelSink* sink);
    ~CAudioQORChannel() override;

    // Channel.cpp: life cycle and the switches that feed it
    bool Initialize() override;
    bool UnInitialize() override;
    bool Open() override;
    void Close() override;
    void SetNodeID(uint32_t id) override;
    void SetCallID(uint32_t id) override;
    qor::IQorMediaConnection4T* GetQorMediaConn() override;
    void SetUsingAlphaAEC(int type) override;
    void SetDecodeEnable(bool enable) override;
    int SetQosEnable(bool enable) override;
    int SetSupportHD(bool enable) override;
    int SetAudioLowPacketRates(bool enable) override;
    int SetSupportRSFEC(bool enable) override;
    int EnableInsensitiveUDP(bool enable) override;
    int EnhanceTCPThroughput(bool enable) override;
    int SetFeaturePayLoads(std::string text) override;
    int SetEnableSRTP(bool enable) override;
    int SetFileCapture(const char* path, bool loop) override;
    int SetFileRender(const char* path, bool loop) override;

    // Transport.cpp: SDP, packets and source ids
    void GetSDPOffer() override;
    void UpdateSDP(const char* sdp) override;
    void NotifyFailover() override;
    void UpdateDataTransport(bool bUDP) override;
    void RecvRTPData(const char* data, unsigned long length) override;
    void RecvRTPData(uint32_t trackId, const char* data, unsigned long length) override;
    void RecvRTCPData(const char* data, unsigned long length) override;
    void CreateAdhocAudioTrack(uint32_t trackId) override;
    void AddObservedCSI(uint32_t csi, const char* data, unsigned long length) override;
    void NotifyMyCSI() override;

    // Tracks.cpp
    void StopPlayBack() override;
    void StartPlayBack() override;
    bool StartRecord() override;
    bool StopRecord() override;
    bool MuteRecord() override;
    bool UnMuteRecord() override;
    int SetMediaStatus(bool on) override;
    int SetABUser(bool isABUser) override;
    bool SetExternalProcess(bool enable) override;
    bool GetOutputSpeechLevel(unsigned int& level) override;
    bool GetInputSpeechLevel(unsigned int& level) override;
    void RegisterMQDStatsSink(IKalMQDStatsSink* sink) override;
    void UnregisterMQDStatsSink(IKalMQDStatsSink* sink) override;

    // DeviceSelection.cpp
    void SetDeviceCtrl(IAudioSessionDevice* device) override;
    int SetSoundDevices(const char* mic, int& micErr, const char* speaker, int& spkErr, bool useDefault) override;
    int SetInputASD(bool on) override;
    int SetOutputASD(bool on) override;
    bool GetSysDefaultMicrophone(tagAudioQORDeviceID& record) override;
    bool GetSysDefaultSpeaker(tagAudioQORDeviceID& record) override;
    bool GetUsingMicrophone(tagAudioQORDeviceID& record) override;
    bool GetUsingSpeaker(tagAudioQORDeviceID& record) override;
    bool IsDeviceExist(tagAudioQORDeviceID& record) override;
    int ResetAudioTrack() override;

    // Volume.cpp
    int GetSpeakerVolume() override;
    int GetMicVolume() override;
    void SetSpeakerVolume(int percent) override;
    void SetMicVolume(int percent) override;
    void MuteVolumeSpeaker(bool mute) override;

    // Processing.cpp: switches that act at once
    void EchoCancellation(bool on) override;
    int EnableAEC(bool enable) override;
    void SetAGCEnable(bool on) override;
    void SetNREnable(bool on) override;
    void SetBNREnable(bool on) override;
    void SetBNRTalkerMode(int mode) override;
    void SilenceDetect(bool on) override;
    int EnableNoiseDetection(bool enable, int warningEvents) override;
    int EnableNoiseCollection(bool enable) override;
    int EnableKeyDumpFiles(uint32_t flags) override;
    int EnableKeyDumpFilesPath(char* path, uint32_t length) override;
    int EnableAllDumpFiles(bool enable) override;
    int SetAudioCodecQOR(int codec) override;
    int SetFeaturePayLoadsByCB(std::string text) override;

    // Reports.cpp
    qor::_tagAudioConnectionStatistics GetAudioStatistics() override;
    const char* GetMediaSessionMetrics() override;
    const char* GetQORVersion() override;
    int GetEventReport(uint32_t type) override;
    int GetQoeReport(qor::_QorQoEMInfo& record) override;
    int GetCodec() override;

    // Recording.cpp
    long StartRecord4T(qor::IQorMediaRecord* recorder) override;
    long StopRecord4T() override;
    long PauseRecord4T() override;
    long ResumeRecord4T() override;

    // Encryption.cpp
    void SetEncryptInfo(uint8_t byEncryption, uint8_t byAppEncryption, const uint8_t* randomNum, uint32_t randomNumLen,
                        uint32_t confId, uint32_t siteId, uint32_t meetingKey, const uint8_t* iv, uint32_t ivLen,
                        uint16_t keyVersion, const uint8_t* sessionKey, uint32_t sessionKeyLen) override;
    int SetEnableAes256GCM(bool enable) override;
    void UpdateMediaContentCipher() override;
    ContentCipherState GetContentCipherState() override;
    const char* GetSrtpCryptoSuite() override;
    int UpdateEpochKey(uint64_t epochId, const uint8_t* key, uint32_t keyLen, uint32_t senderId, bool add,
                       uint16_t senderIdBits) override;
    int SetUseEpoch(uint64_t epochId) override;
    int InitSframe(uint16_t cipherSuite, uint16_t epochBits) override;
    int PurgeKeyBefore(uint64_t epochId) override;

    // Interpretation.cpp
    void CreateProfileReader() override;
    void SetLanguageProfiles(const MmAudioLanguageProfileList& profiles) override;
    void ResetLanguageProfiles() override;

    // qor::IQorMediaConnectionSink; its other callbacks keep their empty bodies.
    void OnMediaReady(unsigned long mid, qor::QorDirection direction, qor::QorSessionType type,
                      qor::IQorMediaTrackBase* track) override;
    void OnSDPReady(qor::QorSdpType type, const char* sdp) override;
    void OnNetworkStatus(qor::QorNetworkStatus status, qor::QorNetworkDirection direction) override;
    void OnError(int code, intptr_t detail) override;
    qor::QorResult OnPerformanceStatus(qor::QorPerformanceStatus status, qor::QorPerformanceReason reason) override;
    void OnNoiseDetected(bool noise, qor::QorNoiseReason reason) override;
    void OnNoiseCollected(const char* meta, int sampleRate, float* data, uint32_t length) override;
    void OnEventReportReady(qor::QorEventMetricsType type, const char* text) override;
    void OnMuteNotified(bool speaking) override;
    void OnIndicationResult(unsigned long mid, const qor::_tagIndicationResult* result) override;

    // qor::IQorMediaTransport
    qor::QorResult GetTransportType(qor::QorTransportType& type) override;
    qor::QorResult SendRTPPacket(qor::IQorMediaPackage* package) override;
    qor::QorResult SendRTCPPacket(qor::IQorMediaPackage* package) override;

    // The engine's observers only queue their events; the timer handles them on the main thread.
    void OnVolumeChange(qor::IQorMediaEventNotifier* notifier, qor::_tagEventDataVolumeChanged& event) override;
    void OnVolumeDuckingStateChanged(qor::IQorMediaEventNotifier*, qor::_tagEventDataVolumeChanged&) override {}
    int OnWillAddByNotifier(qor::IQorMediaEventNotifier*, const qor::_tagUUID&) { return qor::kOk; }
    int OnDidRemoveByNotifier(qor::IQorMediaEventNotifier*, const qor::_tagUUID&) { return qor::kOk; }
    int32_t OnDeviceChanged(qor::IQorMediaEventNotifier* notifier, qor::_tagEventDataDeviceChanged& event) override;
    void OnTimer(CCmTimerWrapperID* timer) override;

    // ILanguageProfileSink
    void OnSpeakerChange(bool isMainGroup, uint32_t groupId, uint32_t prevGroupId) override;
    void OnListenerMainChange(ProfileChangeType changeType) override;
    void OnListenerSIChange(ProfileChangeType changeType, uint32_t groupId) override;
    void OnVolumeChange(bool isMainGroup, uint32_t groupId, uint32_t volume) override;
    void OnNotifyStatus(ProfileStatus status) override;

    /// Neither carries a reference.
    qor::IQorMediaEngine* GetQorEngine() { return Engine().Get(); }
    qor::IQorMediaConnection4T* GetMediaConn() { return Connection().Get(); }

    /// The external renderers' way to the sink; runs on the audio threads.
    void RenderAudioMedia(bool isCapture, char* data, int length, qor::_tagAudioRawFormat format);

    /// Reports the mute state of the device that the engine has chosen now, read through a fresh controller.
    void UpdateASDSpeakerStatus() { RefreshMuteOfChosenDevice(Playback()); }
    void UpdateASDMicrophoneStatus() { RefreshMuteOfChosenDevice(Capture()); }

private:
    class CStartQORChannelEvent;

    enum class PlaybackRequest { Start, Stop, RestartIfRunning };
    enum class TrackStatus { Running, Stopped };

    /// One direction's members, so that code for both is written once.
    struct Side {
        qor::QorDeviceInOutType direction;
        bool& followsDefault;
        bool& deviceSet;
        qor::Ref<qor::IQorMediaDevice>& namedDevice;
        qor::Ref<qor::IQorMediaDevice>& defaultDevice;
        tagAudioQORDeviceID& record;
        qor::Ref<qor::IQorMediaEventNotifier>& notifier;
        qor::Ref<qor::IQorAudioVolumeController>& volume;
        bool& mutedInApp;
        bool& mutedInSystem;

        bool IsCapture() const { return direction == qor::kDeviceCapture; }
    };

    // Channel.cpp
    Side Capture();
    Side Playback();
    /// A reference for use outside the lock.
    qor::Ref<qor::IQorMediaConnection4T> Connection();
    qor::Ref<qor::IQorMediaEngine> Engine();
    /// Each is skipped without a receiver, and held back under a NoticeGuard.
    void NotifySink(std::function<void(IAudioQORChannelSink&)> notice);
    void NotifyDeviceCtrl(std::function<void(IAudioSessionDevice&)> notice);
    /// Stores a switch under the lock; returns 0.
    int SetSwitch(bool& member, bool value);
    void ConfigureConnection();
    void TakeEngine();
    void ConfigureAudio();
    void ConfigureGlobal();
    void ReleaseDevices();
    void ReleaseConnection();

    // Processing.cpp
    /// Returns what `use` returns, or kFail without a connection or configuration.
    int WithAudioConfig(const std::function<int(qor::IQorAudioConfig&)>& use);

    // Recording.cpp
    long WithRecordService(const char* failure, const std::function<int(qor::IQorMediaRecordService&)>& use);

    // The rest either takes m_trackLock itself or expects its caller to hold it.

    // Tracks.cpp
    void TakeLocalTrack(qor::IQorMediaTrackBase* track);
    void TakeRemoteTrack(qor::IQorMediaTrackBase* track, qor::QorSessionType type);
    void ApplyRenderFile();
    void ReleaseLocalTrack();
    void ReleaseRemoteTracks();
    bool IsHoldThread() const;
    void RequestPlayBack(PlaybackRequest request);
    void TransToMainThread(std::unique_ptr<CStartQORChannelEvent> event);
    void ApplyPlayBack(PlaybackRequest request);
    void StartRemoteTracks();
    void StopRemoteTracks();
    /// The caller holds a reference to the track: the notices of the start let the lock go.
    bool StartTrack(const Side& side, qor::IQorMediaTrackBase& track, bool muted);
    bool IsPlaying() const;
    /// Whether the track is still the one to start, read again after the lock was let go.
    bool IsWanted(const Side& side, const qor::IQorMediaTrackBase& track) const;
    bool SetRecordMuted(bool muted);
    void WithTracksStopped(const Side& side, const std::function<void()>& change);

    // DeviceSelection.cpp
    bool NeedsSelection(const Side& side, const char* name) const;
    void SelectDevice(const Side& side, const char* name, int& error, bool useDefault);
    int FollowDefaultDevice(const Side& side, bool on);
    int HandToEngine(const Side& side, qor::IQorMediaDevice* device);
    void RefreshNamedDevice(const Side& side);

    // DeviceEvents.cpp
    void RegisterDeviceCallback();
    void UnRegisterDeviceCallback();
    void ClearEventQueues();
    /// Returns how many there were.
    size_t HandleVolumeEvents();
    void HandleDefaultDeviceEvents();
    void OnDeviceChanged_t(const DEVICECHANGEEVENT& event);
    void OnDeviceAdded(const Side& side, const std::string& name);
    void OnDeviceRemoved(const Side& side, const std::string& name);
    void OnDefaultChanged(const Side& side);

    // Volume.cpp
    qor::Ref<qor::IQorAudioVolumeController> VolumeController(const Side& side);
    void RegisterVolumeCallback(const Side& side);
    void UnRegisterVolumeCallback(const Side& side);
    void OnVolumeChange_t(const qor::_tagEventDataVolumeChanged& event);
    void UpdateVolume(const Side& side, int percent);
    void UpdateMute(const Side& side, qor::IQorAudioVolumeController* controller);
    void RefreshMuteOfChosenDevice(const Side& side);
    void ReportVolumeAndMute(const Side& side);
    void ReportMute(const Side& side, bool muted);

    // Encryption.cpp
    PayloadCipher WantedCipher() const;
    bool IsProtected(PayloadCipher installed) const;
    void SetMediaContentCipher(qor::IQorMediaTrackBase* pTrack, PayloadCipher& installed);
    bool HasCipherParameters() const;
    bool InitCipher(CAudioContentCipher& cipher) const;
    ContentCipherState CipherState() const;

    // Interpretation.cpp
    void StartInterpretation(qor::IQorMediaTrackBase& track);
    void LeaveInterpretation(uint32_t groupId);
    void SetInterpretationOption(uint32_t groupId, qor::QorGroupOption option, uint32_t value);

    static constexpr uint32_t m_mid = 123;

    IAudioQORChannelSink* const m_sink;
    const CmThreadId m_threadId;
    /// Posted events hold it weakly, so that they do nothing once the channel is gone.
    std::shared_ptr<CAudioQORChannel*> m_lifeline;
    std::atomic<IAudioSessionDevice*> m_pDeviceCtrl = nullptr;
    std::atomic<qor::QorTransportType> m_transportType = qor::QorTransport_None;
    CQorVoIPExternalRender m_captureRender;
    CQorVoIPExternalRender m_playbackRender;
    const std::unique_ptr<KalMQDListener> m_mqdListener;
    CCmTimerWrapperID m_deviceTimer;

    CCmMutexThreadRecursive m_deviceEventLock;
    std::vector<DEVICECHANGEEVENT> m_deviceChangeEvent_list;
    CCmMutexThreadRecursive m_volumeEventLock;
    std::vector<VOLUMECHANGEEVENT> m_volumeChangeEvent_list;
    CCmMutexThreadRecursive m_defaultDeviceEventLock;
    std::vector<DEFAULTDEVICECHANGEEVENT> m_defaultDeviceChangeEvent_list;

    /// Guards everything below.
    CCmMutexThreadRecursive m_trackLock;

    qor::Ref<qor::IQorMediaConnection4T> m_pMediaConn;
    qor::Ref<qor::IQorMediaEngine> m_pMediaEngine;
    qor::Ref<qor::IQorDeviceController> m_pDeviceContrl;
    std::string m_strQorVersion;

    // What the next connection is set up with.
    uint32_t m_cid = 0;
    int m_nUseAAEC = 0;
    bool m_bEnableQos = true;
    bool m_bSupportHD = false;
    bool m_bAudioLowPacketRates = false;
    bool m_bSupportRSFEC = false;
    bool m_bEnableSRTP = false;
    bool m_bInsensitiveUDP = false;
    bool m_bEnhanceTCPThroughput = false;
    std::string m_strFeaturePayLoads;
    std::optional<std::string> m_pFileCapturePath;
    bool m_bFileCaptureLoop = false;
    std::optional<std::string> m_pFileRenderPath;
    bool m_bFileRenderLoop = true;
    bool m_bFileRenderSet = false;
    bool m_bFileRenderApplied = false;

    // Tracks.
    qor::Ref<qor::IQorMediaTrackBase> m_LocalTrack;
    PayloadCipher m_localCipher = PayloadCipher::None;
    std::vector<tagRemoteTrack> m_RemoteTrackList;
    bool m_opened = false;
    TrackStatus m_playStatus = TrackStatus::Stopped;
    /// Running means wanted: the track may not exist yet.
    TrackStatus m_recordStatus = TrackStatus::Stopped;
    /// Counts the starts and stops that were carried out at once; each overrules those still on their way.
    uint64_t m_playGeneration = 0;
    bool m_bRecordMuted = false;
    bool m_bMediaStatus = true;
    bool m_bEnableDecode = true;
    bool m_isABUser = false;
    bool m_bNeedExtendsProcess = false;
    bool m_bPlaybackRenderAttached = false;

    // Devices; see Side.
    bool m_bEnableInputASD = true;
    bool m_bEnableOutputASD = true;
    bool m_bRecorderSetted = false;
    bool m_bPlayerSetted = false;
    qor::Ref<qor::IQorMediaDevice> m_pRecordDevice;
    qor::Ref<qor::IQorMediaDevice> m_pPlayDevice;
    qor::Ref<qor::IQorMediaDevice> m_pDefaultRecordDevice;
    qor::Ref<qor::IQorMediaDevice> m_pDefaultPlayDevice;
    tagAudioQORDeviceID m_micDeviceID{};
    tagAudioQORDeviceID m_speakerDeviceID{};
    qor::Ref<qor::IQorMediaEventNotifier> m_recordDeviceNotifier;
    qor::Ref<qor::IQorMediaEventNotifier> m_playDeviceNotifier;
    qor::Ref<qor::IQorAudioVolumeController> m_recordVolumeCtrl;
    qor::Ref<qor::IQorAudioVolumeController> m_playVolumeCtrl;
    bool m_bMicMuteApp = false;
    bool m_bMicMuteSys = false;
    bool m_bSpeakerMuteApp = false;
    bool m_bSpeakerMuteSys = false;

    // The payload cipher's parameters.
    uint8_t m_byEncryption = 0;
    uint8_t m_byAppEncryption = 0;
    bool m_bEnableAes256GCM = false;
    uint16_t m_wKeyVersion = 0;
    uint32_t m_dwConfID = 0;
    uint32_t m_dwSiteID = 0;
    uint32_t m_dwMeetingKey = 0;
    SecretBytes m_lpRandomNum;
    SecretBytes m_lpIV;
    SecretBytes m_lpSessionKey;

    // Interpretation.
    std::unique_ptr<ProfileReader> m_pProfileReader;
    uint32_t m_siGroupId = 0;
    bool m_bSITrackStarted = false;
};
