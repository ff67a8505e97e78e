// Switching and saving the wizard's devices, and comparing and converting device records.

#include "devices/Enumeration.h"
#include "devices/Lookup.h"
#include "util/Log.h"
#include "wizard/Side.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using qor::IQorMediaDevice;

// The record side's row of the table that lets one function body serve both directions:
// `this->*side.current` is m_CurRecordDevice here and m_CurPlayDevice with the row below. The
// entries go by position, so both rows must change together.
const CAudioWizardImpl::Side CAudioWizardImpl::kRecordSide{
    WIZARD_RECORD_DEVICE,
    qor::kDeviceCapture,
    true,
    &CAudioWizardImpl::m_CurRecordDevice,
    &CAudioWizardImpl::m_PendingRecordDevice,
    &CAudioWizardImpl::m_bRecordDevicePending,
    &CAudioWizardImpl::m_pLocalTrack,
    &CAudioWizardImpl::m_pRecordVolumeCtrl,
    &CAudioWizardImpl::m_bRecordDeviceMuted,
    &CAudioWizardImpl::m_bEnableInputASD,
    g_bInputASD,
    &CAudioWizardImpl::m_pCaptureNotifier,
    DeviceGroup::InitInput,
    DeviceGroup::TestInput,
    &qor::IQorMediaTrackBase::SetCaptureDevice,
    &qor::IQorDeviceController::SetCaptureDevice,
    &IAudioWizardSink::OnRecordMuteChanged,
    &IAudioWizardSink::OnRecordVolumeChanged,
    "update mute status, m_bRecordDeviceMuted = ",
    "update volume, record volume = ",
};

const CAudioWizardImpl::Side CAudioWizardImpl::kPlaySide{
    WIZARD_PLAY_DEVICE,
    qor::kDevicePlayback,
    false,
    &CAudioWizardImpl::m_CurPlayDevice,
    &CAudioWizardImpl::m_PendingPlayDevice,
    &CAudioWizardImpl::m_bPlayDevicePending,
    &CAudioWizardImpl::m_pRemoteTrack,
    &CAudioWizardImpl::m_pPlayVolumeCtrl,
    &CAudioWizardImpl::m_bPlayDeviceMuted,
    &CAudioWizardImpl::m_bEnableOutputASD,
    g_bOutputASD,
    &CAudioWizardImpl::m_pRenderNotifier,
    DeviceGroup::InitOutput,
    DeviceGroup::TestOutput,
    &qor::IQorMediaTrackBase::SetPlayoutDevice,
    &qor::IQorDeviceController::SetPlaybackDevice,
    &IAudioWizardSink::OnPlayMuteChanged,
    &IAudioWizardSink::OnPlayVolumeChanged,
    "update mute status, m_bPlayDeviceMuted = ",
    "update volume, play volume = ",
};

namespace {

/// The same flow and the same whole core id; empty ids never match.
bool IsExactlySame(const AudioCCdeviceID& a, const AudioCCdeviceID& b)
{
    // Compares whole texts, so "mic" and "mic.2" differ here, although BeSameDeviceID("mic",
    // "mic.2") accepts them.
    const std::string_view id = DeviceText(a.sCoreID);
    return !id.empty() && a.flow == b.flow && id == DeviceText(b.sCoreID);
}

// Keeps the engine's device together with its converted record, so that a match found in the
// search loop is still held when the track is switched after it.
struct Candidate {
    DeviceRef device;
    AudioCCdeviceID record{};
};

} // namespace

qor::Ref<IQorMediaDevice> CAudioWizardImpl::SystemDefault(const Side& side)
{
    DeviceRef device;
    if (!m_pQorEngine)
        return device;
    // Neither call's result is looked at, so the returned reference is the only answer. Playback
    // takes the Bluetooth-aware lookup, capture asks the engine directly.
    if (side.capture)
        m_pQorEngine->GetSystemDefaultDevice(qor::QorSessionType_Audio, qor::kDeviceCapture, device.Receive());
    else
        bluetooth_GetSysDefaultDevice(m_pQorEngine, qor::kDevicePlayback, device.Receive());
    return device;
}

bool CAudioWizardImpl::IsListed(const Side& side, const AudioCCdeviceID& device)
{
    const DeviceEnumeration devices(m_pQorEngine, side.direction);
    bool found = false;
    // An enumeration that tests false counts as zero devices, which makes the answer false.
    for (int index = 0, count = devices ? devices.Count() : 0; index < count && !found; ++index) {
        DeviceRef candidate;
        devices.At(index, candidate);
        AudioCCdeviceID record{};
        QorConvertQorDeviceIDToKal(candidate.Get(), record);
        found = BeSameDeviceID(device, record);
    }
    return found;
}

AWResult CAudioWizardImpl::SetRecordDevice(AUDIOCCDEVICEID& device)
{
    return SetDevice(kRecordSide, device);
}

AWResult CAudioWizardImpl::SetPlayDevice(AUDIOCCDEVICEID& device)
{
    return SetDevice(kPlaySide, device);
}

// Switches a side in a fixed order: remember the request if there is no track yet, give up the old
// volume controller, find the device in the engine's list, move the track, create the new
// controller, and only then record the device as current and tell the host.
AWResult CAudioWizardImpl::SetDevice(const Side& side, AUDIOCCDEVICEID& device)
{
    VYX_LOG_INFO_THIS((side.capture ? "record" : "play")
                      << " device sFriendlyName = " << DeviceText(device.sFriendlyName)
                      << ", sCoreID = " << DeviceText(device.sCoreID) << ", flow = " << device.flow);
    if (!m_pQorEngine) {
        if (side.capture)
            VYX_LOG_ERROR_THIS("m_pQorEngine empty engine");
        return AW_NO_DEVICE;
    }
    // A reference to the member, which is cleared further down before the search. The caller must
    // therefore not pass that same member as device, or the request would be emptied too.
    AudioCCdeviceID& current = this->*side.current;
    // Only the very device in use counts as unchanged, not one whose id merely begins the same.
    if (!(this->*side.asd) && IsExactlySame(device, current)) {
        // The host still gets its mute and volume notices, just as after a real switch. With the
        // side's asd flag set this shortcut is skipped and the same device is selected afresh.
        ReportVolumeAndMute(side);
        return AW_OK;
    }
    qor::IQorMediaTrackBase* track = (this->*side.track).load();
    // Without a track the request is kept as pending, and a later one replaces it. The play side
    // answers AW_NO_DEVICE even though the request was stored; the record side answers AW_OK.
    if (!track) {
        this->*side.pending = device;
        this->*side.pendingFlag = 1;
        if (!side.capture)
            return AW_NO_DEVICE;
        VYX_LOG_INFO_THIS("null localtarck");
        return AW_OK;
    }

    // Read before the release, because afterwards the member may no longer tell whether there was
    // a controller.
    const bool hadController = this->*side.volumeCtrl != nullptr;
    ReleaseVolumeController(side);
    if (side.capture || hadController)
        HandleQueuedVolumeEvents(!side.capture);

    // Until a switch succeeds no device counts as in use, so that a retry really switches.
    current = {};
    if (DeviceText(device.sCoreID).empty() && DeviceText(device.sFriendlyName).empty())
        return AW_WRONG_STATE;
    const DeviceEnumeration devices(m_pQorEngine, side.direction);
    const int count = devices ? devices.Count() : 0;
    if (count <= 0)
        return AW_DEVICE_NOT_LISTED;

    // An exact match comes first: "mic" must not pick "mic.2" because it is listed earlier.
    std::optional<Candidate> chosen;
    // The first prefix match, held back while the search goes on. For "mic" in the list "mic.2",
    // "mic", "mic.3", index 0 lands here, index 1 becomes chosen and the loop ends.
    std::optional<Candidate> prefixed;
    for (int index = 0; index < count && !chosen; ++index) {
        Candidate candidate;
        devices.At(index, candidate.device);
        QorConvertQorDeviceIDToKal(candidate.device.Get(), candidate.record);
        // The requested device goes first because its id sets the length compared. Swapping the
        // arguments would turn the prefix rule round.
        if (!BeSameDeviceID(device, candidate.record))
            continue;
        if (IsExactlySame(device, candidate.record))
            chosen = std::move(candidate);
        else if (!prefixed)
            prefixed = std::move(candidate);
    }
    if (!chosen)
        chosen = std::move(prefixed);
    // Up to here the track has not been touched, so after a failed search it is still on its old
    // device, although no device counts as current any more.
    if (!chosen)
        return AW_DEVICE_NOT_LISTED;

    track->Stop();
    // A refusal is only remembered. The controller set-up and the restart of a running test or
    // recording still take place, and the error is returned after them, with current left empty.
    const qor::QorResult refused = (track->*side.useDevice)(chosen->device.Get());
    if (!side.capture && m_nTestState == 2)
        StartQORTrack(WIZARD_PLAY_DEVICE);
    qor::Ref<qor::IQorDeviceController> controller;
    m_pQorEngine->CreateDeviceController(controller.Receive());
    if (controller)
        (controller.Get()->*side.selectDevice)(chosen->device.Get());

    // A reference to the member, so the engine writes the new controller straight into it. The old
    // one must have been released before, or its pointer would be overwritten.
    qor::IQorAudioVolumeController*& volume = this->*side.volumeCtrl;
    m_pQorEngine->CreateAudioVolumeController(&volume, side.direction);
    VYX_LOG_INFO_THIS("check volume controller paired, create, controller = " << static_cast<const void*>(volume));
    if (volume) {
        if (auto* notifier = dynamic_cast<qor::IQorAudioVolumeNotifier*>(volume))
            notifier->AddObserver(qor::kVolumeObserverId, static_cast<qor::IQorAudioVolumeObserver*>(this));
        // Either mute is enough: with the application unmuted and the system muted this stores 1.
        this->*side.muted = volume->IsMuted(qor::kVolumeApplication) || volume->IsMuted(qor::kVolumeSystem) ? 1 : 0;
    }
    if (side.capture && m_bRecording)
        StartQORTrack(WIZARD_RECORD_DEVICE);

    if (refused != qor::kOk) {
        VYX_LOG_ERROR_THIS("the track refused the device, error = " << refused);
        return AW_NO_DEVICE;
    }
    // Stores the caller's record, not the listed one. If "mic" selected "mic.2", current holds
    // "mic", and asking for "mic" again takes the unchanged path above.
    current = device;
    ReportVolumeAndMute(side);
    return AW_OK;
}

void CAudioWizardImpl::ReportVolumeAndMute(const Side& side)
{
    // Reports mute first and then the system volume as a percentage. Without a sink or a
    // controller the host hears nothing.
    qor::IQorAudioVolumeController* volume = this->*side.volumeCtrl;
    if (!m_pSink || !volume)
        return;
    const bool muted = (this->*side.muted) != 0;
    VYX_LOG_INFO_THIS(side.muteLine << muted);
    (m_pSink->*side.onMute)(muted);
    const unsigned percent = VolumeToPercent(volume->GetVolume(qor::kVolumeSystem));
    VYX_LOG_INFO_THIS(side.volumeLine << percent);
    (m_pSink->*side.onVolume)(percent);
}

void CAudioWizardImpl::HandleQueuedVolumeEvents(bool withDucking)
{
    size_t volumes = 0;
    size_t duckings = 0;
    {
        // The sizes serve the log line only. Events queued after this lock is dropped are still
        // handled, since the loop below runs until the list is empty.
        CCmMutexGuardT guard(m_volumeChangeEventLock);
        volumes = m_volumeChangeEvent_list.size();
    }
    if (withDucking) {
        CCmMutexGuardT guard(m_duckingEventLock);
        duckings = m_duckingEvent_list.size();
        VYX_LOG_INFO_THIS("clear volume event, size = " << volumes << ", clear ducking event, size = " << duckings);
    } else {
        VYX_LOG_INFO_THIS("clear volume event, size = " << volumes);
    }
    // Each entry leaves its list before it is handled, so a handler that comes back here cannot handle it again.
    const auto drain = [](std::list<VOLUMECHANGEEVENT>& events, CCmMutexThreadRecursive& lock, auto&& handle) {
        for (;;) {
            VOLUMECHANGEEVENT entry;
            {
                // Held only while the entry is taken out. The handler runs without the lock, so
                // the engine's notice thread can go on queueing meanwhile.
                CCmMutexGuardT guard(lock);
                if (events.empty())
                    return;
                entry = events.front();
                events.pop_front();
            }
            handle(entry);
        }
    };
    drain(m_volumeChangeEvent_list, m_volumeChangeEventLock,
          [this](VOLUMECHANGEEVENT& entry) { OnVolumeChange_t(entry.pNotifier, entry.event); });
    if (!withDucking)
        return;
    drain(m_duckingEvent_list, m_duckingEventLock,
          [this](VOLUMECHANGEEVENT& entry) { OnVolumeDuckingStateChanged_t(entry.pNotifier, entry.event); });
    // Back to its initial value only after the last ducking handler has run, so that nothing those
    // events left here carries over to the next device.
    m_nDuckingVolume = -1;
}

AWResult CAudioWizardImpl::SetRecordDevice(VYXAUDIODEVICEID& device)
{
    // Only the host's overload refuses while the flag is set. The overload for the wizard's own
    // records has no such check, so internal callers can still switch.
    if (m_bEnableInputASD)
        return AW_NOT_ALLOWED;
    AudioCCdeviceID own{};
    convertAudioDeviceID(device, own);
    return SetRecordDevice(own);
}

AWResult CAudioWizardImpl::SetPlayDevice(VYXAUDIODEVICEID& device)
{
    if (m_bEnableOutputASD)
        return AW_NOT_ALLOWED;
    AudioCCdeviceID own{};
    convertAudioDeviceID(device, own);
    return SetPlayDevice(own);
}

AWResult CAudioWizardImpl::SaveRecordDevice(const AUDIOCCDEVICEID& device)
{
    return SaveDevice(kRecordSide, device);
}

AWResult CAudioWizardImpl::SavePlayDevice(const AUDIOCCDEVICEID& device)
{
    return SaveDevice(kPlaySide, device);
}

AWResult CAudioWizardImpl::SaveDevice(const Side& side, const AUDIOCCDEVICEID& device)
{
    // With the flag set nothing is written, the earlier saved device stays, and the caller still
    // gets AW_OK.
    if (this->*side.asd)
        return AW_OK;
    // The log line below picks these by index, so a new field belongs at the end.
    const std::pair<DeviceField, std::string> values[] = {
        {DeviceField::WaveID, std::to_string(device.dwWaveID)},
        {DeviceField::CoreID, std::string(DeviceText(device.sCoreID))},
        {DeviceField::FriendlyName, std::string(DeviceText(device.sFriendlyName))},
        {DeviceField::ShortName, std::string(DeviceText(device.sShortName))},
        {DeviceField::GUID, std::string(DeviceText(device.sGUID))},
        {DeviceField::InterfaceID, std::string(DeviceText(device.sInterfaceID))},
    };
    for (const auto& [field, value] : values)
        SetValueToReg(DeviceKey(side.saved, field), value.c_str(), true);
    VYX_LOG_INFO_THIS("nWaveID = " << values[0].second << ", sCoreID = " << values[1].second
                                   << ", sFriendlyName = " << values[2].second << ", sShortName = " << values[3].second
                                   << ", sGUID = " << values[4].second << ", sInterfaceID = " << values[5].second);
    return AW_OK;
}

AWResult CAudioWizardImpl::SaveRecordDevice(const VYXAUDIODEVICEID& device)
{
    AudioCCdeviceID own{};
    convertAudioDeviceID(device, own);
    // The result is dropped, so the host gets AW_OK whether or not anything was saved.
    SaveRecordDevice(own);
    return AW_OK;
}

AWResult CAudioWizardImpl::SavePlayDevice(const VYXAUDIODEVICEID& device)
{
    AudioCCdeviceID own{};
    convertAudioDeviceID(device, own);
    SavePlayDevice(own);
    return AW_OK;
}

bool CAudioWizardImpl::BeSameDeviceID(const AudioCCdeviceID& a, const AudioCCdeviceID& b)
{
    // The first non-empty id sets the length, without its terminator. With a = "mic" and b =
    // "mic.2" three bytes agree and the result is true; swapped, the fifth-byte length reaches the
    // zero after "mic" and the result is false. An empty a fails against a non-empty b at the
    // first byte.
    size_t length = DeviceText(a.sCoreID).size();
    if (length == 0)
        length = DeviceText(b.sCoreID).size();
    if (length == 0)
        return false;
    return a.flow == b.flow && std::memcmp(a.sCoreID, b.sCoreID, length) == 0;
}

bool CAudioWizardImpl::BeSameDeviceID(const AudioCCdeviceID& device, char* name, int len)
{
    // The upper limit keeps the comparison inside the record's text. If len counts the terminator
    // the match is exact: "mic" with len 4 does not match "mic.2", with len 3 it does.
    if (DeviceText(device.sCoreID).empty() || !name || len <= 0 || len > static_cast<int>(kDeviceTextSize))
        return false;
    return std::memcmp(device.sCoreID, name, static_cast<size_t>(len)) == 0;
}

bool CAudioWizardImpl::BeSameDeviceID(const VYXAUDIODEVICEID& a, const VYXAUDIODEVICEID& b)
{
    AudioCCdeviceID first{};
    AudioCCdeviceID second{};
    convertAudioDeviceID(a, first);
    convertAudioDeviceID(b, second);
    // The prefix rule holds for host records too, so the order of a and b matters.
    return BeSameDeviceID(first, second);
}

void CAudioWizardImpl::convertAudioDeviceID(const AudioCCdeviceID& in, VyxAudiodeviceID& out)
{
    QorConvertKalDeviceIDToQor2(&in, out);
}

void CAudioWizardImpl::convertAudioDeviceID(const VyxAudiodeviceID& in, AudioCCdeviceID& out)
{
    QorConvertQorDeviceIDToKal2(&in, out);
}
