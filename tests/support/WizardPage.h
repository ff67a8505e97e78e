#pragma once

#include <vyxaudio/Wizard.h>

#include <atomic>

namespace test {

/// A wizard page that shows nothing; it only knows when the wizard has a device in use on each side, which it learns
/// from the first mute notice of each.
class QuietWizardPage : public IAudioWizardSink {
public:
    bool Ready() const { return m_recordReady && m_playReady; }

    void OnPlayLevelChanged(unsigned) override {}
    void OnRecordLevelChanged(unsigned) override {}
    void OnDeviceListItemChanged(int, const char*, int) override {}
    void OnRecordVolumeChanged(unsigned) override {}
    void OnPlayVolumeChanged(unsigned) override {}
    void OnRecordMuteChanged(bool) override { m_recordReady = true; }
    void OnPlayMuteChanged(bool) override { m_playReady = true; }
    void OnTestFinished(unsigned) override {}
    void OnDefaultDeviceUpdate(int, const char*) override {}
    void OnDeviceListChanged(int, VYXAUDIODEVICELIST&) override {}
    void OnWizardNotify(int, void*) override {}

private:
    std::atomic<bool> m_recordReady = false;
    std::atomic<bool> m_playReady = false;
};

} // namespace test
