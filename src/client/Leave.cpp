// The end of a call: the host's stop, and a leave that the session reports.

#include "client/AudioClient.h"

#include "client/JoinClock.h"
#include "client/Results.h"
#include "util/Log.h"

// Clears the user's own speaking and mute state, then leaves the full teardown to MMUnInitAudio.
// The gate closure taken here is still held when MMUnInitAudio takes its own, so closures on this
// gate have to nest.
void CMMAudioClientCtrlComm::MMStopAudio(unsigned long reason)
{
    VYX_LOG_INFO("");
    const CallbackGate::Closure closure(m_callbackGate);
    m_bSpeaker = false;
    m_isOldSpeaker = false;
    // Set directly and not through ApplyOwnMute, so the reset touches neither the recording nor
    // the mute metrics.
    SetMuteFlags(false, false);
    m_bCanUnmuteSelf = false;
    ClearABUser();
    m_bActive = false;
    MMUnInitAudio(static_cast<int>(reason));
    VYX_LOG_INFO(",end");
}

// Tears down in a fixed order: metrics, channel, timers and prober, session, join data, session
// object, roster. The result is kClientOk whatever was running.
int CMMAudioClientCtrlComm::MMUnInitAudio(int reason)
{
    VYX_LOG_INFO("begin to unInitialize audio module, " << reason);
    const CallbackGate::Closure closure(m_callbackGate);

    // Reported while the session, the join data and the roster still stand, since the steps below
    // take them away.
    ReportLeaveMetrics();
    m_AudioCCMetrics.Update([](tagAudioCCMetrics& metrics) { metrics.m_bDurationReported = false; });
    SendAudioMetrics();

    if (m_pQORChannel) {
        m_pQORChannel->StopPlayBack();
        m_pQORChannel->StopRecord();
        m_pQORChannel->Close();
        m_pQORChannel->SetABUser(false);
    }
    CancelTimers();
    StopProber();

    m_bSpeaker = false;
    // Has to come before DestroySessionInstance, which takes away the session object that the
    // leave is sent through.
    LeaveSession(reason);
    DropJoinData();
    DestroySessionInstance(0);
    // Clears this one bit only, so options such as MM_JOIN_OPTION_FAST_LANE outlast the stop.
    m_dwDelayJoinMcs &= ~MM_JOIN_OPTION_DELAY_JOIN;
    ClearRoster();

    if (m_bHybrid)
        ReportSelfLeft();
    VYX_LOG_INFO(",end");
    return kClientOk;
}

// Shared by the host's stop and the session's own leave. The time is stamped first, so that the
// update that follows finds it set.
void CMMAudioClientCtrlComm::ReportLeaveMetrics()
{
    StampMetric(&tagAudioCCMetrics::m_strLeaveSessionTime);
    UpdateAudioCCMetrics(AUDIO_CC_METRICS_TYPE_LEAVESESSION, false);
    m_bJoinReported = false;
}

void CMMAudioClientCtrlComm::ReportSelfLeft()
{
    Host().OnUserNotify(m_nodeId, MM_NOTIFY_USER_LEAVE);
    Host().OnAudioStatusNotify(MM_NOTIFY_JOIN_RESULT, kAudioLeft);
}

void CMMAudioClientCtrlComm::StopProber()
{
    m_pJitterProber->Stop();
    VYX_LOG_INFO("prober stop SUCCEED.");
}

// Sends the leave only for an enrolled client with a nonzero session id. The flags are cleared in
// either case, so a second call only clears them again.
void CMMAudioClientCtrlComm::LeaveSession(int reason)
{
    if (m_bEnrool) {
        m_SessionComm.LeaveChannel();
        if (const auto session = m_pSessionClientCtrl.Acquire(); session && m_SessionID != 0)
            session->LeaveSession(m_SessionID, reason);
    }
    m_bEnrool = false;
    m_bActive = false;
    m_bSDPAnswered = false;
}

// Works under the lock that MMCallMediaServer holds while it fills these records. The keys are
// wiped before PassEncryptInfo runs, so it finds none left to hand on.
void CMMAudioClientCtrlComm::DropJoinData()
{
    DropNBRLocation();
    CCmMutexGuardT guard(m_UserInfoLock);
    m_keys.Wipe();
    PassEncryptInfo(true); // wipes the channel's copies
    m_pSessionUserInfo.reset();
    m_pVoIPSessionInfoEx.reset();
    m_pMediaSessionInfoEx.reset();
    m_pBoSessionInfo.reset();
    m_pVoIPUserInfoEx.reset();
    m_pVoIPUserInfoBoEx.reset();
    m_pSessionServerAddress.clear();
}

// Detaches m_SessionComm before the object is deleted, so that it is not left with a dead pointer.
// The result is 1 even when there was no session.
int CMMAudioClientCtrlComm::DestroySessionInstance(int)
{
    m_SessionComm.SetSessionCtrl(nullptr);
    if (IMmClientSession* session = m_pSessionClientCtrl.Take())
        DeleteSessionObject(session);
    return 1;
}

void CMMAudioClientCtrlComm::DeleteSessionObject(IMmClientSession* session)
{
    MMDestroyClientSession(MM_SESSION_TYPE_AUDIO, &session);
}

void CMMAudioClientCtrlComm::OnSessionLeave(int reason, int errorCode, CMmSID sessionId)
{
    // Without a pass nothing below runs: the host hears nothing and no state changes.
    const CallbackGate::Pass pass(m_callbackGate);
    if (!pass)
        return;
    VYX_LOG_INFO("reason = " << reason << ", errorCode = " << errorCode << ", sessionId = " << sessionId);
    // Must run before ForgetJoin, because it reads m_bSpeaker, which ForgetJoin clears.
    NotifySessionLeave(reason);
    SetErrorInfo(errorCode);
    OnNoMediaErrorCode(reason, errorCode, true);
    ForgetJoin();

    // Needs the roster, so it precedes OnCleanLeave, which clears it. The own node is left out
    // here because OnCleanLeave reports it.
    if (!m_bHybrid) {
        for (const PUserInfo& user : m_UserInfoMap.Snapshot()) {
            if (user->node_id != m_nodeId)
                Host().OnUserNotify(user->node_id, MM_NOTIFY_USER_LEAVE);
        }
    }
    if (reason == MM_SESSION_OK)
        OnCleanLeave(errorCode);
    else
        OnFailedLeave(reason);

    // A network failure with no joined session has no leave to measure. Only the presence of an id
    // is tested here, while OnFailedLeave also wants it to be nonzero.
    const bool neverStarted = reason == MM_ERROR_SESSION_NETWORK && !JoinedSessionID();
    if (!neverStarted) {
        m_AudioCCMetrics.Update(RestartJoinClock);
        ReportLeaveMetrics();
    }
}

void CMMAudioClientCtrlComm::NotifySessionLeave(int reason)
{
    m_ASNTimer.Cancel();
    m_UserStatusTimer.Cancel();
    m_VoiceLevelTimer.Cancel();
    if (!m_pQORChannel)
        return;
    m_pQORChannel->NotifyFailover();
    m_pQORChannel->StopPlayBack();
    if (reason == MM_SESSION_OK || m_bSpeaker)
        SetRecord(false);
}

void CMMAudioClientCtrlComm::ForgetJoin()
{
    m_nSessionStatus = 0;
    if (m_bHybrid) {
        m_pJitterProber->Stop();
        m_nCallState = CallState::Left;
    }
    m_SessionComm.ChannelClear();
    m_bEnrool = false;
    m_bActive = false;
    m_bSDPAnswered = false;
    // Remembers whether the user was speaking when the session ended; MMStopAudio, by contrast,
    // clears both flags.
    m_isOldSpeaker = m_bSpeaker.exchange(false);
    m_bCBTokenNew = false;
}

void CMMAudioClientCtrlComm::OnCleanLeave(int errorCode)
{
    VYX_LOG_INFO("leave audio session successfully");
    SetRecord(false);
    ClearRoster();
    Host().OnUserNotify(m_nodeId, MM_NOTIFY_USER_LEAVE);
    if (!m_bHybrid)
        return;

    // A leave without an error code skips the reason notice, but hybrid mode still gets kAudioLeft
    // below.
    if (errorCode != 0) {
        m_dwDelayJoinMcs &= ~MM_JOIN_OPTION_DELAY_JOIN;
        VYX_LOG_INFO(", notify leave session reason: errorCode = " << errorCode);
        Host().OnVDINotify(MM_NOTIFY_LEAVE_REASON, &errorCode);
    }
    Host().OnAudioStatusNotify(MM_NOTIFY_JOIN_RESULT, kAudioLeft);
}

// The roster stays until a re-join replaces it.
void CMMAudioClientCtrlComm::OnFailedLeave(int reason)
{
    VYX_LOG_WARNING("leave audio session failed, result code : " << reason);
    m_bOptionSent = false;
    SetRecord(false);

    // A failure other than the network's is final for the host. A network failure is announced as
    // retrying only when there was a session id, and otherwise the host gets no notice here.
    if (reason != MM_ERROR_SESSION_NETWORK) {
        VYX_LOG_INFO("leave session cause by Unkonw problem, leave audio");
        Host().OnAudioStatusNotify(MM_NOTIFY_REJOIN_RESULT, kAudioJoinFailed);
    } else if (JoinedSessionID().value_or(0) != 0) {
        VYX_LOG_INFO("leave session cause by NetWork error, maybe retry to connect");
        Host().OnAudioStatusNotify(MM_NOTIFY_REJOIN_RESULT, kAudioJoinRetrying);
    }
}
