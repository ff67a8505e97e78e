#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Test signals, and the ears that judge them. Everything is mono and, unless a rate is given, 48 kHz.
namespace test {

using Samples = std::vector<int16_t>;
using SampleView = std::span<const int16_t>;

inline constexpr int kRate = 48000;

constexpr size_t SampleCount(std::chrono::milliseconds duration, int rate = kRate)
{
    return static_cast<size_t>(duration.count() * rate / 1000);
}

/// A 16 kHz WAV file of three to seven seconds of speech; `sentence` is 0 to 4. Only 0, 1 and 2 share no words.
std::string SpeechFile(int sentence = 0);
Samples Speech(int sentence = 0, int rate = kRate);
/// `amplitude` is a fraction of full scale.
Samples Tone(double hertz, std::chrono::milliseconds duration, double amplitude = 0.3, int rate = kRate);

/// Mixes down and resamples whatever libsndfile reads. Throws when it cannot.
Samples ReadAudioFile(const std::string& path, int rate = kRate);
void WriteWavFile(const std::string& path, SampleView samples, int rate = kRate, int channels = 1);
Samples Resample(SampleView samples, int fromRate, int toRate);

/// RMS level in dBFS; -120 for digital silence or no samples.
double LevelDb(SampleView samples);
/// The level of the component at that frequency, on the scale of LevelDb.
double ToneLevelDb(SampleView samples, double hertz, int rate = kRate);
/// Whether no 20 ms of it is louder than -60 dBFS.
bool IsSilence(SampleView samples);

/// How well the best second of `heard` matches some second of `spoken`, by the course of their spectra: near 1 for
/// the same words through a codec, under 0.7 for other words, noise or silence. 0 when either is under a second.
double SpeechLikeness(SampleView heard, SampleView spoken);
inline bool ContainsSpeech(SampleView heard, SampleView spoken)
{
    return SpeechLikeness(heard, spoken) > 0.75;
}

} // namespace test
