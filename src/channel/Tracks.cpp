// Taking over the engine's tracks, and starting, stopping, muting and listening to them.
#include "channel/Channel.h"

#include "channel/MediaSetup.h"
#include "channel/NoticeGuard.h"
#include "mqd/Listener.h"
#include "settings/Globals.h"
#include "util/Log.h"

#include <algorithm>

/// Carries a playback request to the main thread, where the state is tested.
class CAudioQORChannel::CStartQORChannelEvent : public ICmEvent {
public:
    CStartQORChannelEvent(const CAudioQORChannel& channel, PlaybackRequest type)
        : m_pChannel(channel.m_lifeline), m_nType(type), m_generation(channel.m_playGeneration)
    {}

    // Channels are destroyed on this same thread, so one that is alive stays alive.
    CmResult OnEventFire() override
    {
        const auto alive = m_pChannel.lock();
        if (!alive)
            return CM_OK;
        CAudioQORChannel& channel = **alive;
        NoticeGuard guard(channel.m_trackLock);
        if (m_nType == PlaybackRequest::RestartIfRunning || m_generation == channel.m_playGeneration)
            channel.ApplyPlayBack(m_nType);
        return CM_OK;
    }

private:
    const std::weak_ptr<CAudioQORChannel*> m_pChannel;
    const PlaybackRequest m_nType;
    const uint64_t m_generation;
};

void CAudioQORChannel::OnMediaReady(unsigned long mid, qor::QorDirection direction, qor::QorSessionType type,
                                    qor::IQorMediaTrackBase* track)
{
    VYX_LOG_INFO_THIS("mid = " << mid << ", direction = " << direction << ", type = " << type << ", track = " << track);
    if (type != qor::QorSessionType_Audio && type != qor::QorSessionType_Interpretation)
        return;
    NoticeGuard guard(m_trackLock);
    // Another thread is tearing the connection down: nobody would release the track.
    if (!m_pMediaConn)
        return;
    if (direction == qor::QorDirection_Send)
        TakeLocalTrack(track);
    else if (track)
        TakeRemoteTrack(track, type);
}

void CAudioQORChannel::TakeLocalTrack(qor::IQorMediaTrackBase* track)
{
    VYX_LOG_INFO_THIS("Update Local Trace, m_LocalTrack=" << m_LocalTrack.Get() << ", track=" << track);
    qor::Ref incoming(track);
    ReleaseLocalTrack();
    m_LocalTrack = std::move(incoming);
    SetMediaContentCipher(track, m_localCipher);
    if (track && m_bNeedExtendsProcess)
        track->AddExternalRenderer(&m_captureRender);
    if (track && !m_bFileRenderSet && !g_bVdiClient) {
        track->AddExternalRenderer(m_mqdListener.get());
        m_mqdListener->setQORChannel(this);
    }
    if (m_recordStatus == TrackStatus::Running) {
        StopRecord();
        StartRecord();
    }
    NotifyMyCSI();
}

void CAudioQORChannel::TakeRemoteTrack(qor::IQorMediaTrackBase* track, qor::QorSessionType type)
{
    m_RemoteTrackList.push_back({qor::Ref(track), type});
    SetMediaContentCipher(track, m_RemoteTrackList.back().cipher);
    ApplyRenderFile();
    if (m_bNeedExtendsProcess && !std::exchange(m_bPlaybackRenderAttached, true))
        track->AddExternalRenderer(&m_playbackRender);

    if (type == qor::QorSessionType_Interpretation) {
        StartInterpretation(*track);
    } else if (m_playStatus == TrackStatus::Stopped && IsHoldThread()) {
        // A trial run, which tells the owner the speaker's volume and whether the track starts.
        StartRemoteTracks();
        StopRemoteTracks();
    } else {
        RequestPlayBack(PlaybackRequest::RestartIfRunning);
    }
}

void CAudioQORChannel::ApplyRenderFile()
{
    if (!m_pFileRenderPath || m_bFileRenderApplied)
        return;
    WithAudioConfig([this](auto& config) {
        m_bFileRenderApplied = true;
        return config.SetFileRender(m_pFileRenderPath->c_str(), m_bFileRenderLoop);
    });
}

void CAudioQORChannel::ReleaseLocalTrack()
{
    m_localCipher = PayloadCipher::None;
    if (const auto track = std::move(m_LocalTrack)) {
        track->Stop();
        track->RemoveExternalRenderer(&m_captureRender);
        track->RemoveExternalRenderer(m_mqdListener.get());
    }
}

void CAudioQORChannel::ReleaseRemoteTracks()
{
    for (const tagRemoteTrack& entry : m_RemoteTrackList)
        entry.track->RemoveExternalRenderer(&m_playbackRender);
    m_RemoteTrackList.clear();
    m_bPlaybackRenderAttached = false;
    m_bSITrackStarted = false;
}

void CAudioQORChannel::StartPlayBack()
{
    NoticeGuard guard(m_trackLock);
    RequestPlayBack(PlaybackRequest::Start);
}

void CAudioQORChannel::StopPlayBack()
{
    NoticeGuard guard(m_trackLock);
    RequestPlayBack(PlaybackRequest::Stop);
}

bool CAudioQORChannel::IsHoldThread() const
{
    return CCmThreadManager::IsThreadEqual(m_threadId, CCmThreadManager::GetThreadSelfId());
}

void CAudioQORChannel::RequestPlayBack(PlaybackRequest request)
{
    // A closed channel refuses on any thread.
    if (m_opened && !IsHoldThread()) {
        TransToMainThread(std::make_unique<CStartQORChannelEvent>(*this, request));
        return;
    }
    if (request != PlaybackRequest::RestartIfRunning)
        ++m_playGeneration;
    ApplyPlayBack(request);
}

void CAudioQORChannel::TransToMainThread(std::unique_ptr<CStartQORChannelEvent> event)
{
    if (ACmThread* mainThread = CCmThreadManager::Instance()->GetThread(CCmThreadManager::kMainThread))
        mainThread->GetEventQueue()->PostEvent(event.release());
}

void CAudioQORChannel::ApplyPlayBack(PlaybackRequest request)
{
    if (request == PlaybackRequest::RestartIfRunning && m_playStatus != TrackStatus::Running)
        return;
    if (request != PlaybackRequest::Start)
        StopRemoteTracks();
    if (request != PlaybackRequest::Stop)
        StartRemoteTracks();
}

void CAudioQORChannel::StartRemoteTracks()
{
    if (!m_opened) {
        VYX_LOG_ERROR_THIS("ERROR not open");
        return;
    }
    if (m_playStatus == TrackStatus::Running) {
        VYX_LOG_INFO_THIS("already started");
        return;
    }
    VYX_LOG_INFO_THIS("m_RemoteTrackList.size() = " << m_RemoteTrackList.size());
    m_playStatus = TrackStatus::Running;
    // Each start's notice lets the lock go, so the list is read afresh for every entry.
    for (size_t index = 0; index < m_RemoteTrackList.size() && IsPlaying(); ++index) {
        const tagRemoteTrack entry = m_RemoteTrackList[index];
        if (entry.IsInterpretation())
            StartInterpretation(*entry.track);
        else
            StartTrack(Playback(), *entry.track, false);
    }
}

bool CAudioQORChannel::IsPlaying() const
{
    return m_opened && m_playStatus == TrackStatus::Running;
}

bool CAudioQORChannel::IsWanted(const Side& side, const qor::IQorMediaTrackBase& track) const
{
    if (!side.deviceSet || !m_bMediaStatus)
        return false;
    if (side.IsCapture())
        return m_opened && m_recordStatus == TrackStatus::Running && m_LocalTrack.Get() == &track;
    return IsPlaying() &&
           std::ranges::any_of(m_RemoteTrackList, [&](const auto& entry) { return entry.track.Get() == &track; });
}

void CAudioQORChannel::StopRemoteTracks()
{
    if (!m_opened) {
        VYX_LOG_INFO_THIS("ERROR not open");
        return;
    }
    if (m_playStatus == TrackStatus::Stopped) {
        VYX_LOG_INFO_THIS("not started yet, do nothing");
        return;
    }
    VYX_LOG_INFO_THIS("m_RemoteTrackList.size() = " << m_RemoteTrackList.size());
    for (const tagRemoteTrack& entry : m_RemoteTrackList) {
        if (!entry.IsInterpretation()) {
            entry.track->Stop();
            m_bSITrackStarted = false;
        }
    }
    m_playStatus = TrackStatus::Stopped;
}

bool CAudioQORChannel::StartTrack(const Side& side, qor::IQorMediaTrackBase& track, bool muted)
{
    if (!side.deviceSet || !m_bMediaStatus)
        return false;
    UnRegisterVolumeCallback(side);
    RegisterVolumeCallback(side);
    ReportVolumeAndMute(side);
    // The reports go out before the start; meanwhile the track may have gone or been stopped.
    NoticeGuard::DeliverHeld();
    if (!IsWanted(side, track))
        return false;

    const int result = track.Start(muted);
    if (result != qor::kOk) {
        VYX_LOG_INFO_THIS("start track fail, error = " << result);
        NotifySink([result](auto& sink) { sink.OnError(result, 0); });
    } else {
        NotifySink([isRecord = side.IsCapture()](auto& sink) { sink.OnTrackStarted(qor::kOk, isRecord); });
    }
    NoticeGuard::DeliverHeld();
    return result == qor::kOk;
}

bool CAudioQORChannel::StartRecord()
{
    VYX_LOG_INFO_THIS("start");
    NoticeGuard guard(m_trackLock);
    if (m_isABUser) {
        VYX_LOG_INFO_THIS("not start local track due to m_isABUser = 1");
        return false;
    }
    if (!m_opened) {
        VYX_LOG_ERROR_THIS("ERROR not open");
        return false;
    }
    if (m_recordStatus == TrackStatus::Running) {
        VYX_LOG_INFO_THIS("already start");
        return false;
    }
    VYX_LOG_INFO_THIS("m_LocalTrack = " << m_LocalTrack.Get() << ", m_bRecorderSetted = " << m_bRecorderSetted);
    m_recordStatus = TrackStatus::Running;
    // Held here: the start lets the lock go for its notices.
    const qor::Ref<qor::IQorMediaTrackBase> track = m_LocalTrack;
    return track && StartTrack(Capture(), *track, m_bRecordMuted);
}

bool CAudioQORChannel::StopRecord()
{
    CCmMutexGuardT guard(m_trackLock);
    if (!m_opened) {
        VYX_LOG_INFO_THIS("ERROR not open");
        return false;
    }
    if (m_recordStatus == TrackStatus::Stopped) {
        VYX_LOG_INFO_THIS("not started yet");
        return false;
    }
    m_recordStatus = TrackStatus::Stopped;
    VYX_LOG_INFO_THIS("m_LocalTrack = " << m_LocalTrack.Get());
    if (m_LocalTrack)
        m_LocalTrack->Stop();
    return true;
}

void CAudioQORChannel::WithTracksStopped(const Side& side, const std::function<void()>& change)
{
    if (side.IsCapture()) {
        const bool wasRunning = StopRecord();
        change();
        if (wasRunning)
            StartRecord();
    } else if (IsHoldThread()) {
        const bool wasRunning = m_playStatus == TrackStatus::Running;
        StopRemoteTracks();
        change();
        if (wasRunning)
            StartRemoteTracks();
    } else {
        change();
        RequestPlayBack(PlaybackRequest::RestartIfRunning);
    }
}

bool CAudioQORChannel::MuteRecord()
{
    return SetRecordMuted(true);
}

bool CAudioQORChannel::UnMuteRecord()
{
    return SetRecordMuted(false);
}

bool CAudioQORChannel::SetRecordMuted(bool muted)
{
    CCmMutexGuardT guard(m_trackLock);
    m_bRecordMuted = muted;
    if (!m_LocalTrack)
        return false;
    if (muted)
        m_LocalTrack->Mute();
    else
        m_LocalTrack->Unmute();
    return true;
}

int CAudioQORChannel::SetMediaStatus(bool on)
{
    VYX_LOG_INFO_THIS("on = " << on);
    CCmMutexGuardT guard(m_trackLock);
    m_bMediaStatus = on;
    if (m_pMediaConn) {
        VYX_LOG_INFO_THIS("call m_pMediaConn->UpdateMedia(...), m_mid = " << m_mid);
        m_pMediaConn->UpdateMedia(MediaDirection(on), m_mid);
    }
    return qor::kOk;
}

int CAudioQORChannel::SetABUser(bool isABUser)
{
    VYX_LOG_INFO_THIS("isABUser = " << isABUser);
    return SetSwitch(m_isABUser, isABUser);
}

bool CAudioQORChannel::SetExternalProcess(bool enable)
{
    CCmMutexGuardT guard(m_trackLock);
    VYX_LOG_INFO_THIS("m_opened = " << m_opened << ", m_bNeedExtendsProcess = " << m_bNeedExtendsProcess);
    if (!m_opened)
        return false;
    if (std::exchange(m_bNeedExtendsProcess, enable) == enable)
        return enable;

    using Track = qor::IQorMediaTrackBase;
    const auto attachOrDetach = enable ? &Track::AddExternalRenderer : &Track::RemoveExternalRenderer;
    if (m_LocalTrack)
        std::invoke(attachOrDetach, *m_LocalTrack, &m_captureRender);
    if (!m_RemoteTrackList.empty() && m_bPlayerSetted && std::exchange(m_bPlaybackRenderAttached, enable) != enable)
        std::invoke(attachOrDetach, *m_RemoteTrackList.front().track, &m_playbackRender);
    return false;
}

void CAudioQORChannel::RenderAudioMedia(bool isCapture, char* data, int length, qor::_tagAudioRawFormat format)
{
    if (m_sink)
        m_sink->OnProcess(isCapture, data, length, format);
}

bool CAudioQORChannel::GetOutputSpeechLevel(unsigned int& level)
{
    CCmMutexGuardT guard(m_trackLock);
    if (m_RemoteTrackList.empty())
        return false;
    m_RemoteTrackList.front().track->GetSpeechLevel(level);
    return true;
}

bool CAudioQORChannel::GetInputSpeechLevel(unsigned int& level)
{
    CCmMutexGuardT guard(m_trackLock);
    if (!m_LocalTrack)
        return false;
    m_LocalTrack->GetSpeechLevel(level);
    return true;
}

void CAudioQORChannel::RegisterMQDStatsSink(IKalMQDStatsSink* sink)
{
    if (!g_bVdiClient)
        m_mqdListener->addStatsSink(sink);
}

void CAudioQORChannel::UnregisterMQDStatsSink(IKalMQDStatsSink* sink)
{
    if (!g_bVdiClient)
        m_mqdListener->removeStatsSink(sink);
}
