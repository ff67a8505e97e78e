// The speaker role, the presenter role and the mute state of every participant, as the server reports them.

#include "client/AudioClient.h"

#include "client/Flags.h"
#include "util/Log.h"

#include <algorithm>

namespace {

// Keeps the role bits, participant records and the own recording state in step with what the
// server reports. HandleUserRoleInfo compares an old and a new role and passes each relevant
// difference to an OnChanged method; server commands reach the presenter and mute handlers
// directly. Those handlers update the record and notify the host, and for the own user they also
// switch recording and announce the new role through AnnounceRole. The own flags and announcements
// are guarded by m_UserInfoLock.
constexpr uint32_t kMuteRoles = MM_ROLE_MUTED | MM_ROLE_MUTED_BY_SELF;
constexpr uint16_t kSpeakerNumModeAsPresenter = 100;

/// What the jitter prober reports as the mute status.
enum ProberMuteStatus : int { kProberUnmuted = 0, kProberMutedBySelf = 1, kProberMutedByOther = 2 };

// MM_ROLE_MUTED is set for any mute, and MM_ROLE_MUTED_BY_SELF is added when the user did it. When
// not muted, bySelf has no effect and the result is 0.
constexpr uint32_t MuteRoles(bool muted, bool bySelf)
{
    if (!muted)
        return 0;
    return bySelf ? kMuteRoles : MM_ROLE_MUTED;
}

void MarkSpeaker(tagUserInfo_VOIP& user, bool speaker)
{
    user.speaker = speaker ? 1 : 0;
    user.speaker_active = speaker ? 1 : 0;
}

} // namespace

uint32_t CMMAudioClientCtrlComm::BuildUserRole()
{
    // Keeps the mute and presenter flags from changing halfway, so that the role describes one
    // moment.
    CCmMutexGuardT guard(m_UserInfoLock);
    uint32_t role = MM_ROLE_SUPPORT_OPUS | MM_ROLE_SUPPORT_ILBC | MuteRoles(m_bMuted, m_bMutedBySelf);
    MMAssignFlag(role, MM_ROLE_PRESENTER, m_isPresent);
    SetViewonlyRole(role);
    if (m_bRosterIgnored) {
        MMSetFlag(role, MM_ROLE_NO_ROSTER_REQUIRED);
        VYX_LOG_INFO("set role MM_ROLE_NO_ROSTER_REQUIRED");
    }
    return role;
}

uint32_t CMMAudioClientCtrlComm::BuildHybridRole()
{
    uint32_t role = BuildUserRole();
    MMAssignFlag(role, MM_ROLE_AUDIO_AB, m_bABUser);
    return role;
}

void CMMAudioClientCtrlComm::AnnounceRole(const PUserInfo& self, uint32_t set, uint32_t clear)
{
    // The lock keeps the announcements of two threads in the order of their changes.
    CCmMutexGuardT guard(m_UserInfoLock);
    const auto session = m_pSessionClientCtrl.Acquire();
    // Without a session or enrolment the record is left alone too, so a later call still sees the
    // difference and announces it.
    if (!session || !m_bEnrool)
        return;
    // Clearing comes before setting, so a bit in both masks ends up set. A self-muted user who is
    // then muted by the host has both mute bits cleared and MM_ROLE_MUTED set again.
    const uint32_t role = (self->role & ~clear) | set;
    // The exchange returns the previous role, so an unchanged role is not sent again.
    if (self->role.exchange(role) != role)
        session->ChangeUserRole(self->user_id, role);
}

void CMMAudioClientCtrlComm::HandleUserRoleInfo(const PUserInfo& user, uint32_t oldRole, uint32_t newRole)
{
    if (!user)
        return;
    if (!m_bHybrid && MMTestFlagChange(oldRole, newRole, MM_ROLE_HOST))
        OnChanged_Host(user, MMIsFlagSet(newRole, MM_ROLE_HOST));
    if (MMTestFlagChange(oldRole, newRole, MM_ROLE_PRESENTER))
        OnChanged_Presenter(user, MMIsFlagSet(newRole, MM_ROLE_PRESENTER));
    VYX_LOG_INFO("userID = " << user->user_id << ", Opus = " << MMIsFlagSet(newRole, MM_ROLE_SUPPORT_OPUS)
                             << ", iLBC = " << MMIsFlagSet(newRole, MM_ROLE_SUPPORT_ILBC)
                             << ", iSAC = " << MMIsFlagSet(newRole, MM_ROLE_SUPPORT_ISAC));
    // The trigger is MM_ROLE_MUTED alone; the by-self flag just tells the handler who did it.
    if (MMTestFlagChange(oldRole, newRole, MM_ROLE_MUTED))
        OnChanged_Mute(user, MMIsFlagSet(newRole, MM_ROLE_MUTED), MMIsFlagSet(newRole, MM_ROLE_MUTED_BY_SELF));
}

bool CMMAudioClientCtrlComm::IsSelf(const PUserInfo& user) const
{
    return user->user_id.GetBuffer() == m_UserID;
}

void CMMAudioClientCtrlComm::OnChanged_Speaker(const PUserInfo& user, bool speaker, uint32_t speakerByte,
                                               uint8_t muteBeforeActive)
{
    if (!user)
        return;
    VYX_LOG_INFO("userID = " << user->user_id << ", speaker = " << speaker << ", speakerByte = " << speakerByte
                             << ", muteBeforeActive = " << muteBeforeActive);
    if (speaker && IsSelf(user)) {
        if (m_bHybrid && m_pQORChannel)
            ApplyVoiceProcessing();
        ReportAudioStatus();
    }
    if (m_bHybrid) {
        ChangeHybridSpeaker(user, speaker, speakerByte);
        return;
    }

    // Outside hybrid mode nobody loses the role.
    if (!speaker)
        return;
    if (IsSelf(user))
        TakeSpeakerRole();
    MarkSpeaker(*user, true);
    // Notifies the own user's return to the role once: the exchange clears the flag as it reads
    // it. For other nodes the left side is false, so the flag is not touched.
    const bool regained = user->node_id == m_nodeId && m_isOldSpeaker.exchange(false);
    Host().OnSpeakerNotify(user->node_id, regained ? MM_NOTIFY_SELF_SPEAKER_CHANGED : MM_NOTIFY_SPEAKER_CHANGED);
}

void CMMAudioClientCtrlComm::ChangeHybridSpeaker(const PUserInfo& user, bool speaker, uint32_t speakerByte)
{
    // Dropping a repeated report for the own node avoids taking the role twice and restarting the
    // recording. Reports about other users are applied even when repeated.
    if (user->node_id == m_nodeId && speaker == m_bSpeaker) {
        VYX_LOG_INFO((speaker ? "current user is already be a speaker, this PDU is duplicated, Refuse it"
                              : "current user is not be a speaker, this PDU is duplicated, Refuse it"));
        return;
    }
    MarkSpeaker(*user, speaker);
    if (speaker)
        user->speaker_slot = static_cast<uint8_t>(speakerByte);
    if (!IsSelf(user))
        return;

    if (speaker) {
        TakeSpeakerRole();
    } else {
        SetOwnSpeaker(false);
        if (m_bMuted)
            SetRecord(false);
    }
    m_isOldSpeaker = speaker;
}

void CMMAudioClientCtrlComm::SetOwnSpeaker(bool speaker)
{
    // Only a real change reaches the session, so a repeated grant neither reports the status nor
    // changes the channel again.
    if (m_bSpeaker.exchange(speaker) == speaker)
        return;
    m_SessionComm.SetSpeakerStatus(speaker ? 1 : 0);
    ChangeChannel(speaker);
}

void CMMAudioClientCtrlComm::TakeSpeakerRole()
{
    // The flag must be set before SetRecord(true), which refuses to start for a user who is not a
    // speaker.
    SetOwnSpeaker(true);
    // Held across SetRecord, which takes the same lock again, so this must stay a lock that its
    // owner can enter twice.
    CCmMutexGuardT guard(m_UserInfoLock);
    if (!m_bMuted) {
        SetRecord(true);
    } else if (m_pQORChannel) {
        VYX_LOG_INFO("current muted, still start track for silence packets");
        // Muting goes first, so that the track starts silent.
        m_pQORChannel->MuteRecord();
        m_pQORChannel->StartRecord();
    }
}

void CMMAudioClientCtrlComm::OnChanged_Presenter(const PUserInfo& user, bool set)
{
    if (!user)
        return;
    VYX_LOG_INFO("userID = " << user->user_id << ", set = " << set);
    if (!set) {
        if (IsSelf(user))
            AnnounceRole(user, 0, MM_ROLE_PRESENTER);
        UserInfoManager::SetAttendee(user);
        return;
    }

    if (IsSelf(user)) {
        // In hybrid mode, gaining the presenter role also clears both mute bits from the announced
        // role; elsewhere they are kept.
        AnnounceRole(user, MM_ROLE_PRESENTER, m_bHybrid ? kMuteRoles : 0);
        if (!m_bHybrid) {
            // Sends the default options unless some were already sent or received, so a new
            // presenter does not override existing ones.
            if (!m_bOptionSent)
                SendOptionPDU(kSpeakerNumModeAsPresenter, static_cast<uint16_t>(m_SessionCodecType));
            // A new presenter takes over an ongoing recording by repeating the last request or the
            // reported state.
            RecoveryNBRStatus();
        }
    }
    DemotePresenter();
    UserInfoManager::SetPresenter(user);
}

void CMMAudioClientCtrlComm::DemotePresenter()
{
    const std::vector<PUserInfo> users = m_UserInfoMap.Snapshot();
    // Stops at the first presenter found, which relies on there being at most one at a time.
    const auto presenter = std::find_if(users.begin(), users.end(), UserInfoManager::IsPresenter);
    if (presenter != users.end())
        UserInfoManager::SetAttendee(*presenter);
}

void CMMAudioClientCtrlComm::OnChanged_Mute(const PUserInfo& user, bool muted, bool bySelf)
{
    // The lookups by user id can yield null for an unknown participant, which ends here without a
    // notice.
    if (!user)
        return;
    VYX_LOG_INFO("userID = " << user->user_id << ", muted = " << muted << ", bySelf = " << bySelf);
    // The record changes before the notices, the own user's in hybrid mode included, so that a host that asks after
    // one gets the new state.
    const char* event = "UnMute microphone ";
    if (!muted) {
        UserInfoManager::SetUnMuted(user);
    } else if (bySelf) {
        event = "mute microphone by self ";
        UserInfoManager::SetMutedBySelf(user);
    } else {
        event = "mute microphone by host ";
        UserInfoManager::SetMutedByOther(user);
    }
    if (IsSelf(user))
        FollowOwnMute(user, muted, bySelf);
    VYX_LOG_INFO(event << "nodeID = " << user->node_id << ", userID = " << user->user_id);
    const uint32_t code = MuteCode(muted, bySelf);
    Host().OnMuteNotify(user->node_id, code);
    if (!m_bHybrid)
        NotifyMuteStatus(code, user->node_id);
    UpdateAudioIssue(true);
}

void CMMAudioClientCtrlComm::FollowOwnMute(const PUserInfo& self, bool muted, bool bySelf)
{
    // Compared before SetMuteFlags runs, so the tone plays on a change and not on a repeated
    // report.
    if (m_bHybrid && muted != m_bMuted)
        PlayMuteTone(muted);
    // Must precede SetRecord, which tests m_bMuted: a stop is ignored while recording still counts
    // as allowed.
    SetMuteFlags(muted, bySelf);
    if (m_bSpeaker) {
        SetRecord(!muted);
        if (muted && !m_bHybrid)
            SendSilentPackage(kSilentPackets);
    }

    const ProberMuteStatus mutedStatus = bySelf ? kProberMutedBySelf : kProberMutedByOther;
    m_pJitterProber->SetMuteStatus(muted ? mutedStatus : kProberUnmuted);
    if (m_bHybrid) {
        m_DataStat.SetRestart(1);
        AnnounceOwnMute(MuteCode(muted, bySelf));
    }
    // Both mute bits are cleared before the new ones are set, so no by-self bit survives from an
    // earlier mute.
    AnnounceRole(self, MuteRoles(muted, bySelf), kMuteRoles);
}

void CMMAudioClientCtrlComm::OnCommandPDU_Mute(const CMmPduMuteMic* pdu)
{
    if (!pdu)
        return;
    for (const MM_MUTE_INFO& entry : std::span(pdu->GetMuteUserList(), pdu->GetUserCount()))
        OnChanged_Mute(m_UserInfoMap.Find(entry.userId), entry.muted != 0, entry.mutedBySelf != 0);
}

void CMMAudioClientCtrlComm::OnCommandPDU_MuteAll(const CMmPduMuteAllMic* pdu)
{
    if (!pdu)
        return;
    VYX_LOG_INFO("bMute = " << pdu->IsMuted() << ", dwSenderId = " << pdu->GetSenderId());
    for (const PUserInfo& user : m_UserInfoMap.Snapshot()) {
        // The sender is left out. If user 5 mutes all among 5, 6 and 7, then 6 and 7 are changed,
        // and recorded as muted by another and not by themselves.
        if (user->user_id.GetBuffer() != pdu->GetSenderId())
            OnChanged_Mute(user, pdu->IsMuted() != 0, false);
    }
}

void CMMAudioClientCtrlComm::OnCommandPDU_Present(const CMmPduPresenter* pdu)
{
    // For an unknown user id OnChanged_Presenter returns early, so the current presenter is not
    // demoted.
    if (pdu)
        OnChanged_Presenter(m_UserInfoMap.Find(pdu->GetUserId()), pdu->GetSetPresenter() != 0);
}
