// The wizard's switches: following the system's default device, gain control, original sound and noise reduction.

#include "util/Log.h"
#include "wizard/Side.h"

#include <string>

namespace {

const char* Flag(bool on)
{
    return on ? "1" : "0";
}

} // namespace

AWResult CAudioWizardImpl::SetInputASD(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    m_bEnableInputASD = enable;
    g_bInputASD = enable;
    if (enable && m_pQorEngine) {
        AudioCCdeviceID device{};
        if (const auto found = SystemDefault(kRecordSide))
            QorConvertQorDeviceIDToKal(found.Get(), device);
        SetRecordDevice(device);
    }
    bool notified = g_bInputASD;
    WIZARD_NOTIFY(OnWizardNotify(WIZARD_NOTIFY_INPUT_ASD, &notified));
    return AW_OK;
}

AWResult CAudioWizardImpl::SetOutputASD(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    m_bEnableOutputASD = enable;
    g_bOutputASD = enable;
    if (enable && m_pQorEngine) {
        AudioCCdeviceID device{};
        if (const auto found = SystemDefault(kPlaySide))
            QorConvertQorDeviceIDToKal(found.Get(), device);
        SetPlayDevice(device);
    }
    bool notified = g_bOutputASD;
    WIZARD_NOTIFY(OnWizardNotify(WIZARD_NOTIFY_OUTPUT_ASD, &notified));
    return AW_OK;
}

bool CAudioWizardImpl::GetInputASD()
{
    VYX_LOG_INFO_THIS("m_bEnableInputASD = " << m_bEnableInputASD);
    return m_bEnableInputASD;
}

bool CAudioWizardImpl::GetOutputASD()
{
    VYX_LOG_INFO_THIS("m_bEnableOutputASD = " << m_bEnableOutputASD);
    return m_bEnableOutputASD;
}

void CAudioWizardImpl::SaveInputASD(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    SetValueToReg(kKeyInputASD, Flag(enable), true);
    m_bEnableInputASD = enable;
    g_bInputASD = enable;
}

void CAudioWizardImpl::SaveOutputASD(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    SetValueToReg(kKeyOutputASD, Flag(enable), true);
    m_bEnableOutputASD = enable;
    g_bOutputASD = enable;
}

bool CAudioWizardImpl::GetSavedInputASD()
{
    VYX_LOG_INFO_THIS("g_bInputASD = " << g_bInputASD);
    return g_RegValue.Load().m_nInputASD != 0;
}

bool CAudioWizardImpl::GetSavedOutputASD()
{
    VYX_LOG_INFO_THIS("g_bOutputASD = " << g_bOutputASD);
    return g_RegValue.Load().m_nOutputASD != 0;
}

void CAudioWizardImpl::SetAGC(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    if (!m_pMediaConn)
        return;
    if (qor::IQorAudioConfig* config = m_pMediaConn->GetAudioConfig(kWizardMid))
        config->EnableAGC(enable);
}

bool CAudioWizardImpl::GetInitAGC()
{
    const bool agc = g_RegValue.Load().m_nAGC == 1;
    VYX_LOG_INFO_THIS("agc = " << agc);
    return agc;
}

AWResult CAudioWizardImpl::SaveAGC(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    SetValueToReg(kKeyAGC, Flag(enable), true);
    return AW_OK;
}

void CAudioWizardImpl::SaveOriginalSound(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    SetValueToReg(kKeyOriginalSound, Flag(enable), true);
}

bool CAudioWizardImpl::GetSavedOriginalSound()
{
    const bool on = g_RegValue.Load().m_nOriginalSound != 0;
    VYX_LOG_INFO_THIS("originalSound = " << on);
    return on;
}

void CAudioWizardImpl::SaveBNR(bool bEnable, bool bSaved)
{
    VYX_LOG_INFO_THIS("bEnable = " << bEnable << ", bSaved = " << bSaved);
    SetValueToReg(kKeyBNR, Flag(bEnable), bSaved);
}

bool CAudioWizardImpl::GetSavedBNR()
{
    const bool on = g_RegValue.Load().m_nBNR != 0;
    VYX_LOG_INFO_THIS("bnr = " << on);
    return on;
}

void CAudioWizardImpl::SaveBNR_Mode(int mode, bool bSaved)
{
    VYX_LOG_INFO_THIS("mode = " << mode << ", bSaved = " << bSaved);
    SetValueToReg(kKeyBNRMode, std::to_string(mode).c_str(), bSaved);
}

int CAudioWizardImpl::GetSavedBNR_Mode()
{
    const int mode = g_RegValue.Load().m_nBNRMode;
    VYX_LOG_INFO_THIS("mode = " << mode);
    return mode;
}
