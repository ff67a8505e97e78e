// The host's mute operations. Each takes effect here at once, and reaches the roster with the server's echo.

#include "client/AudioClient.h"

#include "client/Results.h"
#include "util/Log.h"

#include <algorithm>

namespace {

constexpr int kSilentPacketsWithoutTone = 2;
constexpr size_t kMuteEntriesPerListedId = 4;

// A negative count gives an empty list, which stops it from turning into a huge size.
std::span<const uint32_t> Listed(const uint32_t* nodeIds, int count)
{
    return {nodeIds, static_cast<size_t>(std::max(count, 0))};
}

std::string Describe(std::span<const uint32_t> nodeIds)
{
    return nodeIds.empty() ? "none" : std::to_string(nodeIds.front());
}

} // namespace

// Fails only if a mute was asked for and the user is still not muted; a refused unmute returns
// kClientOk. Outside hybrid mode bySelf need not be passed, because MuteListed marks the own entry
// that way itself.
int CMMAudioClientCtrlComm::MMMuteMicrophone(bool mute)
{
    const uint32_t self = m_nodeId;
    if (m_bHybrid)
        MMDisableMicrophone(&self, 1, mute, true);
    else
        MMDisableMicrophone(&self, 1, mute);
    return mute && !m_bMuted ? kClientFailed : kClientOk;
}

// Does nothing unless m_bSpeaker is set, and returns kClientOk in either case. Speaking is the
// opposite of muting, hence the negation.
int CMMAudioClientCtrlComm::MMActiveSpeaker(bool speak)
{
    VYX_LOG_INFO("speak = " << speak << ", m_SessionID = " << m_SessionID);
    const uint32_t self = m_nodeId;
    if (m_bSpeaker)
        MMDisableMicrophone(&self, 1, !speak);
    return kClientOk;
}

// Sends the server one command for everybody, then mutes the other speakers by list. The own
// microphone is not touched here. The result of the list call is ignored, as there may be no other
// speaker.
int CMMAudioClientCtrlComm::MMDisableAllMicrophone(bool mute)
{
    VYX_LOG_INFO("mute = " << mute);
    SendCommand(CMmPduMuteAllMic(mute, m_UserID));

    std::vector<uint32_t> speakers;
    for (const PUserInfo& user : m_UserInfoMap.Snapshot()) {
        if (user->speaker == 1 && user->node_id != m_nodeId)
            speakers.push_back(user->node_id);
    }
    MMDisableMicrophone(speakers.data(), static_cast<int>(speakers.size()), mute);
    return kClientOk;
}

int CMMAudioClientCtrlComm::MMDisableMicrophone(const uint32_t* nodeIds, int count, bool mute)
{
    return MMDisableMicrophone(nodeIds, count, mute, false);
}

// The order of the checks decides the result: an empty list is fine once there is a session, but a
// list with an empty roster fails.
int CMMAudioClientCtrlComm::MMDisableMicrophone(const uint32_t* nodeIds, int count, bool mute, bool bySelf)
{
    if (!nodeIds)
        return kClientFailed;
    const std::span<const uint32_t> listed = Listed(nodeIds, count);
    VYX_LOG_INFO("nodeID = " << Describe(listed) << ", count = " << count << ", mute = " << mute
                             << ", bySelf = " << bySelf << ", m_SessionID = " << m_SessionID);
    if (!m_pSessionClientCtrl)
        return kClientFailed;
    if (listed.empty())
        return kClientOk;
    if (m_UserInfoMap.GetSize() == 0) {
        VYX_LOG_INFO("No User in user Map, return");
        return kClientFailed;
    }

    // Hybrid mode can change only the user's own mute, and returns kClientOk even if that was
    // refused or the user was not listed.
    if (m_bHybrid) {
        MuteSelfIfListed(listed, mute, bySelf, &CMMAudioClientCtrlComm::ChangeMuteWithTone, std::nullopt);
        return kClientOk;
    }
    return MuteListed(listed, mute, bySelf) ? kClientOk : kClientFailed;
}

// Differs from MMDisableMicrophone in that it plays no tone, changes only the user's own mute in
// every mode, and fails on an empty list. kClientOk does not mean that the mute changed.
int CMMAudioClientCtrlComm::MMDisableMicrophoneEx(const uint32_t* nodeIds, int count, bool mute, bool bySelf)
{
    if (!nodeIds)
        return kClientFailed;
    const std::span<const uint32_t> listed = Listed(nodeIds, count);
    VYX_LOG_INFO("nodeID = " << Describe(listed) << ", count = " << count << ", mute = " << mute
                             << ", bySelf = " << bySelf << ", m_SessionID = " << m_SessionID);
    if (!m_pSessionClientCtrl || listed.empty())
        return kClientFailed;
    // Room for four entries per listed id: a node with more user ids than that sends only the first four.
    MuteSelfIfListed(listed, mute, bySelf, &CMMAudioClientCtrlComm::ChangeMuteWithoutTone,
                     kMuteEntriesPerListedId * listed.size());
    return kClientOk;
}

// Makes one entry for each roster record of a listed node, as a node may have several. The list
// never outgrows the roster, even if the host repeats an id. False means that nothing was changed
// or sent.
bool CMMAudioClientCtrlComm::MuteListed(std::span<const uint32_t> nodeIds, bool mute, bool bySelf)
{
    const std::vector<PUserInfo> roster = m_UserInfoMap.Snapshot();
    std::vector<MM_MUTE_INFO> changes;
    for (const uint32_t nodeId : nodeIds) {
        for (const PUserInfo& user : roster) {
            if (user->node_id != nodeId || changes.size() == roster.size())
                continue;
            const bool self = nodeId == m_nodeId;
            // A refusal skips the node's remaining records, so the host is not told once for each
            // of them; the other listed nodes still follow.
            if (self && !ChangeMuteBySelf(user, mute))
                break;
            changes.push_back({user->user_id, mute, self || bySelf});
        }
    }
    SendMuteList(changes.data(), static_cast<int>(changes.size()));
    return !changes.empty();
}

void CMMAudioClientCtrlComm::MuteSelfIfListed(std::span<const uint32_t> nodeIds, bool mute, bool bySelf,
                                              OwnMuteChange change, std::optional<size_t> room)
{
    const std::vector<PUserInfo> roster = m_UserInfoMap.Snapshot();
    std::vector<MM_MUTE_INFO> changes;
    for (const uint32_t nodeId : nodeIds) {
        for (const PUserInfo& user : roster) {
            if (user->node_id != nodeId)
                continue;
            // The change is made before the room is tested. With one id listed and room for four,
            // a fifth own record still runs the change but adds no entry.
            if (nodeId != m_nodeId)
                VYX_LOG_INFO("nodeID(" << nodeId << ") error, do not support mute other");
            else if ((this->*change)(mute, bySelf) && (!room || changes.size() < *room))
                changes.push_back({user->user_id, mute, bySelf});
        }
    }
    SendMuteList(changes.data(), static_cast<int>(changes.size()));
}

// Judges by the mute state in the roster record, where RefuseUnmute goes by the flags kept here.
// On a refusal the host is told again that the mute by another stands.
bool CMMAudioClientCtrlComm::ChangeMuteBySelf(const PUserInfo& self, bool mute)
{
    // A mute is refused too: it would turn the other's mute into one that the user may lift.
    if (UserInfoManager::IsMutedByOther(self) && !m_bCanUnmuteSelf && !m_isPresent) {
        AnnounceOwnMute(MM_NOTIFY_MUTED_BY_OTHER);
        return false;
    }
    ApplyOwnMute(mute, true);
    AnnounceOwnMute(MuteCode(mute, true));
    return true;
}

// The path of MMDisableMicrophone in hybrid mode. With m_bEnableUnmute off an unmute is refused
// without notice, while RefuseUnmute tells the host.
bool CMMAudioClientCtrlComm::ChangeMuteWithTone(bool mute, bool bySelf)
{
    if (!mute && (!m_bEnableUnmute || RefuseUnmute(bySelf)))
        return false;
    // Must come before ApplyOwnMute, which sets m_bMuted to the new value; afterwards the two
    // would be equal and no tone would play. Repeating the current state is silent.
    if (mute != m_bMuted)
        PlayMuteTone(mute);
    ApplyOwnMute(mute, bySelf);
    if (mute && m_bSpeaker)
        SendSilentPackage(kSilentPackets);
    // Before the session is ready the mute takes effect without being announced, and still counts
    // as a change.
    if (IsSessionReady())
        AnnounceOwnMute(MuteCode(mute, bySelf));
    return true;
}

// Unlike ChangeMuteWithTone, it does not consult m_bEnableUnmute and announces without waiting for
// the session to be ready.
bool CMMAudioClientCtrlComm::ChangeMuteWithoutTone(bool mute, bool bySelf)
{
    if (!mute && RefuseUnmute(bySelf))
        return false;
    ApplyOwnMute(mute, bySelf);
    if (mute && m_bSpeaker)
        SendSilentPackage(kSilentPacketsWithoutTone);
    AnnounceOwnMute(MuteCode(mute, bySelf));
    return true;
}

// True means that the unmute is refused and the host has already been told. Only the user's own
// attempt to lift another's mute is refused, and only if neither m_bCanUnmuteSelf nor m_isPresent
// is set.
bool CMMAudioClientCtrlComm::RefuseUnmute(bool bySelf)
{
    if (!bySelf || m_bCanUnmuteSelf || m_isPresent || OwnMuteCode() != MM_NOTIFY_MUTED_BY_OTHER)
        return false;
    AnnounceOwnMute(MM_NOTIFY_MUTED_BY_OTHER);
    return true;
}

void CMMAudioClientCtrlComm::ApplyOwnMute(bool mute, bool bySelf)
{
    // The microphone comes before the metrics, which call the host and may take their time.
    SetMuteFlags(mute, mute && bySelf);
    SetRecord(!mute);
    UpdateAudioCCMetrics(mute ? AUDIO_CC_METRICS_TYPE_MUTE : AUDIO_CC_METRICS_TYPE_UNMUTE, false);
    if (!mute)
        return;
    // Counts each mute applied, including one that repeats the current state; an unmute has
    // already returned.
    m_AudioCCMetrics.Update([](tagAudioCCMetrics& metrics) {
        metrics.m_bMutedOnce = true;
        ++metrics.m_dwMutedTimes;
    });
    NotifyMuteForData();
}

// Splits the list by the message's limit: one entry more than kMaxUsers gives two messages, the
// second with a single entry. An empty list sends nothing, so callers need not check. The size
// travels in one byte, so the limit must not exceed 255.
void CMMAudioClientCtrlComm::SendMuteList(const MM_MUTE_INFO* list, int count)
{
    for (int sent = 0; sent < count; sent += CMmPduMuteMic::kMaxUsers) {
        const int size = std::min(count - sent, CMmPduMuteMic::kMaxUsers);
        VYX_LOG_INFO("list size = " << size);
        SendCommand(CMmPduMuteMic(list + sent, static_cast<uint8_t>(size), 0));
    }
}

int CMMAudioClientCtrlComm::MMMuteSpeaker(bool mute)
{
    VYX_LOG_INFO("mute = " << mute);
    SetPlayBack(!mute);
    Host().OnSpeakerMuteNotify(mute);
    return kClientOk;
}

// Sets the state in which the user will join. Once m_bActive is set the call is ignored, and the
// result is 1 regardless.
int CMMAudioClientCtrlComm::MMSetMuteBeforeActive(uint32_t state)
{
    VYX_LOG_INFO("state = " << state);
    // SetMuteFlags takes the same lock again below, so it has to be recursive.
    CCmMutexGuardT guard(m_UserInfoLock);
    if (m_bActive)
        return 1;
    // The bySelf flag may stay as it was, since MuteCode ignores it while unmuted.
    if (state == kJoinUnmuted)
        m_bMuted = false;
    else if (state == kJoinMutedBySelf || state == kJoinMutedByOther)
        SetMuteFlags(true, state == kJoinMutedBySelf);
    return 1;
}

int CMMAudioClientCtrlComm::MMSetCanUnMuteSelfAnyTime(bool allow)
{
    VYX_LOG_INFO("allow = " << allow);
    m_bCanUnmuteSelf = allow;
    // Tells the host anew, because whether a muted user may unmute depends on the flag just set.
    // While unmuted there is nothing to correct.
    if (const uint32_t code = OwnMuteCode(); code != MM_NOTIFY_UNMUTED)
        NotifyMuteStatus(code, m_nodeId);
    return kClientOk;
}

// Takes effect with the next unmute or mute notice in hybrid mode; a mute already announced is not
// announced again.
int CMMAudioClientCtrlComm::MMEnableUnmute(bool enable)
{
    VYX_LOG_INFO("enable = " << enable);
    m_bEnableUnmute = enable;
    return kClientOk;
}

// Takes the node's first record as speaking for all of them, and reports an unknown node as
// unmuted. A state that is neither unmuted nor muted by another is reported as muted by self.
int CMMAudioClientCtrlComm::MMGetMuteStatus(uint32_t nodeId)
{
    VYX_LOG_INFO("nodeID = " << nodeId);
    const std::vector<PUserInfo> users = RecordsOfNode(nodeId);
    const uint8_t state = users.empty() ? tagUserInfo_VOIP::kUnmuted : users.front()->mute_state.load();
    return static_cast<int>(MuteCode(state != tagUserInfo_VOIP::kUnmuted, state != tagUserInfo_VOIP::kMutedByOther));
}

// Before enrolment it answers false, even if MMSetMuteBeforeActive has already set a mute.
bool CMMAudioClientCtrlComm::MMGetSelfMuteStatus()
{
    VYX_LOG_INFO("m_bEnrool = " << m_bEnrool << ", m_bMuted = " << m_bMuted);
    return m_bEnrool && m_bMuted;
}

// Writes both flags under one lock, so that OwnMuteCode cannot read half of a change.
void CMMAudioClientCtrlComm::SetMuteFlags(bool muted, bool bySelf)
{
    CCmMutexGuardT guard(m_UserInfoLock);
    m_bMuted = muted;
    m_bMutedBySelf = bySelf;
}

uint32_t CMMAudioClientCtrlComm::MuteCode(bool muted, bool bySelf)
{
    if (!muted)
        return MM_NOTIFY_UNMUTED;
    return bySelf ? MM_NOTIFY_MUTED_BY_SELF : MM_NOTIFY_MUTED_BY_OTHER;
}

uint32_t CMMAudioClientCtrlComm::OwnMuteCode()
{
    CCmMutexGuardT guard(m_UserInfoLock);
    return MuteCode(m_bMuted, m_bMutedBySelf);
}

// The host hears twice: first the mute code, then, through NotifyMuteStatus, the microphone state
// and whether the user may unmute.
void CMMAudioClientCtrlComm::AnnounceOwnMute(uint32_t code)
{
    Host().OnMuteNotify(m_nodeId, code);
    NotifyMuteStatus(code, m_nodeId);
}

void CMMAudioClientCtrlComm::NotifyMuteStatus(uint32_t code, uint32_t nodeId)
{
    if (nodeId != m_nodeId)
        return;
    const bool muted = code != MM_NOTIFY_UNMUTED;
    const bool bySelf = code == MM_NOTIFY_MUTED_BY_SELF;
    if (!muted && m_bEnrool)
        UpdateAudioIssue(true);

    // While muted the two modes judge the right to unmute differently: hybrid mode requires
    // m_bEnableUnmute and disregards m_isPresent. With only m_isPresent set, a mute by another may
    // be lifted outside hybrid mode but not in it.
    if (m_bHybrid)
        OnMuteMicrophone(muted, !muted || (m_bEnableUnmute && (bySelf || m_bCanUnmuteSelf)));
    else
        Host().OnMicMuteNotify(muted, !muted || bySelf || m_isPresent || m_bCanUnmuteSelf);
}

int CMMAudioClientCtrlComm::OnMuteMicrophone(bool muted, bool mayUnmute)
{
    if (WatchesMicQuality())
        m_MQDUIManager.onMute(muted);
    Host().OnMicMuteNotify(muted, mayUnmute);
    return kClientOk;
}
