// The channel's life cycle, and the switches with which it sets a connection up.
#include "channel/Channel.h"

#include "channel/MediaSetup.h"
#include "channel/NoticeGuard.h"
#include "mqd/Listener.h"
#include "settings/Globals.h"
#include "util/Log.h"

#include <string_view>

namespace {

constexpr std::chrono::milliseconds kDeviceTimerPeriod{200};
constexpr uint32_t kCpuPeriodMs = 10000;
constexpr uint32_t kCpuOverloadPercent = 95;
// At 40 ms of audio per packet, a stream needs 25 packets a second.
constexpr int kLowRatePacketMs = 40;

// Tuning values whose meaning is the engine's own.
constexpr int kAudioOptionA = 0;
constexpr int kAudioOptionB = 4;
constexpr int kEngineOption = 6;
constexpr int kEngineMode = 0;

constexpr std::string_view kMediaParameters = R"({"audio": { "ignoreRemoteDevice": true}})";
constexpr const char* kInsensitiveTcp = R"({"media-rate-adaptation":"insensitive_tcp"})";
constexpr const char* kInsensitiveUdp = R"({"media-rate-adaptation":"insensitive_udp"})";
constexpr const char* kShiftDowngrade = R"({"media-rate-adaptation":"shift-downgrade"})";

} // namespace

CAudioQORChannel::CAudioQORChannel(IAudioQORChannelSink* sink)
    : m_sink(sink),
      m_threadId(CCmThreadManager::GetThreadSelfId()),
      m_lifeline(std::make_shared<CAudioQORChannel*>(this)),
      m_mqdListener(std::make_unique<KalMQDListener>())
{
    m_captureRender.Initialize(this, true);
    m_playbackRender.Initialize(this, false);
    // g_bVdiClient is read while the channel is being constructed, so it must be set before;
    // MMCreateAudioCC stores it before it makes the client.
    if (!g_bVdiClient)
        m_mqdListener->SetTypeExt(qor::QorExternalRender_FromHardware);
    m_captureRender.SetTypeExt(qor::QorExternalRender_Capture);
    m_playbackRender.SetTypeExt(qor::QorExternalRender_Playback);
    VYX_LOG_INFO_THIS("sink = " << sink);
}

CAudioQORChannel::~CAudioQORChannel()
{
    // May be the second call, after an explicit UnInitialize. The teardown allows for that:
    // ReleaseConnection returns early when there is no connection left.
    CAudioQORChannel::UnInitialize();
    VYX_LOG_INFO_THIS("");
}

// Makes the connection once; a repeated call finds it and returns true without configuring it
// again. A failed creation is logged and gives false, with neither the timer nor the device
// callback started. The call id and the switches must be set before, because they are read here
// and in ConfigureConnection.
bool CAudioQORChannel::Initialize()
{
    NoticeGuard guard(m_trackLock);
    if (!m_pMediaConn) {
        if (m_cid == 0)
            VYX_LOG_ERROR_THIS("CreateMediaConnection Error, m_cid=" << m_cid);
        if (qor::CreateMediaConnection4T(m_cid, m_pMediaConn.Receive(), 0, 1) != qor::kOk)
            VYX_LOG_ERROR_THIS("CreateMediaConnection Error, m_pMediaConn=" << m_pMediaConn.Get()
                                                                            << " call id=" << m_cid);
        if (m_pMediaConn) {
            ConfigureConnection();
            ClearEventQueues();
            m_deviceTimer.Schedule(this, kDeviceTimerPeriod);
            RegisterDeviceCallback();
        }
    }
    VYX_LOG_INFO_THIS("m_pMediaEngine=" << m_pMediaEngine.Get() << " m_pMediaConn=" << m_pMediaConn.Get());
    return m_pMediaConn != nullptr;
}

// Initialize calls this with the track lock held and m_pMediaConn set. The settings come from the
// members as they stand now.
void CAudioQORChannel::ConfigureConnection()
{
    m_pMediaConn->Configure(kCpuPeriodMs, kCpuOverloadPercent);
    m_pMediaConn->SetSink(this);
    TakeEngine();
    // The media is added before the calls below that address it by m_mid.
    m_pMediaConn->AddMedia(qor::QorSessionType_Audio, MediaDirection(m_bMediaStatus), m_mid, 0);
    ConfigureAudio();
    SilenceDetect(true);
    m_pMediaConn->SetParameters(m_mid, kMediaParameters.data(), kMediaParameters.size());
    // Set as soon as SetFileCapture has been called, even with a null path, and unset again by
    // UnInitialize.
    if (m_pFileCapturePath)
        WithAudioConfig(
            [this](auto& config) { return config.SetFileCapture(m_pFileCapturePath->c_str(), m_bFileCaptureLoop); });
    ConfigureGlobal();
    if (m_pMediaEngine) {
        const bool on = true;
        m_pMediaEngine->SetEngineOption(&on, sizeof on, kEngineOption);
        m_pMediaEngine->SetEngineMode(kEngineMode);
    }
}

void CAudioQORChannel::TakeEngine()
{
    m_pMediaEngine = qor::Ref(m_pMediaConn->GetEngine());
    // Without an engine the connection is still kept and Initialize still returns true;
    // m_pMediaEngine stays null, and ConfigureConnection skips the engine's options.
    if (!m_pMediaEngine)
        return;
    m_pMediaEngine->SetEngineSwitch(true);
    const int result = m_pMediaEngine->CreateDeviceController(m_pDeviceContrl.Receive());
    VYX_LOG_INFO_THIS("create audio device controller, res = " << result
                                                               << ", m_pDeviceContrl = " << m_pDeviceContrl.Get());
}

void CAudioQORChannel::ConfigureAudio()
{
    qor::IQorAudioConfig* config = m_pMediaConn->GetAudioConfig(m_mid);
    if (!config)
        return;
    config->SetOptionA(kAudioOptionA);
    (m_bSupportHD ? kHdCodec : kStandardCodec).ApplyTo(*config);
    if (m_bAudioLowPacketRates)
        config->SetPacketization(kLowRatePacketMs, kPacketizationMode);
    config->SetOptionB(kAudioOptionB);
    VYX_LOG_INFO_THIS("m_nUseAAEC=" << m_nUseAAEC);
    // RS FEC is switched on together with FEC itself. With the switch off, neither call is made
    // and the engine's own setting stands.
    if (m_bSupportRSFEC) {
        VYX_LOG_INFO_THIS("enable RS FEC!");
        config->EnableFEC(true);
        config->EnableRSFEC(true);
    }
}

void CAudioQORChannel::ConfigureGlobal()
{
    qor::IQorGlobalConfig* config = m_pMediaConn->GetGlobalConfig();
    if (!config)
        return;
    config->SetOptionA(true);
    config->EnableQoS(m_bEnableQos);
    config->SetOptionB(true);
    config->SetOptionC(true);
    config->SetOptionD(false);
    // Picks the rate adaptation from two independent switches. TCP alone sends insensitive_tcp,
    // UDP alone insensitive_udp, and both together send the two strings, TCP first. The
    // shift-downgrade text goes out only when both are off, so a new switch of this kind must be
    // added to that condition too.
    if (m_bEnhanceTCPThroughput)
        config->SetParameters(kInsensitiveTcp);
    if (m_bInsensitiveUDP)
        config->SetParameters(kInsensitiveUdp);
    if (!m_bEnhanceTCPThroughput && !m_bInsensitiveUDP)
        config->SetParameters(kShiftDowngrade);
    config->SetParameters(m_strFeaturePayLoads.c_str());
    config->EnableSRTP(m_bEnableSRTP);
}

// Takes the channel down in a fixed order: timer, devices, connection, renderers, then the stored
// values. The timer must be cancelled without the track lock, since Cancel would otherwise wait
// for a tick that is itself waiting for that lock. The renderers must outlast the connection,
// whose threads may still be inside them until it has stopped.
bool CAudioQORChannel::UnInitialize()
{
    VYX_LOG_INFO_THIS("m_pMediaConn=" << GetMediaConn());
    // Waits for a tick in progress, which takes the track lock.
    m_deviceTimer.Cancel();
    ReleaseDevices();
    ReleaseConnection();

    // Only now is no audio thread inside a renderer.
    m_captureRender.UnInitialize();
    m_playbackRender.UnInitialize();
    m_mqdListener->setQORChannel(nullptr);

    CCmMutexGuardT guard(m_trackLock);
    m_lpRandomNum.clear();
    m_lpIV.clear();
    m_lpSessionKey.clear();
    m_pFileCapturePath.reset();
    m_pFileRenderPath.reset();
    m_pProfileReader.reset();
    return true;
}

void CAudioQORChannel::ReleaseDevices()
{
    NoticeGuard guard(m_trackLock);
    for (const Side& side : {Playback(), Capture()}) {
        // The volume callback is taken off while both device references of this side are still
        // held.
        UnRegisterVolumeCallback(side);
        side.namedDevice.Reset();
        side.defaultDevice.Reset();
    }
    UnRegisterDeviceCallback();
    ClearEventQueues();
    // Without these two, a call from another thread cannot acquire anything anew.
    m_pDeviceContrl.Reset();
    m_pMediaEngine.Reset();
}

// Detaches the connection from the channel under the lock, then shuts it down without it. From the
// moment the member is emptied, Connection() on another thread gets null, while the local
// reference keeps the object alive to the end of this function.
void CAudioQORChannel::ReleaseConnection()
{
    CCmMutexGuardT guard(m_trackLock);
    ReleaseLocalTrack();
    ReleaseRemoteTracks();
    const auto connection = std::move(m_pMediaConn);
    // A thread that needs the track lock before it can finish would block Stop if the lock were
    // still held.
    guard.UnLock();

    if (!connection)
        return;
    connection->Stop();
    connection->SetTransport(m_mid, nullptr, false);
    connection->Uninit();
    // The sink stays set through Stop and Uninit, so the channel can still be called back until
    // this line and must be alive until then.
    connection->SetSink(nullptr);
}

bool CAudioQORChannel::Open()
{
    VYX_LOG_INFO_THIS("enter");
    CCmMutexGuardT guard(m_trackLock);
    // Opening twice is harmless: exchange returns the earlier value, so only the call that really
    // opens the channel logs the second line. Nothing is started here.
    if (!std::exchange(m_opened, true))
        VYX_LOG_INFO_THIS("leave");
    return true;
}

void CAudioQORChannel::Close()
{
    NoticeGuard guard(m_trackLock);
    if (!m_opened)
        return;
    // Not posted, whatever the thread: the request would find the channel closed and leave it playing.
    ++m_playGeneration;
    StopRemoteTracks();
    StopRecord();
    // Cleared after both stops, so that they still find the channel open. A second Close returns
    // at the check above.
    m_opened = false;
    VYX_LOG_INFO_THIS("closed");
}

// Gathers the recording members under the names that code shared by both directions uses, as the
// loop in ReleaseDevices does. The list is positional and must keep the order of Side's members
// and match Playback(); two swapped flags of the same type would still compile.
CAudioQORChannel::Side CAudioQORChannel::Capture()
{
    return {qor::kDeviceCapture, m_bEnableInputASD,      m_bRecorderSetted,  m_pRecordDevice, m_pDefaultRecordDevice,
            m_micDeviceID,       m_recordDeviceNotifier, m_recordVolumeCtrl, m_bMicMuteApp,   m_bMicMuteSys};
}

CAudioQORChannel::Side CAudioQORChannel::Playback()
{
    return {qor::kDevicePlayback, m_bEnableOutputASD,   m_bPlayerSetted,  m_pPlayDevice,     m_pDefaultPlayDevice,
            m_speakerDeviceID,    m_playDeviceNotifier, m_playVolumeCtrl, m_bSpeakerMuteApp, m_bSpeakerMuteSys};
}

// Returns a counted reference taken under the lock, so the caller can go on using the connection
// after ReleaseConnection has emptied the member. It is null before Initialize and after the
// teardown, so callers must check it.
qor::Ref<qor::IQorMediaConnection4T> CAudioQORChannel::Connection()
{
    CCmMutexGuardT guard(m_trackLock);
    return m_pMediaConn;
}

qor::Ref<qor::IQorMediaEngine> CAudioQORChannel::Engine()
{
    CCmMutexGuardT guard(m_trackLock);
    return m_pMediaEngine;
}

qor::IQorMediaConnection4T* CAudioQORChannel::GetQorMediaConn()
{
    return GetMediaConn();
}

void CAudioQORChannel::NotifySink(std::function<void(IAudioQORChannelSink&)> notice)
{
    // The notice captures this, so the channel must outlive it. Without a sink nothing is handed
    // to Notify at all.
    if (m_sink)
        NoticeGuard::Notify([this, notice = std::move(notice)] { notice(*m_sink); });
}

void CAudioQORChannel::NotifyDeviceCtrl(std::function<void(IAudioSessionDevice&)> notice)
{
    NoticeGuard::Notify([this, notice = std::move(notice)] {
        // The handler is read when the notice runs, not when it is made, so one that has been
        // cleared in between is not called.
        if (IAudioSessionDevice* handler = m_pDeviceCtrl)
            notice(*handler);
    });
}

// Stores the value under the track lock and does not touch a live connection. A switch that
// ConfigureConnection reads, such as m_bEnableQos, therefore takes effect there when Initialize
// next makes a connection.
int CAudioQORChannel::SetSwitch(bool& member, bool value)
{
    CCmMutexGuardT guard(m_trackLock);
    member = value;
    return qor::kOk;
}

void CAudioQORChannel::SetNodeID(uint32_t id)
{
    VYX_LOG_INFO_THIS("id = " << id);
    // Node id and call id share m_cid, so whichever is set last before Initialize is the one the
    // connection is created with.
    SetCallID(id);
}

void CAudioQORChannel::SetCallID(uint32_t id)
{
    VYX_LOG_INFO_THIS("id = " << id);
    CCmMutexGuardT guard(m_trackLock);
    m_cid = id;
}

void CAudioQORChannel::SetUsingAlphaAEC(int type)
{
    VYX_LOG_INFO_THIS("type = " << type);
    CCmMutexGuardT guard(m_trackLock);
    m_nUseAAEC = type;
}

void CAudioQORChannel::SetDecodeEnable(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    SetSwitch(m_bEnableDecode, enable);
}

int CAudioQORChannel::SetQosEnable(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return SetSwitch(m_bEnableQos, enable);
}

int CAudioQORChannel::SetSupportHD(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return SetSwitch(m_bSupportHD, enable);
}

int CAudioQORChannel::SetAudioLowPacketRates(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return SetSwitch(m_bAudioLowPacketRates, enable);
}

int CAudioQORChannel::SetSupportRSFEC(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return SetSwitch(m_bSupportRSFEC, enable);
}

int CAudioQORChannel::EnableInsensitiveUDP(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return SetSwitch(m_bInsensitiveUDP, enable);
}

int CAudioQORChannel::EnhanceTCPThroughput(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return SetSwitch(m_bEnhanceTCPThroughput, enable);
}

int CAudioQORChannel::SetEnableSRTP(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return SetSwitch(m_bEnableSRTP, enable);
}

// The text is kept as given, without parsing, and ConfigureGlobal hands it to the engine after the
// rate adaptation. It is logged first because the move below empties it.
int CAudioQORChannel::SetFeaturePayLoads(std::string text)
{
    VYX_LOG_INFO_THIS("text = " << text);
    CCmMutexGuardT guard(m_trackLock);
    m_strFeaturePayLoads = std::move(text);
    return qor::kOk;
}

int CAudioQORChannel::SetFileCapture(const char* path, bool loop)
{
    CCmMutexGuardT guard(m_trackLock);
    m_pFileCapturePath = path ? path : "";
    m_bFileCaptureLoop = loop;
    return qor::kOk;
}

// Unlike the capture file, the render file is not passed on by ConfigureConnection; this records
// the path and the loop flag, and marks that a choice was made even when the path is null.
int CAudioQORChannel::SetFileRender(const char* path, bool loop)
{
    CCmMutexGuardT guard(m_trackLock);
    m_pFileRenderPath = path ? path : "";
    m_bFileRenderLoop = loop;
    m_bFileRenderSet = true;
    return qor::kOk;
}
