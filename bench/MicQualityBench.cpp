// What grading one second of captured audio costs, beside what the codec costs for the same second.
#include "GradedSeconds.h"
#include "mqd/Listener.h"

#include <benchmark/benchmark.h>
#include <opus.h>
#include <speex/speex_resampler.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using bench::GradedSeconds;

constexpr int kRate = 48000;
constexpr int kPacketSamples = kRate / 100;

std::vector<int16_t> Speechlike(int samples)
{
    std::mt19937 engine(1);
    std::normal_distribution<double> normal(0, 3000);
    std::vector<int16_t> x(samples);
    double low = 0;
    for (int n = 0; n < samples; ++n) {
        low = 0.9 * low + 0.1 * normal(engine);
        x[n] = static_cast<int16_t>(low + 1000 * std::sin(n * 0.05) * std::sin(n * 0.0003));
    }
    return x;
}

void PushSecond(KalMQDListener& listener, std::vector<int16_t>& second, int rate)
{
    qor::_tagAudioRawFormat format;
    format.iChannels = 1;
    format.iSampleRate = static_cast<uint32_t>(rate);
    format.iBitsPerSample = 16;
    const size_t packet = static_cast<size_t>(rate / 100);
    for (size_t offset = 0; offset < second.size(); offset += packet)
        listener.RenderMediaData(0, qor::QorMediaFormat_AudioRaw, &format,
                                 reinterpret_cast<unsigned char*>(second.data() + offset),
                                 static_cast<uint32_t>(packet * 2));
}

// From the last captured packet of a second to its raw statistics: queueing, resampling (at 48 kHz; none at
// 44.1 kHz), silence test, voice-activity detection, features, level and the three models.
void GradeOneSecond(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    GradedSeconds sink;
    KalMQDListener listener;
    listener.addStatsSink(&sink);
    std::vector<int16_t> second = Speechlike(rate);
    long graded = 0;
    for (auto _ : state) {
        PushSecond(listener, second, rate);
        sink.WaitFor(++graded);
    }
    listener.removeStatsSink(&sink);
}
BENCHMARK(GradeOneSecond)->Arg(kRate)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same second through the codec at its highest complexity, 20 ms frames, encoded and decoded.
void OpusEncodeDecodeOneSecond(benchmark::State& state)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10));
    const std::vector<int16_t> second = Speechlike(kRate);
    constexpr int kFrame = kRate / 50;
    std::vector<unsigned char> packet(1500);
    std::vector<int16_t> decoded(kFrame);
    for (auto _ : state) {
        for (int offset = 0; offset < kRate; offset += kFrame) {
            const int bytes = opus_encode(encoder, second.data() + offset, kFrame, packet.data(),
                                          static_cast<opus_int32>(packet.size()));
            benchmark::DoNotOptimize(opus_decode(decoder, packet.data(), bytes, decoded.data(), kFrame, 0));
        }
    }
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
}
BENCHMARK(OpusEncodeDecodeOneSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of the grading at 48 kHz that is the resampler's alone: one second to 44.1 kHz at quality 10.
void ResampleOneSecond(benchmark::State& state)
{
    int error = 0;
    SpeexResamplerState* resampler = speex_resampler_init(1, kRate, 44100, 10, &error);
    const std::vector<int16_t> second = Speechlike(kRate);
    std::vector<int16_t> out(44100);
    for (auto _ : state) {
        spx_uint32_t in = kRate, written = 44100;
        speex_resampler_process_int(resampler, 0, second.data(), &in, out.data(), &written);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(resampler);
}
BENCHMARK(ResampleOneSecond)->Unit(benchmark::kMillisecond);

// One 10 ms packet on the capture thread while the grading thread is busy with the seconds before it.
void CapturePacket(benchmark::State& state)
{
    KalMQDListener listener;
    std::vector<int16_t> second = Speechlike(kRate);
    qor::_tagAudioRawFormat format;
    format.iChannels = 1;
    format.iSampleRate = kRate;
    format.iBitsPerSample = 16;
    size_t offset = 0;
    for (auto _ : state) {
        listener.RenderMediaData(0, qor::QorMediaFormat_AudioRaw, &format,
                                 reinterpret_cast<unsigned char*>(second.data() + offset), kPacketSamples * 2);
        offset = (offset + kPacketSamples) % second.size();
    }
}
BENCHMARK(CapturePacket)->Unit(benchmark::kMicrosecond);

} // namespace
