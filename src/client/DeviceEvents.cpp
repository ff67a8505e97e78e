// What the device handler reports: volumes, system mutes, device changes, and the audio issue derived from them.

#include "client/AudioClient.h"

#include "util/Log.h"

#include <cstring>

namespace {

// Type under which the mute and device status texts below go out through SendAudioInfoTrace.
constexpr unsigned short kDeviceTrace = 2;

// Gives UpdateAudioIssue a name for its log line. AUDIO_STATUS_FINE has no case of its own and
// shares the default with unknown values.
const char* IssueName(uint32_t issue)
{
    switch (issue) {
    case AUDIO_DEVICE_STATUS_MISCONFIG:
        return "AUDIO_DEVICE_STATUS_MISCONFIG";
    case AUDIO_DEVICE_STATUS_LOWVOLUME:
        return "AUDIO_DEVICE_STATUS_LOWVOLUME";
    case AUDIO_VARNEX_DEVICE_STATUS_SPEAKER_MUTE:
        return "AUDIO_VARNEX_DEVICE_STATUS_SPEAKER_MUTE";
    case AUDIO_DEVICE_STATUS_MICROPHONE_MUTE:
        return "AUDIO_DEVICE_STATUS_MICROPHONE_MUTE";
    default:
        return "AUDIO_STATUS_FINE";
    }
}

/// A text field of a device record, cut so that it keeps its terminator.
void CopyDeviceText(char (&to)[kDeviceTextSize], const char (&from)[kDeviceTextSize])
{
    // Searching one character short of the field leaves room for the terminator: a field filled to
    // the end without one gives kDeviceTextSize - 1 characters, and its last character is dropped.
    const size_t length = strnlen(from, kDeviceTextSize - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

} // namespace

// A report from the device, so the value is stored and passed to the host but not sent back to the
// device as SetVolumeSpeaker does.
int CMMAudioClientCtrlComm::OnVolumeSpeaker(int percent)
{
    m_nSpeakerVolume = percent;
    Host().OnSpeakerVolumeNotify(percent);
    return 0;
}

int CMMAudioClientCtrlComm::OnVolumeMicrophone(int percent)
{
    m_nMicVolume = percent;
    Host().OnMicVolumeNotify(percent);
    m_pJitterProber->SetMixerMicLevel(percent);
    // With AGC on, level reports leave the statistics running; only with AGC off does a report
    // restart them.
    if (!m_bAGCEnable)
        m_DataStat.SetRestart(1);
    return 0;
}

int CMMAudioClientCtrlComm::OnSpeakerMute(bool muted)
{
    VYX_LOG_INFO("muted = " << muted << ", m_bSpeakerSysMuted = " << m_bSpeakerSysMuted.load());
    // The exchange stores the new state and yields the old one in a single step, so a repeated
    // report is neither traced nor used to derive the issue again.
    if (m_bSpeakerSysMuted.exchange(muted) != muted) {
        SendAudioInfoTrace(kDeviceTrace, muted ? " the audio playback device has been muted in system!"
                                               : " the audio playback device has been unmuted in system!");
        if (m_bEnrool)
            UpdateAudioIssue(true);
    }
    // Outside the change test: the host hears of repeated speaker reports too.
    Host().OnSpeakerMuteNotify(muted);
    return 0;
}

// Unlike the speaker's, a repeated report ends at once, and the host learns of a change only
// through the audio issue, while m_bEnrool is set.
int CMMAudioClientCtrlComm::OnMicrophoneMute(bool muted)
{
    if (m_bMicSysMuted.exchange(muted) == muted)
        return 0;
    SendAudioInfoTrace(kDeviceTrace, muted ? " the audio record device has been muted in system!"
                                           : " the audio record device has been unmuted in system!");
    if (m_bEnrool)
        UpdateAudioIssue(true);
    return 0;
}

void CMMAudioClientCtrlComm::OnDeviceStatus(DEVICESTATUS status)
{
    VYX_LOG_INFO("status = " << static_cast<int>(status));
    // Kept from before the update, so that the issue is derived again only when the flag really
    // flips. Statuses other than the two below leave the flag alone but still restart the
    // statistics.
    const bool wasMisconfigured = m_nDeviceStatus;
    if (status == kRecordDeviceMisconfigured) {
        m_nDeviceStatus = true;
        SendAudioInfoTrace(kDeviceTrace, " the audio record device has been mis-config");
    } else if (status == kDevicesConfigured) {
        m_nDeviceStatus = false;
        SendAudioInfoTrace(kDeviceTrace, " the audio device has been configured rightly");
    }
    if (wasMisconfigured != m_nDeviceStatus && m_bEnrool)
        UpdateAudioIssue(true);
    m_DataStat.SetRestart(1);
}

// The flow is only logged: recording is switched on and the host told whichever direction the new
// device serves.
bool CMMAudioClientCtrlComm::OnDeviceAdd(int flow)
{
    VYX_LOG_INFO("m_bWizardRunning = " << m_bWizardRunning.load());
    m_DataStat.SetRestart(1);
    SendTrackPDU();
    SetRecord(true);
    VYX_LOG_INFO("flow = " << flow);
    Host().OnDeviceChangeNotify(kAudioDeviceAdded);
    return true;
}

bool CMMAudioClientCtrlComm::OnDeviceRemove(int)
{
    VYX_LOG_INFO("m_bWizardRunning = " << m_bWizardRunning.load());
    // Removals reach the host only in hybrid mode and while no wizard runs; OnDeviceAdd has no
    // such condition.
    if (m_bHybrid && !m_bWizardRunning)
        Host().OnDeviceChangeNotify(kAudioDeviceRemoved);
    return true;
}

int CMMAudioClientCtrlComm::OnDefaultDeviceChanged(unsigned int flow, tagAudioQORDeviceID device)
{
    VYX_LOG_INFO("m_bWizardRunning = " << m_bWizardRunning.load());
    // The host receives a pointer to this member, so the record outlives the call, but the next
    // change overwrites it. Clearing it first removes leftovers of longer names, since
    // CopyDeviceText writes nothing past the terminator.
    m_DefaultDevice = VyxAudiodeviceID{};
    CopyDeviceText(m_DefaultDevice.sFriendlyName, device.sFriendlyName);
    CopyDeviceText(m_DefaultDevice.sShortName, device.sShortName);
    CopyDeviceText(m_DefaultDevice.sCoreID, device.sCoreID);
    CopyDeviceText(m_DefaultDevice.sGUID, device.sGUID);
    CopyDeviceText(m_DefaultDevice.sInterfaceID, device.sInterfaceID);
    // The notification code alone carries the direction, as the record's own flow is not filled
    // here. Another flow updates the record without a notification.
    if (flow == KALAE_DEVICE_CAPTURE)
        Host().OnVDINotify(MM_NOTIFY_DEFAULT_MIC_CHANGED, &m_DefaultDevice);
    else if (flow == KALAE_DEVICE_RENDER)
        Host().OnVDINotify(MM_NOTIFY_DEFAULT_SPEAKER_CHANGED, &m_DefaultDevice);
    return 0;
}

int CMMAudioClientCtrlComm::SendAudioInfoTrace(unsigned short type, CCmString text)
{
    return static_cast<int>(m_SessionComm.SendAudioInfoTrace(type, std::move(text)));
}

void CMMAudioClientCtrlComm::UpdateDeviceInfo(std::string playoutName, std::string recordingName)
{
    m_Monitor.UpdateQualityDeviceInfo(playoutName, recordingName);
}

int CMMAudioClientCtrlComm::MMGetAudioIssue()
{
    return static_cast<int>(m_nAudioIssue.load());
}

// Without a session device the value is only remembered.
void CMMAudioClientCtrlComm::SetVolumeSpeaker(int percent)
{
    m_nSpeakerVolume = percent;
    if (m_pSessionDevice)
        m_pSessionDevice->SetVolumeSpeaker(percent);
}

void CMMAudioClientCtrlComm::SetVolumeMicrophone(int percent)
{
    m_nMicVolume = percent;
    if (m_pSessionDevice)
        m_pSessionDevice->SetVolumeMicrophone(percent);
}

// Derives a single issue from the mute and status flags, in order of priority; the argument is not
// used. With speaker and microphone both muted in the system, the speaker's issue is reported, and
// the microphone's appears once the speaker is unmuted. The two microphone issues are left out
// while m_bMuted is set.
int CMMAudioClientCtrlComm::UpdateAudioIssue(bool)
{
    uint32_t issue = AUDIO_STATUS_FINE;
    if (m_bSpeakerSysMuted)
        issue = AUDIO_VARNEX_DEVICE_STATUS_SPEAKER_MUTE;
    else if (m_bMicSysMuted && !m_bMuted)
        issue = AUDIO_DEVICE_STATUS_MICROPHONE_MUTE;
    else if (m_nDeviceStatus && !m_bMuted)
        issue = AUDIO_DEVICE_STATUS_MISCONFIG;

    const uint32_t previous = m_nAudioIssue.exchange(issue);
    // An unchanged problem is not reported twice, but AUDIO_STATUS_FINE goes to the host even when
    // nothing changed.
    if (issue == previous && issue != AUDIO_STATUS_FINE)
        return static_cast<int>(issue);
    if (issue != previous)
        VYX_LOG_INFO(IssueName(issue) << " = " << issue);
    Host().OnAudioIssueChanged(issue);
    return static_cast<int>(issue);
}
