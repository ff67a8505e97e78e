/*
 * Plays the wizard's speaker test during a running call and checks that Bob hears Alice during and
 * after it, and that the chime stays out of what Alice's speaker plays.
 */
#include "WizardFixture.h"
#include "channel/ChannelFixture.h"

namespace test {
namespace {

class BesideCallTest : public ChannelFixture {
protected:
    ~BesideCallTest() override
    {
        // These globals outlive the fixture, so they are set back for the next test.
        g_bInputASD = true;
        g_bOutputASD = true;
    }
};

TEST_F(BesideCallTest, SpeakerTestAndCallRunAtOnce)
{
    alice.Join();
    bob.Join();
    NoticeLog notices;
    CAudioWizardImpl wizard(&notices);
    ASSERT_EQ(wizard.init(), AW_OK);
    ASSERT_TRUE(WaitUntil([&] {
        AudioCCdeviceID device{};
        wizard.GetCurrentPlayDevice(device);
        return device.sCoreID[0] != 0;
    }));

    // Tapped before playing starts, so that the first note is captured.
    qor::SpeakerTap tap = devices.Tap(kSpeaker);
    ASSERT_EQ(wizard.StartPlay(false), AW_OK);
    EXPECT_TRUE(BobHearsAlice());
    ASSERT_TRUE(notices.WaitFor("finished 1"));
    const Samples chime = tap.Take();
    EXPECT_GT(ToneLevelDb(chime, 392), -50) << "the chime's first note";
    EXPECT_TRUE(IsSilence(devices.Listen(alice.speaker, 300ms))) << "the chime stays out of the call";
    EXPECT_EQ(wizard.Terminate(), AW_OK);
    EXPECT_TRUE(BobHearsAlice());
}

} // namespace
} // namespace test
