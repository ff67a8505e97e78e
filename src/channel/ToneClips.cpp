#include "channel/ToneClips.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace {

constexpr double kPitchHz = 600;
constexpr double kAmplitude = 8000;
constexpr int kBurstSamples = 90 * kToneSamplesPerMs;
// A burst that began or ended abruptly would click.
constexpr int kFadeSamples = 5 * kToneSamplesPerMs;

uint8_t EncodeMuLaw(int sample)
{
    constexpr unsigned kBias = 0x84;
    constexpr unsigned kMaxMagnitude = 0x7FFF;
    const unsigned magnitude = std::min(static_cast<unsigned>(std::abs(sample)) + kBias, kMaxMagnitude);
    // The bias keeps the magnitude at eight bits or more.
    const auto segment = static_cast<unsigned>(std::max(static_cast<int>(std::bit_width(magnitude)), 8) - 8);
    const unsigned step = (magnitude >> (segment + 3)) & 0x0F;
    return static_cast<uint8_t>(~((sample < 0 ? 0x80u : 0u) | segment << 4 | step));
}

int BurstSample(int index)
{
    const double fade = std::min(1.0, static_cast<double>(std::min(index, kBurstSamples - index)) / kFadeSamples);
    const double seconds = index / (1000.0 * kToneSamplesPerMs);
    return static_cast<int>(kAmplitude * fade * std::sin(2 * std::numbers::pi * kPitchHz * seconds));
}

template <size_t Size>
std::array<uint8_t, Size> Synthesise(std::initializer_list<size_t> burstStartsMs)
{
    std::array<uint8_t, Size> clip;
    clip.fill(EncodeMuLaw(0));
    for (const size_t startMs : burstStartsMs)
        for (int i = 0; i < kBurstSamples; ++i)
            clip[startMs * kToneSamplesPerMs + static_cast<size_t>(i)] = EncodeMuLaw(BurstSample(i));
    return clip;
}

} // namespace

// The player drops a clip's last partial frame, so the bursts end within 220 ms and 280 ms.
const std::array<uint8_t, 1780> beep_pcm = Synthesise<1780>({60});
const std::array<uint8_t, 2392> beep_unmute_pcm = Synthesise<2392>({40, 170});
