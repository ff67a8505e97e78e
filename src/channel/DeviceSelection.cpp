// Which microphone and speaker the engine uses: one chosen by name, or the system's default.
#include "channel/Channel.h"

#include "channel/DeviceLookup.h"
#include "channel/NoticeGuard.h"
#include "devices/Lookup.h"
#include "devices/Records.h"
#include "util/Log.h"

void CAudioQORChannel::SetDeviceCtrl(IAudioSessionDevice* device)
{
    m_pDeviceCtrl = device;
}

// Handles the speaker first, then the microphone, each independently of the other. The return
// value is kOk even when a name is not found. That outcome is reported through spkErr and micErr,
// which are set to 1 on failure and otherwise left as the caller passed them.
int CAudioQORChannel::SetSoundDevices(const char* mic, int& micErr, const char* speaker, int& spkErr, bool useDefault)
{
    VYX_LOG_INFO_THIS("mic = " << mic << ", speaker = " << speaker);
    NoticeGuard guard(m_trackLock);
    if (NeedsSelection(Playback(), speaker))
        SelectDevice(Playback(), speaker, spkErr, useDefault);
    else
        VYX_LOG_INFO_THIS("need not update output device");
    if (NeedsSelection(Capture(), mic))
        SelectDevice(Capture(), mic, micErr, useDefault);
    else
        VYX_LOG_INFO_THIS("need not update input device");
    return qor::kOk;
}

// A side that follows the system default ignores names altogether. Otherwise a selection is needed
// unless the held device already has this unique name; an empty reference has no name, so it leads
// to a selection.
bool CAudioQORChannel::NeedsSelection(const Side& side, const char* name) const
{
    return !side.followsDefault && !HasUniqueName(side.namedDevice, name);
}

void CAudioQORChannel::SelectDevice(const Side& side, const char* name, int& error, bool useDefault)
{
    auto device = DeviceRef::Adopt(QueryDevice(m_pMediaEngine.Get(), name, side.direction));
    if (!device) {
        // Stays 1 even if the default device steps in below, so the caller can tell that the named
        // device was not found.
        error = 1;
        VYX_LOG_WARNING_THIS((side.IsCapture() ? "record is NULL" : "playdevice is NULL"));
    }
    if (!device && m_pMediaEngine && useDefault) {
        device = SystemDefaultDevice(m_pMediaEngine.Get(), side.direction);
        VYX_LOG_WARNING_THIS((side.IsCapture() ? "Get default recordDevice " : "Get default playdevice ")
                             << device.Get());
    }
    if (device) {
        // Cleared first because ReadDeviceNames fills only the names; other fields would keep
        // values of the previous device. When no device was found, the whole record stays as it
        // was.
        side.record = {};
        ReadDeviceNames(*device, side.record);
        VYX_LOG_INFO_THIS("friendly name = " << side.record.sFriendlyName << ", unique name = " << side.record.sCoreID);
    }

    WithTracksStopped(side, [&] {
        // Done before namedDevice is replaced, while the side still holds the device the callback
        // was registered for.
        UnRegisterVolumeCallback(side);
        // An empty result is stored as well, so a later call with the same name searches again.
        side.namedDevice = device;
        if (device)
            HandToEngine(side, device.Get());
    });
    NotifySink([](auto& sink) { sink.OnCurrentDeviceChange(); });
    // Releases the lock while the sink runs and takes it again afterwards, so channel state may
    // have changed on return. SetSoundDevices therefore checks the capture side only after the
    // playback side is finished.
    NoticeGuard::DeliverHeld();
}

int CAudioQORChannel::HandToEngine(const Side& side, qor::IQorMediaDevice* device)
{
    // Set even without a device controller, in which case the call still counts as success.
    side.deviceSet = true;
    if (!m_pDeviceContrl)
        return qor::kOk;
    return side.IsCapture() ? m_pDeviceContrl->SetCaptureDevice(device) : m_pDeviceContrl->SetPlaybackDevice(device);
}

int CAudioQORChannel::SetInputASD(bool on)
{
    NoticeGuard guard(m_trackLock);
    return FollowDefaultDevice(Capture(), on);
}

int CAudioQORChannel::SetOutputASD(bool on)
{
    NoticeGuard guard(m_trackLock);
    return FollowDefaultDevice(Playback(), on);
}

// Switching on hands the current default to the engine and drops the named device. Switching off
// only forgets the default and sends the engine nothing; the next SetSoundDevices may then choose
// by name again.
int CAudioQORChannel::FollowDefaultDevice(const Side& side, bool on)
{
    side.followsDefault = on;
    if (!on)
        side.defaultDevice.Reset();
    if (!on || !m_pMediaEngine || !m_pDeviceContrl)
        return qor::kOk;

    const DeviceRef device = SystemDefaultDevice(m_pMediaEngine.Get(), side.direction);
    if (device)
        VYX_LOG_INFO_THIS("current default device = " << UniqueNameOf(*device));
    // Worked out before the swap below overwrites both references. If A was chosen by name and is
    // also the default, the first switch-on gives no notice; if the default is B, it does. Once a
    // default device is held, each further call with on set gives notice, even for the same
    // device.
    const bool changes = side.defaultDevice || (device && device->IsSameDevice(side.namedDevice.Get()) != qor::kOk);

    int result = qor::kOk;
    WithTracksStopped(side, [&] {
        UnRegisterVolumeCallback(side);
        result = HandToEngine(side, device.Get());
        side.namedDevice.Reset();
        side.defaultDevice = device;
        RegisterVolumeCallback(side);
        // Switched over, volume included, before the notice lets the lock go: a selection made meanwhile comes after
        // this one, and a volume set meanwhile finds the new device's controller.
        if (changes) {
            NotifySink([](auto& sink) { sink.OnCurrentDeviceChange(); });
            NoticeGuard::DeliverHeld();
        }
    });
    return result;
}

bool CAudioQORChannel::GetSysDefaultMicrophone(tagAudioQORDeviceID& record)
{
    return DescribeDevice(SystemDefaultDevice(Engine().Get(), qor::kDeviceCapture), qor::kDeviceCapture, record);
}

bool CAudioQORChannel::GetSysDefaultSpeaker(tagAudioQORDeviceID& record)
{
    return DescribeDevice(SystemDefaultDevice(Engine().Get(), qor::kDevicePlayback), qor::kDevicePlayback, record);
}

bool CAudioQORChannel::GetUsingMicrophone(tagAudioQORDeviceID& record)
{
    // The lock keeps the device check and the copy of the record consistent. On false the caller's
    // record is untouched.
    CCmMutexGuardT guard(m_trackLock);
    if (m_pRecordDevice)
        record = m_micDeviceID;
    return m_pRecordDevice != nullptr;
}

bool CAudioQORChannel::GetUsingSpeaker(tagAudioQORDeviceID& record)
{
    CCmMutexGuardT guard(m_trackLock);
    if (m_pPlayDevice)
        record = m_speakerDeviceID;
    return m_pPlayDevice != nullptr;
}

bool CAudioQORChannel::IsDeviceExist(tagAudioQORDeviceID& record)
{
    // Rejects other values before the cast below turns the flow into an engine direction.
    if (record.flow != KALAE_DEVICE_CAPTURE && record.flow != KALAE_DEVICE_RENDER)
        return false;
    const std::string name(DeviceText(record.sCoreID));
    const auto direction = static_cast<qor::QorDeviceInOutType>(record.flow);
    return DeviceRef::Adopt(QueryDevice(Engine().Get(), name.c_str(), direction)) != nullptr;
}

// Hands the devices chosen by name to the engine again. A side following the default has had its
// named device reset by FollowDefaultDevice, so it is skipped.
int CAudioQORChannel::ResetAudioTrack()
{
    VYX_LOG_INFO_THIS("start!");
    CCmMutexGuardT guard(m_trackLock);
    if (!m_pDeviceContrl)
        return qor::kOk;
    int result = qor::kOk;
    for (const Side& side : {Playback(), Capture()}) {
        if (!side.namedDevice)
            continue;
        RefreshNamedDevice(side);
        VYX_LOG_INFO_THIS((side.IsCapture() ? "record device" : "play device"));
        result = HandToEngine(side, side.namedDevice.Get());
    }
    VYX_LOG_INFO_THIS("end!");
    return result;
}

// Swaps the held reference for the engine's current object of the same device, stopping at the
// first match. Without a match the old reference stays and is the one handed over.
void CAudioQORChannel::RefreshNamedDevice(const Side& side)
{
    const DeviceEnumeration devices(m_pMediaEngine.Get(), side.direction);
    for (int index = 0, count = devices.Count(); index < count; ++index) {
        DeviceRef device;
        devices.At(index, device);
        if (device && side.namedDevice->IsSameDevice(device.Get()) == qor::kOk) {
            side.namedDevice = device;
            VYX_LOG_INFO_THIS((side.IsCapture() ? "replace recordDevice, index=" : "replace playDevice, index=")
                              << index);
            return;
        }
    }
}
