/*
 * Checks how a channel chooses, follows and reports its devices while virtual ones are plugged in,
 * unplugged, made the default or changed in volume. Each side, microphone or speaker, either
 * follows the system default or holds a device chosen by name, and Party::Open leaves both on
 * names. Most tests change the devices, wait for the matching text in the party's report log, and
 * then look at open streams or listen. The wait is needed because reports about devices can come
 * later than the change itself.
 */
#include "ChannelFixture.h"

namespace test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;
using testing::Pair;

using DeviceTest = ChannelFixture;

// These two are present without being plugged in, and are what a side falls back to when its own
// device goes.
constexpr const char* kDefaultMic = qor::VirtualDevices::kMicrophone;
constexpr const char* kDefaultSpeaker = qor::VirtualDevices::kSpeaker;

TEST_F(DeviceTest, AudioMovesWhenTheSpeakerIsUnpluggedAndWhenTheDefaultChanges)
{
    alice.Join();
    bob.Join();
    devices.Unplug(bob.speaker);
    ASSERT_TRUE(bob.reports.WaitFor("removed"));
    EXPECT_TRUE(Hears(kDefaultSpeaker, speech));
    tagAudioQORDeviceID record{};
    // With its chosen device gone the side follows the default, and there is no chosen speaker to
    // return.
    EXPECT_FALSE(bob.channel.GetUsingSpeaker(record));

    devices.PlugSpeaker("dock");
    devices.MakeDefault("dock");
    // Flow 1 is the speaker side; microphones report flow 0.
    ASSERT_TRUE(bob.reports.WaitFor("default changed, flow 1"));
    EXPECT_TRUE(Hears("dock", speech));
    EXPECT_TRUE(StreamsBecome(kDefaultSpeaker, 0));
    // The dock was plugged in while Bob's side followed the default, so only the change of default
    // is reported.
    EXPECT_THAT(bob.reports.Take(), Not(Contains("added dock flow 1")));
    EXPECT_THAT(alice.reports.Take(), Not(Contains("default changed, flow 1"))) << "Alice chose hers by name";
}

TEST_F(DeviceTest, UnpluggedMicrophoneGivesWayToTheDefaultAndStaysMuted)
{
    // Words of its own for the default microphone, so hearing them proves which device Alice
    // speaks through.
    const Samples words = Speech(3);
    devices.FeedLoop(kDefaultMic, words);
    alice.channel.MuteRecord();
    alice.Join();
    bob.Join();
    devices.Unplug(alice.mic);
    ASSERT_TRUE(alice.reports.WaitFor("removed"));
    // The new stream is open although Alice is muted, so the silence that follows comes from the
    // mute and not from a missing microphone.
    ASSERT_TRUE(StreamsBecome(kDefaultMic, 1));
    EXPECT_TRUE(StaysSilent(bob.speaker));
    alice.channel.UnMuteRecord();
    EXPECT_TRUE(Hears(bob.speaker, words));
}

// Its removal turned the side over to the default; a device that comes to that side, the lost one included, is
// neither taken nor reported.
TEST_F(DeviceTest, ChosenMicrophoneThatComesBackIsLeftAloneWhileItsSideFollowsTheDefault)
{
    alice.Join();
    devices.Unplug(alice.mic);
    ASSERT_TRUE(alice.reports.WaitFor("removed"));
    ASSERT_TRUE(StreamsBecome(kDefaultMic, 1));
    // Clears the removal, so the exact list checked below holds only what the new devices cause.
    alice.reports.Take();

    devices.PlugMicrophone(alice.mic);
    // The speaker's side still goes by name, so a new speaker is reported: after the microphone's event.
    devices.PlugSpeaker("dock");
    ASSERT_TRUE(alice.reports.WaitFor("added dock flow 1"));
    EXPECT_THAT(alice.reports.Take(), ElementsAre("added dock flow 1"));
    tagAudioQORDeviceID record{};
    EXPECT_FALSE(alice.channel.GetUsingMicrophone(record));
    EXPECT_EQ(devices.OpenStreams(alice.mic), 0);
    EXPECT_EQ(devices.OpenStreams(kDefaultMic), 1);
}

// The notice of a switch to the default goes out with the track lock free, so another selection may come in while
// it runs (here from inside it, as the session's thread could meanwhile). That later choice is the one that holds.
TEST_F(DeviceTest, DeviceChosenWhileASwitchToTheDefaultIsReportedStaysChosen)
{
    const std::string webcam = "webcam";
    devices.PlugMicrophone(webcam);
    alice.Join();
    bool chosen = false;
    ON_CALL(alice.sink, OnCurrentDeviceChange).WillByDefault([&] {
        // The selection below raises this notice again; without the flag the handler would keep
        // calling itself.
        if (std::exchange(chosen, true))
            return;
        // Following must be off first, or the selection by name would be ignored.
        alice.channel.SetInputASD(false);
        alice.Select(webcam, alice.speaker);
    });
    alice.channel.SetInputASD(true);
    ASSERT_TRUE(chosen);

    tagAudioQORDeviceID record{};
    // True means a device chosen by name, so the outer switch, which finishes after the handler,
    // has not put the side back on the default.
    ASSERT_TRUE(alice.channel.GetUsingMicrophone(record));
    EXPECT_EQ(record.sCoreID, webcam);
    EXPECT_TRUE(StreamsBecome(webcam, 1));
    // Chosen by name, it is followed when it goes.
    devices.Unplug(webcam);
    EXPECT_TRUE(StreamsBecome(kDefaultMic, 1));
}

// Likewise a volume set while the switch is reported: it reaches the device that the call has switched to.
TEST_F(DeviceTest, VolumeSetWhileASwitchToTheDefaultIsReportedReachesTheNewSpeaker)
{
    alice.Join();
    bool set = false;
    ON_CALL(alice.sink, OnCurrentDeviceChange).WillByDefault([&] {
        if (!std::exchange(set, true))
            alice.channel.SetSpeakerVolume(30);
    });
    alice.channel.SetOutputASD(true);
    ASSERT_TRUE(set);
    // 65535 * 30 / 100 is 19660 in whole numbers.
    EXPECT_EQ(devices.Volume(kDefaultSpeaker), 65535u * 30 / 100);
}

TEST_F(DeviceTest, SelectionByName)
{
    // Initialised but not opened: both sides still follow the defaults, so even unknown names
    // raise no error flag.
    bob.channel.Initialize();
    tagAudioQORDeviceID record{};
    EXPECT_THAT(bob.Select("gone", "gone"), Pair(0, 0)) << "a new channel follows the defaults";
    bob.Open();

    // Choosing the devices already in use changes nothing and must not be announced.
    EXPECT_CALL(bob.sink, OnCurrentDeviceChange).Times(0);
    EXPECT_THAT(bob.Select(bob.mic, bob.speaker), Pair(0, 0));
    EXPECT_EQ(bob.channel.ResetAudioTrack(), 0);
    ASSERT_TRUE(bob.channel.GetUsingMicrophone(record));
    EXPECT_EQ(record.sCoreID, bob.mic);
    EXPECT_EQ(record.sGUID, bob.mic);
    EXPECT_TRUE(bob.channel.IsDeviceExist(record));
    // The same identifier with the other flow is a different device: a microphone is not found
    // among the speakers.
    record.flow = KALAE_DEVICE_RENDER;
    EXPECT_FALSE(bob.channel.IsDeviceExist(record));

    // One notice for the speaker that falls back to the default, one for the microphone side that
    // is left with no device.
    EXPECT_CALL(bob.sink, OnCurrentDeviceChange).Times(2);
    EXPECT_THAT(bob.Select(bob.mic, "gone"), Pair(0, 1));
    ASSERT_TRUE(bob.channel.GetUsingSpeaker(record));
    EXPECT_STREQ(record.sCoreID, kDefaultSpeaker);
    EXPECT_THAT(bob.Select("gone", kDefaultSpeaker, false), Pair(1, 0));
    EXPECT_FALSE(bob.channel.GetUsingMicrophone(record));

    // The speaker in use is already the default, and the first call gives no notice; the repeated
    // one does. gMock tries the newest expectation first, so each call meets the one set just
    // before it.
    EXPECT_CALL(bob.sink, OnCurrentDeviceChange).Times(0);
    bob.channel.SetOutputASD(true);
    EXPECT_CALL(bob.sink, OnCurrentDeviceChange);
    bob.channel.SetOutputASD(true);
}

TEST_F(DeviceTest, BluetoothDefaultSpeakerMeansItsHandsFreeTwin)
{
    devices.PlugBluetoothHeadset("buds");
    devices.MakeDefault("buds-stereo");
    bob.Open();
    // The odd starting value shows which fields are filled in: the identifier and flow are
    // written, this one is left as it was.
    tagAudioQORDeviceID record{.dwTransType = 77};
    ASSERT_TRUE(bob.channel.GetSysDefaultSpeaker(record));
    EXPECT_STREQ(record.sCoreID, "buds-speaker");
    EXPECT_EQ(record.flow, KALAE_DEVICE_RENDER);
    EXPECT_EQ(record.dwTransType, 77u);

    devices.UnplugAll();
    EXPECT_FALSE(bob.channel.GetSysDefaultMicrophone(record));
    // A failed query leaves the record alone, so the speaker's name from the earlier query is
    // still there.
    EXPECT_STREQ(record.sCoreID, "buds-speaker");
}

TEST_F(DeviceTest, NewDeviceIsReportedAtOnceAndANewDefaultOnlyAfterItHasSettled)
{
    bob.Open();
    bob.channel.SetOutputASD(true);
    // The default changes before the webcam arrives, yet the webcam's report comes first and
    // alone. That order shows the new default being held back.
    devices.MakeDefault(bob.speaker);
    devices.PlugMicrophone("webcam");
    ASSERT_TRUE(bob.reports.WaitFor("added webcam flow 0"));
    EXPECT_THAT(bob.reports.Take(), ElementsAre("added webcam flow 0"));
    EXPECT_TRUE(bob.reports.WaitFor("default changed, flow 1"));
}

TEST_F(DeviceTest, EventWithAnOverlongNameFromAStrangerIsIgnored)
{
    bob.Open();
    const std::string name(5000, 'x');
    qor::_tagEventDataDeviceChanged event{name.c_str(), 5000, qor::kDeviceRemoved};
    bob.channel.OnDeviceChanged(nullptr, event);
    // Gives a delayed report time to appear before the list is found empty.
    PassTime(400ms);
    EXPECT_THAT(bob.reports.Take(), IsEmpty());
}

TEST_F(DeviceTest, VolumesAndMutesPassBothWays)
{
    // Set before the call, so the first reports must describe the state the devices were found in:
    // 32767 of 65535 is 50 percent.
    devices.SetVolume(bob.speaker, 32767);
    devices.SetMuted(bob.mic, true, qor::kVolumeApplication);
    bob.Join();
    EXPECT_THAT(bob.reports.Take(),
                IsSupersetOf({"speaker volume 50", "speaker mute 0", "microphone volume 100", "microphone mute 1"}));

    // Percent to engine cuts the fraction: 1 gives 655.35, so 655. Values below zero count as
    // zero.
    for (const auto& [percent, engine] : {std::pair{-5, 0u}, {1, 655u}, {50, 32767u}, {100, 65535u}}) {
        bob.channel.SetMicVolume(percent);
        EXPECT_EQ(devices.Volume(bob.mic), engine);
    }
    // Engine to percent rounds to the nearest: 327 is 0.499 percent and gives 0, 328 is 0.5005 and
    // gives 1. So 50 percent, stored as 32767, reads back as 50.
    for (const auto& [engine, percent] : {std::pair{327u, 0}, {328u, 1}, {65534u, 100}}) {
        devices.SetVolume(bob.speaker, engine);
        EXPECT_EQ(bob.channel.GetSpeakerVolume(), percent);
    }

    // 6554 is 10 percent of the range, so a wrongly reported application volume would show up as
    // "speaker volume 10".
    devices.SetVolume(bob.speaker, 6554, qor::kVolumeApplication);
    bob.channel.MuteVolumeSpeaker(true);
    EXPECT_TRUE(devices.IsMuted(bob.speaker) && devices.IsMuted(bob.speaker, qor::kVolumeApplication));
    ASSERT_TRUE(bob.reports.WaitFor("speaker mute 1"));
    const auto reports = bob.reports.Take();
    EXPECT_THAT(reports, IsSupersetOf({"microphone volume 50", "speaker volume 1"}));
    EXPECT_THAT(reports, Not(Contains("speaker volume 10"))) << "the application's playback volume is not reported";

    // Repeats the current mute state although nothing has changed, and does so before returning,
    // so no wait is needed.
    bob.channel.UpdateASDSpeakerStatus();
    EXPECT_THAT(bob.reports.Take(), ElementsAre("speaker mute 1"));
}

TEST_F(DeviceTest, SwitchingDevicesWhileOtherThreadsReadThemIsSafe)
{
    alice.Join();
    bob.Join();
    std::atomic<bool> done = false;
    std::thread reader([&] {
        for (tagAudioQORDeviceID record{}; !done; std::this_thread::yield()) {
            alice.channel.GetMicVolume();
            if (alice.channel.GetUsingMicrophone(record)) {
                // Both texts name the same device, so a difference would mean that the record was
                // read halfway through a switch.
                EXPECT_STREQ(record.sCoreID, record.sGUID);
            }
        }
    });
    for (int round = 0; round < 10; ++round) {
        // Selections alternate between another thread and the main one, while the reader keeps
        // asking in between.
        OffMainThread([&] { alice.Select(kDefaultMic, kDefaultSpeaker); });
        alice.Select(alice.mic, alice.speaker);
        RunFor(10ms);
    }
    done = true;
    reader.join();
    EXPECT_TRUE(BobHearsAlice());
}

} // namespace
} // namespace test
