/*
 * Runs the audio backend against a live sound server and judges it largely by ear: a test feeds
 * sound into a microphone or plays it through a stream, then looks for it at the other end.
 * Streams run on their own threads while the test thread plugs, mutes, kills or freezes things on
 * the server. The effects arrive in their own time, so tests poll with WaitUntil or wait for an
 * event. A notifier is made before the change it is to report, so that the event cannot be missed.
 */
#include "DeviceRig.h"
#include "connection/Core.h"
#include "support/PulseDaemon.h"

#include <gmock/gmock.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <span>

namespace test {
namespace {

using namespace qor;
using testing::ElementsAre;
using testing::Key;

const std::string kMicrophone = PulseDaemon::kMicrophone;
const std::string kSpeaker = PulseDaemon::kSpeaker;

// A 10 ms block holds exactly ten periods, so one that is written again and again joins up without
// a click.
constexpr double kHertz = 1000;

bool HasTone(SampleView samples)
{
    return ToneLevelDb(samples, kHertz) > -30;
}

/// Lets the thread of a stream end before the stream does, however the test ends.
struct StopsWithScope {
    devices::Stream& stream;
    ~StopsWithScope() { stream.Interrupt(); }
};

class PulseBackendTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, which is why the tests use m_daemon
        // without checking it.
        if (!PulseDaemon::IsInstalled())
            GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed";
        // The server comes first: a backend acquired while none runs starts out without devices.
        m_daemon.emplace();
        m_backend = devices::Backend::Acquire();
    }

    bool Plays(const std::string& speaker)
    {
        return WaitUntil([&] { return HasTone(m_daemon->Listen(speaker, 50ms)); });
    }

    bool FallsSilent(const std::string& speaker)
    {
        // A whole 100 ms must be silent, so sound still queued when the stream moves away only
        // delays the answer.
        return WaitUntil([&] { return IsSilence(m_daemon->Listen(speaker, 100ms)); });
    }

    bool Captures(AudioThread& capture, const std::string& microphone)
    {
        m_daemon->Feed(microphone, Tone(kHertz, kPatience));
        return WaitUntil([&] { return HasTone(capture.Next(50ms)); });
    }

    /// Neither hanging nor spinning.
    static bool KeepsTime(AudioThread& stream)
    {
        const auto start = std::chrono::steady_clock::now();
        // A stream that hangs fails to deliver the full 800 ms; one that returns without waiting
        // delivers them in under 200 ms. The limit is well below 800 ms to leave room for audio
        // that was already buffered. Next must stay on the left of the &&, so that the clock is
        // read after it.
        return stream.Next(800ms).size() >= SampleCount(800ms) && std::chrono::steady_clock::now() - start > 200ms;
    }

    /// The server's index of our only playback stream.
    std::string SinkInput() const
    {
        // The index is the first field of the line, and stoi stops at the tab behind it. If no
        // stream is playing there is no number to read and stoi throws.
        return std::to_string(std::stoi(m_daemon->Control({"list", "short", "sink-inputs"})));
    }

    double EchoTakenOffDb(std::chrono::milliseconds stall);

    // Must stay above m_backend: members are destroyed in reverse order, so the fixture lets go of
    // the backend while the server still exists.
    std::optional<PulseDaemon> m_daemon;
    std::shared_ptr<devices::Backend> m_backend;
};

TEST_F(PulseBackendTest, IsTheDefaultAndListsDevicesWithoutMonitors)
{
    // Every PulseAudio sink brings a monitor source along, so the server has more sources than
    // this; the exact match fails if one of them is listed.
    EXPECT_THAT(ListDevices(*m_backend, kDeviceCapture), ElementsAre(Key(kMicrophone)));
    EXPECT_EQ(DefaultName(*m_backend, kDevicePlayback), kSpeaker);

    // Monitors remain as sources when the last microphone goes, and none of them may become the
    // default in its place.
    m_daemon->Unplug(kMicrophone);
    EXPECT_TRUE(WaitUntil([&] { return !MakeDefaultDevice(*m_backend, kDeviceCapture); }));
}

TEST_F(PulseBackendTest, DescribesDevicesFromTheServersProperties)
{
    DeviceEvents events(MakeDeviceNotifier(m_backend, kDevicePlayback));
    const std::string usb = "device.bus=usb device.serial=SN42 device.bus_path=usb-0:1 device.product.name=Set";
    m_daemon->PlugMicrophone("usb-in", usb);
    m_daemon->PlugSpeaker("usb-out", usb + " device.description=Headset");
    // The same facts arrive under different property names from PulseAudio and PipeWire. The last
    // field is the expected mode: 0 for the hands-free and headset profiles, 1 for A2DP.
    const std::tuple<std::string, std::string, int> blueTooth[] = {
        {"pulse-call", "device.bus=bluetooth device.string=AA:BB bluetooth.protocol=handsfree_head_unit", 0},
        {"pulse-music", "device.bus=bluetooth device.string=AA:BB bluetooth.protocol=a2dp_sink", 1},
        {"pipewire-call", "device.api=bluez5 api.bluez5.address=AA:BB api.bluez5.profile=headset-head-unit", 0},
    };
    for (const auto& [name, properties, mode] : blueTooth)
        m_daemon->PlugSpeaker(name, properties);
    // The last device plugged stands for all of them: the lists below count on the earlier ones
    // being known by then.
    ASSERT_TRUE(events.Told("added pipewire-call"));
    auto speakers = ListDevices(*m_backend, kDevicePlayback);
    auto microphones = ListDevices(*m_backend, kDeviceCapture);

    const auto headset = speakers.at("usb-out");
    QorDeviceTransType transport{};
    headset->GetTransType(transport);
    EXPECT_EQ(transport, 5U);
    EXPECT_EQ(TextOf(headset, &IQorMediaDevice::GetFriendlyName), "Headset");
    EXPECT_EQ(TextOf(headset, &IQorMediaDevice::GetShortName), "Set");
    EXPECT_EQ(TextOf(headset, &IQorMediaDevice::GetInterfaceID), "usb-0:1");
    EXPECT_EQ(TextOf(headset, &IQorMediaDevice::GetUSBSerialNumber), "SN42");
    const auto enumerator = MakeEnumerator(*m_backend, kDevicePlayback);
    // Both ends were plugged with the same serial number and bus path. The second check keeps a
    // rule that pairs everything from passing.
    EXPECT_TRUE(enumerator->IsPairedDevice(headset.Get(), microphones.at("usb-in").Get()));
    EXPECT_FALSE(enumerator->IsPairedDevice(speakers.at(kSpeaker).Get(), microphones.at(kMicrophone).Get()));

    for (const auto& [name, properties, expected] : blueTooth) {
        QorBlueToothMode mode = kBlueToothNone;
        speakers.at(name)->GetBlueToothMode(mode);
        EXPECT_EQ(mode, expected) << name;
        EXPECT_EQ(TextOf(speakers.at(name), &IQorMediaDevice::GetBlueToothAdapterID), "AA:BB") << name;
    }
}

TEST_F(PulseBackendTest, CarriesSpeechBothWaysInBlocksOfAnyLength)
{
    const Samples speech = Speech();
    const auto capture = m_backend->OpenCapture(kMicrophone);
    const auto playback = m_backend->OpenPlayback(kSpeaker);
    const std::jthread relay([&] {
        // 777 samples are no multiple of a 10 ms block (480 samples), so neither side can rely on
        // the block boundaries of the other. The loop ends as soon as a read or a write fails.
        for (Samples block(777); capture->Read(block) && playback->Write(block);) {
        }
    });
    // Declared after the thread and so destroyed before it: the interrupt ends the loop, and only
    // then does the jthread's destructor join. The other way round the join would wait on a relay
    // that nothing stops.
    const StopsWithScope stopsRelaying{*capture};
    m_daemon->Feed(kMicrophone, speech);
    EXPECT_TRUE(ContainsSpeech(m_daemon->Listen(kSpeaker, 2500ms), speech));
}

TEST_F(PulseBackendTest, TimesAlignPlayedWithCapturedAudio)
{
    // Playing into the microphone's own feed brings the clicks straight back as captured audio, so
    // the expected delay is zero.
    const AudioThread player(m_backend->OpenPlayback(kMicrophone + ".feed"), Click());
    AudioThread capture(m_backend->OpenCapture(kMicrophone));
    ASSERT_TRUE(WaitUntil([&] { return capture.Onsets().size() >= 7; }));
    // A null sink's monitor hears each block as it is rendered, up to one block before it counts as played.
    EXPECT_NEAR(ClickDelay(player, capture), 0, 20);
}

// The echo canceller takes a block's reference from the speaker's past by the block's time: times that jitter would
// look to it like an echo that moves. The times jump where a reading is far off (as when the stream starts), and
// while the readings after a jump are averaged each of them still moves the times by its share; from then on each
// block follows the last to within a sample, however late a busy machine makes the readings.
TEST_F(PulseBackendTest, BlocksFollowEachOtherSampleBySample)
{
    constexpr size_t kBlocks = 250;
    constexpr size_t kAveragedReadings = 64;
    constexpr double kBlockUs = 10'000;
    constexpr double kJumpUs = 15'000; // Averaged readings move a step by at most half of a jump's 20 ms.
    constexpr double kSampleUs = 1e6 / kRate;
    std::vector<devices::TimePoint> played;
    std::vector<devices::TimePoint> captured;
    {
        // The player is joined at the end of this scope, before its stream is destroyed and before
        // `played` is read below. That is why the vector needs no lock.
        const auto playback = m_backend->OpenPlayback(kSpeaker);
        const auto capture = m_backend->OpenCapture(kMicrophone);
        const std::jthread player([&, block = Tone(kHertz, 10ms)] {
            while (played.size() < kBlocks)
                played.push_back(playback->Write(block).value());
        });
        Samples block(SampleCount(10ms));
        while (captured.size() < kBlocks)
            captured.push_back(capture->Read(block).value());
    }
    for (const auto* times : {&played, &captured}) {
        // The 0 is a filler that keeps the indices equal; it is never judged, as `settled` is at
        // least 64.
        std::vector<double> steps{0}; // steps[i] leads to block i.
        for (size_t i = 1; i < kBlocks; ++i)
            steps.push_back(std::chrono::duration<double, std::micro>((*times)[i] - (*times)[i - 1]).count());
        size_t lastJump = 0;
        for (size_t i = 1; i < kBlocks; ++i) {
            // A step of 32 ms is 22 ms off and counts as a jump; one of 18 ms is 8 ms off and does
            // not.
            if (std::abs(steps[i] - kBlockUs) > kJumpUs)
                lastJump = i;
        }
        const char* side = times == &played ? "playback" : "capture";
        const size_t settled = lastJump + kAveragedReadings;
        // At least 100 steps must be left to judge, so the last jump may come no later than block
        // 86: 86 + 64 + 100 = 250.
        ASSERT_LE(settled + 100, kBlocks) << side << " times still jumped at block " << lastJump;
        const auto [shortest, longest] = std::ranges::minmax(std::span(steps).subspan(settled));
        // A sample at 48 kHz lasts about 20.8 us, so every settled step must lie between roughly
        // 9979 and 10021 us.
        EXPECT_GT(shortest, kBlockUs - kSampleUs) << side;
        EXPECT_LT(longest, kBlockUs + kSampleUs) << side;
    }
}

// The capture path of the engine: each captured block is matched with what was played at its time. After 4 s to
// converge, returns by how many dB the canceller lowers the next 4 s. A player that stalls for `stall` after its first
// second lets the speaker run dry: what it plays afterwards is heard later by the stall less what it had queued.
double PulseBackendTest::EchoTakenOffDb(std::chrono::milliseconds stall)
{
    constexpr int kFrame = 480;
    m_daemon->Echo(kSpeaker, kMicrophone, 40ms);
    const auto playback = m_backend->OpenPlayback(kSpeaker);
    const auto capture = m_backend->OpenCapture(kMicrophone);
    // Used by two threads: the player files each block under the time Write gave it, and the loop
    // below fetches by the time of capture. Declared before the thread, so it outlives it.
    FarEnd farEnd;
    const std::jthread player([&, speech = Speech()] {
        Samples block(kFrame);
        for (size_t next = 0;; next += block.size()) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = speech[(next + i) % speech.size()];
            const auto played = playback->Write(block);
            if (!played)
                return;
            farEnd.Played(block, *played);
            // Equality is enough because 48000 is a multiple of the 480-sample block: exactly one
            // block starts there. It has already been written when the stall begins.
            if (next == SampleCount(1s))
                std::this_thread::sleep_for(stall);
        }
    });
    const StopsWithScope stopsPlaying{*playback};

    // The filter spans 4800 samples, or 100 ms, which leaves room for the 40 ms echo and some
    // error in the times.
    const std::unique_ptr<SpeexEchoState, decltype(&speex_echo_state_destroy)> canceller(
        speex_echo_state_init(kFrame, 100 * kFrame / 10), speex_echo_state_destroy);
    int rate = kRate;
    speex_echo_ctl(canceller.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    // Takes out what the canceller leaves behind. It is given a pointer to the canceller below, so
    // it is declared later and destroyed earlier.
    const std::unique_ptr<SpeexPreprocessState, decltype(&speex_preprocess_state_destroy)> residue(
        speex_preprocess_state_init(kFrame, kRate), speex_preprocess_state_destroy);
    speex_preprocess_ctl(residue.get(), SPEEX_PREPROCESS_SET_ECHO_STATE, canceller.get());
    Samples before;
    Samples after;
    for (int frame = 0; frame < 800; ++frame) {
        Samples raw(kFrame);
        Samples played(kFrame);
        Samples cancelled(kFrame);
        const auto captured = capture->Read(raw);
        // ASSERT macros cannot be used in a function that returns a value. The 0 also fails the
        // caller's check for 12 dB.
        if (!captured) {
            ADD_FAILURE() << "the microphone's stream ended";
            return 0;
        }
        farEnd.Fetch(*captured, played);
        speex_echo_cancellation(canceller.get(), raw.data(), played.data(), cancelled.data());
        speex_preprocess_run(residue.get(), cancelled.data());
        // Frames last 10 ms, so 400 of them are the 4 s of convergence, and the remaining 400 are
        // measured. A stall after the first second leaves about 3 s to converge again.
        if (frame >= 400) {
            before.insert(before.end(), raw.begin(), raw.end());
            after.insert(after.end(), cancelled.begin(), cancelled.end());
        }
    }
    EXPECT_GT(LevelDb(before), -40) << "the echo must be there to begin with";
    return LevelDb(before) - LevelDb(after);
}

// A reference that comes after its echo takes off 3 dB at most.
TEST_F(PulseBackendTest, TimesLetTheEchoCancellerTakeTheEchoOff)
{
    EXPECT_GE(EchoTakenOffDb(0ms), 12);
}

// The speaker's times take in the silence of an underrun at once, also one too short to count as a jump (here some
// 10 ms): times that crept after it would keep the canceller chasing an echo that moves.
TEST_F(PulseBackendTest, TimesLetTheEchoCancellerTakeTheEchoOffAfterAnUnderrun)
{
    EXPECT_GE(EchoTakenOffDb(35ms), 12);
}

TEST_F(PulseBackendTest, NamelessStreamFollowsTheDefaultAndItsRemoval)
{
    DeviceEvents events(MakeDeviceNotifier(m_backend, kDevicePlayback));
    const AudioThread player(m_backend->OpenPlayback(""), Tone(kHertz, 100ms));
    m_daemon->PlugSpeaker("second");
    // The exact match also shows that plugging a speaker brings no change of default.
    EXPECT_THAT(events.Until("added second"), ElementsAre("added second"));
    EXPECT_TRUE(Plays(kSpeaker));

    m_daemon->MakeDefault("second");
    EXPECT_THAT(events.Until("default second"), ElementsAre("default second"));
    // The new speaker is checked first, so silence on the old one cannot come from a stream that
    // has not started again yet.
    EXPECT_TRUE(Plays("second") && FallsSilent(kSpeaker));

    const auto unplugged = std::chrono::steady_clock::now();
    m_daemon->Unplug("second");
    EXPECT_TRUE(events.Told("removed second"));
    EXPECT_TRUE(Plays(kSpeaker));
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 1s);
}

// What the engine does when the device in use goes: it opens the new default by name.
TEST_F(PulseBackendTest, DeviceInUseThatIsUnpluggedGivesWayToTheDefaultWithinASecond)
{
    DeviceEvents events(MakeDeviceNotifier(m_backend, kDevicePlayback));
    m_daemon->PlugSpeaker("in-use");
    ASSERT_TRUE(events.Told("added in-use"));
    std::optional<AudioThread> player(std::in_place, m_backend->OpenPlayback("in-use"), Tone(kHertz, 100ms));
    ASSERT_TRUE(Plays("in-use"));

    const auto unplugged = std::chrono::steady_clock::now();
    m_daemon->Unplug("in-use");
    ASSERT_TRUE(events.Told("removed in-use"));
    // The argument is evaluated before emplace destroys the old player, so the new stream is
    // opened while the old one still exists. The default is asked for only after the removal was
    // reported, lest it still name the lost device.
    player.emplace(m_backend->OpenPlayback(DefaultName(*m_backend, kDevicePlayback)), Tone(kHertz, 100ms));
    EXPECT_TRUE(Plays(kSpeaker));
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 1s);
}

TEST_F(PulseBackendTest, ChosenMicrophoneIsSilentWhileUnpluggedAndWorksWhenReplugged)
{
    m_daemon->PlugMicrophone("chosen");
    AudioThread capture(m_backend->OpenCapture("chosen"));
    EXPECT_TRUE(Captures(capture, "chosen"));

    // With a tone on the other microphone, a stream that switched over would be heard; without it
    // the silence below would prove nothing.
    m_daemon->Feed(kMicrophone, Tone(kHertz, kPatience));
    m_daemon->Unplug("chosen");
    // This also reads 800 ms off the stream, so leftovers of the earlier tone do not reach the
    // check for silence.
    EXPECT_TRUE(KeepsTime(capture));
    EXPECT_TRUE(IsSilence(capture.Next(100ms))) << "another microphone must not take its place unasked";

    m_daemon->PlugMicrophone("chosen");
    EXPECT_TRUE(Captures(capture, "chosen"));
}

TEST_F(PulseBackendTest, SystemVolumeAndMuteGoBothWays)
{
    for (const auto& side : {std::pair{kDeviceCapture, kMicrophone}, {kDevicePlayback, kSpeaker}}) {
        const std::string& name = side.second;
        const auto controller = MakeVolumeController(m_backend, side.first, name);
        DeviceEvents events(controller);
        std::vector<std::string> expected;
        for (uint32_t level = 1000; level <= 19000; level += 1000) {
            controller->SetVolume(level, kVolumeSystem);
            EXPECT_EQ(controller->GetVolume(kVolumeSystem), level);
            expected.push_back("system volume " + std::to_string(level));
        }
        controller->Mute(kVolumeSystem);
        // 19000 of 65535 is 28.99 %, which the server shows as 29. Waiting for it here keeps our
        // own changes from mixing with the outside ones that follow.
        EXPECT_TRUE(WaitUntil([&] { return m_daemon->Volume(name) == 29 && m_daemon->IsMuted(name); }));

        // The server accepts more than 100 %, but our scale ends at 65535, so that is the level to
        // be reported.
        m_daemon->SetVolume(name, 150);
        m_daemon->SetMuted(name, false);
        expected.insert(expected.end(), {"system muted", "system volume 65535", "system unmuted"});
        EXPECT_EQ(events.Until("system unmuted"), expected) << "a slider must never jump back";
    }
}

TEST_F(PulseBackendTest, ApplicationVolumeIsThatOfOurStreamsAndGoesBothWays)
{
    const auto controller = MakeVolumeController(m_backend, kDevicePlayback, kSpeaker);
    DeviceEvents events(controller);
    // Both settings are made before any stream exists, and the stream opened afterwards must take
    // them on. 49152 is 75 % of the scale.
    controller->Mute(kVolumeApplication);
    controller->SetVolume(49152, kVolumeApplication);
    const AudioThread player(m_backend->OpenPlayback(kSpeaker), Tone(kHertz, 100ms));
    ASSERT_TRUE(WaitUntil([&] {
        return m_daemon->Control({"list", "sink-inputs"}).find(" 75%") != std::string::npos;
    }));
    // Silence at a speaker that is not muted itself shows that the mute sits on our stream alone.
    EXPECT_TRUE(IsSilence(m_daemon->Listen(kSpeaker, 100ms)));
    EXPECT_FALSE(m_daemon->IsMuted(kSpeaker));
    controller->UnMute(kVolumeApplication);
    EXPECT_TRUE(Plays(kSpeaker));

    m_daemon->Control({"set-sink-input-volume", SinkInput(), "50%"});
    m_daemon->Control({"set-sink-input-mute", SinkInput(), "1"});
    EXPECT_TRUE(WaitUntil([&] { return controller->IsMuted(kVolumeApplication); }));
    EXPECT_TRUE(events.Told("application volume 32768"));

    AudioThread capture(m_backend->OpenCapture(kMicrophone));
    ASSERT_TRUE(Captures(capture, kMicrophone));
    // This controller is a temporary, gone by the next line; the mute it set must hold without it.
    MakeVolumeController(m_backend, kDeviceCapture, kMicrophone)->Mute(kVolumeApplication);
    EXPECT_TRUE(WaitUntil([&] { return IsSilence(capture.Next(50ms)); }));
}

TEST_F(PulseBackendTest, AudioReturnsWithAServerThatWasKilled)
{
    DeviceEvents events(MakeDeviceNotifier(m_backend, kDeviceCapture));
    AudioThread player(m_backend->OpenPlayback(kSpeaker), Tone(kHertz, 100ms));
    AudioThread capture(m_backend->OpenCapture(""));
    ASSERT_TRUE(Plays(kSpeaker));

    m_daemon->Kill();
    // An empty name after "default " means that no default is left. The removal has to be told
    // first.
    EXPECT_THAT(events.Until("default "), ElementsAre("removed " + kMicrophone, "default "));
    EXPECT_TRUE(KeepsTime(player));

    m_daemon->Start();
    EXPECT_TRUE(events.Told("default " + kMicrophone));
    EXPECT_TRUE(Plays(kSpeaker));
    EXPECT_TRUE(Captures(capture, kMicrophone));
}

TEST_F(PulseBackendTest, WithoutAServerThereAreNoDevicesUntilOneStarts)
{
    // The fixture's backend has already known a server, so it is let go, and the one under test is
    // acquired with none running.
    m_backend.reset();
    m_daemon->Kill();
    const auto start = std::chrono::steady_clock::now();
    m_backend = devices::Backend::Acquire();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "the host must hear at once that there is no sound";
    EXPECT_THAT(ListDevices(*m_backend, kDevicePlayback), testing::IsEmpty());

    m_daemon->Start();
    EXPECT_TRUE(WaitUntil([&] { return DefaultName(*m_backend, kDevicePlayback) == kSpeaker; }));
}

TEST_F(PulseBackendTest, FrozenServerHoldsNobodyUp)
{
    AudioThread player(m_backend->OpenPlayback(kSpeaker), Tone(kHertz, 100ms));
    ASSERT_TRUE(Plays(kSpeaker));

    m_daemon->Freeze(true);
    // The server cannot answer now, so success here means that the call did not wait for it.
    EXPECT_EQ(MakeVolumeController(m_backend, kDeviceCapture, "")->SetVolume(60000, kVolumeSystem), kOk);
    // Closing a stream whose opening the server has not answered must not block either. The next
    // line then opens one that stays, so that both a running stream and a new one are timed.
    m_backend->OpenCapture(kMicrophone).reset();
    AudioThread capture(m_backend->OpenCapture(kMicrophone));
    EXPECT_TRUE(KeepsTime(player) && KeepsTime(capture));

    m_daemon->Freeze(false);
    EXPECT_TRUE(Plays(kSpeaker));
    EXPECT_TRUE(Captures(capture, kMicrophone));
}

TEST_F(PulseBackendTest, StreamsClosedAtOnceLeaveNoMicrophoneOpen)
{
    for (int i = 0; i < 20; ++i)
        m_backend->OpenCapture(kMicrophone).reset();
    const AudioThread player(m_backend->OpenPlayback(kSpeaker), Tone(kHertz, 100ms));
    ASSERT_TRUE(Plays(kSpeaker)); // The server has dealt with all earlier requests.
    // Streams of client programs are listed with protocol-native as their driver, so none of the
    // twenty may still appear, even if it was closed before the server had set it up.
    EXPECT_TRUE(WaitUntil([&] {
        return m_daemon->Control({"list", "short", "source-outputs"}).find("protocol-native") == std::string::npos;
    }));
}

} // namespace
} // namespace test
