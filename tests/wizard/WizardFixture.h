/*
 * Gives the wizard tests a running wizard, virtual devices and a sink that turns callbacks into
 * text they can compare. The wizard calls NoticeLog, which stores each notice under a lock, and
 * the tests read it with Take, Count or WaitFor. Start builds the wizard and waits until both
 * sides have a device. Throughout, type or side 0 is the microphone and 1 the speaker. The
 * following flags are process-wide, so the fixture sets them before each test and again after it.
 */
#pragma once

#include "devices/Records.h"
#include "engine/VirtualDevices.h"
#include "settings/SettingsFixture.h"
#include "support/Audio.h"
#include "support/Wait.h"
#include "wizard/AudioWizard.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test {

/// Writes the wizard's notices down as text, such as "play volume 50" or "default 1 virtual-speaker".
class NoticeLog : public IAudioWizardSink {
public:
    // Returns the notices and empties the log in one locked step, so none can slip in between and
    // be lost. The play levels are not touched.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_notices, {});
    }

    size_t Count(const std::string& notice) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<size_t>(std::count(m_notices.begin(), m_notices.end(), notice));
    }

    /// Runs the main thread's timers until the notice has come.
    [[nodiscard]] bool WaitFor(const std::string& notice) const
    {
        // Leaves the notice in the log, and one from earlier satisfies it at once, so take the old
        // ones out before waiting for a repeat.
        return WaitUntil([&] { return Count(notice) > 0; });
    }

    std::vector<unsigned> PlayLevels() const
    {
        std::lock_guard lock(m_mutex);
        return m_playLevels;
    }

    // Levels come many times a second, so they go into a list of their own, which Take neither
    // returns nor clears.
    void OnPlayLevelChanged(unsigned level) override
    {
        std::lock_guard lock(m_mutex);
        m_playLevels.push_back(level);
    }
    void OnRecordLevelChanged(unsigned level) override { Add("record level " + std::to_string(level)); }
    void OnDeviceListItemChanged(int type, const char* name, int change) override
    {
        Add((change == 0 ? "added " : "removed ") + std::to_string(type) + ' ' + name);
    }
    void OnRecordVolumeChanged(unsigned percent) override { Add("record volume " + std::to_string(percent)); }
    void OnPlayVolumeChanged(unsigned percent) override { Add("play volume " + std::to_string(percent)); }
    // A bool becomes an int here, so the text ends in 0 or 1 and not in a word.
    void OnRecordMuteChanged(bool muted) override { Add("record mute " + std::to_string(muted)); }
    void OnPlayMuteChanged(bool muted) override { Add("play mute " + std::to_string(muted)); }
    void OnTestFinished(unsigned type) override { Add("finished " + std::to_string(type)); }
    void OnDefaultDeviceUpdate(int type, const char* name) override
    {
        Add("default " + std::to_string(type) + ' ' + name);
    }
    void OnDeviceListChanged(int type, VYXAUDIODEVICELIST& list) override
    {
        // The ids follow in list order, so "list 0 a b" and "list 0 b a" differ; an empty list
        // leaves just "list 0".
        std::string text = "list " + std::to_string(type);
        for (const VyxAudiodeviceID& device : list)
            text += ' ' + std::string(DeviceText(device.sCoreID));
        Add(text);
    }
    void OnWizardNotify(int code, void* data) override
    {
        // The data pointer has no type of its own: codes up to 2 are read as a bool and higher
        // ones as an int. A new code with other data needs its own case here, or the wrong bytes
        // are read.
        const std::string value =
            code <= 2 ? std::to_string(*static_cast<bool*>(data)) : std::to_string(*static_cast<int*>(data));
        Add("notify " + std::to_string(code) + ' ' + value);
    }

private:
    void Add(const std::string& notice)
    {
        std::lock_guard lock(m_mutex);
        m_notices.push_back(notice);
    }

    // Guards both lists against callbacks from other threads; mutable so that the const readers
    // can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_notices;
    std::vector<unsigned> m_playLevels;
};

inline constexpr const char* kMic = qor::VirtualDevices::kMicrophone;
inline constexpr const char* kSpeaker = qor::VirtualDevices::kSpeaker;

// Zeroed first so unused fields are defined. The id also serves as the friendly name, which lets a
// test look for one text in either field.
inline AudioCCdeviceID Device(std::uint32_t flow, const std::string& coreId)
{
    AudioCCdeviceID device{};
    device.flow = flow;
    SetDeviceText(device.sCoreID, coreId);
    SetDeviceText(device.sFriendlyName, coreId);
    return device;
}

inline VyxAudiodeviceID HostDevice(std::uint32_t flow, const std::string& coreId)
{
    VyxAudiodeviceID device{};
    device.flow = flow;
    SetDeviceText(device.sCoreID, coreId);
    SetDeviceText(device.sFriendlyName, coreId);
    return device;
}

} // namespace test

/// A fresh process's settings, the two default virtual devices and a wizard for a NoticeLog.
class WizardFixture : public SettingsFixture {
protected:
    // Off for both sides, so a flag left on by an earlier test cannot decide which devices this
    // one uses.
    WizardFixture() { FollowDefaults(false, false); }

    ~WizardFixture() override
    {
        // The wizard goes before the flags are set, since it can write them itself.
        wizard.reset();
        FollowDefaults(true, true);
    }

    static void FollowDefaults(bool input, bool output)
    {
        g_bInputASD = input;
        g_bOutputASD = output;
    }

    /// Sets the wizard up and waits until the engine has handed over both tracks and the devices are in use.
    void Start()
    {
        // The new wizard is built before the assignment destroys an old one, so a test that starts
        // twice resets the pointer first to keep the two from overlapping.
        wizard = std::make_unique<CAudioWizardImpl>(&sink);
        ASSERT_EQ(wizard->init(), AW_OK);
        // Both sides are required, so Start fails when the test has removed the microphone or the
        // speaker beforehand.
        ASSERT_TRUE(test::WaitUntil([&] { return !InUse(0).empty() && !InUse(1).empty(); }));
    }

    /// The core id of the device the wizard uses on that side.
    std::string InUse(int side)
    {
        // Starts zeroed, so a side without a device gives an empty string, which is what Start
        // waits to see change.
        AudioCCdeviceID device{};
        CAudioWizardImpl& own = *wizard;
        side == 0 ? own.GetCurrentRecordDevice(device) : own.GetCurrentPlayDevice(device);
        return std::string(DeviceText(device.sCoreID));
    }

    // Members are destroyed in reverse order, so the devices and the sink, in that order of
    // declaration, both outlast the wizard that uses them.
    qor::VirtualDevices devices;
    test::NoticeLog sink;
    std::unique_ptr<CAudioWizardImpl> wizard;
};
