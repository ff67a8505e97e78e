// The progress and the outcome of a join, as the session's thread reports them.

#include "client/AudioClient.h"

#include "client/JoinClock.h"
#include "util/Log.h"

namespace {

constexpr uint16_t kSpeakerNumModeAtJoin = 200;
constexpr uint32_t kPingSeconds = 10;
constexpr uint32_t kPingsPerReport = 6;

} // namespace

// The pass is held to the end of the callback; once the gate gives none, the status is dropped.
void CMMAudioClientCtrlComm::OnSessionStatus(CMmSID sessionId, unsigned int status)
{
    const CallbackGate::Pass pass(m_callbackGate);
    if (!pass)
        return;
    VYX_LOG_INFO("sessionId = " << sessionId << ", status = " << status);
    // Stored for OnNoMediaErrorCode, which judges from it how far a join had come.
    m_nSessionStatus = status;
    // Done before the metrics are sent below, so that they already contain the durations.
    m_AudioCCMetrics.Update([&](tagAudioCCMetrics& metrics) { TimeJoinStage(metrics, status); });

    if (status == MM_SESSION_STATUS_FAILOVER)
        VYX_LOG_INFO("Reset start session time for failover case!");
    if (status == MM_SESSION_STATUS_DATA_READY) {
        StampMetric(&tagAudioCCMetrics::m_strJoinSessionTime);
        UpdateAudioCCMetrics(AUDIO_CC_METRICS_TYPE_JOINSESSION, false);
        VYX_LOG_INFO("VoIP session data transport is ready, join session time = "
                     << m_AudioCCMetrics.Load().m_ullJoinSessionDuration);
        NotifyCipherInfo();
    }
    // In hybrid mode the host is not told of the status here.
    if (!m_bHybrid)
        Host().OnAudioStatusNotify(MM_NOTIFY_SESSION_STATUS, status);
}

// The caller names the field to fill. The time is formatted first, so the metrics are held just
// for the assignment.
void CMMAudioClientCtrlComm::StampMetric(std::string tagAudioCCMetrics::*field)
{
    std::string now;
    GetCurrentSystemTime(now);
    m_AudioCCMetrics.Update([&](tagAudioCCMetrics& metrics) { metrics.*field = now; });
}

// The error code and the no-media notice go out for every result, success included, before the
// outcome is told apart. A pending certificate is not treated as a failure.
void CMMAudioClientCtrlComm::OnSessionJoin(int result, int errorCode, CMmSID sessionId, CMmSID userId)
{
    const CallbackGate::Pass pass(m_callbackGate);
    if (!pass)
        return;
    VYX_LOG_INFO("result = " << result << ", errorCode = " << errorCode << ", sessionId = " << sessionId
                             << ", userId = " << userId);
    SetErrorInfo(errorCode);
    OnNoMediaErrorCode(result, errorCode, true);

    if (result == MM_ERROR_SESSION_CERT_PENDING)
        OnCertificatePending(errorCode);
    else if (result != MM_SESSION_OK)
        OnJoinFailed(result, errorCode);
    else if (sessionId.GetBuffer() == 0)
        VYX_LOG_INFO("join session parameter error, SessionID==0");
    else
        OnJoined(sessionId, userId);
}

// For a session event the type tells how far the join had come, judged by the last status: beyond
// MM_SESSION_STATUS_MCC_BEGIN it is kAfterMccStage, up to and including it kBeforeMccStage.
void CMMAudioClientCtrlComm::OnNoMediaErrorCode(int result, int errorCode, bool sessionEvent)
{
    tagAudioNoMediaErrorCode record{tagAudioNoMediaErrorCode::kCallResult, static_cast<uint32_t>(result),
                                    static_cast<uint32_t>(errorCode)};
    if (sessionEvent)
        record.type = m_nSessionStatus > MM_SESSION_STATUS_MCC_BEGIN ? tagAudioNoMediaErrorCode::kAfterMccStage
                                                                     : tagAudioNoMediaErrorCode::kBeforeMccStage;
    Host().OnVDINotify(MM_NOTIFY_NO_MEDIA_ERROR, &record);
}

void CMMAudioClientCtrlComm::OnCertificatePending(int errorCode)
{
    Host().OnAudioStatusNotify(MM_NOTIFY_JOIN_PENDING_CERT, static_cast<uint32_t>(errorCode));
    VYX_LOG_INFO("join audio session pending for SSL certificate!");
    if (m_bCertification4TA)
        MMSetCertificationAction(kServerCertificate, MM_CERTIFICATION_ACCEPT);
}

// A network error means that the session goes on trying by itself; other errors end the attempt,
// apart from a pending join, of which the host is not notified here.
void CMMAudioClientCtrlComm::OnJoinFailed(int result, int errorCode)
{
    m_bEnrool = false;
    m_bActive = false;
    m_AudioCCMetrics.Update([&](tagAudioCCMetrics& metrics) {
        // The next attempt is timed from now. The error code is set after the restart and stays in
        // the record.
        RestartJoinClock(metrics);
        metrics.m_iErrorCode = errorCode;
    });
    const bool retrying = result == MM_ERROR_SESSION_NETWORK;
    // While the session retries, only the first failure is reported: exchange returns false once
    // and true from then on. A final failure is always reported and leaves the flag alone.
    if (!retrying || !m_bJoinReported.exchange(true))
        UpdateAudioCCMetrics(AUDIO_CC_METRICS_TYPE_JOINSESSION, retrying);
    if (!m_bHybrid)
        m_pJitterProber->Stop();

    // MMStartAudio sets the id to 0 and RecordSessionInfo fills it in, so 0 means that this start
    // has not joined yet.
    const bool first = JoinedSessionID() == 0;
    if (retrying) {
        VYX_LOG_INFO((first ? "join session failed error, and session retry to connect "
                            : "reconnect session failed error, and session retry to connect"));
        Host().OnAudioStatusNotify(first ? MM_NOTIFY_JOIN_RESULT : MM_NOTIFY_REJOIN_RESULT, kAudioJoinRetrying);
    } else if (result == MM_ERROR_SESSION_USER_JOIN_PENDING) {
        VYX_LOG_INFO("join session failed error, MM_ERROR_SESSION_USER_JOIN_PENDING ");
    } else {
        VYX_LOG_INFO((first ? "join session failed error, and session stop to try"
                            : "reconnect session failed error, and session stop to try"));
        Host().OnAudioStatusNotify(MM_NOTIFY_JOIN_RESULT, kAudioJoinFailed); // hosts expect this code for a re-join too
    }
}

// Copies the id out under the lock; no value means that there is no session record at all.
std::optional<uint16_t> CMMAudioClientCtrlComm::JoinedSessionID()
{
    CCmMutexGuardT guard(m_UserInfoLock);
    return m_pSessionInfo ? std::optional(m_pSessionInfo->wSessionID) : std::nullopt;
}

void CMMAudioClientCtrlComm::OnJoined(uint32_t sessionId, uint32_t userId)
{
    // The ids come first: whoever sees the joined flag sends with them.
    m_SessionID = sessionId;
    m_UserID = userId;
    if (m_bHybrid)
        m_nCallState = CallState::Joined;
    m_bEnrool = true;
    m_bActive = true;
    uint32_t reportedId = userId;
    Host().OnVDINotify(MM_NOTIFY_USER_ID, &reportedId);

    // The sending side gets its new ids before anything below can send a command.
    m_SessionComm.SetSessionInfo(userId, m_nodeId, UserName(), sessionId);
    m_SessionComm.SetConfInfo(m_ullConfID, m_dwSiteID);
    m_SessionComm.ChannelClear();

    const PUserInfo self = UserInfoManager::CreateNewUserInfo(m_nodeId, userId, 0);
    if (!self) {
        VYX_LOG_INFO("No memory can be newed for PUserInfo!");
        return;
    }
    if (IMeetingConfig* config = m_pMeetingConfig; config && m_pQORChannel)
        m_pQORChannel->SetFeaturePayLoadsByCB(config->GetString("FeaturePayLoadsByCB", ""));
    // The roster is rebuilt before either completion, which go on to change the role of self.
    ResetRoster(self);
    m_Monitor.UpdateQualityCodecInfo(m_codecType);

    if (m_bHybrid)
        CompleteHybridJoin(self);
    else
        CompleteJoin(self);
    if (m_pQORChannel)
        m_pQORChannel->NotifyMyCSI();
}

// The entry is filled in before it goes into the map, so whoever finds it there sees the name.
// Clearing has to come before the insertion, or it would remove self as well.
void CMMAudioClientCtrlComm::ResetRoster(const PUserInfo& self)
{
    self->user_name = UserName();
    if (m_isPresent)
        UserInfoManager::SetPresenter(self);
    ClearRoster();
    m_UserInfoMap.Insert(self->user_id, self);
}

// The record is copied under the lock, but the host is called after it is released, so host code
// never runs with the lock held here.
void CMMAudioClientCtrlComm::RecordSessionInfo()
{
    tagAudioSessionInfo info{kAudioSessionVersion, kAudioSessionType, static_cast<uint16_t>(m_SessionID)};
    {
        CCmMutexGuardT guard(m_UserInfoLock);
        if (!m_pSessionInfo)
            return;
        *m_pSessionInfo = info;
    }
    Host().OnVDINotify(MM_NOTIFY_VDI_SESSION_INFO, &info);
}

void CMMAudioClientCtrlComm::CompleteJoin(const PUserInfo& self)
{
    if (m_isPresent && !m_bOptionSent)
        SendOptionPDU(kSpeakerNumModeAtJoin, static_cast<uint16_t>(m_SessionCodecType));
    // Has to be read before RecordSessionInfo overwrites the id; afterwards each join would look
    // like a re-join.
    const bool rejoin = JoinedSessionID().value_or(0) != 0;
    RecordSessionInfo();
    Host().OnAudioStatusNotify(rejoin ? MM_NOTIFY_REJOIN_RESULT : MM_NOTIFY_JOIN_RESULT, kAudioJoined);
    Host().OnUserNotify(m_nodeId, MM_NOTIFY_USER_JOIN);

    // The server has this role from the join data.
    const uint32_t role = BuildUserRole();
    // exchange stores the new role and returns the old one, so the handler gets both sides of the
    // change.
    HandleUserRoleInfo(self, self->role.exchange(role), role);
    OnChanged_Speaker(self, true, 0, 0);

    RecoveryNBRStatus();
    ResetNBRUserIDIndex();
    SendTrackPDU();
    StartMonitoring();
    NotifySessionJoin(MM_SESSION_OK);
    if (IsEndToEnd())
        SendCommand(CMmPduAudioE2EInfo(m_UserID, m_SessionID, 1, 1));
}

// Shorter than CompleteJoin: the join result, the prober and the periodic work are left out, and
// audio begins here only when IsDecoupleHybridVoIP says so.
void CMMAudioClientCtrlComm::CompleteHybridJoin(const PUserInfo& self)
{
    const uint32_t role = BuildHybridRole();
    RecordSessionInfo();
    // Read before AnnounceRole, so the handler below compares with the role from before the
    // announcement.
    const uint32_t oldRole = self->role;
    AnnounceRole(self, role, ~role);
    HandleUserRoleInfo(self, oldRole, role);

    NotifySessionJoin(MM_SESSION_OK);
    if (IsDecoupleHybridVoIP())
        BeginHybridAudio();
}

void CMMAudioClientCtrlComm::NotifySessionJoin(int result)
{
    if (result != MM_SESSION_OK)
        return;
    // The statistics of an earlier session are dropped before media starts, so the new ones begin
    // from nothing.
    m_DataStat.Clear();
    m_DataStat.SetRestart(1);
    if (m_pQORChannel)
        StartMedia();
    if (!m_bHybrid) {
        StartPeriodicWork();
        UpdateAudioIssue(true);
    }
}

// Needs a channel, which NotifySessionJoin checks. The settings and the devices are applied before
// playback starts.
void CMMAudioClientCtrlComm::StartMedia()
{
    m_pQORChannel->NotifyFailover();
    m_pQORChannel->GetSDPOffer();
    ApplyAudioSettings();
    ReportAudioStatus();

    AudioDeviceInfo();
    m_pSessionDevice->SetDevice();
    ReportCodec(m_codecType);
    m_pQORChannel->StartPlayBack();
    // Playback is started in either case and stopped again when it is switched off.
    if (!m_bPlayBack)
        m_pQORChannel->StopPlayBack();
}

void CMMAudioClientCtrlComm::StartMonitoring()
{
    m_Monitor.SetMonitorNodeID(m_nodeId);
    m_Monitor.ClearNetworkStat();

    // The prober takes a 32-bit conference id, so a 64-bit one is given as 0 and not cut short to
    // a different number.
    const uint32_t confId = m_is64bitsConfID ? 0 : static_cast<uint32_t>(m_ullConfID);
    m_pJitterProber->Init(this, confId, kAudioSessionType, m_SessionID, m_UserID, UserName(), kPingSeconds,
                          kPingsPerReport);
    m_pJitterProber->Start();
    VYX_LOG_INFO(" prober start SUCCEED.");
}
