// The wizard's volumes in percent, and muting its devices.

#include "util/Log.h"
#include "wizard/Side.h"

namespace {

/// Reads the system volume of the device that the engine uses now, through a controller of its own.
unsigned long ReadVolume(qor::IQorMediaEngine* engine, qor::QorDeviceInOutType direction, const void* wizard)
{
    // Stays 0 when there is no engine or no controller comes back, so the caller gets the
    // percentage for 0 and no error.
    uint32_t raw = 0;
    qor::IQorAudioVolumeController* controller = nullptr;
    if (engine) {
        engine->CreateAudioVolumeController(&controller, direction);
        VYX_LOG_INFO("check volume controller paired, create, controller = " << static_cast<const void*>(controller)
                                                                             << ", this = " << wizard);
    }
    if (controller)
        raw = controller->GetVolume(qor::kVolumeSystem);
    VYX_LOG_INFO("check volume controller paired, destroy, controller = " << static_cast<const void*>(controller)
                                                                          << ", this = " << wizard);
    // The controller belongs to this call alone and is released here. The one kept for the side,
    // which SetDeviceVolume and MuteDevice use, is not touched.
    if (controller)
        controller->Release();
    return VolumeToPercent(raw);
}

} // namespace

unsigned long CAudioWizardImpl::GetRecordDeviceVolume()
{
    return ReadVolume(m_pQorEngine, qor::kDeviceCapture, this);
}

unsigned long CAudioWizardImpl::GetPlayDeviceVolume()
{
    return ReadVolume(m_pQorEngine, qor::kDevicePlayback, this);
}

AWResult CAudioWizardImpl::SetPlayDeviceVolume(unsigned long ulVolum)
{
    VYX_LOG_INFO_THIS("ulVolum = " << ulVolum);
    return SetDeviceVolume(kPlaySide, ulVolum);
}

AWResult CAudioWizardImpl::SetRecordDeviceVolume(unsigned long ulVolum)
{
    VYX_LOG_INFO_THIS("ulVolum = " << ulVolum);
    return SetDeviceVolume(kRecordSide, ulVolum);
}

// Converts the percentage, lifts mutes if the result is audible, then writes the system volume.
// Without a controller it changes nothing, not even the side's muted flag, and still returns
// AW_OK.
AWResult CAudioWizardImpl::SetDeviceVolume(const Side& side, unsigned long ulVolum)
{
    qor::IQorAudioVolumeController* controller = this->*side.volumeCtrl;
    const uint32_t raw = PercentToVolume(ulVolum);
    if (!controller)
        return AW_OK;
    // A percentage that converts to 0 leaves both mutes and the flag as they are. Any other value
    // must lift both mutes, since either one would keep the device silent at the new volume.
    if (raw != 0) {
        if (controller->IsMuted(qor::kVolumeApplication)) {
            VYX_LOG_INFO_THIS("application muted, do unmute");
            controller->UnMute(qor::kVolumeApplication);
        }
        if (controller->IsMuted(qor::kVolumeSystem)) {
            VYX_LOG_INFO_THIS("system muted, do unmute");
            controller->UnMute(qor::kVolumeSystem);
        }
        this->*side.muted = 0;
    }
    // Only the system volume is written, the same scope that ReadVolume reads; the application's
    // own volume keeps its value.
    controller->SetVolume(raw, qor::kVolumeSystem);
    return AW_OK;
}

void CAudioWizardImpl::MuteDevice(WIZARD_DEVICE_TYPE type, bool mute)
{
    VYX_LOG_INFO_THIS("type = " << type << " (0: record device, 1: play device), mute = " << mute);
    // Other types must leave here, because the choice of side below would take anything but the
    // record device for the play device.
    if (type != WIZARD_RECORD_DEVICE && type != WIZARD_PLAY_DEVICE)
        return;
    const Side& side = type == WIZARD_RECORD_DEVICE ? kRecordSide : kPlaySide;
    qor::IQorAudioVolumeController* controller = this->*side.volumeCtrl;
    if (!controller)
        return;
    for (const qor::QorVolumeControlType scope : {qor::kVolumeApplication, qor::kVolumeSystem})
        mute ? controller->Mute(scope) : controller->UnMute(scope);
    // Reached only with a controller, so the flag never records a mute that was not requested from
    // the device.
    this->*side.muted = mute ? 1 : 0;
}
