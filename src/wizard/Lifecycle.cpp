// The wizard object: the process's instance, set-up of the loopback connection, shut-down, opening and closing.

#include "devices/Lookup.h"
#include "devices/Saved.h"
#include "devices/Usb.h"
#include "settings/EngineReference.h"
#include "util/Log.h"
#include "wizard/Side.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {

// The error text in CreateLoopbackConnection repeats this number as a literal, so the two have to
// be changed together.
constexpr uint32_t kWizardCallId = 998;

// Handed to the engine as the answer to the wizard's own offer: nothing leaves the process.
constexpr char kLoopbackSdp[] = "v=0\n"
                                "o=qor 0 1 IN IP4 127.0.0.1\n"
                                "s=-\n"
                                "t=0 0\n"
                                "m=audio 9000 RTP/AVP 0 8\n"
                                "c=IN IP4 127.0.0.1\n"
                                "b=TIAS:64000\n"
                                "a=content:main\n"
                                "a=sendrecv\n"
                                "a=rtpmap:0 OPUS/48000\n"
                                "a=rtcp-mux";

// Swaps the entries into a local list under the lock and frees them after it is released. The
// engine's thread, which may want to queue an event just then, waits for a swap and not for the
// freeing of each name.
template <class Event>
void FreeQueued(std::list<Event>& events, CCmMutexThreadRecursive& lock)
{
    std::list<Event> dropped;
    {
        CCmMutexGuardT guard(lock);
        dropped.swap(events);
    }
}

} // namespace

// Instance sets this and TakeInstance clears it; whoever takes the pointer out becomes the owner
// and has to delete the object.
CAudioWizardImpl* CAudioWizardImpl::m_gAudioWizardImpl = nullptr;

namespace {

/// Guards m_gAudioWizardImpl: a host may destroy the wizard off the main thread, or from its logger while the wizard
/// is being made.
std::recursive_mutex g_instanceMutex;

} // namespace

// Creates the wizard on the first call and returns the same one afterwards. The sink counts only
// when the object is made; a later call's argument is ignored until the wizard has been destroyed.
CAudioWizardImpl* CAudioWizardImpl::Instance(IAudioWizardSink* pSink)
{
    // Stays held throughout the constructor, which also logs. That is why the mutex is recursive:
    // a logger that calls back on this thread would otherwise deadlock.
    const std::lock_guard lock(g_instanceMutex);
    if (!m_gAudioWizardImpl) {
        try {
            m_gAudioWizardImpl = new CAudioWizardImpl(pSink);
        } catch (const std::exception&) {
            // The pointer is assigned only after the constructor has succeeded, so it is still
            // null here and a later call can try again.
            return nullptr;
        }
        VYX_LOG_INFO("create WizardImpl instance = " << static_cast<const void*>(m_gAudioWizardImpl));
    }
    return m_gAudioWizardImpl;
}

CAudioWizardImpl* CAudioWizardImpl::TakeInstance()
{
    CAudioWizardImpl* wizard = nullptr;
    {
        const std::lock_guard lock(g_instanceMutex);
        // Fetching and clearing are one step under the lock, so of two callers just one gets the
        // object and it cannot be deleted twice. Logging and deleting happen after the lock is
        // released.
        wizard = std::exchange(m_gAudioWizardImpl, nullptr);
    }
    if (wizard)
        VYX_LOG_INFO("destroy WizardImpl instance = " << static_cast<const void*>(wizard));
    return wizard;
}

void CAudioWizardImpl::Destroy()
{
    // With no wizard there is a null pointer to delete, which does nothing.
    delete TakeInstance();
}

CAudioWizardImpl::CAudioWizardImpl(IAudioWizardSink* pSink)
    : m_hostSink(m_hostGate, pSink), m_pSink(pSink ? &m_hostSink : nullptr)
{
    VYX_LOG_INFO("pSink = " << static_cast<const void*>(pSink) << VYX_THIS_SUFFIX);
    VYX_LOG_INFO_THIS("InitMediaEngine for Linux");
    AcquireMediaEngine();
    LoadPlaySound();
    m_pDefaultPlayDeviceName = std::make_unique<char[]>(kDeviceTextSize);
}

CAudioWizardImpl::~CAudioWizardImpl()
{
    VYX_LOG_INFO_THIS("");
    // Has to come before the engine is shut down below, because it releases the connection, tracks
    // and notifiers that belong to the engine.
    Terminate();
    m_pSaveBytes.reset();
    m_nSaveBytesLen = 0;
    qor::UninitMediaEngine();
}

// Without media only an engine is provided, enough to query devices. With media the whole set-up
// is made, and it may run again on a live wizard: the connection, the notifiers and the name
// buffer are kept if present, while the devices, queues and counters start afresh.
AWResult CAudioWizardImpl::init(bool withMedia)
{
    VYX_LOG_INFO_THIS("withMedia = " << withMedia);
    if (!withMedia) {
        if (!m_pQorEngine)
            qor::QorCreateMediaEngine(&m_pQorEngine);
        return AW_OK;
    }

    // Cleared before the connection is made, since its tracks lead to OnMediaReady, which would
    // apply a device still pending from an earlier set-up.
    m_CurPlayDevice = {};
    m_CurRecordDevice = {};
    m_PendingPlayDevice = {};
    m_PendingRecordDevice = {};
    m_bPlayDevicePending = 0;
    m_bRecordDevicePending = 0;
    if (!m_pMediaConn)
        CreateLoopbackConnection();
    // Tests the engine and not the connection: an engine from an earlier call without media is
    // enough to go on, which is why the audio settings below allow for a missing connection.
    if (!m_pQorEngine)
        return AW_NO_DEVICE;
    // Terminate frees the name; a set-up after it needs a new one.
    if (!m_pDefaultPlayDeviceName)
        m_pDefaultPlayDeviceName = std::make_unique<char[]>(kDeviceTextSize);

    // Leftovers go before the ticking starts, or the first tick would act on changes from before
    // this set-up.
    ClearQueuedEvents();
    // Zero seconds and 200000 microseconds, the 200 ms on which the waiting time of default-device
    // changes is based.
    m_DeviceChangeTimer.Schedule(this, CCmTimeValue(0, 200000), CCmTimerWrapperID::kForever);
    ClearMicTestDataBuffer();
    SetAGC(GetInitAGC());

    const bool recordFound = IsSavedDeviceListed(kRecordSide);
    const bool playFound = IsSavedDeviceListed(kPlaySide);
    // Reads as "ASD is set, or the saved device is missing". With the setting off and the device
    // listed the result is false; with the setting off and the device unplugged it is true, so the
    // side follows the default rather than a device that is not there.
    SetInputASD(!(!g_bInputASD && recordFound));
    SetOutputASD(!(!g_bOutputASD && playFound));

    AttachDeviceNotifiers();
    if (qor::IQorAudioConfig* config = m_pMediaConn ? m_pMediaConn->GetAudioConfig(kWizardMid) : nullptr) {
        config->EnableSilenceDetection(false);
        config->EnableNoiseSuppression(true, 1);
    }

    // The packet counters belong to the speaker-test thread while a test runs: a set-up again ends it first.
    StopTestTimers();
    // The low 32 bits of the object's address serve as starting values that tend to differ between
    // processes. The mask keeps bits 4 to 11 for the sequence number: 0x12345678 gives 0x0670. It
    // thus starts at 0x0FF0 at most, well below the 16-bit wrap.
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    m_wSeqNum = static_cast<uint16_t>(address & 0x0FF0);
    m_dwTimeStamp = address;
    m_dwSSRC = address;

    ChooseInitialDevices();
    // Whatever choosing the devices may have set going, the set-up ends with neither recording nor
    // playback running.
    StopRecord();
    StopPlay();
    if (!m_pSink)
        return AW_OK;
    ReportFirstState();
    return AW_OK;
}

// Plays both ends of a call: the wizard is sink and transport of its own connection, and answers
// its own offer with the fixed text above. The steps build on each other, as an answer can only be
// applied to an offer already made.
void CAudioWizardImpl::CreateLoopbackConnection()
{
    const qor::QorResult result = qor::CreateMediaConnection4T(kWizardCallId, &m_pMediaConn, 0, 1);
    if (result != qor::kOk)
        VYX_LOG_ERROR_THIS("CreateMediaConnection Error, m_pMediaConn=" << static_cast<const void*>(m_pMediaConn)
                                                                        << " callid=998");
    // The pointer decides, not the result code: an error is logged, but the set-up goes on if a
    // connection was delivered.
    if (!m_pMediaConn)
        return;
    // Set before the negotiation starts, so that tracks handed over in its course find their
    // receiver.
    m_pMediaConn->SetSink(this);
    m_pMediaConn->AddMedia(qor::QorSessionType_Audio, qor::QorDirection_SendReceive, kWizardMid, 0);
    m_pMediaConn->CreateOffer();
    m_pMediaConn->SetTransport(kWizardMid, this, false);
    m_pMediaConn->SetReceivedSDP(qor::QorSdpType_Answer, kLoopbackSdp, 0, 0);
    m_pQorEngine = m_pMediaConn->GetEngine();
    // The wizard holds a reference of its own, because Terminate releases the engine separately
    // from the connection.
    if (m_pQorEngine)
        m_pQorEngine->AddRef();
}

void CAudioWizardImpl::AttachDeviceNotifiers()
{
    // A second set-up keeps the notifiers it has: adding others would leave observers behind.
    for (const Side* side : {&kPlaySide, &kRecordSide}) {
        // A reference to the member, so that the engine writes the new notifier straight into its
        // place. The engine is used untested; init has returned by now if there is none.
        qor::IQorMediaEventNotifier*& notifier = this->*side->notifier;
        if (notifier)
            continue;
        m_pQorEngine->CreateDeviceNotifier(qor::QorSessionType_Audio, side->direction, &notifier);
        // Terminate removes the observer with the same number and the same cast. Change them only
        // together, or the engine keeps an observer that is about to go away.
        if (notifier)
            notifier->AddObserver(qor::kDeviceObserverId, static_cast<qor::IQorMediaDeviceObserver*>(this));
    }
}

bool CAudioWizardImpl::IsSavedDeviceListed(const Side& side)
{
    AudioCCdeviceID saved{};
    // The result may be ignored: with nothing saved the record has an empty core ID, and looking
    // it up settles the matter.
    side.capture ? GetInitRecordDevice(saved) : GetInitPlayDevice(saved);
    return IsListed(side, saved);
}

// Starts both sides on the system's defaults. Where the system has none, an empty record is set,
// so no side keeps a device from an earlier set-up.
void CAudioWizardImpl::ChooseInitialDevices()
{
    for (const Side* side : {&kPlaySide, &kRecordSide}) {
        AudioCCdeviceID device{};
        if (const auto found = SystemDefault(*side))
            QorConvertQorDeviceIDToKal(found.Get(), device);
        side->capture ? SetRecordDevice(device) : SetPlayDevice(device);
    }
}

// Collects everything first and then reports it, lists before defaults and defaults before
// volumes, so that the host can find a default in a list it already has. A side without a default
// is reported with an empty name.
void CAudioWizardImpl::ReportFirstState()
{
    VYXAUDIODEVICELIST recordList;
    VYXAUDIODEVICELIST playList;
    GetRecordDeviceList(recordList);
    GetPlayDeviceList(playList);
    char recordName[kDeviceTextSize] = {};
    char playName[kDeviceTextSize] = {};
    for (const auto& [side, name] : {std::pair{&kRecordSide, recordName}, std::pair{&kPlaySide, playName}}) {
        if (const auto device = SystemDefault(*side)) {
            int length = kDeviceTextSize;
            device->GetUniqueName(name, length);
        }
    }
    const unsigned long recordVolume = GetRecordDeviceVolume();
    const unsigned long playVolume = GetPlayDeviceVolume();
    m_pSink->OnDeviceListChanged(WIZARD_PLAY_DEVICE, playList);
    m_pSink->OnDeviceListChanged(WIZARD_RECORD_DEVICE, recordList);
    m_pSink->OnDefaultDeviceUpdate(WIZARD_PLAY_DEVICE, playName);
    m_pSink->OnDefaultDeviceUpdate(WIZARD_RECORD_DEVICE, recordName);
    m_pSink->OnPlayVolumeChanged(static_cast<unsigned>(playVolume));
    m_pSink->OnRecordVolumeChanged(static_cast<unsigned>(recordVolume));

    // Remembered for later: OnDeviceChanged_t compares the name of a removed device with this one
    // to see whether the default has gone. Both buffers have the same size, so the terminator is
    // copied too.
    std::memcpy(m_pDefaultPlayDeviceName.get(), playName, kDeviceTextSize);
    VYX_LOG_INFO_THIS("VDI notify: defaultRecordDevice = " << recordName << ", defaultPlayDevice = " << playName
                                                           << ", recordVol = " << recordVolume
                                                           << ", playVol = " << playVolume);
}

// Takes the set-up down in the order of use: first playback, timers and threads, then the
// observers, the queues, the connection and last the engine. Pointers are set to null as they are
// released, so a second call, such as the destructor's after an explicit one, finds nothing left
// to release.
AWResult CAudioWizardImpl::Terminate()
{
    VYX_LOG_INFO_THIS("");
    StopPlay();
    m_PlayLevelTimer.Cancel(false);
    m_RecordLevelTimer.Cancel(false);
    StopSpkTestThread();
    StopMicTestThread();
    StopRecord();
    ReleaseVolumeController(kPlaySide);
    ReleaseVolumeController(kRecordSide);
    for (const Side* side : {&kPlaySide, &kRecordSide}) {
        // The member is null before the notifier is let go, and the observer is removed while the
        // notifier is still held.
        if (qor::IQorMediaEventNotifier* notifier = std::exchange(this->*side->notifier, nullptr)) {
            notifier->RemoveObserver(qor::kDeviceObserverId, static_cast<qor::IQorMediaDeviceObserver*>(this));
            notifier->Release();
        }
    }
    m_DeviceChangeTimer.Cancel(false);
    // Must follow the removal of the observers and the end of the tick; before that, the engine
    // could fill the lists again.
    ClearQueuedEvents();
    m_MicTestTimer.Cancel(false);
    // A recording under way must not go on after a later set-up without being asked for again.
    m_bMicTestRecording = false;
    ClearMicTestDataBuffer();

    // The engine may still call in with the tracks until the connection has stopped.
    if (m_pMediaConn) {
        m_pMediaConn->SetSink(nullptr);
        m_pMediaConn->SetTransport(kWizardMid, nullptr, false);
        m_pMediaConn->Stop();
    }
    for (auto* track : {&m_pLocalTrack, &m_pRemoteTrack}) {
        // Pairs with the exchange in OnMediaReady: whoever takes a pointer out releases it, so
        // each reference is dropped once.
        if (qor::IQorMediaTrackBase* held = track->exchange(nullptr))
            held->Release();
    }
    if (m_pMediaConn) {
        if (m_pQorEngine)
            std::exchange(m_pQorEngine, nullptr)->Release();
        std::exchange(m_pMediaConn, nullptr)->Release();
    }
    // Reached with an engine only when there was no connection, as after a set-up without media.
    if (m_pQorEngine)
        std::exchange(m_pQorEngine, nullptr)->Release();
    // The device tick reads this name, so the timer has to be cancelled first.
    m_pDefaultPlayDeviceName.reset();
    VYX_LOG_INFO_THIS("finished");
    return AW_OK;
}

void CAudioWizardImpl::ReleaseVolumeController(const Side& side)
{
    qor::IQorAudioVolumeController*& controller = this->*side.volumeCtrl;
    if (!controller)
        return;
    // A controller need not offer the notifier interface; the cast then gives null and there is no
    // observer to remove. Where there is one, it goes before the release, which may destroy the
    // controller.
    if (auto* notifier = dynamic_cast<qor::IQorAudioVolumeNotifier*>(controller))
        notifier->RemoveObserver(qor::kVolumeObserverId, static_cast<qor::IQorAudioVolumeObserver*>(this));
    VYX_LOG_INFO_THIS("check volume controller paired, destroy, controller = " << static_cast<const void*>(controller));
    std::exchange(controller, nullptr)->Release();
}

void CAudioWizardImpl::ClearQueuedEvents()
{
    // Each list is emptied under its own lock, one after the other, so no two of these locks are
    // held together.
    FreeQueued(m_deviceChangeEvent_list, m_deviceChangeEventLock);
    FreeQueued(m_volumeChangeEvent_list, m_volumeChangeEventLock);
    FreeQueued(m_duckingEvent_list, m_duckingEventLock);
    FreeQueued(m_defaultDeviceChangeEvent_list, m_defaultDeviceChangeEventLock);
}

// Run when the page opens. If the saved playback device is missing and none is waiting for a test,
// it looks for a USB replacement, and then tells the host the volume and mute state. A missing
// engine is logged but still answered with AW_OK.
AWResult CAudioWizardImpl::WizardOpen()
{
    VYX_LOG_INFO_THIS("");
    if (!m_pQorEngine) {
        VYX_LOG_ERROR_THIS("QOR Engine not create");
        return AW_OK;
    }
    const bool playFound = IsSavedDeviceListed(kPlaySide);
    if (playFound) {
        AudioCCdeviceID saved{};
        GetInitPlayDevice(saved);
        VYX_LOG_INFO_THIS("Set Current Play Device " << DeviceText(saved.sFriendlyName));
    }
    if (IsSavedDeviceListed(kRecordSide)) {
        AudioCCdeviceID saved{};
        GetInitRecordDevice(saved);
        VYX_LOG_INFO_THIS("Set Current Record Device " << DeviceText(saved.sFriendlyName));
    }
    const bool agc = GetInitAGC();
    SetAGC(agc);
    VYX_LOG_INFO_THIS("Set Current AGC " << agc);

    // Asked without using up the entry, which the host still has to fetch. A device already
    // waiting must not be overwritten by the search below.
    const bool testPending = IsUSBDeviceToTest() == AW_OK;
    if (!playFound && !testPending) {
        AudioCCdeviceID saved{};
        GetInitPlayDevice(saved);
        bool replaced = false;
        // First choice: if the missing device was a USB one and another of the same model is
        // plugged in, its playback and record devices are saved in place of the old ones, with no
        // test asked for.
        if (QorIsUsbDevice(m_pQorEngine, saved)) {
            tagAudioQORDeviceID wanted{};
            tagAudioQORDeviceID play{};
            tagAudioQORDeviceID record{};
            QorConvertKalDeviceIDToQor2(&saved, wanted);
            if (QorGetSameUsbModelPlayRecordDevice(m_pQorEngine, wanted, play, record)) {
                AudioCCdeviceID playRecord{};
                AudioCCdeviceID recordRecord{};
                QorConvertQorDeviceIDToKal2(&play, playRecord);
                QorConvertQorDeviceIDToKal2(&record, recordRecord);
                SavePlayDevice(playRecord);
                SaveRecordDevice(recordRecord);
                replaced = true;
            }
        }
        if (!replaced) {
            AudioCCdeviceID record{};
            AudioCCdeviceID play{};
            // Second choice: the first USB pair is stored as waiting for its test, not as the
            // user's device. Success is 0 here, unlike the true of the lookup above.
            if (QorGetFirstUSBPair(m_pQorEngine, play, record) == 0)
                SaveDeviceToTest(record, play);
        }
    }
    for (const Side* side : {&kPlaySide, &kRecordSide}) {
        // Volume and mute can only be read from a side that has a controller, so the other is
        // passed over.
        if (m_pSink && this->*side->volumeCtrl)
            ReportVolumeAndMute(*side);
    }
    return AW_OK;
}

// Stops what the page had running but keeps the engine, connection and notifiers, so the wizard
// can be opened again without a new set-up. Taking those down is left to Terminate.
AWResult CAudioWizardImpl::WizardClose(bool bReloadSetting)
{
    VYX_LOG_INFO_THIS("bReloadSetting=" << bReloadSetting);
    StopRecord();
    StopPlay();
    // The test is stopped before its buffer is cleared below, so that it does not go on using the
    // data.
    TestMicrophone(WIZARD_MIC_TEST_STOP);
    // Neither a recording under way nor the user's recorded voice outlives the page.
    m_bMicTestRecording = false;
    ClearMicTestDataBuffer();
    if (bReloadSetting)
        SetValueToReg(kKeyWizardRunned, "1", true);
    return AW_OK;
}

// Picks a usable device for each side: the saved one if the side does not follow the default and
// the device is listed, else the system's default. The result is false if a saved device had to be
// replaced although its side has devices. recOk and playOk turn 0 when there is no default to fall
// back on. Without an engine all four arguments are left untouched.
bool CAudioWizardImpl::GetDefaultValidDevice(AUDIOCCDEVICEID& rec, AUDIOCCDEVICEID& play, int& recOk, int& playOk)
{
    VYX_LOG_INFO_THIS("");
    if (!m_pQorEngine) {
        VYX_LOG_ERROR_THIS("QOR Engine not create");
        return false;
    }
    bool result = true;
    recOk = 1;
    playOk = 1;
    const bool inputFollows = g_bInputASD;
    const bool outputFollows = g_bOutputASD;
    // Holds references to the caller's arguments, so that one loop can fill in both sides
    // directly.
    struct Check {
        const Side& side;
        bool follows;
        AUDIOCCDEVICEID& device;
        int& ok;
    };
    for (const Check& check :
         {Check{kPlaySide, outputFollows, play, playOk}, Check{kRecordSide, inputFollows, rec, recOk}}) {
        const bool capture = check.side.capture;
        if (!check.follows) {
            capture ? GetInitRecordDevice(check.device) : GetInitPlayDevice(check.device);
            if (IsListed(check.side, check.device))
                continue;
            // With the saved headset unplugged and speakers still present, the result is false,
            // play receives the default and playOk stays 1. With no playback device at all this
            // test does not make the result false; playOk becomes 0 instead.
            if ((capture ? GetRecordDeviceNum() : GetPlayDeviceNum()) != 0)
                result = false;
        }
        if ((capture ? GetDefaultRecordDevice(check.device) : GetDefaultPlayDevice(check.device)) != AW_OK)
            check.ok = 0;
    }
    return result;
}
