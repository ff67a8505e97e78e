/*
 * Checks the microphone grader and its numeric helpers against reference computations, fixed
 * values and synthetic sound. Seeded generators build repeatable sample blocks, and a helper runs
 * silence detection and then feature extraction on them, because the extractor needs the mean that
 * the detector finds. Features come back standardised, so the tests that need raw values multiply
 * by feature_std and add feature_mean. The numeric tests call their functions directly, and the
 * last test sends 60 good and 60 poor blocks through the whole grader with a single state.
 */
#include "Reference.h"
#include "RoomTone.h"

#include "mqd/Numeric.h"
#include "mqd/Scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// The normal distribution has no bounds, so a rare draw can lie outside 16 bits; without the clamp
// the cast would wrap it to the opposite sign. A fixed seed repeats the same block on each run
// with the same standard library.
std::vector<short> Noise(int count, double rms, unsigned seed)
{
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0, rms);
    std::vector<short> samples(count);
    for (short& s : samples)
        s = static_cast<short>(std::clamp(std::lround(normal(engine)), -32768L, 32767L));
    return samples;
}

// A hum with a bright hiss and a DC offset: every feature away from its trivial value.
std::vector<short> Mixture(int count)
{
    // Offset and tones together reach at most 2540, and noise of rms 300 comes nowhere near using
    // up the rest of the 16-bit range, so the sum is cast without a clamp.
    std::vector<short> samples = Noise(count, 300, 7);
    for (int n = 0; n < count; ++n)
        samples[n] = static_cast<short>(samples[n] + 40 + 2000 * std::sin(2 * reference::kPi * 60 * n / 44100.0) +
                                        500 * std::sin(2 * reference::kPi * 9000 * n / 44100.0));
    return samples;
}

// Runs the two grading steps in their required order and returns the filled state. The silence
// verdict is ignored, so features are computed even for a block that would count as silent; the
// return code is handed out only if the caller passes a pointer.
MQDState Features(const std::vector<short>& samples, int* result = nullptr)
{
    MQDState state{};
    double mean = 0;
    bool silent = true;
    MQDListenerSilenceDetection(samples.data(), static_cast<int>(samples.size()), &mean, &silent);
    const int r = MQDListenerFeatures(samples.data(), static_cast<int>(samples.size()), 44100, mean, &state);
    if (result)
        *result = r;
    return state;
}

} // namespace

TEST(ScoringTest, FeaturesAndLevelMatchTheirDefinitions)
{
    // With frames of 2048 samples that start 1024 apart, 3072 samples give two frames, the fewest
    // at which a change from frame to frame can show.
    for (const auto& samples : {Mixture(3072), Noise(3072, 20, 3)}) {
        const MQDState state = Features(samples);
        const reference::Result expected = reference::Grade(samples);
        EXPECT_NEAR(state.levelDb, expected.levelDb, 1e-9);
        for (int i = 0; i < kMqdFeatureCount; ++i) {
            const double raw = state.features[i] * feature_std[i] + feature_mean[i];
            // The tolerance is relative for values above 1 and absolute below, so a feature near 0
            // does not demand an impossible precision.
            EXPECT_NEAR(raw, expected.features[i], 1e-9 * std::max(1.0, std::fabs(expected.features[i])))
                << "feature " << i;
        }
    }
}

TEST(ScoringTest, SilenceNeedsAMeanAbsoluteDeviationAboveThree)
{
    struct Case {
        std::vector<short> samples;
        double mean;
        bool silent;
    };
    // The deviation is taken around the block's own mean: 100 samples of 1234 deviate by 0 and are
    // silent, while 10 and 20 deviate by 5 from their mean of 15 and are not. The pairs of 2 and
    // of 4 lie on either side of the limit.
    const Case cases[] = {
        {std::vector<short>(100, 1234), 1234, true},
        {{-2, 2, -2, 2}, 0, true},
        {{-4, 4, -4, 4}, 0, false},
        {{10, 20}, 15, false},
    };
    for (const Case& c : cases) {
        double mean = -1;
        bool silent = false;
        EXPECT_EQ(MQDListenerSilenceDetection(c.samples.data(), static_cast<int>(c.samples.size()), &mean, &silent), 0);
        EXPECT_EQ(mean, c.mean);
        EXPECT_EQ(silent, c.silent);
    }
    // Both outputs start with values other than the expected ones, so the test fails if an empty
    // block returns 1 without writing them.
    double mean = 5;
    bool silent = false;
    EXPECT_EQ(MQDListenerSilenceDetection(nullptr, 0, &mean, &silent), 1);
    EXPECT_EQ(mean, 0);
    EXPECT_TRUE(silent);
}

TEST(ScoringTest, FramesAdvanceByHalfAFrame)
{
    // 2048 to 3071 samples hold one frame; a frame's features equal the block's when it is the only one.
    const std::vector<short> block = Mixture(3071);
    // The last 1023 samples do not complete a second frame and must not matter. The two calls also
    // receive means taken over different lengths, so equal features require that the mean does not
    // influence them.
    const MQDState one = Features(block);
    const MQDState first = Features(std::vector<short>(block.begin(), block.begin() + 2048));
    for (int i = 0; i < kMqdFeatureCount; ++i)
        EXPECT_DOUBLE_EQ(one.features[i], first.features[i]);
    EXPECT_EQ(one.features[7] * feature_std[7] + feature_mean[7], 0) << "the first frame has no flux";

    // One sample short of a frame, the call returns 1 and leaves marker values: level -100,
    // probability -1 and standardised features of 0.
    int result = -1;
    const MQDState shortBlock = Features(Mixture(2047), &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(shortBlock.levelDb, -100);
    EXPECT_EQ(shortBlock.probability, -1);
    for (const double feature : shortBlock.features)
        EXPECT_EQ(feature, 0);
}

TEST(ScoringTest, RollOffsAreOrderedMultiplesOfTheBinWidth)
{
    for (const auto& samples : {Mixture(2048), Noise(2048, 50, 1)}) {
        const MQDState state = Features(samples);
        double last = 0;
        // Features 8 to 10 are the roll-offs, as fractions in steps of 1/1024. A raw value of 0.25
        // would be step 256; the lowest allowed is step 2, and each must be at least as large as
        // the one before.
        for (int i = 8; i <= 10; ++i) {
            const double raw = state.features[i] * feature_std[i] + feature_mean[i];
            EXPECT_NEAR(raw * 1024, std::round(raw * 1024), 1e-6);
            EXPECT_GE(raw, 2 / 1024.0);
            EXPECT_GE(raw, last);
            last = raw;
        }
    }
}

TEST(ScoringTest, WeightsWindowAndTablesFollowTheirFormulas)
{
    const auto& weights = level_weights();
    EXPECT_EQ(weights[0], 0);
    EXPECT_NEAR(weights[1], 0.00049160, 1e-8);
    EXPECT_NEAR(weights[46], 1.00839, 1e-5);
    EXPECT_NEAR(weights[116], 1.33989, 1e-5);
    EXPECT_EQ(std::max_element(weights.begin(), weights.end()) - weights.begin(), 116);
    EXPECT_NEAR(weights[465], 0.56031, 1e-5);
    EXPECT_NEAR(weights[1023], 0.08683, 1e-5);

    const auto& window = mqd::hamming_window();
    // Both ends equal 0.54 - 0.46 = 0.08, which holds for the symmetric form of the window only;
    // the periodic form would not return to 0.08 at index 2047. Mirrored indices add up to 2047,
    // as 100 and 1947 do.
    EXPECT_DOUBLE_EQ(window[0], 0.08);
    EXPECT_DOUBLE_EQ(window[2047], 0.08);
    EXPECT_DOUBLE_EQ(window[100], window[1947]);
}

TEST(NumericTest, TransformMatchesAPlainTransform)
{
    std::mt19937 engine(5);
    std::uniform_real_distribution<double> uniform(-1, 1);
    double x[kFrameLength];
    for (double& v : x)
        v = uniform(engine);
    creal_T y[kFrameLength];
    mqd::fft(x, y);
    // The reference yields magnitudes, so the phase of the fast transform is not compared, except
    // that bin 0, a plain sum of real inputs, must have no imaginary part.
    const std::vector<double> expected = reference::Dft(std::vector<double>(x, x + kFrameLength), kFrameLength);
    for (int k = 0; k < kFrameLength; ++k)
        EXPECT_NEAR(std::hypot(y[k].re, y[k].im), expected[k], 1e-9) << k;
    EXPECT_NEAR(y[0].im, 0, 1e-12);
}

TEST(NumericTest, SpecialValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    double logs[] = {0, -1, inf, 8, 0.5, 3};
    mqd::alog2(logs, 6);
    EXPECT_EQ(logs[0], -inf);
    EXPECT_TRUE(std::isnan(logs[1]));
    EXPECT_EQ(logs[2], inf);
    EXPECT_EQ(logs[3], 3);
    EXPECT_EQ(logs[4], -1);
    EXPECT_NEAR(logs[5], std::log2(3), 1e-15);

    EXPECT_TRUE(std::isnan(mqd::rem(inf, 2)));
    EXPECT_EQ(mqd::rem(7, 8), 7);
    EXPECT_EQ(mqd::rem(9, 8), 1);
    // In doubles three times 0.1 lies slightly above 0.3, so a plain fmod would return almost 0.1
    // here; the function must take the quotient for the whole number 3.
    EXPECT_EQ(mqd::rem(0.3, 0.1), 0) << "within rounding of a whole multiple";

    EXPECT_EQ(mqd::factorial(0), 1);
    EXPECT_EQ(mqd::factorial(3), 6);
    EXPECT_EQ(mqd::factorial(10), 3628800);
    EXPECT_EQ(mqd::gamma(1), 1);
    EXPECT_EQ(mqd::gamma(5), 24);
    EXPECT_DOUBLE_EQ(mqd::gamma(23), 1.1240007277776077e21);
    // The series stops after four terms, so it is close only for small arguments. At 0.49 the
    // first term left out for order 0 is 0.245^8 / 576, about 2e-8, which is within the tolerance.
    for (const double v : {0.0, 0.1, 0.3, 0.49}) {
        EXPECT_NEAR(mqd::bessel(0, v), std::cyl_bessel_i(0.0, v), 1e-7) << "four terms";
        EXPECT_NEAR(mqd::bessel(1, v), std::cyl_bessel_i(1.0, v), 1e-7);
    }
    // The detector's paired form must give the very same values: its results are compared bit for bit.
    for (const double v : {0.0, 1e-9, 0.1, 0.3, 0.49, 0.4999999}) {
        double i0 = 0, i1 = 0;
        mqd::bessel01(v, i0, i1);
        EXPECT_EQ(i0, mqd::bessel(0, v)) << v;
        EXPECT_EQ(i1, mqd::bessel(1, v)) << v;
    }
}

TEST(NumericTest, BiasCorrectionTable)
{
    EXPECT_EQ(mqd::mhvals(1), 0);
    EXPECT_EQ(mqd::mhvals(0.5), 0);
    EXPECT_EQ(mqd::mhvals(8), 0.58);
    EXPECT_EQ(mqd::mhvals(300), 0.94);
    EXPECT_EQ(mqd::mhvals(1000), 0.94);
    EXPECT_NEAR(mqd::mhvals(64), 0.8467, 1e-4);
    const double q = std::sqrt(50.0), qj = std::sqrt(40.0), qi = std::sqrt(60.0);
    // Between table points the value runs linearly in 1/sqrt of the argument, not in the argument
    // itself. For 50, between 0.8 at 40 and 0.841 at 60, this gives about 0.8236 where a straight
    // line would give 0.8205.
    EXPECT_DOUBLE_EQ(mqd::mhvals(50), 0.841 + (0.8 - 0.841) * (qi * qj / q - qj) / (qi - qj));
}

TEST(NumericTest, ArraysGrowByDoublingAndKeepTheirData)
{
    Array_double* array = nullptr;
    mqd::myInitArray(&array, 1);
    EXPECT_EQ(array->nCapacity, 0);
    // The caller sets the new size first and then passes the old element count, which tells how
    // much to carry over. Capacity starts at 16 for 3 elements and doubles to 64 for 40; the added
    // room reads as 0.
    array->pSize[0] = 3;
    mqd::myEnsureArrayCapacity(array, 0);
    EXPECT_EQ(array->nCapacity, 16);
    array->pData[2] = 42;
    array->pSize[0] = 40;
    mqd::myEnsureArrayCapacity(array, 3);
    EXPECT_EQ(array->nCapacity, 64);
    EXPECT_EQ(array->pData[2], 42);
    EXPECT_EQ(array->pData[39], 0);
    mqd::myFreeArray(&array);
    EXPECT_EQ(array, nullptr);

    double values[] = {5, 1, 4, 2};
    double middle = 0;
    int half = 0;
    // For an even count the median is the mean of the two middle values, here (2 + 4) / 2, and the
    // last output is half the count.
    mqd::median(values, 4, &middle, &half);
    EXPECT_EQ(middle, 3);
    EXPECT_EQ(half, 2);
    const double rows[] = {1, 10, 3, 30};
    double means[2];
    // The 4 is the total number of values, not of rows: with 2 columns stored row by row, the
    // column means are (1 + 3) / 2 and (10 + 30) / 2.
    mqd::matrix_mean(rows, 4, 2, means);
    EXPECT_EQ(means[0], 2);
    EXPECT_EQ(means[1], 20);
}

TEST(ModelTest, HeldModelsTellAGoodMicrophoneFromAPoorOne)
{
    MQDState* state = InitMQDState();
    roomtone::Random random(3);
    int goodPassed = 0, poorCaught = 0;
    constexpr int kSeconds = 60;
    for (int i = 0; i < kSeconds; ++i) {
        // Good and poor blocks alternate on the same state, so the probability must follow the
        // current block and not linger from the one before.
        for (const bool good : {true, false}) {
            const std::vector<short> second = good ? roomtone::GoodSecond(random) : roomtone::PoorSecond(random);
            double mean = 0;
            bool silent = true;
            MQDListenerSilenceDetection(second.data(), static_cast<int>(second.size()), &mean, &silent);
            ASSERT_FALSE(silent);
            ASSERT_EQ(MQDListenerScore(second.data(), static_cast<int>(second.size()), 44100, mean, state), 0);
            EXPECT_GE(state->score1, 1);
            EXPECT_LE(state->score1, 5);
            (good ? goodPassed : poorCaught) += good ? state->probability >= 0.32 : state->probability < 0.32;
        }
    }
    // At least 54 of the 60 blocks of each kind must fall on the right side of 0.32, so a grader
    // that gives the same verdict for everything fails.
    EXPECT_GE(goodPassed, 0.9 * kSeconds);
    EXPECT_GE(poorCaught, 0.9 * kSeconds);
    FreeMQDState(&state);
    EXPECT_EQ(state, nullptr);
}
