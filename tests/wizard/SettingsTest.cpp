/*
 * Checks volume, mute, the saved switches and the following of default devices, each by comparing
 * the wizard's answer with the virtual device, the stored text or the notices. Volumes travel as
 * percent on the wizard's side and as 0 to 65535 on the engine's. Tests of volumes and mutes call
 * Start first because these need a device in use; saving and reading switches works on a wizard
 * that was never set up.
 */
#include "WizardFixture.h"

namespace test {
namespace {

using testing::Contains;

using VolumeAndSettingsTest = WizardFixture;

TEST_F(VolumeAndSettingsTest, PercentReachesTheEngineTruncatedAndClamped)
{
    Start();
    struct Case {
        unsigned long percent;
        uint32_t volume;
    };
    // 50 percent is 32767.5 and becomes 32767; 1 percent is 655.35 and becomes 655. The two huge
    // values must be clamped before they are multiplied, since the product could wrap round to a
    // small volume.
    for (const Case& c : {Case{100, 65535}, Case{101, 65535}, Case{50, 32767}, Case{1, 655}, Case{0, 0},
                          Case{4'000'000'000UL, 65535}, Case{~0UL, 65535}}) {
        EXPECT_EQ(wizard->SetPlayDeviceVolume(c.percent), AW_OK);
        EXPECT_EQ(devices.Volume(kSpeaker), c.volume) << c.percent;
    }
    // Truncating on the way in and rounding on the way out must cancel for each whole percent: 1
    // is stored as 655, which reads as 0.9995 and rounds back to 1.
    for (unsigned long percent = 0; percent <= 100; ++percent) {
        wizard->SetRecordDeviceVolume(percent);
        ASSERT_EQ(wizard->GetRecordDeviceVolume(), percent);
    }
}

TEST_F(VolumeAndSettingsTest, MuteCoversBothScopesAndAVolumeUnmutes)
{
    Start();
    wizard->MuteDevice(WIZARD_PLAY_DEVICE, true);
    EXPECT_TRUE(devices.IsMuted(kSpeaker, qor::kVolumeApplication));
    EXPECT_TRUE(devices.IsMuted(kSpeaker, qor::kVolumeSystem));
    wizard->SetPlayDeviceVolume(0);
    EXPECT_TRUE(devices.IsMuted(kSpeaker, qor::kVolumeSystem)) << "a volume of 0 unmutes nothing";
    wizard->SetPlayDeviceVolume(30);
    EXPECT_FALSE(devices.IsMuted(kSpeaker, qor::kVolumeApplication));
    EXPECT_FALSE(devices.IsMuted(kSpeaker, qor::kVolumeSystem));
    // A device type outside the known two must not fall through to the speaker.
    wizard->MuteDevice(static_cast<WIZARD_DEVICE_TYPE>(5), true);
    EXPECT_FALSE(devices.IsMuted(kSpeaker, qor::kVolumeSystem));
}

TEST_F(VolumeAndSettingsTest, WithoutAChosenDeviceVolumesChangeNothing)
{
    // Without init no device is chosen, yet setting a volume still returns AW_OK, so that code
    // does not prove a volume changed.
    CAudioWizardImpl bare(&sink);
    EXPECT_EQ(bare.GetPlayDeviceVolume(), 0u);
    EXPECT_EQ(bare.SetPlayDeviceVolume(10), AW_OK);
    bare.MuteDevice(WIZARD_RECORD_DEVICE, true);
    EXPECT_EQ(devices.Volume(kSpeaker), 65535u);
    EXPECT_FALSE(devices.IsMuted(kMic));
}

TEST_F(VolumeAndSettingsTest, EngineVolumeAndMuteEventsReachTheSink)
{
    Start();
    sink.Take();
    devices.SetVolume(kSpeaker, 32767);
    ASSERT_TRUE(sink.WaitFor("play volume 50"));
    devices.SetMuted(kMic, true);
    ASSERT_TRUE(sink.WaitFor("record mute 1"));
}

TEST_F(VolumeAndSettingsTest, SavedSwitchesAreStoredAndReadBack)
{
    wizard = std::make_unique<CAudioWizardImpl>(&sink);
    // The second argument decides whether the value is stored; without it the wizard still answers
    // with the new value.
    wizard->SaveBNR(true, false);
    EXPECT_FALSE(storage.Values().contains("QOR_Audio_BNR_New"));
    EXPECT_TRUE(wizard->GetSavedBNR());
    wizard->SaveBNR_Mode(-1, true);
    EXPECT_EQ(storage.Values().at("QOR_Audio_BNR_Mode"), "-1");
    EXPECT_EQ(wizard->GetSavedBNR_Mode(), -1);
    wizard->SaveOriginalSound(true);
    EXPECT_TRUE(wizard->GetSavedOriginalSound());
    EXPECT_EQ(wizard->SaveAGC(false), AW_OK);
    EXPECT_EQ(storage.Values().at("QOR_Audio_AGC"), "0");
    EXPECT_FALSE(wizard->GetInitAGC());
    SetValueToReg("QOR_Audio_AGC", "2", false);
    EXPECT_FALSE(wizard->GetInitAGC()) << "only 1 means on";
}

TEST_F(VolumeAndSettingsTest, LiveSwitchingDiffersFromTheSavedChoice)
{
    wizard = std::make_unique<CAudioWizardImpl>(&sink);
    EXPECT_EQ(wizard->SetInputASD(true), AW_OK);
    EXPECT_THAT(sink.Take(), Contains("notify 1 1"));
    EXPECT_TRUE(g_bInputASD);
    wizard->SaveInputASD(false);
    EXPECT_EQ(storage.Values().at("QOR_Audio_InputAsd"), "0");
    EXPECT_FALSE(wizard->GetInputASD());
    EXPECT_FALSE(g_bInputASD);
    // Switches the live state on again while "0" stays stored, so the two getters must now
    // disagree.
    wizard->SetInputASD(true);
    EXPECT_FALSE(wizard->GetSavedInputASD()) << "the saved value, not the live one";
    // This test saves nothing for the output side, so true is what an absent value reads as.
    EXPECT_TRUE(wizard->GetSavedOutputASD());
    EXPECT_THAT(sink.Take(), Contains("notify 1 1"));
}

TEST_F(VolumeAndSettingsTest, SwitchingOnFollowsTheDefaultAndHandsFreeWinsOverStereo)
{
    devices.PlugBluetoothHeadset("bt");
    // The headset brings a stereo and a hands-free speaker. Stereo is made the default, so ending
    // on "bt-speaker" shows that the wizard chose it over the default itself.
    devices.MakeDefault("bt-stereo");
    Start();
    // Switched off first so that the next call is a real change from off to on.
    wizard->SetOutputASD(false);
    wizard->SetOutputASD(true);
    EXPECT_EQ(InUse(1), "bt-speaker");
}

} // namespace
} // namespace test
