// Simultaneous interpretation: the profile reader's reports, turned into the engine's groups.
#include "channel/Channel.h"

#include "channel/NoticeGuard.h"
#include "util/Log.h"

namespace {

constexpr int kSubscriptionKind = 4;

// The engine gets addresses of this function's own parameters, which are valid only until the call
// returns.
void SetGroupOption(qor::IQorMediaTrackBase& track, uint32_t groupId, qor::QorGroupOption option, uint32_t value)
{
    track.SetGroupOption(&groupId, option, &value, sizeof value);
}

} // namespace

// A second call keeps the existing reader together with its profiles.
void CAudioQORChannel::CreateProfileReader()
{
    CCmMutexGuardT guard(m_trackLock);
    if (m_pProfileReader) {
        VYX_LOG_INFO_THIS("m_pProfileReader already exist, m_pProfileReader = " << m_pProfileReader.get());
        return;
    }
    m_pProfileReader = std::make_unique<ProfileReader>(*this);
    VYX_LOG_INFO_THIS("m_pProfileReader = " << m_pProfileReader.get());
}

// An empty list changes nothing; ResetLanguageProfiles is the call for clearing. The list is
// converted before the lock is taken, and it is dropped if CreateProfileReader has not run.
void CAudioQORChannel::SetLanguageProfiles(const MmAudioLanguageProfileList& profiles)
{
    VYX_LOG_INFO_THIS("size = " << profiles.size());
    if (profiles.empty())
        return;
    std::vector<LanguageProfile> list;
    for (const tagLanguageProfile& profile : profiles) {
        VYX_LOG_INFO_THIS("language = " << profile.language << ", groupId = " << profile.groupId
                                        << ", audioDirection = " << profile.audioDirection
                                        << ", volume = " << profile.volume);
        list.push_back({profile.language, profile.groupId, profile.volume, profile.audioDirection});
    }
    // Should a report from the reader arrive during SetProfile and raise a notice, that notice
    // waits until the lock is released.
    NoticeGuard guard(m_trackLock);
    if (m_pProfileReader)
        m_pProfileReader->SetProfile(list);
}

void CAudioQORChannel::ResetLanguageProfiles()
{
    CCmMutexGuardT guard(m_trackLock);
    VYX_CHECK_THIS(m_pProfileReader);
    VYX_LOG_INFO_THIS("");
    m_pProfileReader->Reset();
}

// Tells the sink of the change, then points the engine's speaker group at the new group. The
// notice does not depend on whether the engine accepts the group.
void CAudioQORChannel::OnSpeakerChange(bool isMainGroup, uint32_t groupId, uint32_t prevGroupId)
{
    VYX_LOG_INFO_THIS("isMainGroup = " << isMainGroup << ", groupId = " << groupId
                                       << ", prevGroupId = " << prevGroupId);
    NoticeGuard guard(m_trackLock);
    VYX_CHECK_THIS(m_sink);
    VYX_CHECK_THIS(m_pMediaConn);
    NotifySink([=](auto& sink) { sink.OnSpeakerChange(isMainGroup, groupId, prevGroupId); });
    WithAudioConfig([=](auto& config) {
        if (!isMainGroup)
            return config.SetSpeakerGroup(&groupId);
        // Starts as the main channel, so if the engine fills in nothing, no change is made. The
        // main group is set only when another one is current.
        uint32_t current = kMainChannel;
        config.GetSpeakerGroup(&current);
        return current == kMainChannel ? qor::kOk : config.SetSpeakerGroup(&kMainChannel);
    });
}

void CAudioQORChannel::OnListenerMainChange(ProfileChangeType)
{
    VYX_LOG_INFO_THIS("do nothing!");
}

void CAudioQORChannel::OnListenerSIChange(ProfileChangeType changeType, uint32_t groupId)
{
    VYX_LOG_INFO_THIS("changeType = " << changeType << ", groupId = " << groupId);
    CCmMutexGuardT guard(m_trackLock);
    VYX_CHECK_THIS(m_pMediaConn);
    if (changeType == ProfileChangeType::Added) {
        // Stored before subscribing, because StartInterpretation and the main volume both use this
        // id.
        m_siGroupId = groupId;
        m_pMediaConn->SubscribeGroup(m_mid, groupId, kSubscriptionKind);
    } else if (changeType == ProfileChangeType::Removed) {
        LeaveInterpretation(groupId);
    } else {
        VYX_LOG_WARNING_THIS("invalid type, do nothing!");
    }
}

// Both volumes go to the interpretation tracks. With m_siGroupId 5 and volume 30, a main-group
// report sets MainVolume 30 on group 5, while a report for group 5 itself sets its GroupVolume to
// 30.
void CAudioQORChannel::OnVolumeChange(bool isMainGroup, uint32_t groupId, uint32_t volume)
{
    VYX_LOG_INFO_THIS("isMainGroup = " << isMainGroup << ", groupId = " << groupId << ", volume = " << volume);
    CCmMutexGuardT guard(m_trackLock);
    if (isMainGroup)
        SetInterpretationOption(m_siGroupId, qor::QorGroupOption_MainVolume, volume);
    else
        SetInterpretationOption(groupId, qor::QorGroupOption_GroupVolume, volume);
}

void CAudioQORChannel::OnNotifyStatus(ProfileStatus status)
{
    VYX_LOG_WARNING_THIS("status = " << status);
}

void CAudioQORChannel::StartInterpretation(qor::IQorMediaTrackBase& track)
{
    // The flag lets Start through once; further calls do nothing until LeaveInterpretation clears
    // it.
    if (std::exchange(m_bSITrackStarted, true))
        return;
    VYX_LOG_INFO_THIS("start SI track, groupId = " << m_siGroupId);
    SetGroupOption(track, m_siGroupId, qor::QorGroupOption_Start, qor::kMaxVolume);
}

// The order matters: the main volume is restored and Stop is sent while the interpretation tracks
// are still listed, then they are erased, and the subscription ends last.
void CAudioQORChannel::LeaveInterpretation(uint32_t groupId)
{
    SetInterpretationOption(groupId, qor::QorGroupOption_MainVolume, qor::kMaxVolume);
    for (const tagRemoteTrack& entry : m_RemoteTrackList) {
        // The track test comes first, so the flag is cleared only when there is a track to stop.
        // Only the first interpretation track gets Stop, and only if Start was sent.
        if (entry.IsInterpretation() && std::exchange(m_bSITrackStarted, false)) {
            VYX_LOG_INFO_THIS("stop SI track, groupId = " << groupId);
            SetGroupOption(*entry.track, groupId, qor::QorGroupOption_Stop, qor::kMaxVolume);
        }
    }
    if (std::erase_if(m_RemoteTrackList, std::mem_fn(&tagRemoteTrack::IsInterpretation)) != 0)
        m_siGroupId = kMainChannel;
    // OnListenerSIChange has checked the connection before calling; another caller would have to
    // do the same under the lock.
    m_pMediaConn->UnsubscribeGroup(m_mid, groupId);
}

// Reaches only tracks listed at this moment. The value is not stored, so without an interpretation
// track the call has no effect.
void CAudioQORChannel::SetInterpretationOption(uint32_t groupId, qor::QorGroupOption option, uint32_t value)
{
    for (const tagRemoteTrack& entry : m_RemoteTrackList) {
        if (entry.IsInterpretation())
            SetGroupOption(*entry.track, groupId, option, value);
    }
}
