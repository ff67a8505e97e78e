/*
 * Checks when the manager raises and lowers its four user-facing flags for echo, noise, low speech
 * and a poor microphone. The fixture hands the manager a clock that reads a plain counter, and
 * Feed reports one second of statistics and then advances that counter, so minutes pass without
 * waiting. Tests feed runs of seconds that stop one short of a threshold, read the flags, and then
 * feed the deciding second.
 */
#include "mqd/UiFlags.h"
#include "mqd/Scoring.h"
#include "mqd/Vad.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// One reported second: what the manager reads of it.
struct Second {
    double speechShare = 0;
    float fNoise = -95;
    float fEcho = 0;
    double probability = 0.9;
    double levelDb = -30;
};

class UiFlagsTest : public testing::Test {
protected:
    // Feeds one second at the current time, then lets a second pass.
    void Feed(const Second& s, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            MQDState state{};
            state.probability = s.probability;
            state.levelDb = s.levelDb;
            VADState vad{};
            vad.speechShare = s.speechShare;
            KalMQDQORStats stats;
            stats.fNoise = s.fNoise;
            stats.fEcho = s.fEcho;
            manager.onMQDRawStats(&state, &vad, &stats);
            ++now;
        }
    }

    std::array<bool, 4> Flags()
    {
        std::array<bool, 4> flags{};
        manager.getNotifications(flags[0], flags[1], flags[2], flags[3]);
        return flags;
    }

    static constexpr std::array<bool, 4> kNone{false, false, false, false};
    static constexpr std::array<bool, 4> kEcho{true, false, false, false};
    static constexpr std::array<bool, 4> kNoise{false, true, false, false};
    static constexpr std::array<bool, 4> kLowSpeech{false, false, true, false};
    static constexpr std::array<bool, 4> kPoorMic{false, false, false, true};

    // Declared before the manager because members are initialised in this order: the clock already
    // has a value should the manager read it while being built.
    std::time_t now = 1'000'000;
    KalMQDUIManager manager{[this] { return now; }};
};

const Second kEchoing{.fNoise = -70, .fEcho = 4.5f};
const Second kNoisy{.fNoise = -50};
const Second kQuiet{.fNoise = -95};
const Second kSoftSpeech{.speechShare = 0.9, .levelDb = -50};
const Second kLoudSpeech{.speechShare = 0.9, .levelDb = -30};
const Second kPoor{.probability = 0.1};
const Second kGood{.probability = 0.5};

} // namespace

TEST_F(UiFlagsTest, EchoRisesWithThreeOfSixAndFallsAtARecheck)
{
    Feed(kEchoing, 2);
    Feed(kQuiet, 3);
    EXPECT_EQ(Flags(), kNone);
    Feed(kEchoing);
    EXPECT_EQ(Flags(), kEcho) << "three of the last six";

    // The flag rose in the sixth second. The ninth quiet second comes exactly nine seconds later,
    // which is not yet more than nine; the tenth triggers the check, and by then no echo is left
    // among the last six.
    Feed(kQuiet, 9);
    EXPECT_EQ(Flags(), kEcho) << "re-checked only after more than nine seconds";
    Feed(kQuiet);
    EXPECT_EQ(Flags(), kNone);
}

TEST_F(UiFlagsTest, EchoStaysWhileItIsStillHeardAtTheRecheck)
{
    Feed(kEchoing, 3);
    EXPECT_EQ(Flags(), kEcho);
    // The check falls on the tenth of these twelve seconds, when three of the last six still carry
    // echo, so the flag is kept.
    for (int i = 0; i < 12; ++i)
        Feed(i % 2 ? kEchoing : kQuiet);
    EXPECT_EQ(Flags(), kEcho);
}

TEST_F(UiFlagsTest, NoiseRisesAfterThirtyNoisySecondsWithinAWindow)
{
    Feed(kNoisy, 29);
    // The first noisy second was 181 s ago when the next one arrives, so the count starts again at
    // 1 instead of reaching 30. The 28 that follow make 29, and one more raises the flag.
    now += 152; // the window of 180 s ends with 29
    Feed(kNoisy);
    EXPECT_EQ(Flags(), kNone);
    Feed(kNoisy, 28);
    EXPECT_EQ(Flags(), kNone);
    Feed(kNoisy);
    EXPECT_EQ(Flags(), kNoise);

    // Speech stops the count; thirty quiet seconds lower the flag again.
    Feed({.speechShare = 0.5, .fNoise = -95}, 40);
    EXPECT_EQ(Flags(), kNoise);
    Feed(kQuiet, 29);
    EXPECT_EQ(Flags(), kNoise);
    Feed(kQuiet);
    EXPECT_EQ(Flags(), kNone);
}

TEST_F(UiFlagsTest, LowSpeechRisesAfterSixSoftSecondsAndFalls)
{
    Feed(kSoftSpeech, 5);
    // These seconds neither add to the five already counted nor clear them, so a single further
    // soft second makes six.
    Feed({.speechShare = 0.9, .fNoise = -80, .levelDb = -50}, 10); // not quiet enough to judge
    EXPECT_EQ(Flags(), kNone);
    Feed(kSoftSpeech);
    EXPECT_EQ(Flags(), kLowSpeech);
    Feed(kLoudSpeech, 5);
    EXPECT_EQ(Flags(), kLowSpeech);
    Feed(kLoudSpeech);
    EXPECT_EQ(Flags(), kNone);
}

TEST_F(UiFlagsTest, PoorMicrophoneNeedsThirtyBadSecondsNotOffsetByGoodOnes)
{
    // Each good second takes back a poor one, so the count ends at 0. That is why the later run
    // still needs its full thirty, and after the unjudged seconds too.
    for (int i = 0; i < 30; ++i) {
        Feed(kPoor);
        Feed(kGood);
    }
    EXPECT_EQ(Flags(), kNone);
    Feed({.fNoise = -95, .fEcho = 0.5f, .probability = 0.1}, 40); // echo: not judged
    Feed({.speechShare = 0.1, .probability = 0.1}, 40);           // speech: not judged
    EXPECT_EQ(Flags(), kNone);
    Feed(kPoor, 29);
    EXPECT_EQ(Flags(), kNone);
    Feed(kPoor);
    EXPECT_EQ(Flags(), kPoorMic);
    Feed(kGood, 29);
    EXPECT_EQ(Flags(), kPoorMic);
    Feed(kGood);
    EXPECT_EQ(Flags(), kNone);
}

TEST_F(UiFlagsTest, SecondsTooShortToScoreAreNotCounted)
{
    // A probability of -1 would pass for a poor microphone and a level of -100 for soft speech.
    // The first run, with speech, could wrongly raise the low speech flag, the second, without
    // speech, the microphone flag.
    const Second unscored{.speechShare = 1.0, .probability = -1, .levelDb = -100};
    Feed(unscored, 40);
    Feed({.speechShare = 0, .probability = -1, .levelDb = -100}, 40);
    EXPECT_EQ(Flags(), kNone);
}

TEST_F(UiFlagsTest, MuteHidesTheFlagsAndStopsTheCounting)
{
    Feed(kNoisy, 30);
    EXPECT_EQ(Flags(), kNoise);
    manager.onMute(true);
    EXPECT_EQ(Flags(), kNone);
    manager.onMute(false);
    EXPECT_EQ(Flags(), kNoise) << "the flag kept its value";

    manager.onMute(true);
    Feed(kPoor, 40); // quiet, so the noise flag falls meanwhile
    manager.onMute(false);
    EXPECT_EQ(Flags(), kNone);
    Feed(kPoor, 29);
    EXPECT_EQ(Flags(), kNone) << "nothing was counted while muted";
    Feed(kPoor);
    EXPECT_EQ(Flags(), kPoorMic);
}

TEST_F(UiFlagsTest, DeviceChangeStartsAfresh)
{
    Feed(kEchoing, 2);
    Feed(kNoisy, 30);
    EXPECT_EQ(Flags(), kNoise);
    manager.onDeviceChange();
    EXPECT_EQ(Flags(), kNone);
    Feed(kEchoing, 2);
    EXPECT_EQ(Flags(), kNone) << "no echo test is remembered";
    // Twenty-nine is one short of the limit, so a single noisy second carried over from the old
    // device would show. The echoing seconds, at -70, do not count as noisy either.
    Feed(kNoisy, 29);
    EXPECT_EQ(Flags(), kNone) << "the noise count starts at 0";
}
