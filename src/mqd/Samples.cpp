/*
 * Turns captured audio bytes into 16-bit samples, keeping no state between calls. Float data goes
 * straight through ConvertFloatSamples, which does not mix channels. Integer data is first
 * separated by SplitChannels into one byte buffer per channel, and MixDown then averages those
 * buffers position by position.
 */
#include "mqd/Samples.h"

#include "mqd/Listener.h"

#include <cmath>
#include <cstring>

int16_t FloatToSample(float value)
{
    const float scaled = 32767.5f * value;
    // NaN must be caught first: it passes both comparisons below, and converting it to an integer
    // is undefined.
    if (std::isnan(scaled))
        return 0;
    // 1.0 scales to 32767.5 and is clipped here, while -1.0 scales to -32767.5 and truncates to
    // -32767.
    if (scaled > 32767.0f)
        return 32767;
    if (scaled < -32768.0f)
        return -32768;
    return static_cast<int16_t>(scaled);
}

uint32_t ConvertFloatSamples(const unsigned char* data, uint32_t length, int16_t* out)
{
    const uint32_t count = length / 4;
    for (uint32_t i = 0; i < count; ++i) {
        float value;
        // Copied by bytes because `data` need not be aligned for a float.
        std::memcpy(&value, data + 4 * i, sizeof value);
        out[i] = FloatToSample(value);
    }
    return count;
}

std::vector<std::vector<char>> SplitChannels(const std::vector<char>& data, int channels, int bytesPerSample,
                                             int reserve)
{
    std::vector<std::vector<char>> split(channels);
    // Both factors must be positive, as the next line divides by this. Ten bytes of 16-bit stereo
    // hold 10 / 4 = 2 frames, and the last two bytes are dropped.
    const size_t frame = static_cast<size_t>(channels) * bytesPerSample;
    const size_t frames = data.size() / frame;
    for (auto& channel : split) {
        channel.reserve(reserve);
        channel.resize(frames * bytesPerSample);
    }
    if (frames == 0)
        return split;
    if (channels == 1) {
        std::memcpy(split[0].data(), data.data(), frames * bytesPerSample);
        return split;
    }
    for (size_t f = 0; f < frames; ++f) {
        const char* source = data.data() + f * frame;
        for (int c = 0; c < channels; ++c)
            std::memcpy(split[c].data() + f * bytesPerSample, source + c * bytesPerSample, bytesPerSample);
    }
    return split;
}

namespace {

int64_t ReadSample(const char* p, int bytesPerSample)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    switch (bytesPerSample) {
    case 1:
        return static_cast<int8_t>(u[0]);
    case 2:
        return static_cast<int16_t>(u[0] | (u[1] << 8));
    default: {
        // Bytes are joined lowest first and the 24-bit sign is then restored: FF FF FF reads as
        // 16777215 and becomes -1.
        int32_t value = u[0] | (u[1] << 8) | (u[2] << 16);
        if (value & 0x800000)
            value -= 0x1000000;
        return value;
    }
    }
}

template <int kBytes>
void MixDownFrom(const std::vector<std::vector<char>>& channels, std::vector<int16_t>& mono)
{
    const int n = static_cast<int>(channels.size());
    // The last channel sets the length, so the others must be at least as long; SplitChannels
    // makes them equal.
    const size_t count = channels.back().size() / kBytes;
    mono.resize(count);
    for (size_t i = 0; i < count; ++i) {
        int64_t total = 0;
        for (const auto& channel : channels)
            total += ReadSample(channel.data() + i * kBytes, kBytes);
        // Integer division rounds toward zero: a total of -3 over two channels gives -1.
        const int mean = static_cast<int>(total / n);
        if constexpr (kBytes == 1)
            mono[i] = static_cast<int16_t>(map_value(mean, -128, 127, -32768, 32767));
        else if constexpr (kBytes == 3)
            mono[i] = static_cast<int16_t>(map_value(mean, -8388608, 8388607, -32768, 32767));
        else
            mono[i] = static_cast<int16_t>(mean);
    }
}

} // namespace

std::vector<int16_t> MixDown(const std::vector<std::vector<char>>& channels, int bytesPerSample, int reserve)
{
    std::vector<int16_t> mono;
    mono.reserve(reserve);
    if (channels.empty())
        return mono;
    if (bytesPerSample == 1)
        MixDownFrom<1>(channels, mono);
    else if (bytesPerSample == 3)
        MixDownFrom<3>(channels, mono);
    else
        MixDownFrom<2>(channels, mono);
    return mono;
}
