// The host's device operations: the wizard's state, the devices in use and by default, and the volumes.

#include "client/AudioClient.h"

#include "util/Log.h"

#include <cstring>

namespace {

// Trace type of the wizard's status text.
constexpr unsigned short kWizardTrace = 5;

using DeviceQuery = bool (IAudioMediaQORChannel::*)(tagAudioQORDeviceID&);

// At most kDeviceTextSize - 1 characters are taken, so the terminator always fits.
void CopyText(char (&to)[kDeviceTextSize], const char (&from)[kDeviceTextSize])
{
    const size_t length = strnlen(from, kDeviceTextSize - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

/// Fills `device` from the channel's answer; false when there is no channel or no such device.
bool ReadDevice(IAudioMediaQORChannel* channel, DeviceQuery query, uint32_t flow, VyxAudiodeviceID& device)
{
    if (!channel)
        return false;
    device = VyxAudiodeviceID{};
    tagAudioQORDeviceID found{};
    if (!(channel->*query)(found))
        return false;
    // The flow comes from the caller, not from the channel's answer.
    device.flow = flow;
    device.dwWaveID = found.dwWaveID;
    CopyText(device.sCoreID, found.sCoreID);
    CopyText(device.sFriendlyName, found.sFriendlyName);
    CopyText(device.sGUID, found.sGUID);
    CopyText(device.sInterfaceID, found.sInterfaceID);
    CopyText(device.sShortName, found.sShortName);
    VYX_LOG_INFO("sCoreID = " << device.sCoreID << ", sFriendlyName = " << device.sFriendlyName
                              << ", sGUID = " << device.sGUID << ", sInterfaceID = " << device.sInterfaceID
                              << ", sShortName = " << device.sShortName);
    return true;
}

} // namespace

// Prepares the audio for the wizard and puts it back afterwards. While the wizard runs, recording
// and AGC are off; m_bAGCEnable itself is not changed, so it still tells at the end whether AGC
// has to come back.
void CMMAudioClientCtrlComm::MMSetWizardStatus(bool bRunning, bool bNeedReset)
{
    VYX_LOG_INFO("bRunning = " << bRunning << ", bNeedReset = " << bNeedReset);
    SendAudioInfoTrace(kWizardTrace, std::string(" update wizard status, bRunning = ") + (bRunning ? "1" : "0") +
                                         ", bNeedReset = " + (bNeedReset ? "1" : "0"));
    // The reload comes before the flag changes, so device events that arrive during it still see
    // the previous wizard state.
    if (bNeedReset) {
        LoadSettingInfo();
        ReloadAudioDevice();
    }
    m_bWizardRunning = bRunning;
    if (m_bEnrool) {
        if (bRunning)
            SetRecord(false);
        else if (!m_bMuted)
            SetRecord(true);
    }
    if (bRunning) {
        if (m_bAGCEnable && m_pQORChannel)
            m_pQORChannel->SetAGCEnable(false);
        SendSilentPackage(kSilentPackets);
    } else {
        if (m_bAGCEnable && m_pQORChannel)
            m_pQORChannel->SetAGCEnable(true);
        if (bNeedReset)
            m_DataStat.SetRestart(1);
    }
}

// Answers 0 when both devices are there, 1 when the microphone is missing, 2 when the speaker is
// missing, and 4 when both are or there is no session device.
int CMMAudioClientCtrlComm::MMIsAudioEquipmentNormal()
{
    // Loads the devices first, so that the answer rests on the current ones.
    AudioDeviceInfo();
    if (!m_pSessionDevice)
        return 4;
    const bool microphone = m_pSessionDevice->HaveRecordDevice();
    const bool speaker = m_pSessionDevice->HaveSpeakerDevice();
    if (microphone && speaker) {
        VYX_LOG_INFO("audio device is normal");
        return 0;
    }
    if (speaker) {
        VYX_LOG_INFO("Microphone is not ready");
        return 1;
    }
    if (microphone) {
        VYX_LOG_INFO("Speaker is not ready");
        return 2;
    }
    VYX_LOG_INFO("auido device not normal");
    return 4;
}

void CMMAudioClientCtrlComm::AudioDeviceInfo()
{
    VYX_LOG_INFO("");
    // Held while the devices are loaded and released on return, so ReloadAudioDevice calls
    // SetDevice without it.
    CCmMutexGuardT guard(m_UserInfoLock);
    if (m_pSessionDevice)
        m_pSessionDevice->LoadDevice();
}

// SetDevice has to follow the load, since it is meant to work on the devices just read.
void CMMAudioClientCtrlComm::ReloadAudioDevice()
{
    VYX_LOG_INFO("");
    AudioDeviceInfo();
    if (m_pSessionDevice)
        m_pSessionDevice->SetDevice();
}

// The two getters for devices in use answer 0 for success and -1 for failure.
int CMMAudioClientCtrlComm::MMGetUsingMicrophoneDevice(VyxAudiodeviceID& device)
{
    VYX_LOG_INFO("");
    return ReadDevice(m_pQORChannel.get(), &IAudioMediaQORChannel::GetUsingMicrophone, KALAE_DEVICE_CAPTURE, device)
               ? 0
               : -1;
}

int CMMAudioClientCtrlComm::MMGetUsingSpeakerDevice(VyxAudiodeviceID& device)
{
    VYX_LOG_INFO("");
    return ReadDevice(m_pQORChannel.get(), &IAudioMediaQORChannel::GetUsingSpeaker, KALAE_DEVICE_RENDER, device) ? 0
                                                                                                                 : -1;
}

// The two getters for default devices answer the other way: 1 for success and 0 for failure, so
// their results cannot be tested like those of the getters above.
int CMMAudioClientCtrlComm::MMGetDefaultMicrophoneDevice(VyxAudiodeviceID& device)
{
    VYX_LOG_INFO("");
    return ReadDevice(m_pQORChannel.get(), &IAudioMediaQORChannel::GetSysDefaultMicrophone, KALAE_DEVICE_CAPTURE,
                      device)
               ? 1
               : 0;
}

int CMMAudioClientCtrlComm::MMGetDefaultSpeakerDevice(VyxAudiodeviceID& device)
{
    VYX_LOG_INFO("");
    return ReadDevice(m_pQORChannel.get(), &IAudioMediaQORChannel::GetSysDefaultSpeaker, KALAE_DEVICE_RENDER, device)
               ? 1
               : 0;
}

void CMMAudioClientCtrlComm::MMSetVolumeSpeaker(int percent)
{
    SetVolumeSpeaker(percent);
}

void CMMAudioClientCtrlComm::MMSetVolumeMicrophone(int percent)
{
    SetVolumeMicrophone(percent);
}
