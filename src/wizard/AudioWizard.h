// The setup wizard. One class over several files: Lifecycle, DeviceEvents, DeviceLists, DeviceChoice,
// SpeakerTest, MicrophoneTest, Volume and Settings.
//
// Threads: the host calls every operation from the thread that ran init(), which is also where the wizard's
// 200 ms device timer and the level timers fire and where the engine hands over the tracks. The engine's
// notice thread only queues device and volume events; its capture thread calls SendRTPPacket; the two test
// threads run the packet timers. What they share is atomic or under a lock.
#pragma once

#include "engine/Connection.h"
#include "engine/Ref.h"
#include "framework/Mutex.h"
#include "framework/Thread.h"
#include "framework/Timer.h"
#include "util/HostGate.h"
#include "wizard/WizardSink.h"

#include <vyxaudio/Wizard.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

class CAudioWizardImpl : public IAudioWizardImpl,
                         public CCmTimerWrapperIDSink,
                         public qor::IQorMediaConnectionSink,
                         public qor::IQorMediaTransport,
                         public qor::IQorAudioVolumeObserver,
                         public qor::IQorMediaDeviceObserver {
public:
    // The queued records, inside the class: the media channel has records of the same names.
    /// A queued device event; the name is the wizard's own terminated copy.
    struct DEVICECHANGEEVENT {
        qor::IQorMediaEventNotifier* pNotifier = nullptr;
        std::unique_ptr<char[]> szUniqueName;
        uint32_t nNameLength = 0;
        uint32_t changeType = 0;
    };

    struct DEFAULTDEVICECHANGEEVENT : DEVICECHANGEEVENT {
        uint32_t iTimerRunNum = 0;
    };

    struct VOLUMECHANGEEVENT {
        qor::IQorMediaEventNotifier* pNotifier = nullptr;
        qor::_tagEventDataVolumeChanged event;
    };

    /// One packet that the microphone sent, kept for its playback.
    struct RTPDATA {
        std::unique_ptr<uint8_t[]> pPacket;
        uint32_t nPacketLen = 0;
        uint32_t nLevel = 0;
    };

    static CAudioWizardImpl* Instance(IAudioWizardSink* pSink);
    static void Destroy();
    /// Takes the process's wizard away, for its caller to delete; null when there is none.
    static CAudioWizardImpl* TakeInstance();

    explicit CAudioWizardImpl(IAudioWizardSink* pSink);
    ~CAudioWizardImpl() override;
    CAudioWizardImpl(const CAudioWizardImpl&) = delete;
    CAudioWizardImpl& operator=(const CAudioWizardImpl&) = delete;

    /// false: only a media engine, for the device checks; true: the host's set-up.
    AWResult init(bool withMedia);

    // IAudioWizardImpl
    AWResult init() override { return init(true); }
    AWResult Terminate() override;
    AWResult WizardOpen() override;
    AWResult WizardClose(bool bReloadSetting) override;
    long GetRecordDeviceNum() override;
    long GetPlayDeviceNum() override;
    AWResult GetRecordDeviceList(VYXAUDIODEVICELIST& list) override;
    AWResult GetPlayDeviceList(VYXAUDIODEVICELIST& list) override;
    AWResult GetDefaultRecordDevice(VYXAUDIODEVICEID& device) override;
    AWResult GetDefaultPlayDevice(VYXAUDIODEVICEID& device) override;
    AWResult GetInitRecordDevice(VYXAUDIODEVICEID& device) override;
    AWResult GetInitPlayDevice(VYXAUDIODEVICEID& device) override;
    AWResult GetRecordDeviceToTest(VYXAUDIODEVICEID& device) override;
    AWResult GetPlayDeviceToTest(VYXAUDIODEVICEID& device) override;
    AWResult IsUSBDeviceToTest() override;
    AWResult GetCurrentRecordDevice(VYXAUDIODEVICEID& device) override;
    AWResult GetCurrentPlayDevice(VYXAUDIODEVICEID& device) override;
    AWResult UiDelTestDeviceRegistry() override;
    AWResult UiDelTestRecordDeviceRegistry() override;
    AWResult UiDelTestPlayDeviceRegistry() override;
    AWResult SetRecordDevice(VYXAUDIODEVICEID& device) override;
    AWResult SetPlayDevice(VYXAUDIODEVICEID& device) override;
    AWResult SaveRecordDevice(const VYXAUDIODEVICEID& device) override;
    AWResult SavePlayDevice(const VYXAUDIODEVICEID& device) override;
    bool BeSameDeviceID(const VYXAUDIODEVICEID& a, const VYXAUDIODEVICEID& b) override;
    AWResult StartRecord() override;
    AWResult StopRecord() override;
    AWResult StartPlay(bool bLoop) override;
    AWResult StopPlay() override;
    unsigned long GetRecordDeviceVolume() override;
    unsigned long GetPlayDeviceVolume() override;
    AWResult SetPlayDeviceVolume(unsigned long ulVolum) override;
    AWResult SetRecordDeviceVolume(unsigned long ulVolum) override;
    bool GetInitAGC() override;
    void SetAGC(bool enable) override;
    AWResult SaveAGC(bool enable) override;
    AWResult SetOutputASD(bool enable) override;
    AWResult SetInputASD(bool enable) override;
    bool GetOutputASD() override;
    bool GetInputASD() override;
    void SaveOutputASD(bool enable) override;
    void SaveInputASD(bool enable) override;
    bool GetSavedOutputASD() override;
    bool GetSavedInputASD() override;
    void MuteDevice(WIZARD_DEVICE_TYPE type, bool mute) override;
    void TestMicrophone(WIZARD_MIC_TEST_STATUS status) override;
    void SaveOriginalSound(bool enable) override;
    bool GetSavedOriginalSound() override;
    void SaveBNR(bool bEnable, bool bSaved) override;
    bool GetSavedBNR() override;
    void SaveBNR_Mode(int mode, bool bSaved) override;
    int GetSavedBNR_Mode() override;

    // The wizard's own operations, in the order of its table of operations.
    virtual bool GetDefaultValidDevice(AUDIOCCDEVICEID& rec, AUDIOCCDEVICEID& play, int& recOk, int& playOk);
    virtual void convertAudioDeviceID(const AudioCCdeviceID& in, VyxAudiodeviceID& out);
    virtual void convertAudioDeviceID(const VyxAudiodeviceID& in, AudioCCdeviceID& out);
    virtual AWResult GetRecordDeviceList(DEVICELIST& list);
    virtual AWResult GetPlayDeviceList(DEVICELIST& list);
    virtual AWResult GetDefaultRecordDevice(AUDIOCCDEVICEID& device);
    virtual AWResult GetDefaultPlayDevice(AUDIOCCDEVICEID& device);
    virtual AWResult GetInitRecordDevice(AUDIOCCDEVICEID& device);
    virtual AWResult GetInitPlayDevice(AUDIOCCDEVICEID& device);
    virtual AWResult GetRecordDeviceToTest(AUDIOCCDEVICEID& device);
    virtual AWResult GetPlayDeviceToTest(AUDIOCCDEVICEID& device);
    virtual AWResult GetRegistryRecordDevice(AUDIOCCDEVICEID& device);
    virtual AWResult GetRegistryPlayDevice(AUDIOCCDEVICEID& device);
    virtual AWResult IsRegistryRecordDeviceExist(AUDIOCCDEVICEID& device);
    virtual AWResult IsRegistryPlayDeviceExist(AUDIOCCDEVICEID& device);
    virtual AWResult GetCurrentRecordDevice(AUDIOCCDEVICEID& device);
    virtual AWResult GetCurrentPlayDevice(AUDIOCCDEVICEID& device);
    virtual AWResult SaveRecordDevice(const AUDIOCCDEVICEID& device);
    virtual AWResult SavePlayDevice(const AUDIOCCDEVICEID& device);
    virtual AWResult SetRecordDevice(AUDIOCCDEVICEID& device);
    virtual AWResult SetPlayDevice(AUDIOCCDEVICEID& device);
    virtual bool BeSameDeviceID(const AudioCCdeviceID& a, const AudioCCdeviceID& b);
    virtual bool BeSameDeviceID(const AudioCCdeviceID& device, char* name, int len);

    // Engine and timer callbacks.
    void OnTimer(CCmTimerWrapperID* timer) override;
    void OnVolumeChange(qor::IQorMediaEventNotifier* notifier, qor::_tagEventDataVolumeChanged& event) override;
    void OnVolumeDuckingStateChanged(qor::IQorMediaEventNotifier* notifier,
                                     qor::_tagEventDataVolumeChanged& event) override;
    int32_t OnDeviceChanged(qor::IQorMediaEventNotifier* notifier, qor::_tagEventDataDeviceChanged& event) override;
    virtual int32_t OnWillAddByNotifier(qor::IQorMediaEventNotifier*, const qor::_tagUUID&) { return 0; }
    virtual int32_t OnDidRemoveByNotifier(qor::IQorMediaEventNotifier*, const qor::_tagUUID&) { return 0; }
    void OnMediaReady(unsigned long mid, qor::QorDirection direction, qor::QorSessionType type,
                      qor::IQorMediaTrackBase* track) override;
    void OnSDPReady(qor::QorSdpType, const char*) override {}
    void OnMediaBlocked(unsigned long, unsigned long, bool) override {}
    void OnDecodeSizeChanged(unsigned long, unsigned long, uint32_t, uint32_t) override {}
    void OnSessionStatus(unsigned long, qor::QorSessionType, qor::QorSessionStatus) override {}
    void OnMediaStatus(unsigned long, unsigned long, qor::QorMediaStatus, bool, uint32_t) override {}
    void OnMediaError(unsigned long, unsigned long, int) override {}
    void OnNetworkStatus(qor::QorNetworkStatus, qor::QorNetworkDirection) override {}
    void OnError(int errorCode, intptr_t detail) override;
    void OnCSIsChanged(unsigned long, uint32_t, const uint32_t*, uint32_t, const uint32_t*, uint32_t) override {}
    qor::QorResult GetTransportType(qor::QorTransportType&) override { return 0; }
    qor::QorResult SendRTPPacket(qor::IQorMediaPackage* pPackage) override;
    qor::QorResult SendRTCPPacket(qor::IQorMediaPackage*) override { return 0; }

    /// Whether the engine still lists the device in use.
    bool isCurrentPlaybackDeviceExist();
    bool isCurrentRecordDeviceExist();
    /// 0 with a sink, else the engine's generic failure.
    int32_t OnDeviceChanged(WIZARD_DEVICE_TYPE type);

    /// The host's sink, as it was given.
    IAudioWizardSink* GetSinkPointer() const { return m_hostSink.Host(); }
    /// Closes the wizard's gate to the host's sink: after it no notice is made, and those on other threads have
    /// ended. False when it was closed already.
    bool SilenceHost() { return m_hostGate.Close(); }
    /// Whether init() found a media engine; the device checks tell "no engine" from "no device" with it.
    bool HasMediaEngine() const { return m_pQorEngine != nullptr; }

    /// The most packets the microphone test keeps: a minute of 20 ms packets.
    static constexpr size_t kMaxStoredPackets = 3000;

private:
    struct Side;
    struct TestThread;
    class TestEvent;
    class CSpkTestStartEvent;
    class CMicTestStartEvent;
    class TestStopEvent;
    static const Side kRecordSide;
    static const Side kPlaySide;
    static const TestThread kSpkTest;
    static const TestThread kMicTest;

    // Lifecycle.
    void CreateLoopbackConnection();
    void AttachDeviceNotifiers();
    void ChooseInitialDevices();
    void ReportFirstState();
    void ReleaseVolumeController(const Side& side);
    void ClearQueuedEvents();
    bool IsSavedDeviceListed(const Side& side);

    // Device lists and choice, written once over a side.
    long DeviceNum(const Side& side);
    AWResult DeviceList(const Side& side, DEVICELIST* own, VYXAUDIODEVICELIST* host);
    AWResult DefaultDevice(const Side& side, AUDIOCCDEVICEID& device);
    AWResult SavedDevice(const Side& side, AUDIOCCDEVICEID& device);
    AWResult TestDevice(const Side& side, AUDIOCCDEVICEID& device, bool handOut);
    AWResult HandOut(AWResult result, const AudioCCdeviceID& own, VYXAUDIODEVICEID& out, AWResult failure);
    AWResult HandOut(AWResult (CAudioWizardImpl::*get)(AUDIOCCDEVICEID&), VYXAUDIODEVICEID& out, AWResult failure);
    AWResult SetDevice(const Side& side, AUDIOCCDEVICEID& device);
    AWResult SaveDevice(const Side& side, const AUDIOCCDEVICEID& device);
    void ReportVolumeAndMute(const Side& side);
    AWResult SetDeviceVolume(const Side& side, unsigned long ulVolum);
    void HandleQueuedVolumeEvents(bool withDucking);
    bool IsListed(const Side& side, const AudioCCdeviceID& device);
    qor::Ref<qor::IQorMediaDevice> SystemDefault(const Side& side);

    // Deferred events.
    void OnDeviceTick();
    int32_t OnDeviceChanged_t(qor::IQorMediaEventNotifier* notifier, qor::_tagEventDataDeviceChanged& event);
    void OnVolumeChange_t(qor::IQorMediaEventNotifier* notifier, qor::_tagEventDataVolumeChanged& event);
    void OnVolumeDuckingStateChanged_t(qor::IQorMediaEventNotifier* notifier, qor::_tagEventDataVolumeChanged& event);
    void ReadDefaultPlayDevice();

    // Tests.
    int LoadPlaySound();
    int BuildRtpHead(unsigned char* pHead, unsigned int nPayloadLen);
    AWResult StartSpkTestThread() { return StartTestThread(kSpkTest); }
    AWResult StopSpkTestThread() { return StopTestThread(kSpkTest); }
    AWResult StartMicTestThread() { return StartTestThread(kMicTest); }
    AWResult StopMicTestThread() { return StopTestThread(kMicTest); }
    AWResult StartTestThread(const TestThread& test, bool loop = false);
    AWResult StopTestThread(const TestThread& test);
    AWResult SendStopEvent(const TestThread& test);
    /// Posts a test thread its event, or with `wait` runs it there and returns after.
    AWResult DeliverTestEvent(ACmThread* thread, ICmEvent* event, const char* makeFailure, bool wait);
    AWResult StopTestTimers();
    CmResult StartSpkTestTimer_u(long ms);
    CmResult StopSpkTestTimer_u();
    CmResult StartMicTestTimer_u(long ms);
    CmResult StopMicTestTimer_u();
    void ResetSpeakerTest(bool loop);
    int StartQORTrack(WIZARD_DEVICE_TYPE type);
    void OnSpeakerTestTick();
    void OnPlayLevelTick();
    void OnRecordLevelTick();
    void OnMicTestTick();
    void ClearMicTestDataBuffer();
    void StopTrack(std::atomic<qor::IQorMediaTrackBase*>& track);

    // First, so that they outlive every member whose teardown may notify the host.
    HostGate m_hostGate;
    WizardSink m_hostSink;

    AudioCCdeviceID m_CurRecordDevice{};
    AudioCCdeviceID m_CurPlayDevice{};
    std::atomic<uint32_t> m_bRecordDeviceMuted{0};
    std::atomic<uint32_t> m_bPlayDeviceMuted{0};
    CCmTimerWrapperID m_SpkTestTimer;
    CCmTimerWrapperID m_PlayLevelTimer;
    CCmTimerWrapperID m_RecordLevelTimer;
    IAudioWizardSink* const m_pSink; // m_hostSink, or null without a host's sink
    std::unique_ptr<uint8_t[]> m_pSaveBytes;
    uint32_t m_nSaveBytesLen = 0;
    std::array<uint8_t, 62> m_RtpPacket{};
    uint32_t m_nPlayOffset = 0;
    uint16_t m_wSeqNum = 0;
    uint32_t m_dwTimeStamp = 0;
    uint32_t m_dwSSRC = 0;
    bool m_bLoop = false;
    ACmThread* m_pSpkTestThread = nullptr;
    std::atomic<int> m_nTestState{1};
    std::atomic<uint32_t> m_nRecordLevel{0};
    uint32_t m_nLastRecordLevel = 0;
    qor::IQorMediaConnection4T* m_pMediaConn = nullptr;
    qor::IQorMediaEngine* m_pQorEngine = nullptr;
    qor::IQorAudioVolumeController* m_pPlayVolumeCtrl = nullptr;
    qor::IQorAudioVolumeController* m_pRecordVolumeCtrl = nullptr;
    qor::IQorMediaEventNotifier* m_pRenderNotifier = nullptr;
    qor::IQorMediaEventNotifier* m_pCaptureNotifier = nullptr;
    // Read by the engine's capture thread and the test threads, written where the tracks are handed over.
    std::atomic<qor::IQorMediaTrackBase*> m_pLocalTrack{nullptr};
    std::atomic<qor::IQorMediaTrackBase*> m_pRemoteTrack{nullptr};
    AudioCCdeviceID m_PendingRecordDevice{};
    AudioCCdeviceID m_PendingPlayDevice{};
    uint32_t m_bRecordDevicePending = 0;
    uint32_t m_bPlayDevicePending = 0;
    uint32_t m_bRecording = 0;
    bool m_bEnableInputASD = false;
    bool m_bEnableOutputASD = false;
    CCmTimerWrapperID m_DeviceChangeTimer;
    std::list<DEVICECHANGEEVENT> m_deviceChangeEvent_list;
    std::list<VOLUMECHANGEEVENT> m_volumeChangeEvent_list;
    std::list<VOLUMECHANGEEVENT> m_duckingEvent_list;
    std::list<DEFAULTDEVICECHANGEEVENT> m_defaultDeviceChangeEvent_list;
    CCmMutexThreadRecursive m_deviceChangeEventLock;
    CCmMutexThreadRecursive m_volumeChangeEventLock;
    CCmMutexThreadRecursive m_duckingEventLock;
    CCmMutexThreadRecursive m_defaultDeviceChangeEventLock;
    int64_t m_nDuckingVolume = -1;
    ACmThread* m_pMicTestThread = nullptr;
    CCmTimerWrapperID m_MicTestTimer;
    std::list<RTPDATA> m_listRTPData;
    std::mutex m_lockRTPData;
    std::atomic<bool> m_bMicTestRecording{false};
    std::atomic<uint32_t> m_nTestType{1};
    std::unique_ptr<char[]> m_pDefaultPlayDeviceName;

    static CAudioWizardImpl* m_gAudioWizardImpl;
};
