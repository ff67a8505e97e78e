/*
 * Plays numbered speeches into a sound server's microphones and listens at its speakers, so that a
 * call is judged by what the devices carry. Tests that change something during a call first wait
 * until speech is heard, so that a later silence is the effect of the change and not of a call
 * that never carried sound. Where two microphones speak, different speech numbers tell which one
 * the call uses. Volume, failed initialisation and the wizard's speaker test are checked against
 * the same server.
 */
#include "PulseFixture.h"

#include <vyxaudio/Wizard.h>

namespace test {
namespace {

TEST_F(PulseCallTest, SpeechIntoOneMicrophoneComesOutOfTheOthersSpeaker)
{
    StartCall();
    Speak(kMicrophone);
    EXPECT_TRUE(Hears(kSpeaker));

    // The speaker itself is what the listener's host controls: with it stopped, nothing is played.
    m_parties.back()->Client().MMMuteSpeaker(true);
    // Nobody hushes the microphone here, so the silence has to come from the muted speaker.
    EXPECT_TRUE(FallsSilent(kSpeaker));
}

// The side of the call that loses its chosen device; the flag picks the branches in the test, and
// the text only names the instance.
struct UnplugCase {
    const char* side;
    bool microphone;
};

class UnpluggedDeviceTest : public PulseCallTest, public testing::WithParamInterface<UnplugCase> {};

TEST_P(UnpluggedDeviceTest, CallGoesOnWithTheDefaultWithinASecond)
{
    const bool microphone = GetParam().microphone;
    const std::string chosen = "chosen";
    microphone ? Daemon().PlugMicrophone(chosen) : Daemon().PlugSpeaker(chosen);
    // The device is plugged in before it is chosen, and chosen before the call starts, so the call
    // has it from the beginning.
    Choose(microphone, chosen);
    StartCall();

    // The default microphone speaks all along; a chosen one says other words.
    Speak(kMicrophone, 0);
    if (microphone) {
        Speak(chosen, 1);
        ASSERT_TRUE(Hears(kSpeaker, 1));
        // Unless the chosen microphone is hushed, its speech 1 would keep the speaker from falling
        // silent. The default one still says speech 0, so silence proves that it is not picked up.
        Hush(chosen);
    } else {
        ASSERT_TRUE(Hears(chosen, 0));
    }
    ASSERT_TRUE(FallsSilent(kSpeaker)) << "the call must use the chosen device, not the default";

    Daemon().Unplug(chosen);
    // The first check takes any sound in the second after the removal; the next one waits until
    // that sound is recognised as speech 0.
    EXPECT_FALSE(IsSilence(Listen(kSpeaker, 1s))) << "the audio must come back within a second";
    EXPECT_TRUE(Hears(kSpeaker, 0));
}

INSTANTIATE_TEST_SUITE_P(BothSides, UnpluggedDeviceTest,
                         testing::Values(UnplugCase{"microphone", true}, UnplugCase{"speaker", false}),
                         [](const auto& info) { return std::string(info.param.side); });

// Its removal turned the microphone's side over to the system's default, which a device that comes back does not
// change: the call keeps the default until the user chooses again or the system makes the headset its default.
TEST_F(PulseCallTest, RepluggedMicrophoneIsNotTakenBackWhileTheCallFollowsTheDefault)
{
    const std::string chosen = "headset";
    Daemon().PlugMicrophone(chosen);
    Choose(true, chosen);
    StartCall();
    Speak(chosen);
    ASSERT_TRUE(Hears(kSpeaker));

    Daemon().Unplug(chosen);
    // Nothing speaks into the default microphone yet, so the call carries silence once it has
    // moved there.
    ASSERT_TRUE(FallsSilent(kSpeaker));
    Daemon().PlugMicrophone(chosen);
    Speak(chosen, 0);
    Speak(kMicrophone, 1);
    ASSERT_TRUE(Hears(kSpeaker, 1));
    // The window opens after speech 1 has been heard and leaves three seconds for a wrong switch
    // back. Searching it for both speeches also catches the two microphones being mixed.
    const Samples later = Listen(kSpeaker, 3s);
    EXPECT_TRUE(ContainsSpeech(later, Speech(1))) << "the default microphone is still heard";
    EXPECT_FALSE(ContainsSpeech(later, Speech(0))) << "the replugged one is not";
}

TEST_F(PulseCallTest, CallFollowsANewDefaultOnBothSides)
{
    StartCall();
    Speak(kMicrophone);
    ASSERT_TRUE(Hears(kSpeaker));

    Daemon().PlugMicrophone("dock-microphone");
    Daemon().PlugSpeaker("dock-speaker");
    Daemon().MakeDefault("dock-microphone");
    Daemon().MakeDefault("dock-speaker");
    // With the old microphone hushed, speech 1 at the dock's speaker proves both moves: a
    // microphone left behind would give no sound, and a speaker left behind would play it at the
    // old device.
    Hush(kMicrophone);
    Speak("dock-microphone", 1);
    EXPECT_TRUE(Hears("dock-speaker", 1));
    EXPECT_TRUE(FallsSilent(kSpeaker));
}

TEST_F(PulseCallTest, VolumeAndMuteGoBothWaysBetweenHostAndSoundServer)
{
    VolumeCaller caller;
    ASSERT_TRUE(caller.Join(m_server, 3003));

    caller.Client().MMSetVolumeSpeaker(30);
    caller.Client().MMSetVolumeMicrophone(40);
    EXPECT_TRUE(WaitUntil([&] { return Daemon().Volume(kSpeaker) == 30 && Daemon().Volume(kMicrophone) == 40; }));

    // These values differ from the 30 and 40 set above, so an earlier notice cannot satisfy the
    // wait, and from each other, so swapped sides would show.
    Daemon().SetVolume(kSpeaker, 70);
    Daemon().SetVolume(kMicrophone, 60);
    EXPECT_TRUE(WaitUntil([&] { return caller.Host().speakerVolume == 70 && caller.Host().microphoneVolume == 60; }));

    Daemon().SetMuted(kSpeaker, true);
    EXPECT_TRUE(WaitUntil([&] { return caller.Host().speakerMuted.load(); }));
    EXPECT_TRUE(
        WaitUntil([&] { return caller.Client().MMGetAudioIssue() == AUDIO_VARNEX_DEVICE_STATUS_SPEAKER_MUTE; }));
    // The audio issue is a single value, so the speaker's mute is lifted before the microphone's
    // is set.
    Daemon().SetMuted(kSpeaker, false);
    Daemon().SetMuted(kMicrophone, true);
    EXPECT_TRUE(WaitUntil([&] { return !caller.Host().speakerMuted; }));
    EXPECT_TRUE(WaitUntil([&] { return caller.Client().MMGetAudioIssue() == AUDIO_DEVICE_STATUS_MICROPHONE_MUTE; }));
}

TEST_F(PulseCallTest, CallOutlivesASoundServerThatIsKilledAndRestarted)
{
    StartCall();
    Speak(kMicrophone);
    ASSERT_TRUE(Hears(kSpeaker));

    Daemon().Kill();
    VyxAudiodeviceID device{};
    // The result is 0 while there is no default speaker, and 1 once one has been filled in, as
    // after the restart below.
    EXPECT_TRUE(WaitUntil([&] { return First().Client().MMGetDefaultSpeakerDevice(device) == 0; }))
        << "the host must see the devices go";

    Daemon().Start();
    Speak(kMicrophone);
    // No client joins again, so hearing speech shows that the running call took up the restarted
    // server's devices by itself.
    EXPECT_TRUE(Hears(kSpeaker));
    EXPECT_EQ(First().Client().MMGetDefaultSpeakerDevice(device), 1);
    EXPECT_STREQ(device.sCoreID, kSpeaker);
    EXPECT_TRUE(First().Joined() && m_parties.back()->Joined());
}

TEST_F(PulseCallTest, WithoutASoundServerInitialisationFailsAtOnce)
{
    Daemon().Kill();
    // The loss is noticed with a delay; initialising before that could still find devices.
    ASSERT_TRUE(WaitUntil([] { return MMIsAudioDeviceNormal() == kAudioNoDevices; }));

    tagStdVoIPUserInfo user;
    user.strUserName = "A";
    user.dwNodeID = 1001;
    const std::vector<uint8_t> random(16, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(First().Client().MMInitAudio(reinterpret_cast<const uint8_t*>(kTicket.data()),
                                           static_cast<uint32_t>(kTicket.size()), &user, 0, random.data(),
                                           static_cast<uint32_t>(random.size()), 0x1234, kSiteId, kConferenceId, false),
              -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_TRUE(m_log->Contains("some error for sound device, play device problem"));

    Daemon().Start();
    ASSERT_TRUE(WaitUntil([] { return MMIsAudioDeviceNormal() == kAudioDevicesNormal; }));
    // The client whose initialisation failed is used again, so the failure must leave it able to
    // join.
    EXPECT_TRUE(First().Join(m_server, {.name = "A", .nodeId = 1001}));
}

/// The wizard's notices that the test looks at; the others are dropped.
class WizardHost : public IAudioWizardSink {
public:
    void OnPlayLevelChanged(unsigned) override {}
    void OnRecordLevelChanged(unsigned) override {}
    void OnDeviceListItemChanged(int, const char*, int) override {}
    void OnRecordVolumeChanged(unsigned) override {}
    void OnPlayVolumeChanged(unsigned) override {}
    void OnRecordMuteChanged(bool) override {}
    void OnPlayMuteChanged(bool) override {}
    void OnTestFinished(unsigned type) override
    {
        if (type == 1)
            speakerTestFinished = true;
    }
    void OnDefaultDeviceUpdate(int, const char*) override {}
    void OnDeviceListChanged(int, VYXAUDIODEVICELIST&) override {}
    void OnWizardNotify(int, void*) override {}

    // Atomic because the test polls it while the notice may come on another thread.
    std::atomic<bool> speakerTestFinished = false;
};

TEST_F(PulseCallTest, WizardsSpeakerTestIsHeard)
{
    WizardHost host;
    IAudioWizardImpl* wizard = nullptr;
    MMCreateAudioWizardCtrl(wizard, &host);
    ASSERT_NE(wizard, nullptr);
    // Destroys the wizard even when an assertion returns early. Being declared after the host, it
    // goes first, so the wizard never outlives its sink.
    const std::unique_ptr<IAudioWizardImpl, decltype(&MMDestroyAudioWizardCtrl)> destroys(wizard,
                                                                                          MMDestroyAudioWizardCtrl);
    ASSERT_EQ(wizard->init(), AW_OK);

    ASSERT_EQ(wizard->StartPlay(false), AW_OK);
    const Samples heard = Listen(kSpeaker, 3s);
    // The notes are an octave apart, 784 being twice 392; asking for both shows that the chime
    // went on past its first note.
    EXPECT_GT(ToneLevelDb(heard, 392), -50) << "the chime's first note";
    EXPECT_GT(ToneLevelDb(heard, 784), -50) << "the chime's highest note";
    EXPECT_TRUE(WaitUntil([&] { return host.speakerTestFinished.load(); }));

    // The host's mute of the device is the sound server's.
    wizard->MuteDevice(WIZARD_PLAY_DEVICE, true);
    EXPECT_TRUE(WaitUntil([&] { return Daemon().IsMuted(kSpeaker); }));
    wizard->Terminate();
}

} // namespace
} // namespace test
