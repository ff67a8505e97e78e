// Conversions of captured audio into the grader's mono 16-bit samples.
#pragma once

#include <cstdint>
#include <vector>

/// 32767.5 f in single precision, clipped to the 16-bit range and truncated toward zero; NaN gives 0.
int16_t FloatToSample(float value);
/// Converts length / 4 floats (trailing bytes ignored) into `out`; returns their count.
uint32_t ConvertFloatSamples(const unsigned char* data, uint32_t length, int16_t* out);
/// De-interleaves whole frames of `channels` samples of `bytesPerSample` bytes; a trailing partial frame is dropped.
std::vector<std::vector<char>> SplitChannels(const std::vector<char>& data, int channels, int bytesPerSample,
                                             int reserve);
/// The mean of the channels' samples at each position, as 16-bit (8 and 24 bits mapped onto the 16-bit range).
std::vector<int16_t> MixDown(const std::vector<std::vector<char>>& channels, int bytesPerSample, int reserve);
