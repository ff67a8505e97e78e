#include "CallRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace test {
namespace {

using Protection = Call::Protection;

/// Longer than a busy machine holds up a sending thread, as a rule.
constexpr auto kPacingSlack = 60ms;

struct Mode {
    const char* name;
    Call::Setup setup;
};

const Mode kModes[] = {
    {"Plain", {Protection::None}},
    {"SrtpGcm", {Protection::Srtp, "AEAD_AES_256_GCM"}},
    {"SrtpCounterMode", {Protection::Srtp, "AES_CM_128_HMAC_SHA1_80"}},
    {"Aes128Cbc", {Protection::Payload, "", PayloadCipher::Aes128Cbc}},
    {"Aes256Cbc", {Protection::Payload, "", PayloadCipher::Aes256Cbc}},
    {"Aes256Gcm", {Protection::Payload, "", PayloadCipher::Aes256Gcm}},
    {"SFrameSuite1", {Protection::SFrame, "", PayloadCipher::Aes256Gcm, 1}},
    {"SFrameSuite4", {Protection::SFrame, "", PayloadCipher::Aes256Gcm, 4}},
    {"PlainIn60msPackets", {.packetMs = 60}},
};

void PrintTo(const Mode& mode, std::ostream* out)
{
    *out << mode.name;
}

class CallTest : public testing::TestWithParam<Mode> {};

std::string ModeName(const testing::TestParamInfo<Mode>& info)
{
    return info.param.name;
}

TEST_P(CallTest, CarriesSpeech)
{
    Call call(GetParam().setup);
    const Samples spoken = Speech(0);
    const Samples heard = call.Carry(spoken);
    const double likeness = SpeechLikeness(heard, spoken);
    EXPECT_GT(likeness, 0.75);
    RecordProperty("likenessPercent", static_cast<int>(likeness * 100));
    EXPECT_GT(call.a.Statistics().local.uPackets, 100u);
    EXPECT_EQ(call.b.Statistics().remote.uDroppedPackets, 0u);
    EXPECT_EQ(call.b.Statistics().local.fEcho, 0.0f) << "B's microphone hears no echo";
}

INSTANTIATE_TEST_SUITE_P(EveryProtection, CallTest, testing::ValuesIn(kModes), ModeName);

class ProtectedCallTest : public testing::TestWithParam<Mode> {};

/// Longer than the jitter buffer holds a packet: whatever got into it has played by then.
constexpr auto kPlayout = 600ms;

/// How many packets B has dropped so far.
uint32_t Dropped(Call& call)
{
    return call.b.Statistics().remote.uDroppedPackets;
}

/// What B's speaker plays from the tap's making until B has dropped more than `count` packets, and for the
/// playout after it. Empty when B never drops so many.
Samples HeardUntilDropped(Call& call, qor::SpeakerTap& tap, std::chrono::steady_clock::time_point tapped,
                          uint32_t count)
{
    if (!WaitUntil([&] { return Dropped(call) > count; })) {
        ADD_FAILURE() << Dropped(call) << " dropped, not more than " << count;
        return {};
    }
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tapped);
    return tap.Next(since + kPlayout);
}

// Two seconds of speech that B cannot read, a hundred packets, are enough to show that none of it plays.
TEST_P(ProtectedCallTest, WrongKeyOrFlippedBitGivesSilence)
{
    constexpr uint32_t kUnreadable = 100;
    const auto speakUnreadably = [](Call& call) {
        auto tap = call.devices.Tap(call.b.speaker);
        const auto tapped = std::chrono::steady_clock::now();
        call.devices.Feed(call.a.microphone, Speech(1));
        const Samples heard = HeardUntilDropped(call, tap, tapped, kUnreadable);
        EXPECT_FALSE(heard.empty());
        EXPECT_TRUE(IsSilence(heard));
    };
    {
        Call::Setup setup = GetParam().setup;
        setup.wrongKey = true;
        Call call(setup);
        speakUnreadably(call);
    }
    Call call(GetParam().setup);
    call.network.Impair({.flipBit = true});
    speakUnreadably(call);
}

// A relay that kept a call's packets sends them again once the speaker has stopped, under a header of its own:
// whatever protects the payload, the header is in the clear. Nothing of it may play.
TEST_P(ProtectedCallTest, ReplayedSpeechIsDroppedUnderAnyHeader)
{
    Call call(GetParam().setup);
    call.network.PaceByTimestamps(kPacingSlack);
    call.b.KeepArrivals();
    const Samples spoken = Speech(1);
    EXPECT_TRUE(ContainsSpeech(call.Carry(spoken), spoken));
    std::vector<Bytes> kept = call.b.TakeKept();
    ASSERT_GT(kept.size(), 100u);
    ASSERT_EQ(call.a.local->Stop(), qor::kOk);

    const uint32_t droppedBefore = Dropped(call);
    auto tap = call.devices.Tap(call.b.speaker);
    const auto tapped = std::chrono::steady_clock::now();
    for (Bytes& packet : kept) {
        packet[8] ^= 0x5a; // Another SSRC, so that it is a new sender to the jitter buffer.
        call.b.Hear(packet);
    }
    const Samples heard = HeardUntilDropped(call, tap, tapped, droppedBefore + static_cast<uint32_t>(kept.size()) - 1);
    EXPECT_FALSE(heard.empty());
    EXPECT_TRUE(IsSilence(heard)) << "likeness " << SpeechLikeness(heard, spoken);
}

TEST_P(ProtectedCallTest, PacketsReorderedWithinTheWindowPlay)
{
    Call call(GetParam().setup);
    call.network.PaceByTimestamps(kPacingSlack);
    call.network.Impair({.jitter = 60ms}); // Packets 20 ms apart overtake each other.
    const Samples spoken = Speech(1);
    EXPECT_TRUE(ContainsSpeech(call.Carry(spoken), spoken));
    EXPECT_EQ(call.b.Statistics().remote.uDroppedPackets, 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryProtection, ProtectedCallTest,
                         testing::ValuesIn(kModes + 1, kModes + std::size(kModes) - 1), ModeName);

/// The listener's jitter buffer, averaged over a stretch of time.
double MeanDepthMs(End& listener, std::chrono::milliseconds duration)
{
    double sum = 0;
    int samples = 0;
    (void)WaitUntil(
        [&] {
            sum += listener.Statistics().remote.uJitterBufferMs;
            ++samples;
            return false;
        },
        duration);
    return sum / samples;
}

/// How far the transit times of the packets that came within [from, to] lie apart, by our clock against their
/// sender's: the jitter that the listener's buffer had to cover, from the network or from a busy machine.
double ArrivalSpreadMs(End& listener, Network::Clock::time_point from, Network::Clock::time_point to)
{
    using Ms = std::chrono::duration<double, std::milli>;
    std::optional<uint32_t> first;
    double lowest = 0;
    double highest = 0;
    for (const End::Arrival& arrival : listener.Arrivals()) {
        if (arrival.before < from || arrival.after > to)
            continue;
        const auto sent = MediaDuration(static_cast<int32_t>(arrival.timestamp - first.value_or(arrival.timestamp)));
        const double earliest = Ms(arrival.before.time_since_epoch() - sent).count();
        const double latest = Ms(arrival.after.time_since_epoch() - sent).count();
        lowest = first ? std::min(lowest, earliest) : earliest;
        highest = first ? std::max(highest, latest) : latest;
        first = first.value_or(arrival.timestamp);
    }
    return highest - lowest;
}

TEST(ImpairedCallTest, SpeechSurvivesLossReorderingAndJitterAndTheDelayFallsBackAfterwards)
{
    Call call({Protection::Srtp});
    // The jitter is the network's: A's packets leave on A's media clock, however late a busy machine runs A.
    call.network.PaceByTimestamps(kPacingSlack);
    call.a.connection->GetAudioConfig(End::kMid)->EnableFEC(true);
    // Jitter enough to take the buffer well above the deepest that it rests at on a clean line.
    call.network.Impair({.loss = 0.1, .jitter = 150ms});
    const Samples spoken = Speech(2);
    const Samples heard = call.Carry(spoken);
    const double likeness = SpeechLikeness(heard, spoken);
    EXPECT_GT(likeness, 0.75);
    RecordProperty("likenessPercent", static_cast<int>(likeness * 100));
    EXPECT_GT(call.b.Statistics().remote.uConcealedPackets, 10u);
    call.devices.FeedLoop(call.a.microphone, spoken);
    const double impairedMs = MeanDepthMs(call.b, 1500ms);
    RecordProperty("impairedDelayMs", static_cast<int>(impairedMs));

    // Once the network is clean, the delay comes down by itself, to what covers the jitter that is left: a busy
    // machine still holds up the threads that deliver and take the packets, and the buffer rightly covers that.
    call.network.Impair({});
    RunFor(4s);
    const auto start = Network::Clock::now();
    const double cleanMs = MeanDepthMs(call.b, 1500ms);
    const double leftMs = ArrivalSpreadMs(call.b, start - 2s, Network::Clock::now()); // What the buffer goes by.
    RecordProperty("cleanDelayMs", static_cast<int>(cleanMs));
    RecordProperty("cleanJitterMs", static_cast<int>(leftMs));
    // On a clean line the buffer comes to rest at about 45 or at about 55 ms, and one that kept the depth that
    // covered the jitter fails. It counts a 20 ms packet whole from the moment the packet comes and plays it out
    // 10 ms a frame, so its depth swings by up to a packet; it is shortened only while even the shallow end of
    // that swing lies more than 20 ms above its 30 ms target, and where the swing lies depends on when the packets
    // come between the playback frames, which a busy machine moves.
    constexpr double kDeepestRestMs = 60;
    EXPECT_GE(impairedMs, kDeepestRestMs + 40) << "the buffer grows to cover the jitter";
    EXPECT_LE(cleanMs, kDeepestRestMs + 2 * leftMs)
        << "the buffer falls back to what covers the jitter that is left, and its newest packet may be as late";
    EXPECT_GT(SpeechLikeness(call.devices.Listen(call.b.speaker, 3s), spoken), 0.75);
}

/// A host's renderer that holds up the playback thread for a while every so often, as a busy machine does: the
/// speaker goes on playing what it had, and the engine learns late what that was.
class PlaybackStall final : public qor::IQorExternalRenderer {
public:
    qor::QorResult IsPushModeSupport(bool& supported) override { return supported = true, qor::kOk; }
    qor::QorResult RenderMediaData(qor::IQorMediaPackage*) override { return qor::kOk; }
    qor::QorResult RenderMediaData(uint32_t, qor::QorMediaFormatType, void*, unsigned char*, uint32_t) override
    {
        if (++m_frames % 25 == 0)
            std::this_thread::sleep_for(30ms);
        return qor::kOk;
    }
    qor::QorResult IsPullModeSupport(bool& supported) override { return supported = false, qor::kOk; }
    qor::QorResult RegisterRequestAnswerer(qor::IQorExternalRenderAnswerer*) override { return qor::kOk; }
    qor::QorResult UnregisterRequestAnswerer() override { return qor::kOk; }
    qor::QorMediaExternalRenderTypeConfig GetTypeExt() override { return qor::QorExternalRender_Playback; }

private:
    int m_frames = 0;
};

class EchoTest : public testing::TestWithParam<bool> {};

TEST_P(EchoTest, CancellerTakesTwentyDecibelsOffTheEcho)
{
    // The renderers outlive the call: a renderer that is removed may still be running on its thread.
    Listener raw(qor::QorExternalRender_FromHardware);
    Listener processed(qor::QorExternalRender_Capture);
    PlaybackStall stall;
    Call call({Protection::None});
    // B speaks; A's microphone hears A's speaker, and A says nothing.
    call.devices.SetEcho(call.a.speaker, call.a.microphone, 0.5, 30ms);
    call.a.local->AddExternalRenderer(&raw);
    call.a.local->AddExternalRenderer(&processed);
    if (GetParam())
        call.a.remote->AddExternalRenderer(&stall);
    call.devices.FeedLoop(call.b.microphone, Speech(0));

    RunFor(4s); // The canceller converges.
    raw.Take();
    processed.Take();
    RunFor(4s);
    const Samples before = raw.Take();
    const Samples after = processed.Take();
    ASSERT_GT(LevelDb(before), -40) << "the echo must be there to begin with";
    EXPECT_GE(LevelDb(before) - LevelDb(after), 20);
    RecordProperty("reductionDb", static_cast<int>(LevelDb(before) - LevelDb(after)));
    EXPECT_GT(call.a.Statistics().local.fEcho, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Playback, EchoTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "HeldUpNowAndThen" : "OnTime"; });

} // namespace
} // namespace test
