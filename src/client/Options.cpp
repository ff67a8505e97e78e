// The meeting's options, the user's audio settings, and the switches of capture and playback.

#include "client/AudioClient.h"

#include "settings/Globals.h"
#include "util/Log.h"

#include <algorithm>

namespace {

// Handles meeting options that arrive from the server or go out from a presenter, and turns stored
// user settings into the state of the audio channel. Settings flow in one direction:
// LoadSettingInfo fills the members, and the Apply methods push them to the channel once the
// client is enrolled and has one. Codec changes are passed to the monitor and the jitter prober.
// SetRecord and SetPlayBack switch the devices, and recording also depends on the speaker, mute
// and wizard flags.
constexpr uint16_t kMaxActiveSpeakerMode = 3;
constexpr int kAgcType = 2;
constexpr int kNoiseReductionLevel = 2;

} // namespace

void CMMAudioClientCtrlComm::OnChanged_Option(int count, const tagOptionMode* list)
{
    // A null list is accepted only with a count of 0. That case still sets m_bOptionSent, which
    // keeps OnChanged_Presenter from sending its own options later. A negative count is treated as
    // an empty list.
    if (!list && count != 0)
        return;
    m_bOptionSent = true;
    for (const tagOptionMode& option : std::span(list, static_cast<size_t>(std::max(count, 0)))) {
        switch (option.type) {
        case SPEAKER_NUM_MODE:
            VYX_LOG_INFO("change meeting SPEAKER_NUM_MODE to " << option.value << ", not support");
            break;
        case AUDIO_VARNEXCC_CODEC_MODE:
            ChangeCodecOption(option.value);
            break;
        case MAX_ACTIVE_SPEAKER_MODE:
            VYX_LOG_INFO("change meeting MAX_ACTIVE_SPEAKER_MODE to " << option.value);
            break;
        default:
            VYX_LOG_WARNING("change meeting  setting type " << option.type << " not support");
        }
    }
}

void CMMAudioClientCtrlComm::ChangeCodecOption(uint16_t codec)
{
    VYX_LOG_INFO("change meeting AUDIO_VARNEXCC_CODEC_MODE to "
                 << codec << ", current meeting codec " << m_SessionCodecType << ", used codec " << m_codecType);
    if (codec != AUDIO_VARNEXCC_CODEC_OPUS && codec != AUDIO_VARNEXCC_CODEC_ILBC &&
        codec != AUDIO_VARNEXCC_CODEC_ISAC) {
        VYX_LOG_ERROR("new meeting codec is not support");
        return;
    }
    VYX_LOG_INFO("current meeting codec " << m_SessionCodecType << ", used codec " << m_codecType << ", new codec "
                                          << codec);
    // Opus and iSAC pass the check above but change nothing; a switch to iLBC is the one case that
    // goes further. In hybrid mode the session codec keeps its value and just m_codecType follows.
    if (codec != AUDIO_VARNEXCC_CODEC_ILBC)
        return;
    SetMeetingCodec(AUDIO_VARNEXCC_CODEC_ILBC, true, true);
    if (!m_bHybrid)
        m_SessionCodecType = AUDIO_VARNEXCC_CODEC_ILBC;
}

void CMMAudioClientCtrlComm::SendOptionPDU(uint16_t speakerNumMode, uint16_t codecMode)
{
    VYX_LOG_INFO("send option PDU,SPEAKER_NUM_MODE " << speakerNumMode << ", AUDIO_VARNEXCC_CODEC_MODE " << codecMode
                                                     << ", MAX_ACTIVE_SPEAKER_MODE " << kMaxActiveSpeakerMode);
    if (!IsJoined())
        return;
    // Set after the join test, so a call before joining leaves the flag clear and a later
    // presenter change can still send the options.
    m_bOptionSent = true;
    const tagOptionMode options[] = {{SPEAKER_NUM_MODE, speakerNumMode},
                                     {MAX_ACTIVE_SPEAKER_MODE, kMaxActiveSpeakerMode}};
    SendCommand(CMmPduOptionV2(std::size(options), options, 0));
}

// Changes what the reports name, not what the channel sends.
bool CMMAudioClientCtrlComm::SetMeetingCodec(uint8_t codec, bool needUpdateSession, bool forceUpdate)
{
    VYX_LOG_INFO("codec = " << codec << ", m_codecType = " << m_codecType
                            << ", needUpdateSession = " << needUpdateSession << ", forceUpdate = " << forceUpdate);
    m_codecType = codec;
    // The monitor must learn the codec before SendTrackPDU, which generates its track info from
    // that same monitor.
    ReportCodec(codec);
    SendTrackPDU();
    return true;
}

void CMMAudioClientCtrlComm::ReportCodec(int codec)
{
    m_Monitor.UpdateQualityCodecInfo(static_cast<unsigned int>(codec));
    m_pJitterProber->SetCodec(codec);
}

void CMMAudioClientCtrlComm::ChangeChannel(bool speak)
{
    VYX_LOG_INFO("speak = " << speak);
    if (IsJoined())
        m_SessionComm.ChangeChannel(speak);
}

void CMMAudioClientCtrlComm::SendTrackPDU()
{
    if (!m_bEnrool)
        return;
    // Held until the send returns, because the location is passed as a pointer into m_locationID.
    // An empty location goes out as a null pointer.
    CCmMutexGuardT guard(m_UserInfoLock);
    m_SessionComm.SendTrackPDU(m_locationID.empty() ? nullptr : m_locationID.c_str(), m_Monitor.GenerateTrackInfo());
}

void CMMAudioClientCtrlComm::LoadSettingInfo()
{
    const StdAudioRegValue settings = g_RegValue.Load();
    m_bAGCEnable = settings.m_nAGC != 0;
    m_bAECEnable = true;
    // Noise reduction is the inverse of the original sound setting: a stored 0 turns it on, any
    // other value turns it off.
    m_bNREnable = settings.m_nOriginalSound == 0;
    m_bSilenceDetect = true;
    m_bBNREnable = settings.m_nBNR != 0;
    m_nBNRMode = settings.m_nBNRMode;
    m_bAGCType = kAgcType;
    m_VADLevel = m_bHybrid ? 1 : 0;
    m_bNRLevel = kNoiseReductionLevel;
    m_nUseAAEC = 0;
    m_codecType = AUDIO_VARNEXCC_CODEC_OPUS;
    if (!m_bHybrid)
        m_SessionCodecType = AUDIO_VARNEXCC_CODEC_OPUS;
    m_bInputASDEnable = g_bInputASD.load();
    m_bOutputASDEnable = g_bOutputASD.load();

    VYX_LOG_INFO("meeting initial option: AGC " << m_bAGCEnable << ", AGC type " << m_bAGCType << ", AEC "
                                                << m_bAECEnable << ", NR " << m_bNREnable << ", NR level " << m_bNRLevel
                                                << ", BNR " << m_bBNREnable << ", BNR mode " << m_nBNRMode);
    VYX_LOG_INFO("meeting initial option: silence detection "
                 << m_bSilenceDetect << ", VAD level " << m_VADLevel << ", codec " << m_codecType << ", input ASD "
                 << m_bInputASDEnable << ", output ASD " << m_bOutputASDEnable);
    // Before enrolment the values are just kept in the members. After it, the status report goes
    // out even when there is no channel to apply the settings to.
    if (!m_bEnrool)
        return;
    if (m_pQORChannel)
        ApplyAudioSettings();
    ReportAudioStatus();
}

void CMMAudioClientCtrlComm::ApplyAudioSettings()
{
    // The caller must have tested m_pQORChannel, as LoadSettingInfo does. SetNRConfig has its own
    // test, but the calls that follow use the pointer directly.
    ApplyVoiceProcessing();
    m_pQORChannel->SilenceDetect(m_bSilenceDetect);
    m_pQORChannel->SetOutputASD(m_bOutputASDEnable);
    m_pQORChannel->SetInputASD(m_bInputASDEnable);
}

void CMMAudioClientCtrlComm::ApplyVoiceProcessing()
{
    SetNRConfig();
    m_pQORChannel->EchoCancellation(m_bAECEnable);
    m_pQORChannel->SetAGCEnable(m_bAGCEnable);
}

void CMMAudioClientCtrlComm::ReportAudioStatus()
{
    m_pJitterProber->SetAudioStatus(m_bAGCEnable, m_bNREnable, m_bAECEnable);
}

// The channel's two switches each set some of the other's state, so the order matters: the ones that come later win.
void CMMAudioClientCtrlComm::SetNRConfig()
{
    if (!m_pQORChannel)
        return;
    const bool reduceNoise = m_bNREnable;
    const bool removeBackground = m_bBNREnable;

    if (reduceNoise)
        m_pQORChannel->SetNREnable(true);
    // Traced for the four cases: with both off, BNR goes off and then NR; with NR alone, NR goes
    // on and then BNR off; with BNR alone, NR goes off and then BNR on; with both, NR goes on and
    // then BNR. BNR is therefore enabled last whenever it is wanted.
    if (!removeBackground) {
        m_pQORChannel->SetBNREnable(false);
        // Noise detection, if configured, runs while BNR is off and is switched off below once BNR
        // is on. Without m_bNoiseDetection the channel gets no detection call at all.
        if (m_bNoiseDetection)
            m_pQORChannel->EnableNoiseDetection(true, m_nNoiseDetectionMode);
    }
    if (!reduceNoise)
        m_pQORChannel->SetNREnable(false);
    if (removeBackground) {
        // The talker mode is set before BNR is enabled, so BNR starts with the mode from the
        // user's settings.
        m_pQORChannel->SetBNRTalkerMode(m_nBNRMode);
        m_pQORChannel->SetBNREnable(true);
        if (m_bNoiseDetection)
            m_pQORChannel->EnableNoiseDetection(false, m_nNoiseDetectionMode);
    }
}

void CMMAudioClientCtrlComm::SetRecord(bool on)
{
    VYX_LOG_INFO("on = " << on);
    if (!m_pQORChannel)
        return;
    // Tested under the lock, so that a start that was allowed a moment ago cannot undo a mute.
    CCmMutexGuardT guard(m_UserInfoLock);
    // Recording needs the speaker role, no mute and no running wizard. Callers must update these
    // flags before calling: SetRecord(false) does nothing while recording is still allowed, and
    // SetRecord(true) does nothing while it is not.
    const bool allowed = m_bSpeaker && !m_bMuted && !m_bWizardRunning;
    if (on && allowed)
        m_pSessionDevice->StartRecord();
    else if (!on && !allowed)
        m_pSessionDevice->StopRecord();
}

void CMMAudioClientCtrlComm::SetPlayBack(bool on)
{
    // Remembered even without a channel, so the member holds the last request and not proof that
    // playback runs.
    m_bPlayBack = on;
    if (!m_pQORChannel)
        return;
    if (on) {
        m_pQORChannel->StartPlayBack();
        if (m_bHybrid)
            m_SoundPlay.SetReadyToPlay();
        m_pSessionDevice->MuteVolumeSpeaker(false);
    } else {
        // Stopping goes in the reverse order of starting: the hybrid sound player stops before the
        // channel it was made ready after.
        if (m_bHybrid)
            m_SoundPlay.StopPlay();
        m_pQORChannel->StopPlayBack();
    }
}
