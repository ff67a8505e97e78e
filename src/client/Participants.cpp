// The host's presenter, host-role and participant operations.

#include "client/AudioClient.h"

#include "client/Flags.h"
#include "client/Results.h"

#include "util/Log.h"

// Carries out the host's requests about the presenter role and participants, and answers its
// questions about the call. A presenter change stores the flag first, then outside hybrid mode
// updates the participant records and tells the server. A request for user info replays the
// participant's join and role notices from the record through HandleUserRoleInfo.
int CMMAudioClientCtrlComm::MMSetPresenter(bool isPresent)
{
    VYX_LOG_INFO("bIsPresent " << isPresent);
    {
        CCmMutexGuardT guard(m_UserInfoLock);
        // Stored before the checks below, so the wish stays in place even when the call returns
        // kClientFailed. BuildUserRole reads it under the same lock.
        m_isPresent = isPresent;
    }
    if (m_bHybrid)
        return kClientOk;
    if (!IsJoined())
        return kClientFailed;

    // The own record is looked up first: without it nobody is demoted.
    const PUserInfo self = m_UserInfoMap.Find(m_UserID);
    if (!self)
        return kClientOk;
    if (isPresent) {
        // Demotion comes first because DemotePresenter takes whichever presenter it finds first;
        // after SetPresenter that could be the own user.
        DemotePresenter();
        UserInfoManager::SetPresenter(self);
    } else {
        UserInfoManager::SetAttendee(self);
    }
    SendCommand(CMmPduPresenter(m_UserID, isPresent ? 1 : 0, 0));
    return kClientOk;
}

int CMMAudioClientCtrlComm::MMSetHost(bool isHost)
{
    VYX_LOG_INFO("bIsHost " << isHost);
    return kClientOk;
}

int CMMAudioClientCtrlComm::MMGetCurrentSpeaker(uint32_t*, int*)
{
    VYX_LOG_ERROR("is not support anymore");
    return kClientOk;
}

uint32_t CMMAudioClientCtrlComm::MMGetCallInUserID()
{
    if (!m_bHybrid)
        return 0;
    // The id counts just while the call is connected; in any other call state the host gets 0, as
    // it does outside hybrid mode.
    const uint32_t id = m_nCallState == CallState::Connected ? m_dwCallInUserID.load() : 0;
    VYX_LOG_INFO("callInUserID = " << id);
    return id;
}

int CMMAudioClientCtrlComm::MMRequestUserInfo(uint32_t nodeId)
{
    VYX_LOG_INFO("nodeId = " << nodeId);
    const bool hybrid = m_bHybrid;
    const bool self = nodeId == MMGetUserNodeID();
    bool found = false;
    for (const PUserInfo& user : m_UserInfoMap.Snapshot()) {
        if (user->node_id != nodeId)
            continue;
        found = true;
        if (!hybrid) {
            Host().OnUserNotify(nodeId, MM_NOTIFY_USER_JOIN);
            HandleUserRoleInfo(user, kCodecRoles, user->role);
        } else {
            if (IsSessionReady() && self)
                Host().OnUserNotify(m_nodeId, MM_NOTIFY_USER_JOIN);
            // An old role of 0 makes each set role flag look newly set. A muted user thus gets a
            // mute notice, while an unmuted one gets none because 0 to 0 is no change.
            HandleUserRoleInfo(user, 0, user->role);
        }
    }
    if (!found) {
        if (!hybrid) {
            Host().OnUserNotify(nodeId, MM_NOTIFY_USER_LEAVE);
        } else if (IsSessionReady() && self) {
            Host().OnUserNotify(m_nodeId, MM_NOTIFY_USER_LEAVE);
            Host().OnAudioStatusNotify(MM_NOTIFY_JOIN_RESULT, kAudioLeft);
        }
    }
    // The result is 1 whether or not the node was found; the host learns the outcome from the
    // notices.
    return 1;
}

int CMMAudioClientCtrlComm::MMEnableASN(bool enable)
{
    VYX_LOG_INFO("enable = " << enable);
    m_bEnableASN = enable;
    return kClientOk;
}

int CMMAudioClientCtrlComm::MMSetAttendeeIdle(bool idle)
{
    m_bAttendeeIdle = idle;
    return kClientOk;
}

uint32_t CMMAudioClientCtrlComm::MMGetUserNodeID()
{
    return m_nodeId;
}
