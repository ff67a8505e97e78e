#include "CallRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace test {
namespace {

using Protection = Call::Protection;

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

TEST_P(ProtectedCallTest, WrongKeyOrFlippedBitGivesSilence)
{
    {
        Call::Setup setup = GetParam().setup;
        setup.wrongKey = true;
        Call call(setup);
        EXPECT_TRUE(IsSilence(call.Carry(Speech(1), 0ms)));
        EXPECT_GT(call.b.Statistics().remote.uDroppedPackets, 100u);
    }
    Call call(GetParam().setup);
    call.network.Impair({.flipBit = true});
    EXPECT_TRUE(IsSilence(call.Carry(Speech(1), 0ms)));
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

TEST(ImpairedCallTest, SpeechSurvivesLossReorderingAndJitterAndTheDelayFallsBackAfterwards)
{
    Call call({Protection::Srtp});
    call.a.connection->GetAudioConfig(End::kMid)->EnableFEC(true);
    call.network.Impair({.loss = 0.1, .jitter = 40ms});
    const Samples spoken = Speech(2);
    const Samples heard = call.Carry(spoken);
    const double likeness = SpeechLikeness(heard, spoken);
    EXPECT_GT(likeness, 0.75);
    RecordProperty("likenessPercent", static_cast<int>(likeness * 100));
    EXPECT_GT(call.b.Statistics().remote.uConcealedPackets, 10u);
    call.devices.FeedLoop(call.a.microphone, spoken);
    const double impairedMs = MeanDepthMs(call.b, 1500ms);
    RecordProperty("impairedDelayMs", static_cast<int>(impairedMs));

    // Once the network is clean, the delay comes down by itself.
    call.network.Impair({});
    RunFor(4s);
    const double cleanMs = MeanDepthMs(call.b, 1500ms);
    RecordProperty("cleanDelayMs", static_cast<int>(cleanMs));
    EXPECT_GE(impairedMs, 45) << "the buffer covers the jitter";
    EXPECT_LE(cleanMs, 60);
    EXPECT_GE(impairedMs - cleanMs, 10);
    EXPECT_GT(SpeechLikeness(call.devices.Listen(call.b.speaker, 3s), spoken), 0.75);
}

TEST(EchoTest, CancellerTakesTwentyDecibelsOffTheEcho)
{
    Call call({Protection::None});
    // B speaks; A's microphone hears A's speaker, and A says nothing.
    call.devices.SetEcho(call.a.speaker, call.a.microphone, 0.5, 30ms);
    Listener raw(qor::QorExternalRender_FromHardware);
    Listener processed(qor::QorExternalRender_Capture);
    call.a.local->AddExternalRenderer(&raw);
    call.a.local->AddExternalRenderer(&processed);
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

    call.a.local->RemoveExternalRenderer(&raw);
    call.a.local->RemoveExternalRenderer(&processed);
}

} // namespace
} // namespace test
