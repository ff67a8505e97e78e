/*
 * Runs the speaker test, which plays a chime, and the microphone test, which keeps captured
 * packets and plays them back, and checks the levels, the end notices and the sound itself.
 * Playback is driven by timers, so Pass can move the clock over seconds of it, while capture needs
 * real time through RunFor. "finished 1" ends the speaker test and "finished 0" the microphone
 * playback. A recording needs both StartRecord, which starts the capture, and the RECORD request,
 * which makes the wizard keep the packets.
 */
#include "WizardFixture.h"

namespace test {
namespace {

class SpeakerAndMicTest : public WizardFixture {
protected:
    /// Moves the framework's clock on in steps of the test timers' period, so each of their ticks runs.
    static void Pass(std::chrono::milliseconds duration) { PassTime(duration, 10ms); }

    /// Records what the microphone says for a while, in real time, and returns it.
    void Record(std::chrono::milliseconds duration)
    {
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_EQ(wizard->StartRecord(), AW_OK);
        wizard->TestMicrophone(WIZARD_MIC_TEST_RECORD);
        RunFor(duration);
    }

    /// Sets the wizard up with a tone at the microphone.
    void StartWithTone()
    {
        devices.FeedLoop(kMic, Tone(440, 1000ms));
        Start();
    }

    /// Plays back what the microphone test kept; long enough for an empty recording to report its end.
    void PlayBack()
    {
        wizard->TestMicrophone(WIZARD_MIC_TEST_PLAYBACK);
        Pass(100ms);
    }
};

TEST_F(SpeakerAndMicTest, SpeakerTestReportsItsEndOnceAfterTheClip)
{
    Start();
    sink.Take();
    ASSERT_EQ(wizard->StartPlay(false), AW_OK);
    Pass(2000ms);
    EXPECT_EQ(sink.Count("finished 1"), 0u);
    // Together the two steps place the clip's end between 2 and 3.5 seconds.
    Pass(1500ms);
    EXPECT_EQ(sink.Count("finished 1"), 1u);
    // 60 levels at 30 ms are 1.8 seconds, a little under the 2 seconds that surely played, which
    // leaves room for a few missing ticks.
    EXPECT_GE(sink.PlayLevels().size(), 60u) << "a level every 30 ms while it played";
    const size_t levels = sink.PlayLevels().size();
    Pass(500ms);
    EXPECT_EQ(sink.Count("finished 1"), 1u);
    EXPECT_EQ(sink.PlayLevels().size(), levels);
}

TEST_F(SpeakerAndMicTest, StoppedOrLoopingSpeakerTestReportsNoEnd)
{
    Start();
    ASSERT_EQ(wizard->StopPlay(), AW_OK) << "nothing to stop";
    ASSERT_EQ(wizard->StartPlay(true), AW_OK);
    // A single pass of the clip ends within 3.5 seconds, so silence about an end after 6 shows
    // that it started over.
    Pass(6000ms);
    EXPECT_EQ(sink.Count("finished 1"), 0u);
    EXPECT_EQ(wizard->StopPlay(), AW_OK);
    const size_t levels = sink.PlayLevels().size();
    Pass(3000ms);
    EXPECT_EQ(sink.Count("finished 1"), 0u);
    EXPECT_EQ(sink.PlayLevels().size(), levels);
}

TEST_F(SpeakerAndMicTest, MutedSpeakerReportsLevelZero)
{
    Start();
    wizard->MuteDevice(WIZARD_PLAY_DEVICE, true);
    wizard->StartPlay(false);
    Pass(1000ms);
    const auto levels = sink.PlayLevels();
    // Each also holds for an empty list, so without this check a test that reported no levels
    // would pass.
    ASSERT_FALSE(levels.empty());
    EXPECT_THAT(levels, testing::Each(0u));
}

TEST_F(SpeakerAndMicTest, MicrophoneTestPlaysBackWhatWasSaid)
{
    const Samples words = Speech(0);
    devices.FeedLoop(kMic, words);
    Start();
    Record(3s);
    // Each try takes the notices out of the log, so a level is judged once and the next try sees
    // only newer ones.
    EXPECT_TRUE(WaitUntil([&] {
        auto notices = sink.Take();
        return std::ranges::any_of(
            notices, [](const std::string& n) { return n.starts_with("record level ") && n != "record level 0"; });
    })) << "the capture level is shown";
    wizard->StopRecord();
    devices.StopFeeding(kMic);

    // Opened after the recording so that it hears the playback and not anything played earlier.
    qor::SpeakerTap tap = devices.Tap(kSpeaker);
    wizard->TestMicrophone(WIZARD_MIC_TEST_PLAYBACK);
    ASSERT_TRUE(sink.WaitFor("finished 0"));
    EXPECT_TRUE(ContainsSpeech(tap.Take(), words));
}

TEST_F(SpeakerAndMicTest, PlaybackWithNothingRecordedEndsAtOnce)
{
    Start();
    PlayBack();
    EXPECT_EQ(sink.Count("finished 0"), 1u);
}

TEST_F(SpeakerAndMicTest, StartingOneTestEndsTheOtherOnesPackets)
{
    StartWithTone();
    Record(1s);
    wizard->TestMicrophone(WIZARD_MIC_TEST_PLAYBACK);
    ASSERT_EQ(wizard->StartPlay(false), AW_OK);
    // Longer than the one-second recording and the clip together, so either end would have been
    // reported by now.
    Pass(4000ms);
    // Had the microphone playback gone on, its end would have been reported too, as the speaker test's.
    EXPECT_EQ(sink.Count("finished 1"), 1u);
    EXPECT_EQ(sink.Count("finished 0"), 0u);
}

TEST_F(SpeakerAndMicTest, ClosingDuringThePlaybackEndsItAndForgetsTheRecording)
{
    StartWithTone();
    Record(2s);
    wizard->TestMicrophone(WIZARD_MIC_TEST_PLAYBACK);
    // Stops well inside the two-second recording, so the close meets a playback that is still
    // running.
    Pass(200ms);
    EXPECT_EQ(wizard->WizardClose(false), AW_OK);
    Pass(3000ms);
    EXPECT_EQ(sink.Count("finished 0"), 0u);

    // PlayBack passes only 100 ms. Two seconds of packets could not end in that time, so an end
    // notice means that none were left.
    PlayBack();
    EXPECT_EQ(sink.Count("finished 0"), 1u) << "nothing of the recording was left";
}

TEST_F(SpeakerAndMicTest, ClosingWhileRecordingStopsKeepingPackets)
{
    StartWithTone();
    Record(1s);
    wizard->WizardClose(false);
    // Only the capture starts again, without a RECORD request, so the packets arriving now must be
    // dropped.
    wizard->StartRecord();
    RunFor(500ms);
    PlayBack();
    EXPECT_EQ(sink.Count("finished 0"), 1u) << "nothing was kept after the close";
}

TEST_F(SpeakerAndMicTest, SetUpAgainAfterTerminateKeepsNoPacketsUnasked)
{
    StartWithTone();
    Record(500ms);
    wizard->Terminate();
    ASSERT_EQ(wizard->init(), AW_OK);
    // The engine hands its devices over some time after init, and StartRecord needs the microphone
    // in use.
    ASSERT_TRUE(WaitUntil([&] { return !InUse(0).empty(); }));
    ASSERT_EQ(wizard->StartRecord(), AW_OK);
    RunFor(500ms);
    PlayBack();
    EXPECT_EQ(sink.Count("finished 0"), 1u) << "the recording of before the shut-down did not go on";
}

TEST_F(SpeakerAndMicTest, NullPacketIsNotKept)
{
    Start();
    wizard->TestMicrophone(WIZARD_MIC_TEST_RECORD);
    EXPECT_EQ(wizard->SendRTPPacket(nullptr), 0);
    PlayBack();
    EXPECT_EQ(sink.Count("finished 0"), 1u);
}

// A packet that hands out its own fixed bytes. The same object can be sent thousands of times
// because the test depends on how many packets are kept, not on what they hold.
class Package : public qor::IQorMediaPackage {
public:
    qor::QorResult GetDataLength(uint32_t& length) override
    {
        length = sizeof m_bytes;
        return 0;
    }
    qor::QorResult GetDataPointer(unsigned char** data) override
    {
        *data = m_bytes;
        return 0;
    }

private:
    unsigned char m_bytes[40] = {0x80, 0};
};

TEST_F(SpeakerAndMicTest, RecordingKeepsAtMostAMinuteOfPackets)
{
    Start();
    wizard->TestMicrophone(WIZARD_MIC_TEST_RECORD);
    Package package;
    // Sends 1000 packets past the limit. Kept in full they would play for 80 seconds; the limit of
    // 3000 gives 60, which the 59 and 61 second checks below enclose.
    for (size_t i = 0; i < CAudioWizardImpl::kMaxStoredPackets + 1000; ++i)
        wizard->SendRTPPacket(&package);
    wizard->TestMicrophone(WIZARD_MIC_TEST_PLAYBACK);
    Pass(59s);
    EXPECT_EQ(sink.Count("finished 0"), 0u);
    Pass(2s);
    EXPECT_EQ(sink.Count("finished 0"), 1u) << "3000 packets at 20 ms, not 4000";
}

TEST_F(SpeakerAndMicTest, CaptureTestStatesAndResults)
{
    Start();
    EXPECT_EQ(wizard->StopRecord(), AW_WRONG_STATE);
    EXPECT_EQ(wizard->StartRecord(), AW_OK);
    EXPECT_EQ(wizard->StartRecord(), AW_WRONG_STATE);
    EXPECT_EQ(wizard->StopRecord(), AW_OK);
    // Takes the devices away while the engine stays, which gives a different error from the wizard
    // without an engine below.
    devices.UnplugAll();
    EXPECT_EQ(wizard->StartRecord(), AW_NOT_ALLOWED);
    CAudioWizardImpl bare(&sink);
    EXPECT_EQ(bare.StartRecord(), AW_WRONG_STATE) << "no engine";
}

TEST_F(SpeakerAndMicTest, DestroyingTheWizardDuringEitherTestReturns)
{
    StartWithTone();
    wizard->StartPlay(true);
    Pass(300ms);
    // Returning at all is the check: the destructor has to end a looping playback that would never
    // end by itself.
    wizard.reset();

    Start();
    Record(1s);
    wizard->TestMicrophone(WIZARD_MIC_TEST_PLAYBACK);
    RunFor(100ms);
    wizard.reset();

    Start();
    Record(500ms);
    EXPECT_EQ(wizard->Terminate(), AW_OK);
}

// The chime's notes, in the order they sound: 392, 494, 587, 784 and 587 Hz.
TEST_F(SpeakerAndMicTest, ChimeNotesSoundAtTheChosenSpeaker)
{
    devices.PlugSpeaker("dock");
    Start();
    // Following is switched off first because the plugged speaker is not the system's default.
    wizard->SetOutputASD(false);
    VyxAudiodeviceID dock = HostDevice(1, "dock");
    ASSERT_EQ(wizard->SetPlayDevice(dock), AW_OK);
    qor::SpeakerTap tap = devices.Tap("dock");
    ASSERT_EQ(wizard->StartPlay(false), AW_OK);
    ASSERT_TRUE(sink.WaitFor("finished 1"));
    // Gives sound still on its way to the speaker time to reach the tap after the end notice.
    RunFor(300ms);
    const Samples heard = tap.Take();

    const double notes[] = {392, 494, 587, 784};
    std::vector<double> sounded;
    const size_t window = SampleCount(100ms);
    // Steps through whole windows without overlap; a shorter rest at the end is left out.
    for (size_t start = 0; start + window <= heard.size(); start += window) {
        const SampleView part(heard.data() + start, window);
        const double* loudest = std::max_element(std::begin(notes), std::end(notes), [&](double a, double b) {
            return ToneLevelDb(part, a) < ToneLevelDb(part, b);
        });
        // Quiet windows are skipped and neighbours with the same note merged, so 587, 587, 784,
        // 587 becomes 587, 784, 587. Comparing with the last entry only is what lets the returning
        // 587 count again.
        if (ToneLevelDb(part, *loudest) > -40 && (sounded.empty() || sounded.back() != *loudest))
            sounded.push_back(*loudest);
    }
    EXPECT_THAT(sounded, testing::ElementsAre(392, 494, 587, 784, 587));
}

} // namespace
} // namespace test
