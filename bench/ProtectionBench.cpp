// What protecting one 20 ms packet of speech costs, beside decoding it. "ofDecode" is the ratio of the two.
#include "crypto/PayloadEncryptor.h"
#include "crypto/SFrame.h"
#include "rtp/Rtp.h"
#include "rtp/Srtp.h"
#include "support/Audio.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Packet = std::vector<uint8_t>;

constexpr int kFrameSamples = test::kRate / 50;
// Comes to about 32000 / 50 / 8 = 80 bytes a packet, the payload size that the ratios hold for.
constexpr int kBitRate = 32000;
constexpr uint32_t kLongest = 1536;
constexpr std::array<uint8_t, 32> kKey{1, 2, 3};

// One encoder takes the frames in order, since its state carries over between them. A tail shorter
// than a frame is dropped.
std::vector<Packet> EncodeSpeech()
{
    const std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> encoder(
        opus_encoder_create(test::kRate, 1, OPUS_APPLICATION_VOIP, nullptr), opus_encoder_destroy);
    opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(kBitRate));
    const test::Samples speech = test::Speech();
    std::vector<Packet> packets;
    for (size_t start = 0; start + kFrameSamples <= speech.size(); start += kFrameSamples) {
        Packet& packet = packets.emplace_back(kLongest);
        packet.resize(opus_encode(encoder.get(), &speech[start], kFrameSamples, packet.data(), kLongest));
    }
    return packets;
}

// Encoded at the first call and kept, so the references that Measure takes stay valid.
const std::vector<Packet>& SpeechPackets()
{
    static const std::vector<Packet> packets = EncodeSpeech();
    return packets;
}

struct Decoder {
    bool operator()(const Packet& packet)
    {
        // A negative result is an error code, a positive one the number of samples.
        return opus_decode(decoder.get(), packet.data(), std::ssize(packet), frame.data(), kFrameSamples, 0) > 0;
    }

    std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> decoder{opus_decoder_create(test::kRate, 1, nullptr),
                                                                          opus_decoder_destroy};
    std::array<int16_t, kFrameSamples> frame{};
};

/// The processor time of decoding one packet.
double DecodeSeconds()
{
    // Ten passes make the coarse step of std::clock matter little to the average.
    constexpr int kRounds = 10;
    const auto& packets = SpeechPackets();
    Decoder decode;
    const std::clock_t start = std::clock();
    for (size_t i = 0; i < kRounds * packets.size(); ++i)
        decode(packets[i % packets.size()]);
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / static_cast<double>(kRounds * packets.size());
}

/// `renew`, when given, replaces the packets after each round, outside the time taken.
template <class Step>
void Measure(benchmark::State& state, const std::vector<Packet>& packets, Step&& step,
             const std::function<void()>& renew = {})
{
    // Taken before the timed loop. A static in a template belongs to one instantiation, so each
    // Step type measures its own baseline.
    static const double decodeSeconds = DecodeSeconds();
    std::clock_t spent = 0;
    std::clock_t since = std::clock();
    size_t next = 0;
    for (auto _ : state) {
        // The caller supplies the first round, hence the test for zero. With 50 packets, renewal
        // comes before steps 50, 100 and so on. The modulo needs a non-empty list.
        if (renew && next != 0 && next % packets.size() == 0) {
            state.PauseTiming();
            // Banking the time here and restarting `since` after renew() keeps the renewal out of
            // the ratio, as PauseTiming does for the library's own figures.
            spent += std::clock() - since;
            renew();
            since = std::clock();
            state.ResumeTiming();
        }
        if (!step(packets[next++ % packets.size()])) {
            // SkipWithError does not leave a range-based loop by itself, hence the break.
            state.SkipWithError("a packet was refused");
            break;
        }
    }
    spent += std::clock() - since;
    const double seconds = static_cast<double>(spent) / CLOCKS_PER_SEC;
    // For example, 1000 packets in 0.002 s take 2 µs each; against 20 µs for decoding, that gives
    // 0.1.
    state.counters["ofDecode"] = seconds / static_cast<double>(next) / decodeSeconds;
}

/// Both steps return their output, or nothing for a failure. The benchmark's argument picks the one to time.
template <class Protect, class Unprotect>
void MeasureDirection(benchmark::State& state, Protect protect, Unprotect unprotect)
{
    // A receiver opens each packet once, so every round gets packets sealed anew.
    std::vector<Packet> sealed;
    // Copies each output, since a step may return a view of a buffer that its next call
    // overwrites, as SFrame's does. `sealed` is refilled in place, so Measure sees the new packets
    // through its reference.
    const auto seal = [&] {
        sealed.clear();
        for (const Packet& packet : SpeechPackets()) {
            const auto out = protect(packet);
            sealed.emplace_back(out.begin(), out.end());
        }
    };
    seal();
    if (state.range(0) == 0)
        Measure(state, SpeechPackets(), [&](const Packet& packet) { return !protect(packet).empty(); });
    else
        Measure(
            state, sealed, [&](const Packet& packet) { return !unprotect(packet).empty(); }, seal);
}

// Does the baseline's own work, so a ratio far from 1 shows how noisy the run is.
void OpusDecode(benchmark::State& state)
{
    Measure(state, SpeechPackets(), Decoder());
}

void Payload(benchmark::State& state, bool endToEnd, bool gcm)
{
    CNewMultMediaEncrypt encryptor;
    if (endToEnd)
        encryptor.InitialForE2E(kKey.data(), kKey.size(), !gcm, kLongest, nullptr, 0, gcm);
    else
        encryptor.InitialEx(kKey.data(), kKey.size(), 1, 2, 3, 0, kLongest, nullptr, 0, gcm ? 3 : 2, false);
    // `operation` is captured by value because the parameter is gone once the closure is returned.
    const auto step = [&](auto operation) {
        return [&encryptor, operation](const Packet& in) {
            // If the call sets neither variable, the span is empty, which counts as a refusal.
            uint8_t* out = nullptr;
            uint32_t length = 0;
            (encryptor.*operation)(in.data(), in.size(), out, length, 0);
            return std::span(out, length);
        };
    };
    MeasureDirection(state, step(&CNewMultMediaEncrypt::MultiMediaDataEncrypt),
                     step(&CNewMultMediaEncrypt::MultiMediaDataDecrypt));
}

void SFrame(benchmark::State& state, uint16_t suite)
{
    crypto::SFrame sframe;
    sframe.Init(suite, 4);
    sframe.AddEpoch(1, kKey, 1, 16);
    sframe.UseEpoch(1);
    // Shared by both directions. Unprotect reads the copies in `sealed`, so its input never
    // overlaps this output.
    std::array<uint8_t, kLongest> out{};
    const auto step = [&](auto operation) {
        return [&, operation](const Packet& in) {
            return std::span(out.data(), (sframe.*operation)(in, out, {}).value_or(0));
        };
    };
    MeasureDirection(state, step(&crypto::SFrame::Protect), step(&crypto::SFrame::Unprotect));
}

/// A whole RTP packet. A receiver refuses a packet twice, so only the sending side is timed.
void Srtp(benchmark::State& state, size_t suite)
{
    const auto keys = qor::MakeSrtpKeys();
    const auto session = qor::SrtpSession::Create(keys.at(suite), qor::SrtpSession::Outbound);
    uint16_t sequence = 0;
    qor::PacketBuffer buffer;
    Measure(state, SpeechPackets(), [&](const Packet& payload) {
        qor::RtpPacket packet;
        packet.payloadType = qor::kOpusPayloadType;
        // Advances on each call, so repeated payloads still get the next number. The first packet
        // has sequence 0 and a timestamp of one frame, computed after the increment.
        packet.sequence = sequence++;
        packet.timestamp = sequence * uint32_t{kFrameSamples};
        packet.ssrc = 1;
        packet.csi = 2;
        packet.payload = payload;
        // WriteRtp fills the buffer before Apply runs on it, so building the packet is timed too.
        return session->Apply(qor::PacketKind::Rtp, buffer, qor::WriteRtp(packet, buffer)).has_value();
    });
}

void BothWays(benchmark::internal::Benchmark* benchmark)
{
    // Both ends are included: 0 times protecting, 1 unprotecting.
    benchmark->ArgName("unprotect")->DenseRange(0, 1);
}

BENCHMARK(OpusDecode);
// The trailing values are endToEnd and gcm: this case goes through InitialEx, the next two through
// InitialForE2E.
BENCHMARK_CAPTURE(Payload, AES_128_CBC, false, false)->Apply(BothWays);
BENCHMARK_CAPTURE(Payload, AES_256_CBC, true, false)->Apply(BothWays);
BENCHMARK_CAPTURE(Payload, AES_256_GCM, true, true)->Apply(BothWays);
BENCHMARK_CAPTURE(SFrame, AES_128_CTR_HMAC, 1)->Apply(BothWays);
BENCHMARK_CAPTURE(SFrame, AES_128_GCM, 4)->Apply(BothWays);
BENCHMARK_CAPTURE(SFrame, AES_256_GCM, 5)->Apply(BothWays);
// The last value picks the keys by position, so these names depend on the order that MakeSrtpKeys
// returns.
BENCHMARK_CAPTURE(Srtp, AEAD_AES_256_GCM, 0);
BENCHMARK_CAPTURE(Srtp, AES_CM_128_HMAC_SHA1_80, 1);

} // namespace
