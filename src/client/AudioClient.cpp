// The client's construction and destruction, and what all its files share.

#include "client/AudioClient.h"

#include "conference/TransportSettings.h"
#include "engine/Engine.h"
#include "framework/Thread.h"
#include "settings/EngineReference.h"
#include "settings/Globals.h"
#include "util/Log.h"

namespace {

constexpr long kVelmorServerType = 1;

std::string DescribeCpu()
{
    std::string description;
    uint32_t frequency = 0;
    qor::GetCpuDescription(description, frequency);
    return description + ", Frequency =" + std::to_string(frequency);
}

} // namespace

// The member keeps the address of the gated wrapper, not the host's pointer, so calls to the host
// through it pass m_hostGate. A null sink stays null, and Host() then supplies a substitute.
CMMAudioClientCtrlComm::CMMAudioClientCtrlComm(IMMAudioClientSink* pAudioClientSink)
    : m_hostSink(m_hostGate, pAudioClientSink), m_pAudioClientSink(pAudioClientSink ? &m_hostSink : nullptr)
{
    if (!g_dummyClient)
        g_dummyClient = std::make_shared<CQORReferenceDummyAudioClient>();
    VYX_CHECK_AS(m_pAudioClientSink, "m_pAudioClientSink = pAudioClientSink");
    // The first join would otherwise wait for the system's root certificates to be read.
    conference::PreloadSystemRoots();

    m_Monitor.SetCPUInfo(DescribeCpu().c_str());
    VYX_LOG_INFO("InitMediaEngine for Linux");
    AcquireMediaEngine();
    CCmThreadManager::Instance();
    // Virtual dispatch does not reach a derived class during construction, so an override of
    // LoadSettingInfo would not run here.
    CMMAudioClientCtrlComm::LoadSettingInfo();
}

CMMAudioClientCtrlComm::~CMMAudioClientCtrlComm()
{
    CMMAudioClientCtrlComm::MMUnInitAudio(0);
    m_SoundPlay.Destroy(); // before the channel that it plays into
    // The monitor and the prober let go of the channel while it still exists.
    m_Monitor.SetQorMediaConn(nullptr);
    m_pJitterProber->SetQorMediaConn(nullptr);

    if (m_pQORChannel) {
        // Channel and device refer to each other. Both directions are cut before the device is
        // destroyed, and only then is the channel stopped, closed and released.
        m_pQORChannel->SetDeviceCtrl(nullptr);
        m_pSessionDevice->SetChannelHandle(nullptr);
        m_pSessionDevice->SetAudioCtrlImp(nullptr);
        m_pSessionDevice.reset();
        m_pQORChannel->StopPlayBack();
        m_pQORChannel->StopRecord();
        m_pQORChannel->Close();
        m_pQORChannel->UnInitialize();
        m_pQORChannel.reset();
    }
    if (m_pAudioClientSink)
        qor::UninitMediaEngine();
    // Closed last, so that the steps above can still reach the host, while members destroyed after
    // this body cannot. After SilenceHost the gate is already shut and the result does not matter.
    m_hostGate.Close();
}

bool CMMAudioClientCtrlComm::SilenceHost()
{
    return m_hostGate.Close();
}

bool CMMAudioClientCtrlComm::IsVelmor()
{
    return m_lServerType == kVelmorServerType;
}

bool CMMAudioClientCtrlComm::IsDecoupleHybridVoIP() const
{
    return m_bEnableDecoupleHybridVoIP;
}

bool CMMAudioClientCtrlComm::IsSessionReady() const
{
    // One read of the atomic serves both comparisons, so a change by another thread cannot fall
    // between them. Joined counts as ready only with decoupling on; Left and None never do.
    const CallState state = m_nCallState;
    return state == CallState::Connected || (state == CallState::Joined && IsDecoupleHybridVoIP());
}

bool CMMAudioClientCtrlComm::GetInputASDStatus() const
{
    return m_bInputASDEnable;
}

bool CMMAudioClientCtrlComm::GetOutputASDStatus() const
{
    return m_bOutputASDEnable;
}

IMMAudioClientSink& CMMAudioClientCtrlComm::Host() const
{
    if (m_pAudioClientSink)
        return *m_pAudioClientSink;
    // Shared by all clients without a sink, which spares callers a null test.
    static IMMAudioClientSink deaf;
    return deaf;
}

bool CMMAudioClientCtrlComm::IsJoined() const
{
    // Only a snapshot: the session may end right after. Code that goes on to use the session needs
    // a lease, as in SendCommand.
    return m_pSessionClientCtrl && m_bEnrool;
}

bool CMMAudioClientCtrlComm::WatchesMicQuality() const
{
    return m_bHybrid && !g_bVdiClient;
}

int CMMAudioClientCtrlComm::SendCommand(const IStreamDataPacket& pdu)
{
    const std::span<const uint8_t> bytes = pdu.GetBytes();
    if (bytes.empty())
        return MM_ERROR_SESSION_INVALID_ARGUMENT;
    // The lease is held until SendData returns, since DestroySessionInstance waits for it.
    const auto session = m_pSessionClientCtrl.Acquire();
    if (!session || !m_bEnrool)
        return MM_ERROR_SESSION_WRONG_STATE;
    return session->SendData(m_SessionID, MM_DATA_KIND_COMMAND, static_cast<uint32_t>(bytes.size()), bytes.data(), 0);
}

void CMMAudioClientCtrlComm::SetErrorInfo(int errorCode)
{
    m_iErrorInfo = errorCode;
    // The host gets the address of a local copy, valid only during this call.
    Host().OnVDINotify(MM_NOTIFY_ERROR_INFO, &errorCode);
}

std::string CMMAudioClientCtrlComm::UserName()
{
    // The returned string is copied before the guard releases the lock.
    CCmMutexGuardT guard(m_UserInfoLock);
    return m_strUserName;
}
