/*
 * Passes sines, constants and single impulses through CAudioQORResample and checks level, pitch,
 * delay, filtering and the refusal of bad counts. Convert feeds a tone block by block and drops
 * the first block, so its callers judge the settled signal, while WorstKink looks for breaks where
 * the blocks meet. Output buffers are often filled with 9 beforehand, which shows whether a sample
 * was written at all.
 */
#include "channel/Resampler.h"

#include "support/Audio.h"

#include <gmock/gmock.h>

#include <cmath>
#include <numbers>

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::Each;

/// Two seconds of a sine through the resampler in blocks, without the start-up.
Samples Convert(double hertz, int inRate, int outRate, int blocksPerSecond = 25)
{
    // blocksPerSecond must divide both rates, or the blocks would not cover the two seconds. With
    // 25, going from 48000 to 44100 takes 1920 samples in and gives 1764 out.
    const Samples in = Tone(hertz, 2s, 0.5, inRate);
    const int inCount = inRate / blocksPerSecond;
    const int outCount = outRate / blocksPerSecond;
    CAudioQORResample resampler(inRate, outRate);
    Samples out(2 * outRate);
    for (int block = 0; block < 2 * blocksPerSecond; ++block)
        EXPECT_EQ(resampler.resample(&in[block * inCount], inCount, &out[block * outCount], outCount), outCount);
    return {out.begin() + outCount, out.end()};
}

/// A sine obeys x[n-1] + x[n+1] = 2 cos(w) x[n], whatever its phase; a step or a slip between blocks does not.
double WorstKink(const Samples& sine, double hertz, int rate)
{
    // The factor is at most 2 in size, so an error of one step in every sample adds at most 4 to
    // the result. Fewer than three samples give 0.
    const double factor = 2 * std::cos(2 * std::numbers::pi * hertz / rate);
    double worst = 0;
    for (size_t n = 1; n + 1 < sine.size(); ++n)
        worst = std::max(worst, std::abs(sine[n - 1] + sine[n + 1] - factor * sine[n]));
    return worst;
}

TEST(ResamplerTest, SineKeepsItsLevelAndPitchWithoutAStepBetweenBlocks)
{
    // The RMS level of a sine with amplitude 0.5, about -9.03 dB. The total level and the level at
    // 500 Hz must both match it, which leaves little room for other frequencies.
    const double expectedDb = 20 * std::log10(0.5 / std::sqrt(2.0));
    const std::pair<int, int> rates[] = {{8000, 8000},   {8000, 16000}, {16000, 8000},  {48000, 44100},
                                         {44100, 48000}, {48000, 8000}, {11025, 16000}, {8000, 48000}};
    for (const auto& [inRate, outRate] : rates) {
        SCOPED_TRACE(std::to_string(inRate) + " to " + std::to_string(outRate));
        const Samples out = Convert(500, inRate, outRate);
        EXPECT_NEAR(LevelDb(out), expectedDb, 0.1);
        EXPECT_NEAR(ToneLevelDb(out, 500, outRate), expectedDb, 0.1);
        EXPECT_LT(WorstKink(out, 500, outRate), 16);
    }
}

TEST(ResamplerTest, AlmostEqualRatesDoNotStall)
{
    // 48000 and 48001 have no common divisor but 1, so the ratio cannot be reduced. Blocks of one
    // second are used because 48001 is not a multiple of 25.
    EXPECT_GT(ToneLevelDb(Convert(500, 48000, 48001, 1), 500, 48001), -10);
}

TEST(ResamplerTest, WhatTheOutputCannotCarryIsFilteredOut)
{
    // At 8000 samples per second nothing above 4000 Hz can be carried; unfiltered, the 6000 Hz
    // tone would fold down to 2000 Hz.
    EXPECT_LT(LevelDb(Convert(6000, 16000, 8000)), -70);
}

TEST(ResamplerTest, EqualRatesDelayBySixteenSamples)
{
    CAudioQORResample resampler(8000, 8000);
    std::vector<float> in(80), out(80, 9);
    // An impulse at 40 must come out at 56, unchanged and alone.
    in[40] = 1;
    ASSERT_EQ(resampler.resample(in.data(), 80, out.data(), 80), 80);
    for (int i = 0; i < 80; ++i)
        EXPECT_NEAR(out[i], i == 56, 1e-5) << i;
}

TEST(ResamplerTest, FirstBlockStartsWithTheFilterDelayAndLaterOnesAreFull)
{
    struct Case {
        int inRate, outRate, inCount, outCount, leadingZeros;
    };
    // The delay is 16 input samples, so at half the output rate it is 8 output samples.
    for (const Case& c : {Case{8000, 8000, 80, 80, 16}, Case{16000, 8000, 160, 80, 8}}) {
        SCOPED_TRACE(std::to_string(c.inRate) + " to " + std::to_string(c.outRate));
        CAudioQORResample resampler(c.inRate, c.outRate);
        Samples in(static_cast<size_t>(c.inCount), 1000), out(static_cast<size_t>(c.outCount), 9);
        ASSERT_EQ(resampler.resample(in.data(), c.inCount, out.data(), c.outCount), c.outCount);
        const auto firstSound = std::ranges::find_if(out, [](short sample) { return sample != 0; }) - out.begin();
        EXPECT_EQ(firstSound, c.leadingZeros);
        for (int block = 1; block < 3; ++block) {
            // The same resampler carries its history over, so the delay does not come back in
            // later blocks.
            ASSERT_EQ(resampler.resample(in.data(), c.inCount, out.data(), c.outCount), c.outCount);
            EXPECT_THAT(out, Each(testing::AllOf(testing::Ge(999), testing::Le(1001)))) << "block " << block;
        }
    }
    EXPECT_EQ(CAudioQORResample::Get_Common(48000, 44100), 300);
}

TEST(ResamplerTest, WritesNoMoreThanWasAskedFor)
{
    CAudioQORResample resampler(8000, 8000);
    std::vector<float> in(200, 1), out(200, 9);
    ASSERT_EQ(resampler.resample(in.data(), 200, out.data(), 50), 50);
    EXPECT_THAT(std::vector(out.begin() + 50, out.end()), Each(9));
}

TEST(ResamplerTest, MismatchedCountsAreRefusedAndAnEmptyResamplerGivesSilence)
{
    Samples in(160, 1000), out(81, 9);
    // 160 samples at 16000 match 80 at 8000, so 81 is refused with 0 and the output is left alone.
    EXPECT_EQ(CAudioQORResample(16000, 8000).resample(in.data(), 160, out.data(), 81), 0);
    EXPECT_THAT(out, Each(9));
    EXPECT_EQ(CAudioQORResample().resample(in.data(), 81, out.data(), 81), 81);
    EXPECT_THAT(out, Each(0));
    // An output rate of 0 leaves the resampler without an input rate too.
    EXPECT_EQ(CAudioQORResample(8000, 0).getInputSampRate(), 0);
}

} // namespace
} // namespace test
