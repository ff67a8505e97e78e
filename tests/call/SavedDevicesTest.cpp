#include "CallFixture.h"

#include "engine/VirtualDevices.h"
#include "support/WizardPage.h"

#include <vyxaudio/Wizard.h>

namespace test {
namespace {

constexpr const char* kHeadsetMic = "headset-microphone";
constexpr const char* kHeadsetSpeaker = "headset-speaker";

/// The entry of a wizard's list with that unique name; a zeroed record when there is none.
VyxAudiodeviceID Entry(const VYXAUDIODEVICELIST& list, const std::string& name)
{
    for (const VyxAudiodeviceID& device : list)
        if (std::string(device.sCoreID) == name)
            return device;
    ADD_FAILURE() << name << " is not listed";
    return {};
}

/// Records the speaker until the words have been played on it; false when they never are.
bool PlaysSpeech(qor::SpeakerTap& tap, SampleView words)
{
    tap.Take();
    Samples played;
    size_t judged = 0;
    return WaitUntil([&] {
        const Samples more = tap.Take();
        played.insert(played.end(), more.begin(), more.end());
        if (played.size() < judged + SampleCount(500ms))
            return false;
        judged = played.size();
        const size_t keep = SampleCount(4s);
        return ContainsSpeech(SampleView(played).last(std::min(played.size(), keep)), words);
    });
}

class SavedDevicesTest : public CallTest {
protected:
    SavedDevicesTest()
    {
        // Plugged after the defaults, so neither becomes the system's default.
        devices.PlugMicrophone(kHeadsetMic);
        devices.PlugSpeaker(kHeadsetSpeaker);
    }

    ~SavedDevicesTest() override
    {
        MMDestroyAudioWizardCtrl(nullptr); // one that a failed step left behind
        m_parties.clear();
        devices.Reset();
        StdAudioRegValue fresh;
        MMSetAudioRegValue(&fresh);
    }

    /// Chooses and saves the headset through the host's wizard, with neither side following the system's default.
    void ChooseHeadsetInWizard()
    {
        IAudioWizardImpl* wizard = nullptr;
        ASSERT_EQ(MMCreateAudioWizardCtrl(wizard, &page), 0);
        ASSERT_NE(wizard, nullptr);
        ASSERT_EQ(wizard->init(), AW_OK);
        // The engine hands the wizard its tracks a moment later; the devices in use then reach the page.
        ASSERT_TRUE(WaitUntil([&] { return page.Ready(); }));
        ASSERT_EQ(wizard->WizardOpen(), AW_OK);
        wizard->SaveInputASD(false);
        wizard->SaveOutputASD(false);

        VYXAUDIODEVICELIST mics;
        VYXAUDIODEVICELIST speakers;
        ASSERT_EQ(wizard->GetRecordDeviceList(mics), AW_OK);
        ASSERT_EQ(wizard->GetPlayDeviceList(speakers), AW_OK);
        VyxAudiodeviceID mic = Entry(mics, kHeadsetMic);
        VyxAudiodeviceID speaker = Entry(speakers, kHeadsetSpeaker);
        EXPECT_EQ(wizard->SetRecordDevice(mic), AW_OK);
        EXPECT_EQ(wizard->SetPlayDevice(speaker), AW_OK);
        EXPECT_EQ(wizard->SaveRecordDevice(mic), AW_OK);
        EXPECT_EQ(wizard->SavePlayDevice(speaker), AW_OK);

        EXPECT_EQ(wizard->WizardClose(true), AW_OK);
        EXPECT_EQ(MMDestroyAudioWizardCtrl(wizard), 0);
        // Destroying the wizard lets go of the host's logger.
        MMSetLogger(m_log.get());
    }

    qor::VirtualDevices devices;
    QuietWizardPage page;
};

TEST_F(SavedDevicesTest, NextCallUsesTheDevicesSavedInTheWizard)
{
    // B is in the meeting before the choice, on the system's defaults, and talks from a file.
    Party& other = First();
    ASSERT_TRUE(other.Join(m_server, {.name = "B", .nodeId = 2002, .speech = 1}));
    ASSERT_NO_FATAL_FAILURE(ChooseHeadsetInWizard());

    Party& user = AddParty();
    qor::SpeakerTap headset = devices.Tap(kHeadsetSpeaker);
    ASSERT_TRUE(user.Join(m_server, {.name = "A", .nodeId = 1001}));

    // Only the headset's microphone hears the user; the default one stays silent.
    devices.FeedLoop(kHeadsetMic, Speech(0));
    EXPECT_TRUE(other.Hears().WaitForSpeech(Speech(0)));
    EXPECT_TRUE(PlaysSpeech(headset, Speech(1)));
    // The user alone has the headset open: B stayed on the defaults.
    EXPECT_EQ(devices.OpenStreams(kHeadsetMic), 1);
    EXPECT_EQ(devices.OpenStreams(kHeadsetSpeaker), 1);
}

} // namespace
} // namespace test
