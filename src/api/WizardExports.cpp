// The exported functions that create and destroy the setup wizard, and the device checks that run before it.

#include "api/Teardown.h"
#include "devices/Usb.h"
#include "settings/Globals.h"
#include "util/Log.h"
#include "wizard/AudioWizard.h"

#include <vyxaudio/Library.h>
#include <vyxaudio/Wizard.h>

#include <utility>

namespace {

/// The sink-less wizard of the device checks; made by the first check, destroyed by either destroy export.
CAudioWizardImpl* g_pWizardImpl4Device = nullptr;

CAudioWizardImpl* DeviceCheckWizard()
{
    if (!g_pWizardImpl4Device) {
        try {
            g_pWizardImpl4Device = new CAudioWizardImpl(nullptr);
        } catch (const std::exception&) {
            return nullptr;
        }
        g_pWizardImpl4Device->init(false);
    }
    return g_pWizardImpl4Device;
}

} // namespace

void DestroyDeviceCheckWizard()
{
    if (CAudioWizardImpl* wizard = std::exchange(g_pWizardImpl4Device, nullptr)) {
        wizard->Terminate();
        delete wizard;
    }
}

int GetDevice(AudioCCdeviceID& recordDevice, AudioCCdeviceID& playDevice, int& micOk, int& spkOk)
{
    CAudioWizardImpl* wizard = DeviceCheckWizard();
    if (!wizard)
        return 1;
    return wizard->GetDefaultValidDevice(recordDevice, playDevice, micOk, spkOk) ? 1 : 0;
}

int MMCheckWizardStatus(long* result)
{
    VYX_CHECK(result, 0);
    if (g_bInputASD && g_bOutputASD) {
        *result = kWizardNotNeeded;
        return 0;
    }
    long status = kWizardNotNeeded;
    const int runs = g_RegValue.Load().m_nWizardRunned;
    if (runs == 0) {
        status = kWizardNeverRun;
    } else {
        AudioCCdeviceID record{};
        AudioCCdeviceID play{};
        int micOk = 1;
        int spkOk = 1;
        if (GetDevice(record, play, micOk, spkOk) == 0)
            status = kWizardDevicesChanged;
    }
    if (status == kWizardNotNeeded && detectUSB() != 0)
        status = kWizardDevicesChanged;
    *result = status;
    VYX_LOG_INFO("result " << status << ", m_iRunWizardNum " << runs);
    return 0;
}

int MMIsAudioDeviceNormal()
{
    VYX_LOG_INFO("");
    AudioCCdeviceID record{};
    AudioCCdeviceID play{};
    int micOk = 1;
    int spkOk = 1;
    GetDevice(record, play, micOk, spkOk);
    // Without a wizard or an engine nothing was checked, and that is not "normal".
    if (!g_pWizardImpl4Device || !g_pWizardImpl4Device->HasMediaEngine()) {
        VYX_LOG_WARNING("audio device not normal, both speaker and microphone");
        return kAudioNoDevices;
    }
    if (micOk && spkOk) {
        VYX_LOG_INFO("audio device is normal");
        return kAudioDevicesNormal;
    }
    if (!micOk && spkOk) {
        VYX_LOG_WARNING("Microphone is not ready");
        return kAudioNoMicrophone;
    }
    if (micOk && !spkOk) {
        VYX_LOG_WARNING("Speaker is not ready");
        return kAudioNoSpeaker;
    }
    VYX_LOG_WARNING("audio device not normal, both speaker and microphone");
    return kAudioNoDevices;
}

AWResult CreateAudioWizardInst(IAudioWizardImpl*& audioWizardImpl, IAudioWizardSink* pSink)
{
    VYX_LOG_INFO("create an AudioWizardImpl");
    audioWizardImpl = CAudioWizardImpl::Instance(pSink);
    VYX_CHECK(audioWizardImpl, AW_NOT_CREATED);
    return AW_OK;
}

AWResult DeleteAudioWizardInst(IAudioWizardImpl*)
{
    VYX_LOG_INFO("destroy an AudioWizardImpl");
    CAudioWizardImpl::Destroy();
    return AW_OK;
}

long MMCreateAudioWizardCtrl(IAudioWizardImpl*& audioWizardImpl, IAudioWizardSink* pSink)
{
    CreateAudioWizardInst(audioWizardImpl, pSink);
    VYX_LOG_INFO("audioWizardImpl=" << static_cast<const void*>(audioWizardImpl)
                                    << " pSink=" << static_cast<const void*>(pSink));
    return 0;
}

long MMDestroyAudioWizardCtrl(IAudioWizardImpl* audioWizardImpl)
{
    VYX_LOG_INFO("audioWizardImpl=" << static_cast<const void*>(audioWizardImpl));
    DeleteAudioWizardInst(audioWizardImpl);
    DestroyDeviceCheckWizard();
    g_pLocalStorage = nullptr;
    LocalStorageGate().Drain(); // a save in progress on another thread
    g_pLogger.Store(nullptr);
    return 0;
}
