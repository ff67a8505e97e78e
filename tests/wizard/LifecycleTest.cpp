/*
 * Covers the wizard's life from init through opening and closing to Terminate and destruction,
 * mostly by reading the notices it leaves in the sink. The tests start it with Start, or build it
 * by hand where the moment after init matters. Take empties the log, so calling it just before an
 * action limits the next check to what that action caused. Saved device ids have to be written
 * before init, which decides from them whether a side follows the system's default.
 */
#include "WizardFixture.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using LifecycleTest = WizardFixture;

TEST_F(LifecycleTest, SetUpReportsListsDefaultsAndVolumesRenderFirst)
{
    // 32767 of 65535 is 49.998 percent and is expected as 50, so the reading is rounded and not
    // truncated.
    devices.SetVolume(kSpeaker, 32767);
    Start();
    EXPECT_THAT(sink.Take(), testing::IsSupersetOf({"list 1 virtual-speaker", "list 0 virtual-microphone",
                                                    "default 1 virtual-speaker", "default 0 virtual-microphone",
                                                    "play volume 50", "record volume 100"}));
}

TEST_F(LifecycleTest, FirstReportComesInItsOrderAfterTheSwitchingNotices)
{
    // Built by hand because Start would go on running until the devices are in use, and notices
    // arriving meanwhile could push the six checked ones away from the end of the log.
    wizard = std::make_unique<CAudioWizardImpl>(&sink);
    ASSERT_EQ(wizard->init(), AW_OK);
    auto notices = sink.Take();
    // Nothing is saved, so both sides follow the system's default.
    ASSERT_GE(notices.size(), 6u);
    EXPECT_THAT(notices, testing::IsSupersetOf({"notify 1 1", "notify 2 1"}));
    const std::vector<std::string> last(notices.end() - 6, notices.end());
    EXPECT_THAT(last, ElementsAre("list 1 virtual-speaker", "list 0 virtual-microphone", "default 1 virtual-speaker",
                                  "default 0 virtual-microphone", "play volume 100", "record volume 100"));
}

TEST_F(LifecycleTest, SavedDevicePresentKeepsSwitchingOffAndMissingOneTurnsItOn)
{
    SetValueToReg("QORRecord.sCoreID", kMic, true);
    SetValueToReg("QORPlay.sCoreID", "gone-speaker", true);
    Start();
    EXPECT_FALSE(wizard->GetInputASD());
    EXPECT_TRUE(wizard->GetOutputASD());
    // The process-wide flag has to agree with the wizard's own answer for the side.
    EXPECT_TRUE(g_bOutputASD);
}

TEST_F(LifecycleTest, InstanceIsOneObjectThatKeepsItsFirstSink)
{
    NoticeLog other;
    CAudioWizardImpl* first = CAudioWizardImpl::Instance(&sink);
    EXPECT_EQ(CAudioWizardImpl::Instance(&other), first);
    EXPECT_EQ(first->GetSinkPointer(), &sink);
    CAudioWizardImpl::Destroy();
    // A second Destroy finds no instance and has to do nothing. The next Instance call then builds
    // a new object, which shows in its taking the other sink.
    CAudioWizardImpl::Destroy();
    CAudioWizardImpl* next = CAudioWizardImpl::Instance(&other);
    EXPECT_EQ(next->GetSinkPointer(), &other);
    // Destroyed here because the local sink it points to ends with the test.
    CAudioWizardImpl::Destroy();
}

TEST_F(LifecycleTest, TerminateIsSafeTwiceAndWithoutSetUp)
{
    CAudioWizardImpl idle(&sink);
    EXPECT_EQ(idle.Terminate(), AW_OK);
    EXPECT_EQ(idle.Terminate(), AW_OK);

    Start();
    EXPECT_EQ(wizard->Terminate(), AW_OK);
    EXPECT_EQ(wizard->Terminate(), AW_OK);
    // Drops what set-up and shut-down reported, so that the empty log below speaks for the late
    // microphone alone.
    sink.Take();
    devices.PlugMicrophone("late");
    RunFor(500ms);
    EXPECT_THAT(sink.Take(), IsEmpty()) << "the sink is not called after Terminate";
}

TEST_F(LifecycleTest, SetUpAgainAfterTerminateOrTwiceReportsEachDeviceOnce)
{
    Start();
    wizard->Terminate();
    ASSERT_EQ(wizard->init(), AW_OK);
    // The second call meets a wizard that is already running and must not register for device
    // changes again.
    ASSERT_EQ(wizard->init(), AW_OK);
    ASSERT_TRUE(WaitUntil([&] { return !InUse(1).empty(); }));
    sink.Take();
    devices.PlugMicrophone("late");
    ASSERT_TRUE(sink.WaitFor("added 0 late"));
    // WaitFor returns at the first match; this extra time lets a duplicate arrive before the
    // count.
    RunFor(400ms);
    EXPECT_EQ(sink.Count("added 0 late"), 1u);
    EXPECT_EQ(log->Count("changeType = 0, changeName = late"), 2u) << "queued and handled once: one observer";
}

TEST_F(LifecycleTest, WizardCloseRecordsThatTheWizardHasRunOnlyWhenAsked)
{
    Start();
    wizard->WizardClose(false);
    EXPECT_FALSE(storage.Values().contains("QOR_Audio_Wizard_RUNNED"));
    wizard->WizardClose(true);
    EXPECT_EQ(storage.Values().at("QOR_Audio_Wizard_RUNNED"), "1");
    EXPECT_EQ(Settings().m_nWizardRunned, 1);
}

TEST_F(LifecycleTest, WizardOpenReportsMuteAndVolumeOfBothSides)
{
    Start();
    // 65535 / 4 gives 16383, which is 24.998 percent and is reported as 25.
    devices.SetVolume(kMic, 65535 / 4);
    sink.Take();
    EXPECT_EQ(wizard->WizardOpen(), AW_OK);
    EXPECT_THAT(sink.Take(),
                testing::IsSupersetOf({"play mute 0", "play volume 100", "record mute 0", "record volume 25"}));
}

TEST_F(LifecycleTest, DefaultValidDeviceJudgesTheSavedDevicesOfSidesThatDoNotFollow)
{
    CAudioWizardImpl check(nullptr);
    AudioCCdeviceID rec{};
    AudioCCdeviceID play{};
    // 7 is neither of the two answers expected later, so it shows that the failed call left the
    // outputs alone.
    int recOk = 7;
    int playOk = 7;
    EXPECT_FALSE(check.GetDefaultValidDevice(rec, play, recOk, playOk)) << "no engine yet";
    EXPECT_EQ(recOk, 7);
    check.init(false);

    // Both sides follow the default here, so the missing saved speaker is not held against them.
    FollowDefaults(true, true);
    SetValueToReg("QORPlay.sCoreID", "gone", true);
    EXPECT_TRUE(check.GetDefaultValidDevice(rec, play, recOk, playOk));

    // Now the saved ids count. The microphone is present, but "gone" is not, so the result is
    // false although a usable speaker is handed back and playOk is 1.
    FollowDefaults(false, false);
    SetValueToReg("QORRecord.sCoreID", kMic, true);
    devices.PlugSpeaker("other");
    EXPECT_FALSE(check.GetDefaultValidDevice(rec, play, recOk, playOk));
    EXPECT_EQ(DeviceText(play.sCoreID), kSpeaker) << "the system's default stands in";
    EXPECT_EQ(DeviceText(rec.sCoreID), kMic);
    EXPECT_EQ(playOk, 1);

    devices.UnplugAll();
    // With no devices at all the result is true again, so a caller has to read the two ok values
    // to learn that nothing is there.
    EXPECT_TRUE(check.GetDefaultValidDevice(rec, play, recOk, playOk));
    EXPECT_EQ(playOk, 0);
    EXPECT_EQ(recOk, 0);
}

} // namespace
} // namespace test
