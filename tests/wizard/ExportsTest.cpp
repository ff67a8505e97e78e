/*
 * Calls the exported functions the way a host does and checks their return codes and outputs
 * against virtual devices and stored settings. The exports share one wizard, which keeps the sink
 * of the first create call. Device checks read the global following flags, so the tests that
 * depend on them set them first.
 */
#include "WizardFixture.h"

#include <vyxaudio/Library.h>

namespace test {
namespace {

class ExportsTest : public WizardFixture {
protected:
    // Runs before the base fixture takes down the sink and the devices, so the shared wizard never
    // outlives the sink it was given, even when an ASSERT ends the test early.
    ~ExportsTest() override { MMDestroyAudioWizardCtrl(nullptr); }
};

TEST_F(ExportsTest, CreationHandsOutOneWizardThatKeepsItsFirstSink)
{
    NoticeLog other;
    IAudioWizardImpl* first = nullptr;
    IAudioWizardImpl* second = nullptr;
    EXPECT_EQ(MMCreateAudioWizardCtrl(first, &sink), 0);
    EXPECT_EQ(CreateAudioWizardInst(second, &other), AW_OK);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(static_cast<CAudioWizardImpl*>(first)->GetSinkPointer(), &sink);
    EXPECT_EQ(MMDestroyAudioWizardCtrl(nullptr), 0);
    EXPECT_EQ(g_pLocalStorage.load(), nullptr) << "the destroy export forgets the storage";
    EXPECT_EQ(DeleteAudioWizardInst(nullptr), AW_OK);
}

TEST_F(ExportsTest, DeviceCheckTellsWhichSideIsMissing)
{
    FollowDefaults(true, true);
    EXPECT_EQ(MMIsAudioDeviceNormal(), kAudioDevicesNormal);
    // The changes add up: the microphone goes, then the speaker too, then a microphone returns and
    // only the speaker is missing.
    devices.Unplug(kMic);
    EXPECT_EQ(MMIsAudioDeviceNormal(), kAudioNoMicrophone);
    devices.Unplug(kSpeaker);
    EXPECT_EQ(MMIsAudioDeviceNormal(), kAudioNoDevices);
    devices.PlugMicrophone("desk");
    EXPECT_EQ(MMIsAudioDeviceNormal(), kAudioNoSpeaker);
}

TEST_F(ExportsTest, WizardStatusAsksForTheWizardWhenASavedDeviceIsGone)
{
    long status = -1;
    FollowDefaults(true, true);
    EXPECT_EQ(MMCheckWizardStatus(&status), 0);
    EXPECT_EQ(status, kWizardNotNeeded);

    FollowDefaults(false, true);
    MMCheckWizardStatus(&status);
    EXPECT_EQ(status, kWizardNeverRun);

    SetValueToReg("QOR_Audio_Wizard_RUNNED", "1", true);
    SetValueToReg("QORRecord.sCoreID", kMic, true);
    MMCheckWizardStatus(&status);
    EXPECT_EQ(status, kWizardNotNeeded);
    // The run marker stays at "1", so the unknown microphone id alone turns the answer from not
    // needed to changed.
    SetValueToReg("QORRecord.sCoreID", "gone", true);
    MMCheckWizardStatus(&status);
    EXPECT_EQ(status, kWizardDevicesChanged);
}

TEST_F(ExportsTest, GetDeviceGivesTheSavedOrTheDefaultDevices)
{
    FollowDefaults(false, false);
    devices.PlugMicrophone("desk");
    SetValueToReg("QORRecord.sCoreID", "desk", true);
    SetValueToReg("QORPlay.sCoreID", kSpeaker, true);
    AudioCCdeviceID record{};
    AudioCCdeviceID play{};
    int micOk = 1;
    int spkOk = 1;
    EXPECT_EQ(GetDevice(record, play, micOk, spkOk), 1);
    EXPECT_EQ(DeviceText(record.sCoreID), "desk");
    EXPECT_EQ(DeviceText(play.sCoreID), kSpeaker);
}

} // namespace
} // namespace test
