// The host's sink as the wizard reaches it.
#pragma once

#include "util/HostGate.h"

#include <vyxaudio/Wizard.h>

#include <utility>

/// Stands between the wizard and the host's sink: every notice passes the wizard's gate, so that it counts as the
/// host's code running, and none is made once the gate is closed.
class WizardSink final : public IAudioWizardSink {
public:
    // The gate is kept by reference and the host as a plain pointer. Neither is owned, so both
    // must outlive this object; a null host is allowed and makes each notice a no-op.
    WizardSink(HostGate& gate, IAudioWizardSink* host) : m_gate(gate), m_host(host) {}

    // Calls made through this pointer skip the gate.
    IAudioWizardSink* Host() const { return m_host; }

    void OnPlayLevelChanged(unsigned level) override { Forward(&IAudioWizardSink::OnPlayLevelChanged, level); }
    void OnRecordLevelChanged(unsigned level) override { Forward(&IAudioWizardSink::OnRecordLevelChanged, level); }
    void OnDeviceListItemChanged(int deviceType, const char* uniqueName, int changeType) override
    {
        Forward(&IAudioWizardSink::OnDeviceListItemChanged, deviceType, uniqueName, changeType);
    }
    void OnRecordVolumeChanged(unsigned percent) override
    {
        Forward(&IAudioWizardSink::OnRecordVolumeChanged, percent);
    }
    void OnPlayVolumeChanged(unsigned percent) override { Forward(&IAudioWizardSink::OnPlayVolumeChanged, percent); }
    void OnRecordMuteChanged(bool muted) override { Forward(&IAudioWizardSink::OnRecordMuteChanged, muted); }
    void OnPlayMuteChanged(bool muted) override { Forward(&IAudioWizardSink::OnPlayMuteChanged, muted); }
    void OnTestFinished(unsigned type) override { Forward(&IAudioWizardSink::OnTestFinished, type); }
    void OnDefaultDeviceUpdate(int deviceType, const char* name) override
    {
        Forward(&IAudioWizardSink::OnDefaultDeviceUpdate, deviceType, name);
    }
    // The list travels through Forward as an lvalue reference, so the host works on the caller's
    // own object and its changes reach the caller.
    void OnDeviceListChanged(int deviceType, VYXAUDIODEVICELIST& list) override
    {
        Forward(&IAudioWizardSink::OnDeviceListChanged, deviceType, list);
    }
    void OnWizardNotify(int code, void* data) override { Forward(&IAudioWizardSink::OnWizardNotify, code, data); }

private:
    // Two packs are needed: Params comes from the method's signature, Args from the values passed.
    // For a level they are unsigned and unsigned&, which a single pack could not deduce.
    template <class... Params, class... Args>
    void Forward(void (IAudioWizardSink::*call)(Params...), Args&&... args)
    {
        // Must be a named local: it holds the pass until the host's method has returned. When the
        // gate refuses it, the notice is dropped silently.
        const HostGate::Pass pass(m_gate);
        if (pass && m_host)
            (m_host->*call)(std::forward<Args>(args)...);
    }

    HostGate& m_gate;
    IAudioWizardSink* const m_host;
};
