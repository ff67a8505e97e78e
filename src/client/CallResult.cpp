// The server's answer to MMCallMediaServer, which starts the audio of a hybrid call or ends its session.

#include "client/AudioClient.h"

#include "util/Log.h"

#include <cstdlib>

namespace {

constexpr uint32_t kCallSucceeded = 0;

} // namespace

void CMMAudioClientCtrlComm::OnCommandPDU_Call_Result(const CMmPduCallAppSvrResult* pdu)
{
    if (!pdu)
        return;
    const uint32_t result = pdu->GetResult();
    const tagVoIPSessionInfoEx* call = pdu->GetVoipSessionInfo();
    VYX_LOG_INFO("Call Pelso server result " << result << ", m_hybridCallModel " << m_hybridCallModel
                                             << "voipID = " << (call ? call->strVoipID : CCmString()));
    const auto error = static_cast<int>(result);
    VYX_LOG_INFO("VDI notify, m_iErrorInfo = " << error);
    SetErrorInfo(error);
    OnNoMediaErrorCode(error, error, false);

    if (result != kCallSucceeded) {
        OnCallRefused(result);
        return;
    }
    if (call && call->dwCallModel == m_hybridCallModel)
        OnCallAccepted(*call);
    else
        VYX_LOG_INFO("Call Pelso result not mached ");
    SendTrackPDU();
}

void CMMAudioClientCtrlComm::OnCallAccepted(const tagVoIPSessionInfoEx& call)
{
    m_dwCallInUserID = static_cast<uint32_t>(std::strtoll(call.strVoipID.c_str(), nullptr, 10));
    UpdateAudioIssue(true);
    if (!IsDecoupleHybridVoIP())
        BeginHybridAudio();
    m_nCallState = CallState::Connected;
}

void CMMAudioClientCtrlComm::BeginHybridAudio()
{
    SessionInfoUpdate();
    OnChanged_Speaker(m_UserInfoMap.Find(m_UserID), true, 0, 0);
    StartMonitoring();
    NotifyCallResult(kCallSucceeded);
}

bool CMMAudioClientCtrlComm::SessionInfoUpdate()
{
    if (!m_bHybrid)
        return false;
    const bool first = m_nCallState == CallState::Joined;
    // A host that has heard of the success finds the call connected.
    if (!IsDecoupleHybridVoIP())
        m_nCallState = CallState::Connected;
    Host().OnAudioStatusNotify(first ? MM_NOTIFY_JOIN_RESULT : MM_NOTIFY_REJOIN_RESULT, kAudioJoined);
    Host().OnUserNotify(m_nodeId, MM_NOTIFY_USER_JOIN);
    AnnounceOwnMute(OwnMuteCode());
    return true;
}

void CMMAudioClientCtrlComm::NotifyCallResult(uint32_t result)
{
    if (m_bHybrid && result == kCallSucceeded)
        StartPeriodicWork();
}

void CMMAudioClientCtrlComm::OnCallRefused(uint32_t result)
{
    // With decoupled audio the user has held the speaker role since the join, and would go on capturing.
    if (m_bHybrid)
        SetOwnSpeaker(false);
    SetRecord(false);
    StopProber();
    NotifyCallResult(result);
    SessionFailure();
}

bool CMMAudioClientCtrlComm::SessionFailure()
{
    if (!m_bHybrid)
        return false;
    const bool first = m_nCallState == CallState::Joined;
    // The timers run on the session's thread, which ends here. Cancelled, they also let the host's next call
    // schedule the statistics again: left marked as running, that call would show none.
    CancelTimers();
    LeaveSession(0);
    m_SessionID = 0;
    DestroySessionInstance(0);

    if (first) {
        Host().OnAudioStatusNotify(MM_NOTIFY_JOIN_RESULT, kAudioCallFailed);
    } else {
        ReportSelfLeft();
        Host().OnAudioStatusNotify(MM_NOTIFY_REJOIN_RESULT, kAudioCallFailed);
    }
    return true;
}
