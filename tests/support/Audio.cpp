/*
 * Supplies tests with 16-bit sound and judges the sound that comes back. Recordings are read
 * through libsndfile, mixed down to one channel and converted to the wanted rate, while tones are
 * computed. Levels are in decibels against a full scale of 32768, with a floor of -120. Speech is
 * recognised by its rhythm: a recording becomes band levels, then one-second patterns of their
 * rises and falls, and the best match between two recordings is the score.
 */
#include "support/Audio.h"

#include <sndfile.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace test {
namespace {

constexpr double kFullScale = 32768;
constexpr double kFloorDb = -120;

using SoundFile = std::unique_ptr<SNDFILE, decltype(&sf_close)>;

SoundFile Open(const std::string& path, int mode, SF_INFO& info)
{
    SoundFile file(sf_open(path.c_str(), mode, &info), sf_close);
    if (!file)
        throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    return file;
}

// Takes a mean square, not an amplitude: a constant 16384 is a quarter of full scale's square, so
// about -6 dB.
double ToDb(double meanSquare)
{
    return meanSquare > 0 ? std::max(kFloorDb, 10 * std::log10(meanSquare / (kFullScale * kFullScale))) : kFloorDb;
}

constexpr std::array kBands = {250., 400., 600., 900., 1300., 1800., 2400., 3200.};
// This and kHopsPerSecond both describe a 10 ms hop, so they must change together.
constexpr size_t kHop = kRate / 100;
constexpr size_t kHopsPerSecond = 100;
using Spectrogram = std::array<std::vector<double>, kBands.size()>;

/// The compressed level of each band, every 10 ms.
Spectrogram Analyse(SampleView samples)
{
    Spectrogram levels;
    for (size_t band = 0; band < kBands.size(); ++band) {
        // A two-pole band-pass with a Q of 3.
        const double omega = 2 * std::numbers::pi * kBands[band] / kRate;
        const double alpha = std::sin(omega) / 6;
        const double gain = alpha / (1 + alpha);
        const double a1 = -2 * std::cos(omega) / (1 + alpha);
        const double a2 = (1 - alpha) / (1 + alpha);
        double w1 = 0, w2 = 0, before = 0;
        for (size_t start = 0; start + kHop <= samples.size(); start += kHop) {
            double energy = 0;
            for (const int16_t sample : samples.subspan(start, kHop)) {
                // The offset keeps the state out of the slow denormal range; the filter removes it.
                const double w0 = sample + 1e-6 - a1 * w1 - a2 * w2;
                const double out = gain * (w0 - w2);
                energy += out * out;
                w2 = w1;
                w1 = w0;
            }
            // Averaging with the previous hop gives a 20 ms window every 10 ms. The power of 0.2
            // flattens loudness: 32 times the energy only doubles the value.
            levels[band].push_back(std::pow((energy + before) / (2 * kHop), 0.2));
            before = energy;
        }
    }
    return levels;
}

/// How each band rises and falls during one second, scaled to length 1; empty when the sound is steady.
std::vector<float> Pattern(const Spectrogram& levels, size_t start)
{
    // Differences over 60 ms cancel whatever is constant in a band. The caller must guarantee a
    // full second of hops from start; the 8 bands then give 94 differences each, 752 values in
    // all.
    constexpr size_t kLag = 6;
    std::vector<float> pattern;
    for (const auto& band : levels) {
        for (size_t hop = start + kLag; hop < start + kHopsPerSecond; ++hop)
            pattern.push_back(static_cast<float>(band[hop] - band[hop - kLag]));
    }
    const double length = std::sqrt(std::inner_product(pattern.begin(), pattern.end(), pattern.begin(), 0.0));
    // Scaling tiny differences up to length 1 would make steady noise look like a pattern.
    if (length < 10)
        return {};
    for (float& value : pattern)
        value /= static_cast<float>(length);
    return pattern;
}

std::vector<std::vector<float>> Patterns(SampleView samples, size_t step)
{
    const Spectrogram levels = Analyse(samples);
    std::vector<std::vector<float>> patterns;
    // Both start and step count hops. Sound under one second yields no pattern; 250 hops with a
    // step of 25 give 7 windows, less any steady ones.
    for (size_t start = 0; start + kHopsPerSecond <= levels[0].size(); start += step) {
        if (auto pattern = Pattern(levels, start); !pattern.empty())
            patterns.push_back(std::move(pattern));
    }
    return patterns;
}

} // namespace

std::string SpeechFile(int sentence)
{
    constexpr std::array kTakes = {"0870", "0890", "0920", "0930", "0880"};
    // A sentence outside 0 to 4 makes at() throw.
    return std::string("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-") +
           kTakes.at(sentence) + ".wav";
}

Samples Speech(int sentence, int rate)
{
    return ReadAudioFile(SpeechFile(sentence), rate);
}

Samples Tone(double hertz, std::chrono::milliseconds duration, double amplitude, int rate)
{
    Samples samples(SampleCount(duration, rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(32767 * amplitude * std::sin(2 * std::numbers::pi * hertz * i / rate));
    return samples;
}

Samples ReadAudioFile(const std::string& path, int rate)
{
    SF_INFO info{};
    const SoundFile file = Open(path, SFM_READ, info);
    Samples frames(info.frames * info.channels);
    // Sized by the frames really read, so a file that ends early leaves no padding.
    Samples mono(sf_readf_short(file.get(), frames.data(), info.frames));
    for (size_t i = 0; i < mono.size(); ++i) {
        const auto frame = SampleView(frames).subspan(i * info.channels, info.channels);
        mono[i] = static_cast<int16_t>(std::accumulate(frame.begin(), frame.end(), 0) / info.channels);
    }
    return Resample(mono, info.samplerate, rate);
}

void WriteWavFile(const std::string& path, SampleView samples, int rate, int channels)
{
    SF_INFO info{.samplerate = rate, .channels = channels, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    // The temporary handle closes at the end of this statement, which completes the WAV header.
    // The count covers all channels' samples together.
    sf_write_short(Open(path, SFM_WRITE, info).get(), samples.data(), static_cast<sf_count_t>(samples.size()));
}

Samples Resample(SampleView samples, int fromRate, int toRate)
{
    if (fromRate == toRate || samples.empty())
        return {samples.begin(), samples.end()};
    SpeexResamplerState* resampler =
        speex_resampler_init(1, fromRate, toRate, SPEEX_RESAMPLER_QUALITY_DESKTOP, nullptr);
    // Drops the filter's initial delay, so that the output stays aligned with the input.
    speex_resampler_skip_zeros(resampler);
    // Multiplying first keeps the precision: 24000 samples from 48000 to 16000 Hz give 8000. Any
    // part the resampler does not fill stays zero.
    Samples result(samples.size() * toRate / fromRate);
    auto consumed = static_cast<spx_uint32_t>(samples.size());
    auto produced = static_cast<spx_uint32_t>(result.size());
    speex_resampler_process_int(resampler, 0, samples.data(), &consumed, result.data(), &produced);
    speex_resampler_destroy(resampler);
    return result;
}

double LevelDb(SampleView samples)
{
    const double energy = std::inner_product(samples.begin(), samples.end(), samples.begin(), 0.0);
    return samples.empty() ? kFloorDb : ToDb(energy / samples.size());
}

double ToneLevelDb(SampleView samples, double hertz, int rate)
{
    // The Goertzel recurrence.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hertz / rate);
    double s1 = 0, s2 = 0;
    for (const int16_t sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double count = samples.size();
    // Scaled so that a pure tone over whole cycles reads as in LevelDb: amplitude 0.5 gives about
    // -9 dB in both.
    return samples.empty() ? kFloorDb : ToDb(2 * (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (count * count));
}

bool IsSilence(SampleView samples)
{
    constexpr size_t kWindow = kRate / 50;
    for (size_t start = 0; start < samples.size(); start += kWindow) {
        // Judging 20 ms at a time keeps a short click from being averaged away. The last window
        // may be shorter, and empty input counts as silence.
        if (LevelDb(samples.subspan(start, std::min(kWindow, samples.size() - start))) > -60)
            return false;
    }
    return true;
}

double SpeechLikeness(SampleView heard, SampleView spoken)
{
    // References start every 10 ms but heard windows only every 250 ms, so wherever a heard window
    // falls within the sentence, some reference lies within about 5 ms of it. One matching second
    // is enough for a high score; identical patterns give 1, and no pattern on either side gives
    // 0.
    const auto references = Patterns(spoken, 1);
    float best = 0;
    for (const auto& pattern : Patterns(heard, kHopsPerSecond / 4)) {
        for (const auto& reference : references)
            best = std::max(best, std::inner_product(pattern.begin(), pattern.end(), reference.begin(), 0.0F));
    }
    return best;
}

} // namespace test
