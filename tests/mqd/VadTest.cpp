/*
 * Checks the speech detector on noise, digital silence and recorded speech. The detector cuts each
 * block into overlapping frames of 2048 samples, 1024 apart, and keeps the unused samples and its
 * noise estimate in the state for the next call, so the order of blocks matters. The recording
 * test converts its files to 44100 Hz, feeds them second by second and compares the collected
 * frame probabilities with the loudness of the same stretch of sound.
 */
#include "mqd/Vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct VadDeleter {
    // FreeVADState wants the address of a pointer, so it gets that of the by-value parameter; the
    // owning unique_ptr is not touched by it.
    void operator()(VADState* state) const { FreeVADState(&state); }
};
using Vad = std::unique_ptr<VADState, VadDeleter>;

// There is no clamp here: at the rms of 100 that the tests use, a draw beyond 16 bits is out of
// the question. A much larger rms would need one.
std::vector<short> Noise(int count, double rms, unsigned seed)
{
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0, rms);
    std::vector<short> samples(count);
    for (short& s : samples)
        s = static_cast<short>(std::lround(normal(engine)));
    return samples;
}

int Count(const Array_double* array)
{
    return mqd::myArrayCount(array);
}

// Raw 16 kHz, 16-bit little-endian recordings of read speech, with pauses before, between and after the words.
const char* const kRecordings[] = {"numbers.raw", "goforward.raw", "something.raw"};
const std::string kRecordingFolder = "/usr/share/pocketsphinx/test/data/";

// A file that cannot be opened yields an empty vector, which the caller must check for. An odd
// last byte is dropped.
std::vector<short> ReadRecording(const std::string& name)
{
    std::ifstream file(kRecordingFolder + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<short> samples(bytes.size() / 2);
    // The low byte goes through unsigned char so that its top bit does not spread over the high
    // byte. FE FF gives 254 | -256 = -2.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(static_cast<unsigned char>(bytes[2 * i]) | (bytes[2 * i + 1] << 8));
    return samples;
}

// The recording at 44100 Hz, the grader's rate, by linear interpolation.
std::vector<short> To44100(const std::vector<short>& x)
{
    std::vector<short> y(x.size() * 44100 / 16000);
    for (size_t n = 0; n < y.size(); ++n) {
        const double position = n * 16000.0 / 44100;
        const size_t i = static_cast<size_t>(position);
        // The last sample has no successor and is paired with itself. A value between two 16-bit
        // samples stays within 16 bits, so no clamp is needed.
        const double next = i + 1 < x.size() ? x[i + 1] : x[i];
        y[n] = static_cast<short>(std::lround(x[i] + (position - i) * (next - x[i])));
    }
    return y;
}

// The level in dB of the loudest and of the quietest 16 ms stretch within [start, start + length).
std::pair<double, double> LevelRange(const std::vector<short>& x, size_t start, size_t length)
{
    double loudest = -1e9, quietest = 1e9;
    // 706 samples are 16 ms at 44100 Hz. Only whole stretches count, so a frame of 2048 samples
    // has two. If none fits, the extreme start values are returned.
    for (size_t s = start; s + 706 <= start + length && s + 706 <= x.size(); s += 706) {
        double energy = 0;
        for (size_t n = s; n < s + 706; ++n)
            energy += static_cast<double>(x[n]) * x[n];
        // The added 1 turns pure zeros into 0 dB instead of minus infinity.
        const double db = 10 * std::log10(energy / 706 + 1);
        loudest = std::max(loudest, db);
        quietest = std::min(quietest, db);
    }
    return {loudest, quietest};
}

} // namespace

TEST(VadTest, FramesCarryOverFromBlockToBlock)
{
    const Vad vad(InitVADState());
    EXPECT_EQ(vad->speechShare, -1);
    const std::vector<short> block = Noise(44100, 100, 1);
    ASSERT_EQ(MQDListenerVAD(block.data(), 44100, 44100, vad.get()), 0);
    // 42 frames advance by 43008 samples and leave 1092 of 44100. Together with the next block
    // that makes 45192, enough for 43 frames, and 1160 remain.
    EXPECT_EQ(Count(vad->frameProbabilities), 42);
    EXPECT_EQ(Count(vad->pendingSamples), 1092);
    EXPECT_DOUBLE_EQ(vad->pendingSamples->pData[0], block[42 * 1024] / 32768.0);
    ASSERT_EQ(MQDListenerVAD(block.data(), 44100, 44100, vad.get()), 0);
    EXPECT_EQ(Count(vad->frameProbabilities), 43);
    EXPECT_EQ(Count(vad->pendingSamples), 1160);
    EXPECT_EQ(vad->noise.framesSeen, 85);
    EXPECT_EQ(vad->noise.subWindows, 8);
    EXPECT_GE(vad->speechShare, 0);
    EXPECT_LE(vad->speechShare, 1);
}

TEST(VadTest, BlockWithoutAFrameKeepsItsSamplesAndLeavesTheEstimatorAlone)
{
    const Vad vad(InitVADState());
    // Exactly 2048 waiting samples do not yet make a frame; there must be more. Two such blocks
    // therefore give two frames, not three, and again leave 2048. A block without a frame reports
    // a speech share of 1.
    const std::vector<short> block = Noise(2048, 100, 2);
    ASSERT_EQ(MQDListenerVAD(block.data(), 2048, 44100, vad.get()), 0);
    EXPECT_EQ(vad->speechShare, 1.0);
    EXPECT_EQ(Count(vad->pendingSamples), 2048);
    EXPECT_EQ(vad->noise.framesSeen, 0);
    EXPECT_EQ(vad->logLikelihood, 0);

    // The next block starts the estimator from its own first frame, which begins with the pending samples.
    ASSERT_EQ(MQDListenerVAD(block.data(), 2048, 44100, vad.get()), 0);
    EXPECT_EQ(Count(vad->frameProbabilities), 2);
    EXPECT_EQ(vad->noise.framesSeen, 2);
    EXPECT_EQ(Count(vad->pendingSamples), 2048);

    EXPECT_EQ(MQDListenerVAD(block.data(), 0, 44100, vad.get()), 1);
    EXPECT_EQ(Count(vad->pendingSamples), 2048);
}

TEST(VadTest, DigitalSilenceStaysFinite)
{
    const Vad vad(InitVADState());
    // With no power in any bin, ratios and logarithms risk 0/0 or log 0, and a single NaN would
    // stay in the state for later blocks.
    const std::vector<short> silence(44100, 0);
    for (int second = 0; second < 3; ++second) {
        ASSERT_EQ(MQDListenerVAD(silence.data(), 44100, 44100, vad.get()), 0);
        EXPECT_EQ(vad->speechShare, 0);
        EXPECT_TRUE(std::isfinite(vad->logLikelihood));
        for (const double prior : vad->priorSnr)
            ASSERT_TRUE(std::isfinite(prior));
    }
}

TEST(VadTest, RecordedSpeechIsToldFromItsPauses)
{
    int speech = 0, speechHeard = 0, pause = 0, pauseHeard = 0;
    for (const char* name : kRecordings) {
        const std::vector<short> recording = ReadRecording(name);
        ASSERT_GT(recording.size(), 16000u) << kRecordingFolder << name;
        // The detector first learns the room: two seconds of the pause that opens the recording.
        std::vector<short> stream;
        // Eight copies of the first quarter second make exactly 32000 samples at 16 kHz, or 88200
        // after conversion.
        while (stream.size() < 32000)
            stream.insert(stream.end(), recording.begin(), recording.begin() + 4000);
        const size_t lead = stream.size() * 44100 / 16000;
        stream.insert(stream.end(), recording.begin(), recording.end());
        stream = To44100(stream);

        // Fed in blocks of one second, as the listener does.
        const Vad vad(InitVADState());
        std::vector<double> probabilities;
        for (size_t start = 0; start < stream.size(); start += 44100) {
            const int count = static_cast<int>(std::min<size_t>(44100, stream.size() - start));
            ASSERT_EQ(MQDListenerVAD(stream.data() + start, count, 44100, vad.get()), 0);
            // The array holds only the frames of the latest call. Appended in order, entry j
            // describes the frame that starts at sample 1024 * j of the stream.
            for (int j = 0; j < Count(vad->frameProbabilities); ++j)
                probabilities.push_back(vad->frameProbabilities->pData[j]);
        }
        for (size_t j = lead / 1024; j < probabilities.size(); ++j) {
            const double quietest = LevelRange(stream, j * 1024, 2048).second;
            // A pause: no speech within 0.3 s on either side.
            const size_t margin = 13230;
            // The scan starts at frame 86, or sample 88064, so subtracting the margin of 13230
            // cannot wrap below 0.
            const double nearby = LevelRange(stream, j * 1024 - margin, 2048 + 2 * margin).first;
            const bool heard = probabilities[j] > 0.85;
            // A frame is speech only if even its quietest stretch is loud. Those that are neither
            // clearly speech nor clearly pause are left out of both counts.
            if (quietest > 55) {
                ++speech;
                speechHeard += heard;
            } else if (nearby < 48) {
                ++pause;
                pauseHeard += heard;
            }
        }
    }
    // Without enough frames of both kinds the shares below would say little, or hold trivially at
    // 0.
    ASSERT_GT(speech, 60);
    ASSERT_GT(pause, 20);
    EXPECT_GE(speechHeard, 0.9 * speech) << speechHeard << " of " << speech;
    EXPECT_LE(pauseHeard, 0.1 * pause) << pauseHeard << " of " << pause;
}
