/*
 * Derives the shared frame size from the device sample rate and gives small helpers that turn
 * durations into sample counts, measure peak and power, and clip values to 16 bits.
 */
#pragma once

#include "devices/Backend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <span>

namespace qor {

using devices::kSampleRate;
using devices::TimePoint;

inline constexpr int kSamplesPerMs = kSampleRate / 1000;
inline constexpr int kFrameMs = 10;
inline constexpr int kFrameSamples = kFrameMs * kSamplesPerMs;
inline constexpr int kFramesPerSecond = 1000 / kFrameMs;

/// The unit in which audio is processed and played: 10 ms, mono.
using Frame = std::array<int16_t, kFrameSamples>;
using SampleView = std::span<const int16_t>;

// Cuts toward zero. A negative duration gives a negative count, which FarEnd::Fetch uses to look
// back.
template <class Rep, class Period>
constexpr int64_t SamplesIn(std::chrono::duration<Rep, Period> duration)
{
    return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, kSampleRate>>>(duration).count();
}

inline int PeakOf(SampleView samples)
{
    int peak = 0;
    for (int sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

/// The mean square, where a full-scale square wave has 1.
inline float PowerOf(SampleView samples)
{
    // One square reaches at most 2^30 and fits an int, but a few of them together do not.
    int64_t sum = 0;
    for (int sample : samples)
        sum += sample * sample;
    return static_cast<float>(sum) / (32768.0f * 32768.0f * static_cast<float>(samples.size()));
}

inline constexpr float kSilenceDb = -100;

// A power of 1 gives 0 dB and 0.001 gives -30; zero has no logarithm and gives the floor.
inline float ToDb(float power)
{
    return power > 0 ? std::max(10 * std::log10(power), kSilenceDb) : kSilenceDb;
}

// T must be able to hold both bounds, as the comparison is made in T: 40000 becomes 32767.
template <class T>
int16_t Saturate(T value)
{
    return static_cast<int16_t>(std::clamp<T>(value, INT16_MIN, INT16_MAX));
}

} // namespace qor
