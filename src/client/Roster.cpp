// Keeps the roster and the channel tables in step with the session's reports.

#include "client/AudioClient.h"

#include "client/Flags.h"
#include "util/Log.h"

#include <algorithm>

// Entries are applied one by one. AddParticipant returns false only when no record could be
// created; that ends the batch and leaves the earlier entries applied. A change value other than
// add, modify or remove stops at the first entry.
void CMMAudioClientCtrlComm::OnRosterChanged(unsigned char change, const CMmRosterInfo* entries, unsigned int count)
{
    // The pass stays in scope until the method returns, so it also covers the host callbacks made
    // further down.
    const CallbackGate::Pass pass(m_callbackGate);
    if (!pass || !entries)
        return;
    for (const CMmRosterInfo& entry : std::span(entries, count)) {
        if (change == MM_SESSION_CHANGE_REMOVE)
            RemoveParticipant(entry);
        else if (change == MM_SESSION_CHANGE_MODIFY)
            ModifyParticipant(entry);
        else if (change != MM_SESSION_CHANGE_ADD || !AddParticipant(entry))
            return;
    }
}

void CMMAudioClientCtrlComm::OnChannelChanged(unsigned char change, CMmSID, CMmChannelInfo* channels,
                                              unsigned int count)
{
    if (change == MM_SESSION_CHANGE_ADD)
        m_SessionComm.ChannelAdd(channels, count);
    else if (change == MM_SESSION_CHANGE_REMOVE)
        m_SessionComm.ChannelRemove(channels, count);
}

bool CMMAudioClientCtrlComm::AddParticipant(const CMmRosterInfo& entry)
{
    if (entry.GetUserId() == m_UserID) {
        VYX_LOG_INFO("add Roster info, userID:" << entry.GetUserId() << ", which is current User");
        return true;
    }
    if (entry.GetNodeId() == m_nodeId) {
        VYX_LOG_INFO("same node Id ADD, maybe failover, or config Error");
        return true;
    }
    // Creating the new record comes before touching the old one, so a failure here leaves an
    // existing roster entry as it was.
    const PUserInfo user = UserInfoManager::CreateNewUserInfo(entry.GetNodeId(), entry.GetUserId(), entry.GetRole());
    if (!user)
        return false;

    // An add for a user ID already in the map replaces its record. Outside hybrid mode the host
    // then hears a leave followed by the join below.
    if (const PUserInfo replaced = m_UserInfoMap.Find(entry.GetUserId())) {
        if (!m_bHybrid)
            Host().OnUserNotify(entry.GetNodeId(), MM_NOTIFY_USER_LEAVE);
        EraseFromRoster(replaced);
    }
    user->user_name = entry.GetUserName();
    user->media_csi = entry.GetMediaCSI();
    m_UserInfoMap.Insert(entry.GetUserId(), user);
    // The CSI must be set before this call; ModifyParticipant likewise takes a record out of the
    // index before it changes that field.
    m_csiIndex.Add(user);
    // Keeps the peak, not the current size: sizes of 3, 5 and 4 leave 5.
    m_AudioCCMetrics.Update([size = m_UserInfoMap.GetSize()](tagAudioCCMetrics& metrics) {
        metrics.m_dwMaxUserNumbers = std::max(metrics.m_dwMaxUserNumbers, size);
    });

    if (!m_bHybrid)
        Host().OnUserNotify(entry.GetNodeId(), MM_NOTIFY_USER_JOIN);
    OnChanged_Speaker(user, true, 0, 0);
    // A new record has no former role, so a fixed one stands in for it as the old role.
    HandleUserRoleInfo(user, m_bHybrid ? 0 : kCodecRoles, entry.GetRole());
    return true;
}

void CMMAudioClientCtrlComm::RemoveParticipant(const CMmRosterInfo& entry)
{
    const PUserInfo user = m_UserInfoMap.Find(entry.GetUserId());
    if (!user)
        return;
    if (m_bHybrid)
        OnChanged_Speaker(user, false, 0, 0);

    // The record being removed is still in the map and is counted too. With users 7 and 8 on node
    // 20, removing 7 finds two records and the host hears no leave; removing 8 then finds one and
    // reports it.
    if (RecordsOfNode(entry.GetNodeId()).size() > 1) {
        VYX_LOG_INFO("nodeID " << entry.GetNodeId() << " has two userID, do not remove this user");
    } else {
        UpdateASN(); // so that the host does not hear it speak after it has gone
        if (!m_bHybrid)
            Host().OnUserNotify(user->node_id, MM_NOTIFY_USER_LEAVE);
        else if (IsSessionReady() && user->node_id == MMGetUserNodeID())
            ReportSelfLeft();
    }
    // Runs for a shared node as well, and before the erase, while the user ID can still be looked
    // up.
    NotifyRosterRemove(entry.GetUserId());
    EraseFromRoster(user);
}

void CMMAudioClientCtrlComm::ModifyParticipant(const CMmRosterInfo& entry)
{
    const PUserInfo user = m_UserInfoMap.Find(entry.GetUserId());
    if (!user)
        return;
    user->node_id = entry.GetNodeId();
    // The exchange stores the new role and yields the old one in a single step, so the handler
    // gets both and runs only on a real change.
    if (const uint32_t oldRole = user->role.exchange(entry.GetRole()); oldRole != entry.GetRole())
        HandleUserRoleInfo(user, oldRole, entry.GetRole());
    if (user->media_csi != entry.GetMediaCSI()) {
        m_csiIndex.Remove(user);
        user->media_csi = entry.GetMediaCSI();
        m_csiIndex.Add(user);
    }

    if (m_bHybrid && entry.GetNodeId() != m_nodeId) {
        tagAudioUserCSI record{entry.GetNodeId(), entry.GetMediaCSI()};
        VYX_LOG_INFO("update Roster info, csi:" << record.csi);
        Host().OnVDINotify(MM_NOTIFY_USER_CSI, &record);
    }
}

void CMMAudioClientCtrlComm::EraseFromRoster(const PUserInfo& user)
{
    m_csiIndex.Remove(user);
    m_UserInfoMap.EraseAndDelete(user->user_id);
}

void CMMAudioClientCtrlComm::ClearRoster()
{
    m_csiIndex.Clear();
    m_UserInfoMap.Clear();
}

// Filters a snapshot, so the map itself is not altered. Several records can match because the map
// is keyed by user ID, not by node.
std::vector<PUserInfo> CMMAudioClientCtrlComm::RecordsOfNode(uint32_t nodeId) const
{
    std::vector<PUserInfo> users = m_UserInfoMap.Snapshot();
    std::erase_if(users, [&](const PUserInfo& user) { return user->node_id != nodeId; });
    return users;
}
