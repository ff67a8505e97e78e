// The volumes and mute states of the devices in use. The owner speaks percent, the engine 0 to 65535.
#include "channel/Channel.h"

#include "channel/NoticeGuard.h"
#include "contracts/SessionDevice.h"
#include "util/Log.h"

#include <algorithm>
#include <cmath>

namespace {

using VolumeRef = qor::Ref<qor::IQorAudioVolumeController>;

int ToPercent(uint32_t volume)
{
    return static_cast<int>(std::lround(100.0 * volume / qor::kMaxVolume));
}

int ReadPercent(const VolumeRef& controller)
{
    return controller ? ToPercent(controller->GetVolume(qor::kVolumeSystem)) : 0;
}

// More than 100 % is passed on: the engine knows its own limit.
void WritePercent(const VolumeRef& controller, int percent)
{
    const double limited = std::clamp(percent, 0, static_cast<int>(qor::kMaxVolume));
    if (controller)
        controller->SetVolume(static_cast<uint32_t>(qor::kMaxVolume * limited / 100), qor::kVolumeSystem);
}

qor::IQorAudioVolumeNotifier* NotifierOf(const VolumeRef& controller)
{
    return dynamic_cast<qor::IQorAudioVolumeNotifier*>(controller.Get());
}

} // namespace

VolumeRef CAudioQORChannel::VolumeController(const Side& side)
{
    CCmMutexGuardT guard(m_trackLock);
    return side.volume;
}

int CAudioQORChannel::GetSpeakerVolume()
{
    return ReadPercent(VolumeController(Playback()));
}

int CAudioQORChannel::GetMicVolume()
{
    return ReadPercent(VolumeController(Capture()));
}

void CAudioQORChannel::SetSpeakerVolume(int percent)
{
    VYX_LOG_INFO_THIS("uVol=" << percent);
    WritePercent(VolumeController(Playback()), percent);
}

void CAudioQORChannel::SetMicVolume(int percent)
{
    WritePercent(VolumeController(Capture()), percent);
}

void CAudioQORChannel::MuteVolumeSpeaker(bool mute)
{
    const VolumeRef controller = VolumeController(Playback());
    if (!controller)
        return;
    for (const auto controlType : {qor::kVolumeApplication, qor::kVolumeSystem}) {
        if (mute)
            controller->Mute(controlType);
        else
            controller->UnMute(controlType);
    }
}

void CAudioQORChannel::RegisterVolumeCallback(const Side& side)
{
    if (m_pMediaEngine && !side.volume) {
        m_pMediaEngine->CreateAudioVolumeController(side.volume.Receive(), side.direction);
        if (auto* notifier = NotifierOf(side.volume))
            notifier->AddObserver(qor::kVolumeObserverId, static_cast<qor::IQorAudioVolumeObserver*>(this));
    }
    VYX_LOG_INFO_THIS("direction = " << side.direction << ", controller = " << side.volume.Get());
}

void CAudioQORChannel::UnRegisterVolumeCallback(const Side& side)
{
    VYX_LOG_INFO_THIS("direction = " << side.direction << ", controller = " << side.volume.Get());
    const VolumeRef controller = std::move(side.volume);
    if (!controller)
        return;
    if (auto* notifier = NotifierOf(controller))
        notifier->RemoveObserver(qor::kVolumeObserverId, static_cast<qor::IQorAudioVolumeObserver*>(this));
    // Left for the timer, the old device's events would be taken for the new one's.
    const size_t handled = HandleVolumeEvents();
    VYX_LOG_INFO_THIS("clear volume event, size = " << handled);
}

void CAudioQORChannel::OnVolumeChange_t(const qor::_tagEventDataVolumeChanged& event)
{
    if (event.direction != qor::kDeviceCapture && event.direction != qor::kDevicePlayback)
        return;
    const Side side = event.direction == qor::kDeviceCapture ? Capture() : Playback();
    const bool isSystem = event.controlType == qor::kVolumeSystem;
    if (event.eventType == qor::kVolumeChanged && (isSystem || side.IsCapture())) {
        UpdateVolume(side, ToPercent(event.volume));
    } else if (event.eventType == qor::kMuteChanged) {
        (isSystem ? side.mutedInSystem : side.mutedInApp) = event.muted;
        ReportMute(side, side.mutedInSystem);
    }
}

void CAudioQORChannel::ReportVolumeAndMute(const Side& side)
{
    UpdateVolume(side, ReadPercent(side.volume));
    UpdateMute(side, side.volume.Get());
}

void CAudioQORChannel::UpdateVolume(const Side& side, int percent)
{
    if (side.IsCapture())
        NotifyDeviceCtrl([percent](auto& handler) { handler.OnVolumeMicrophone(percent); });
    else
        NotifyDeviceCtrl([percent](auto& handler) { handler.OnVolumeSpeaker(percent); });
}

void CAudioQORChannel::UpdateMute(const Side& side, qor::IQorAudioVolumeController* controller)
{
    if (controller) {
        side.mutedInApp = controller->IsMuted(qor::kVolumeApplication);
        side.mutedInSystem = controller->IsMuted(qor::kVolumeSystem);
    }
    ReportMute(side, controller && (side.mutedInSystem || (side.IsCapture() && side.mutedInApp)));
}

void CAudioQORChannel::RefreshMuteOfChosenDevice(const Side& side)
{
    NoticeGuard guard(m_trackLock);
    VolumeRef controller;
    if (m_pMediaEngine)
        m_pMediaEngine->CreateAudioVolumeController(controller.Receive(), side.direction);
    UpdateMute(side, controller.Get());
    if (controller)
        VYX_LOG_INFO_THIS("application mute = " << side.mutedInApp << ", system mute = " << side.mutedInSystem);
}

void CAudioQORChannel::ReportMute(const Side& side, bool muted)
{
    if (side.IsCapture())
        NotifyDeviceCtrl([muted](auto& handler) { handler.OnMicrophoneMute(muted); });
    else
        NotifyDeviceCtrl([muted](auto& handler) { handler.OnSpeakerMute(muted); });
}
