/*
 * Converts between durations or moments and whole counts of samples, so that stream positions are
 * plain integers.
 */
#pragma once

#include "devices/Backend.h"

#include <chrono>
#include <cstdint>

namespace qor::devices {

/// A moment, counted in samples of the steady clock.
using Position = int64_t;

using SampleDuration = std::chrono::duration<int64_t, std::ratio<1, kSampleRate>>;

constexpr int64_t SamplesIn(std::chrono::nanoseconds duration)
{
    return std::chrono::floor<SampleDuration>(duration).count();
}

// Rounds up because SamplesIn rounds down: at 48000 samples a second, sample 1 becomes 20834 ns
// and floors back to 1, while 20833 would give 0.
constexpr std::chrono::nanoseconds DurationOf(int64_t samples)
{
    return std::chrono::ceil<std::chrono::nanoseconds>(SampleDuration(samples));
}

inline Position PositionNow()
{
    return SamplesIn(std::chrono::steady_clock::now().time_since_epoch());
}

constexpr TimePoint TimeOf(Position position)
{
    return TimePoint(DurationOf(position));
}

} // namespace qor::devices
