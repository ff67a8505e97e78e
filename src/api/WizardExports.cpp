// The exported functions that create and destroy the setup wizard, and the device checks that run before it.

#include "api/MainThread.h"
#include "api/Teardown.h"
#include "devices/Usb.h"
#include "settings/Globals.h"
#include "util/HostGate.h"
#include "util/Log.h"
#include "wizard/AudioWizard.h"

#include <vyxaudio/Library.h>
#include <vyxaudio/Wizard.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace {

/// The sink-less wizard of the device checks; made by the first check, destroyed by either destroy export.
std::atomic<CAudioWizardImpl*> g_pWizardImpl4Device = nullptr;

CAudioWizardImpl* DeviceCheckWizard()
{
    if (!g_pWizardImpl4Device) {
        CAudioWizardImpl* wizard = nullptr;
        try {
            wizard = new CAudioWizardImpl(nullptr);
        } catch (const std::exception&) {
            return nullptr;
        }
        g_pWizardImpl4Device = wizard;
        wizard->init(false);
    }
    return g_pWizardImpl4Device;
}

/// A wizard whose destruction was asked for inside the host's code or on another thread, until the main thread has
/// destroyed it. The device checks' wizard is terminated before it is deleted.
struct DeferredWizard {
    CAudioWizardImpl* wizard;
    bool terminateFirst;
};

std::mutex g_deferredMutex;
std::vector<DeferredWizard> g_deferredWizards;

void DestroyNow(const DeferredWizard& deferred)
{
    if (deferred.terminateFirst)
        deferred.wizard->Terminate();
    delete deferred.wizard;
}

/// Destroys a wizard whose destruction was put off, unless that has been done already.
void FinishDestruction(CAudioWizardImpl* wizard)
{
    DeferredWizard deferred{};
    {
        const std::lock_guard lock(g_deferredMutex);
        const auto found = std::ranges::find(g_deferredWizards, wizard, &DeferredWizard::wizard);
        if (found == g_deferredWizards.end())
            return;
        deferred = *found;
        g_deferredWizards.erase(found);
    }
    DestroyNow(deferred);
}

void PostDestruction(CAudioWizardImpl* wizard)
{
    PostOutsideHostCode([wizard] { FinishDestruction(wizard); }, "wizard");
}

/// A wizard runs on the main thread, and what the host's code returns into (a notice, the storage, the logger),
/// called from an operation of the wizard or from its timers, goes on using it. Inside the host's code, or on another
/// thread, the wizard is cut off from the host's sink at once, so that the host may free it when this returns, and
/// the main thread destroys the wizard later. What the teardown would have told the sink then is dropped.
void DestroyOrPutOff(DeferredWizard deferred)
{
    if (!deferred.wizard)
        return;
    if (!HostGate::IsHostCallRunning() && OnMainThread()) {
        DestroyNow(deferred);
        return;
    }
    VYX_LOG_WARNING("called inside the host's code or off the main thread: the wizard is silenced now and destroyed "
                    "on the main thread");
    deferred.wizard->SilenceHost();
    {
        const std::lock_guard lock(g_deferredMutex);
        g_deferredWizards.push_back(deferred);
    }
    PostDestruction(deferred.wizard);
}

} // namespace

void DestroyDeviceCheckWizard()
{
    DestroyOrPutOff(DeferredWizard{g_pWizardImpl4Device.exchange(nullptr), true});
}

void FinishDeferredWizardDestructions()
{
    if (HostGate::IsHostCallRunning())
        return;
    std::vector<DeferredWizard> wizards;
    {
        const std::lock_guard lock(g_deferredMutex);
        wizards = g_deferredWizards;
    }
    for (const DeferredWizard& deferred : wizards)
        FinishDestruction(deferred.wizard);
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
    if (const CAudioWizardImpl* wizard = g_pWizardImpl4Device; !wizard || !wizard->HasMediaEngine()) {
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
    DestroyOrPutOff(DeferredWizard{CAudioWizardImpl::TakeInstance(), false});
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
