#pragma once

#include <array>
#include <cstdint>

/// The tones are G.711 mu-law at 8 kHz; this is their format as CMMSoundPlay::SetDataFormat takes it.
inline constexpr uint8_t kTonePayloadType = 0;
inline constexpr int kToneFrameMs = 20;
inline constexpr int kToneSamplesPerMs = 8;
inline constexpr int kToneFrameBytes = 160;

/// The tone player's slots for the two clips.
inline constexpr int kMuteToneIndex = 0;
inline constexpr int kUnmuteToneIndex = 1;

/// The mute tone: one short burst of 600 Hz.
extern const std::array<uint8_t, 1780> beep_pcm;
/// The unmute tone: two such bursts.
extern const std::array<uint8_t, 2392> beep_unmute_pcm;
