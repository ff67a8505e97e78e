/*
 * Runs calls between two real channels, Alice and Bob, over virtual devices, and checks what each
 * one hears, sends and tells its sink. The end-to-end tests bring both parties in through the
 * fixture and then wait for sound, packets or open streams. The others hand a channel mock tracks
 * through OnMediaReady, so that the order of starts, stops and notices can be read without real
 * media. Expectations on a sink are set before the call that triggers them, because notices can
 * arrive while that call is still running. Tests that give a sink or track references to their own
 * locals take the channel down before those locals go.
 */
#include "ChannelFixture.h"

#include "support/TempDir.h"

#include <array>
#include <filesystem>
#include <future>

namespace test {
namespace {

using testing::ElementsAre;
using testing::Return;

// Reference counted like a real track, so the channel can keep it after the test has dropped its
// own Ref. Methods without an action return 0, which is gMock's default for an int.
class MockTrack : public qor::RefCounted<qor::IQorMediaTrackBase> {
public:
    MOCK_METHOD(int, Mute, (), (override));
    MOCK_METHOD(int, Unmute, (), (override));
    MOCK_METHOD(int, Stop, (), (override));
    MOCK_METHOD(int, GetSpeechLevel, (unsigned&), (override));
    MOCK_METHOD(int, Start, (bool), (override));
    MOCK_METHOD(int, AddExternalRenderer, (qor::IQorExternalRenderer*), (override));
    MOCK_METHOD(int, RemoveExternalRenderer, (qor::IQorExternalRenderer*), (override));
    MOCK_METHOD(int, GetCSI, (uint32_t*, uint32_t&), (override));
    MOCK_METHOD(int, SetGroupOption, (const uint32_t*, qor::QorGroupOption, const void*, uint32_t), (override));
    MOCK_METHOD(int, SetCaptureDevice, (qor::IQorMediaDevice*), (override));
    MOCK_METHOD(int, SetPlayoutDevice, (qor::IQorMediaDevice*), (override));
};

using CallTest = ChannelFixture;

TEST_F(CallTest, TwoChannelsCarrySpeechBothWays)
{
    const Samples reply = Speech(1);
    // The fixture feeds only Alice's microphone, so Bob needs words of his own before the way back
    // can be checked.
    devices.FeedLoop(bob.mic, reply);
    // An expectation without Times means exactly one call, so a second start notice for either
    // side fails the test. The flag is true for the recording track and false for the playback
    // track.
    EXPECT_CALL(alice.sink, OnTrackStarted(0, true));
    EXPECT_CALL(alice.sink, OnTrackStarted(0, false));
    alice.Join();
    bob.Join();

    EXPECT_TRUE(BobHearsAlice());
    EXPECT_TRUE(Hears(alice.speaker, reply));
    EXPECT_GT(alice.loudest, 0);
    EXPECT_NE(alice.csi, 0u);
    EXPECT_EQ(alice.channel.GetCodec(), 13);
    EXPECT_GT(bob.channel.GetAudioStatistics().remote.uPackets, 0u);
}

TEST_F(CallTest, MuteBeforeTheTrackExistsHolds)
{
    bob.Join();
    // False because there is no track to mute yet. The request is kept all the same, and the track
    // that arrives during Join starts muted.
    EXPECT_FALSE(alice.channel.MuteRecord());
    alice.Join();
    // A packet has to go out first; otherwise the silence below could simply mean that the call
    // never got going.
    ASSERT_TRUE(alice.WaitForPackets(1));
    EXPECT_TRUE(StaysSilent(bob.speaker));
    EXPECT_EQ(alice.loudest, 0);

    EXPECT_TRUE(alice.channel.UnMuteRecord());
    EXPECT_TRUE(BobHearsAlice());
    EXPECT_TRUE(alice.channel.MuteRecord());
    // FallsSilent and not StaysSilent, since sound sent before the mute may still be playing out.
    EXPECT_TRUE(FallsSilent(bob.speaker));
}

TEST_F(CallTest, MicrophoneStaysClosedForABridgeUserAndWhileMediaIsOff)
{
    // The two parties keep their microphones closed for different reasons: Alice through the user
    // setting, Bob because his media is off.
    alice.channel.SetABUser(true);
    bob.channel.SetMediaStatus(false);
    // Naming the method without arguments matches both flags, so Bob's playback must not be
    // reported as started either.
    EXPECT_CALL(bob.sink, OnTrackStarted).Times(0);
    alice.Join();
    bob.Join();
    // Something that must not happen cannot be waited for, so the call gets a fixed time in which
    // a stream could have opened.
    RunFor(300ms);
    EXPECT_EQ(devices.OpenStreams(alice.mic) + devices.OpenStreams(bob.mic), 0);
    // The two cases also differ in the result: StopRecord returns false for the bridge user and
    // true for the party whose media is off.
    EXPECT_FALSE(alice.channel.StopRecord());
    EXPECT_TRUE(bob.channel.StopRecord());
}

TEST_F(CallTest, ReceivedPacketsAreDroppedWhileDecodingIsOff)
{
    bob.channel.SetDecodeEnable(false);
    bob.Join();
    alice.Join();
    // Alice's sink calls Bob's RecvRTPData before it counts the packet, so once ten are counted
    // his channel has been handed all ten.
    ASSERT_TRUE(alice.WaitForPackets(10));
    // Zero shows that the packets are dropped before the statistics see them, not merely left
    // undecoded.
    EXPECT_EQ(bob.channel.GetAudioStatistics().remote.uPackets, 0u);
    bob.channel.SetDecodeEnable(true);
    EXPECT_TRUE(BobHearsAlice());
}

TEST_F(CallTest, PlaybackFollowsTheLastRequestOnWhateverThread)
{
    bob.Open();
    const auto track = qor::MakeRef<NiceMock<MockTrack>>();
    bool playing = false;
    // The comma expression records the state and then returns 0 as the result of the call.
    ON_CALL(*track, Start).WillByDefault([&](bool) { return playing = true, 0; });
    ON_CALL(*track, Stop).WillByDefault([&] { return playing = false, 0; });
    CAudioQORChannel& channel = bob.channel;
    channel.OnMediaReady(kMid, qor::QorDirection_Receive, qor::QorSessionType_Audio, track.Get());

    // Upper case is the main thread: P plays, S stops, T changes the transport, D the device, C closes.
    const auto perform = [&](char step) {
        switch (std::toupper(step)) {
        case 'P':
            return channel.StartPlayBack();
        case 'S':
            return channel.StopPlayBack();
        case 'T':
            return channel.UpdateDataTransport(false);
        case 'D':
            // A lambda with a deduced return type needs the same type in every return, so the
            // result is cast away to match the void calls around it.
            return void(channel.SetOutputASD(true));
        default:
            return channel.Close();
        }
    };
    // Example "pS": the start is requested on another thread and waits, then the main thread stops
    // at once. The heartbeat must not bring the older start back, so the result is false. In "Psp"
    // the last request is a start, so playback runs. "t" alone shows that a transport change
    // starts nothing that was not asked for.
    const std::pair<std::string_view, bool> cases[] = {
        {"p", true},  {"Psp", true},  {"ps", false}, {"Pt", true},  {"t", false},  {"Pd", true},  {"Psd", false},
        {"pD", true}, {"PsT", false}, {"pS", false}, {"PsP", true}, {"Pc", false}, {"pC", false},
    };
    for (const auto& [steps, expected] : cases) {
        // Some cases end with a closed channel, so each one begins by opening it again and
        // stopping playback.
        channel.Open();
        channel.StopPlayBack();
        for (const char step : steps) {
            if (std::isupper(step))
                perform(step);
            else
                OffMainThread([&] { perform(step); });
        }
        // Requests from other threads are carried out here, on the main thread, so the state can
        // be judged only afterwards.
        DoThreadHeartBeat();
        EXPECT_EQ(playing, expected) << steps;
    }
    // The track's actions write to the local flag, so the channel is taken down while that flag
    // still exists.
    channel.UnInitialize();
}

TEST_F(CallTest, PostedRequestDiesWithItsOwnChannelOnly)
{
    bob.Open();
    bob.Negotiate();
    auto other = std::make_unique<CAudioQORChannel>(nullptr);
    other->Open();
    // OffMainThread joins its thread, so both requests are posted, and neither has run, when the
    // other channel is destroyed.
    OffMainThread([&] {
        other->StartPlayBack();
        bob.channel.StartPlayBack();
    });
    other.reset();
    // Bob negotiated without asking for playback, so his track is there but idle. This one notice
    // can come only from his posted request.
    EXPECT_CALL(bob.sink, OnTrackStarted(0, false));
    DoThreadHeartBeat();
}

TEST_F(CallTest, ReplacedMicrophoneTrackIsStoppedAndItsSuccessorInheritsTheMute)
{
    alice.Join();
    // The real track must hold the microphone before it is replaced, or the zero at the end would
    // prove nothing.
    ASSERT_TRUE(StreamsBecome(alice.mic, 1));
    alice.channel.MuteRecord();

    const auto successor = qor::MakeRef<NiceMock<MockTrack>>();
    // The argument true carries the mute over to the new track. The start fails on purpose: the
    // sink must then get the error code and no start notice.
    EXPECT_CALL(*successor, Start(true)).WillOnce(Return(qor::kCaptureDeviceFailed));
    EXPECT_CALL(alice.sink, OnError(qor::kCaptureDeviceFailed, 0));
    EXPECT_CALL(alice.sink, OnTrackStarted).Times(0);
    alice.channel.OnMediaReady(kMid, qor::QorDirection_Send, qor::QorSessionType_Audio, successor.Get());
    // The mock opens no stream, so the count drops to zero only when the replaced track has let
    // the microphone go.
    EXPECT_TRUE(StreamsBecome(alice.mic, 0));
}

TEST_F(CallTest, SinkMayWaitForAnotherThreadThatCallsTheChannel)
{
    // The destructor of a std::async future waits for its thread. Kept here, a blocked call fails
    // the wait below and the notice still returns; destroyed inside the notice, the future would
    // hang it for good.
    std::vector<std::future<bool>> calls;
    const auto callFromElsewhere = [&] {
        calls.push_back(std::async(std::launch::async, [&] { return alice.channel.UnMuteRecord(); }));
        EXPECT_EQ(calls.back().wait_for(kPatience), std::future_status::ready);
    };
    // Twice each, because Join starts a track and chooses a device for both the microphone and the
    // speaker.
    EXPECT_CALL(alice.sink, OnTrackStarted).Times(2).WillRepeatedly(callFromElsewhere);
    EXPECT_CALL(alice.sink, OnCurrentDeviceChange).Times(2).WillRepeatedly(callFromElsewhere);
    alice.Join();
}

/// Writes down, in one list, what the channel asks of its tracks and what it tells its sink. The list outlives the
/// test's tracks, which the fixture's channel lets go only at its end.
class StepLog {
public:
    // The actions copy the shared pointer, not the log's address, so a track that is stopped after
    // the log has gone still writes to living memory.
    void Track(NiceMock<MockTrack>& track, const std::string& name)
    {
        ON_CALL(track, Start).WillByDefault([state = m_state, name](bool) {
            state->steps.push_back("start " + name);
            // The name is compared at the time of the call, so Fail also works on tracks that were
            // set up earlier.
            return name == state->failing ? qor::kCaptureDeviceFailed : qor::kOk;
        });
        ON_CALL(track, Stop).WillByDefault([state = m_state, name] {
            return state->steps.push_back("stop " + name), 0;
        });
    }
    // Replaces the sink's default actions. The entries leave out the arguments, so the lists show
    // order and kind only.
    void Sink(NiceMock<MockChannelSink>& sink)
    {
        ON_CALL(sink, OnTrackStarted).WillByDefault([state = m_state](int, bool) {
            state->steps.push_back("started");
        });
        ON_CALL(sink, OnError).WillByDefault([state = m_state](int, long) { state->steps.push_back("error"); });
        ON_CALL(sink, OnCurrentDeviceChange).WillByDefault([state = m_state] {
            state->steps.push_back("device change");
        });
    }
    void Fail(const std::string& name) { m_state->failing = name; }
    // Returns the steps and empties the list, so each check sees only what happened since the last
    // Take.
    std::vector<std::string> Take() { return std::exchange(m_state->steps, {}); }

private:
    // Shared by the log and all the actions it has installed. It has no lock, so the logged calls
    // must come one at a time.
    struct State {
        std::vector<std::string> steps;
        std::string failing;
    };
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

/// Two remote tracks, "first" and "second", that the engine has reported ready to a channel, with their steps logged.
template <class Channel>
std::array<qor::Ref<NiceMock<MockTrack>>, 2> ReadyTwoTracks(Channel& channel, StepLog& log)
{
    std::array tracks = {qor::MakeRef<NiceMock<MockTrack>>(), qor::MakeRef<NiceMock<MockTrack>>()};
    log.Track(*tracks[0], "first");
    log.Track(*tracks[1], "second");
    // The order matters: the channel starts its tracks in the order in which they were reported,
    // and the tests expect "first" before "second".
    for (const auto& track : tracks)
        channel.OnMediaReady(kMid, qor::QorDirection_Receive, qor::QorSessionType_Audio, track.Get());
    // Drops whatever the reports themselves caused, so the caller starts from an empty list.
    log.Take();
    return tracks;
}

// Each notice follows its own step, and goes out with the track lock free.
TEST_F(CallTest, EachTrackIsReportedRightAfterItsOwnStart)
{
    // Opened but not negotiated, so the two mocks are the only tracks this channel has.
    bob.Open();
    StepLog log;
    log.Sink(bob.sink);
    const auto tracks = ReadyTwoTracks(bob.channel, log);

    bob.channel.StartPlayBack();
    EXPECT_THAT(log.Take(), ElementsAre("start first", "started", "start second", "started"));
    bob.channel.StopPlayBack();
    log.Take();

    log.Fail("first");
    bob.channel.StartPlayBack();
    // A failed start is reported in its place and does not keep the next track from starting.
    EXPECT_THAT(log.Take(), ElementsAre("start first", "error", "start second", "started"));
}

TEST_F(CallTest, SinkThatStopsPlaybackInsideTheNoticeStopsTheRestOfTheStart)
{
    bob.Open();
    StepLog log;
    const auto tracks = ReadyTwoTracks(bob.channel, log);

    // Calls back into the channel from inside its own notice, while StartPlayBack is still going
    // through the tracks.
    ON_CALL(bob.sink, OnTrackStarted).WillByDefault([&](int, bool) { bob.channel.StopPlayBack(); });
    bob.channel.StartPlayBack();
    // The stop reaches both tracks, even the second, which had not started. No "start second"
    // follows, so the interrupted loop has noticed the newer request.
    EXPECT_THAT(log.Take(), ElementsAre("start first", "stop first", "stop second"));

    // The lock is free again, for this thread and for the others.
    unsigned level = 0;
    OffMainThread([&] { EXPECT_TRUE(bob.channel.GetOutputSpeechLevel(level)); });
    // The newer default action replaces the one that stops playback, so this start runs to its
    // end.
    log.Sink(bob.sink);
    bob.channel.StartPlayBack();
    EXPECT_THAT(log.Take(), ElementsAre("start first", "started", "start second", "started"));
}

// The sink hears of the new device before the microphone starts on it.
TEST_F(CallTest, SwitchToTheDefaultIsReportedBeforeTheTrackRestarts)
{
    bob.Open();
    StepLog log;
    log.Sink(bob.sink);
    const auto microphone = qor::MakeRef<NiceMock<MockTrack>>();
    log.Track(*microphone, "microphone");
    bob.channel.OnMediaReady(kMid, qor::QorDirection_Send, qor::QorSessionType_Audio, microphone.Get());
    ASSERT_TRUE(bob.channel.StartRecord());
    log.Take();

    // Open switched following the default off, so this is a real change of device for a track that
    // is recording.
    bob.channel.SetInputASD(true);
    EXPECT_THAT(log.Take(), ElementsAre("stop microphone", "device change", "start microphone", "started"));
}

TEST_F(CallTest, TearingDownMidCallFreesTheDevicesAndAllowsANewCall)
{
    alice.Join();
    bob.Join();
    bob.channel.SetExternalProcess(true);
    ASSERT_TRUE(alice.WaitForPackets(5));

    // Alice keeps sending through all of this, so packets go on reaching Bob's channel while it
    // closes.
    bob.channel.Close();
    bob.channel.UnInitialize();
    EXPECT_TRUE(StreamsBecome(bob.mic, 0));
    EXPECT_TRUE(StreamsBecome(bob.speaker, 0));
    EXPECT_EQ(bob.channel.GetQorMediaConn(), nullptr);

    // Negotiate waits for an offer that is not empty. The one from the first call would satisfy it
    // at once and be used as the answer to the new connection.
    bob.offer.clear();
    bob.Join();
    EXPECT_TRUE(BobHearsAlice());
}

TEST_F(CallTest, ChannelWithoutAConnectionRefusesPolitely)
{
    // Bob is never opened here, so there is no connection. The refusals are not uniform: depending
    // on the method they are an error code, -1, 2, zero, false or null, and a caller must know
    // which.
    IAudioMediaQORChannel& channel = bob.channel;
    EXPECT_EQ(channel.EnableNoiseDetection(true, 2), 0x46000001);
    EXPECT_EQ(channel.SetFeaturePayLoadsByCB("{}"), 0x46000001);
    EXPECT_EQ(channel.SetUseEpoch(1), 2);
    EXPECT_EQ(channel.PauseRecord4T(), -1);
    EXPECT_EQ(channel.GetMediaSessionMetrics(), nullptr);
    EXPECT_EQ(channel.GetSrtpCryptoSuite(), nullptr);
    EXPECT_EQ(channel.GetCodec(), 0);
    EXPECT_EQ(channel.GetMicVolume(), 0);
    EXPECT_FALSE(channel.StartRecord());
    EXPECT_THAT(channel.GetQORVersion(), testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
    // These calls return nothing to check; the test is that they come back without a connection or
    // a track behind them.
    channel.UpdateDataTransport(true);
    channel.RecvRTPData("packet", 6);
    channel.RecvRTPData(0, "packet", 6);
}

TEST_F(CallTest, ObservingASourceBeforeTheAnswerAsksForAnOffer)
{
    bob.Open();
    // Neither Open nor this test asks for an offer, so one that turns up was caused by this call.
    bob.channel.AddObservedCSI(7, "", 0);
    EXPECT_TRUE(WaitUntil([&] { return !bob.offer.empty(); }));
}

TEST_F(CallTest, LowPacketRateHoldsUntilNoiseReductionIsSwitchedOff)
{
    // Measures how far the RTP timestamp moves between two packets, which is the number of samples
    // in one packet. The party must be open already and is taken down again.
    const auto stepOf = [](Party& party) {
        std::atomic<uint32_t> step = 0;
        uint32_t last = 0;
        EXPECT_CALL(party.sink, OnSendRTPData).WillRepeatedly([&](const char* data, unsigned, unsigned short, int) {
            uint32_t timestamp = 0;
            // The timestamp is bytes 4 to 7 of the RTP header, highest byte first. Bytes 00 00 07
            // 80 give 7 * 256 + 128 = 1920.
            for (int i = 4; i < 8; ++i)
                timestamp = timestamp << 8 | static_cast<uint8_t>(data[i]);
            // The first packet has no predecessor and only sets the starting point. After the
            // first difference is stored, later packets leave it alone.
            if (const uint32_t previous = std::exchange(last, timestamp); previous && !step)
                step = timestamp - previous;
            return 0;
        });
        // Bob's microphone is fed no speech, and a pause between the measured packets would show
        // up as a longer step.
        party.channel.SilenceDetect(false);
        party.channel.StartRecord();
        party.Negotiate();
        EXPECT_TRUE(WaitUntil([&] { return step != 0; }));
        // The sink's action refers to locals of this lambda, so sending must end before it
        // returns.
        party.channel.UnInitialize();
        return step.load();
    };
    alice.channel.SetAudioLowPacketRates(true);
    alice.Open();
    EXPECT_EQ(stepOf(alice), SampleCount(40ms));

    bob.channel.SetAudioLowPacketRates(true);
    bob.Open();
    // The only difference from Alice's run, and it brings the packet back from 40 ms to 20 ms.
    bob.channel.SetNREnable(false);
    EXPECT_EQ(stepOf(bob), SampleCount(20ms));
}

TEST_F(CallTest, FilesStandInForDevices)
{
    const TempDir dir;
    const Samples words = Speech(2);
    WriteWavFile(dir.File("in.wav"), words);
    alice.channel.SetFileCapture(dir.File("in.wav").c_str(), true);
    bob.channel.SetFileRender(dir.File("out.wav").c_str(), false);
    // Bob joins first, so his file is already being written when Alice's words begin.
    bob.Join();
    alice.Join();
    ASSERT_TRUE(alice.WaitForPackets(120));
    // The file grows as long as the call plays, so Bob is taken down before it is read.
    bob.channel.UnInitialize();
    EXPECT_TRUE(ContainsSpeech(ReadAudioFile(dir.File("out.wav")), words));
}

TEST_F(CallTest, OverlongCapturePathNeverOpensAnotherFile)
{
    const TempDir dir;
    std::string folder = dir.Path();
    // Built from names of 200 characters, since file systems commonly limit a single name to 255.
    // A 20-character start grows to 20 + 4 * 201 = 824.
    while (folder.size() < 800)
        folder += '/' + std::string(200, 'x');
    std::filesystem::create_directories(folder);
    // The folder has 800 to 1000 characters, so the path has at least 800 + 245 = 1045, and a cut
    // at 1023 or 1024 falls among the y's. Both cut paths therefore lie in the same existing
    // folder.
    const std::string path = folder + '/' + std::string(240, 'y') + ".wav";
    // Each file is written under a short name and then moved, so the WAV writer never has to open
    // a long path.
    const auto place = [&](const std::string& target, SampleView words) {
        WriteWavFile(dir.File("staged.wav"), words);
        std::filesystem::rename(dir.File("staged.wav"), target);
    };
    // A path cut to 1024 characters, with or without room for its terminator, would name one of these.
    const Samples decoy = Speech(3);
    place(path.substr(0, 1023), decoy);
    place(path.substr(0, 1024), decoy);
    place(path, Speech(2));

    alice.channel.SetFileCapture(path.c_str(), true);
    bob.Join();
    alice.Join();
    ASSERT_TRUE(alice.WaitForPackets(10));
    qor::SpeakerTap tap = devices.Tap(bob.speaker);
    // The decoy's full length plus a second: three seconds of samples would give 3000 ms + 1 s. A
    // decoy that was playing would have time to come through whole.
    RunFor(std::chrono::milliseconds(1000 * decoy.size() / kRate) + 1s);
    EXPECT_FALSE(ContainsSpeech(tap.Take(), decoy));
}

TEST_F(CallTest, LocalRecordingHoldsTheMeeting)
{
    struct Recorder : qor::IQorMediaRecord {
        void OnRecordAudio(const int16_t* samples, uint32_t count, uint32_t) override
        {
            // The samples are stored before the length is raised. The test watches only the atomic
            // length while recording runs and reads the samples after StopRecord4T.
            audio.insert(audio.end(), samples, samples + count);
            length += count;
        }
        Samples audio;
        std::atomic<size_t> length = 0;
    } recorder;

    alice.Join();
    bob.Join();
    // Refused without a recorder, and as nothing was started there is nothing to resume either.
    EXPECT_EQ(bob.channel.StartRecord4T(nullptr), -1);
    EXPECT_EQ(bob.channel.ResumeRecord4T(), -1);
    EXPECT_EQ(bob.channel.StartRecord4T(&recorder), 0);
    EXPECT_EQ(bob.channel.PauseRecord4T(), 0);
    EXPECT_EQ(bob.channel.ResumeRecord4T(), 0);
    EXPECT_TRUE(WaitUntil([&] { return recorder.length > SampleCount(2500ms); }));
    EXPECT_EQ(bob.channel.StopRecord4T(), 0);
    EXPECT_TRUE(ContainsSpeech(recorder.audio, speech));
}

TEST_F(CallTest, ExternalProcessingSeesBothDirections)
{
    // Indexed by the capture flag: 0 counts playback blocks, 1 counts microphone blocks.
    std::atomic<int> blocks[2] = {0, 0};
    ON_CALL(bob.sink, OnProcess).WillByDefault([&](bool isCapture, auto...) { ++blocks[isCapture]; });
    bob.Join();
    // The result is the earlier setting: false on the first call, true on the second.
    EXPECT_FALSE(bob.channel.SetExternalProcess(true));
    EXPECT_TRUE(bob.channel.SetExternalProcess(true));
    EXPECT_TRUE(WaitUntil([&] { return blocks[0] > 0 && blocks[1] > 0; }));

    bob.channel.SetExternalProcess(false);
    const int before = blocks[0] + blocks[1];
    RunFor(200ms);
    // One block for each direction may have been under way when processing was switched off, hence
    // the margin of two.
    EXPECT_LE(blocks[0] + blocks[1], before + 2) << "only a block under way may follow";
    bob.channel.UnInitialize();
}

TEST_F(CallTest, RendererConvertsFloatsAndLeavesTheEnginesFormatAlone)
{
    CQorVoIPExternalRender render;
    render.Initialize(&bob.channel, true);
    float block[] = {1.0f, -1.0f, 0.5f, 2.0f, -2.0f, NAN, 0.25f};
    qor::_tagAudioRawFormat format{.iChannels = 1, .iSampleRate = 48000, .iBitsPerSample = 32};
    // The block has 28 bytes, of which 26 are passed: six whole floats and half of a seventh. The
    // half must be dropped, leaving 6 * 2 = 12 bytes of 16-bit samples.
    const auto push = [&] {
        render.RenderMediaData(0, qor::QorMediaFormat_AudioRaw, &format, reinterpret_cast<uint8_t*>(block),
                               sizeof block - 2);
    };
    EXPECT_CALL(bob.sink, OnProcess(true, _, 12, _)).WillOnce([](bool, char* data, int, qor::_tagAudioRawFormat seen) {
        const auto* samples = reinterpret_cast<const int16_t*>(data);
        // Values are scaled by 32767 and cut towards zero, so 0.5 becomes 16383. Out of range, 2.0
        // stops at 32767 and -2.0 at -32768; NaN becomes 0.
        EXPECT_THAT(Samples(samples, samples + 6), ElementsAre(32767, -32767, 16383, 32767, -32768, 0));
        EXPECT_EQ(seen.iBitsPerSample, 16u);
    });
    push();
    EXPECT_EQ(format.iBitsPerSample, 32u);
    render.UnInitialize();
    // After UnInitialize nothing may reach the sink; a second OnProcess would exceed the single
    // call expected above.
    push();
}

TEST_F(CallTest, InterpreterIsHeardOnlyByThoseWhoChoseTheLanguage)
{
    const tagLanguageProfile floor{"original", 0, 0, 100};
    alice.Join();
    bob.Join();
    alice.channel.CreateProfileReader();
    bob.channel.CreateProfileReader();

    EXPECT_CALL(alice.sink, OnSpeakerChange(false, 5, 0));
    alice.channel.SetLanguageProfiles({{"french", 5, 1, 100}, {"original", 0, 2, 100}});
    // Bob has chosen no language yet, so he loses Alice as soon as she speaks as the French
    // interpreter.
    EXPECT_TRUE(FallsSilent(bob.speaker));

    bob.channel.SetLanguageProfiles({floor, {"french", 5, 2, 100}});
    EXPECT_TRUE(BobHearsAlice());
    // The same language with a last value of 0 instead of 100 silences her again.
    bob.channel.SetLanguageProfiles({floor, {"french", 5, 2, 0}});
    EXPECT_TRUE(FallsSilent(bob.speaker));
    bob.channel.SetLanguageProfiles({floor, {"german", 7, 2, 100}});
    EXPECT_TRUE(StaysSilent(bob.speaker));

    EXPECT_CALL(alice.sink, OnSpeakerChange(true, 0, 5));
    alice.channel.SetLanguageProfiles({floor});
    // Bob still has German selected, but hears Alice once she is back on the original.
    EXPECT_TRUE(BobHearsAlice());
}

} // namespace
} // namespace test
