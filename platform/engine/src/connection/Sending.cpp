#include "connection/Sending.h"

#include "rtp/Protection.h"

#include <opus/opus.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

constexpr int kEchoTailSamples = 100 * kSamplesPerMs;
constexpr int kMaxPacketSamples = 60 * kSamplesPerMs;
/// While silence detection leaves packets out, one still goes every so often to keep the path open.
constexpr int kDtxKeepAliveMs = 400;
/// The suppressor's attenuation in dB: normal, and for background noise removal.
constexpr int kNoiseSuppressDb = -25;
constexpr int kBnrSuppressDb = -45;
/// Loud enough to count as speaking into a muted microphone.
constexpr float kMutedSpeechDb = -40;

int OpusBandwidth(int hertz)
{
    if (hertz >= 20000)
        return OPUS_BANDWIDTH_FULLBAND;
    if (hertz >= 12000)
        return OPUS_BANDWIDTH_SUPERWIDEBAND;
    if (hertz >= 8000)
        return OPUS_BANDWIDTH_WIDEBAND;
    if (hertz >= 6000)
        return OPUS_BANDWIDTH_MEDIUMBAND;
    return OPUS_BANDWIDTH_NARROWBAND;
}

} // namespace

/// 0 (silence) to 9, in steps of 6 dB below full scale.
unsigned LevelOf(int peak)
{
    if (peak <= 0)
        return 0;
    const double db = 20 * std::log10(peak / 32768.0);
    return static_cast<unsigned>(std::clamp(std::lround((db + 54) / 6), 0L, 9L));
}

Sender::Sender()
{
    int error = 0;
    m_encoder = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    m_echo = speex_echo_state_init(kFrameSamples, kEchoTailSamples);
    m_preprocess = speex_preprocess_state_init(kFrameSamples, kSampleRate);
    int rate = kSampleRate;
    speex_echo_ctl(m_echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    m_packet.resize(kMaxPacketSamples);
    m_timestamp = RandomWord();
}

Sender::~Sender()
{
    opus_encoder_destroy(m_encoder);
    speex_echo_state_destroy(m_echo);
    speex_preprocess_state_destroy(m_preprocess);
}

void Sender::Apply(Core& core)
{
    const uint32_t generation = core.settings.generation;
    const float loss = core.settings.qos ? core.uplinkLoss.load() : 0.0f;
    if (generation == m_generation && loss == m_appliedLoss)
        return;
    m_generation = generation;
    m_appliedLoss = loss;
    const AudioSettings& settings = core.settings;

    int rate = settings.bitRate;
    // Heavy loss means a congested path: sending less helps more than sending more redundancy.
    if (settings.qos && !settings.keepRateUp && loss > 0.2f)
        rate = std::max(6000, rate * 6 / 10);
    const bool fec = settings.fec || settings.rsFec;
    opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(rate));
    opus_encoder_ctl(m_encoder, OPUS_SET_MAX_BANDWIDTH(OpusBandwidth(settings.bandwidth)));
    opus_encoder_ctl(m_encoder, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
    const int lossPercent = static_cast<int>(std::lround(loss * 100));
    opus_encoder_ctl(m_encoder, OPUS_SET_PACKET_LOSS_PERC(fec ? std::max(lossPercent, 10) : lossPercent));
    opus_encoder_ctl(m_encoder, OPUS_SET_DTX(settings.silenceDetection ? 1 : 0));

    int on = settings.NoiseSuppression() ? 1 : 0;
    speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
    int suppress = settings.bnr && !settings.nrDisabled ? kBnrSuppressDb : kNoiseSuppressDb;
    speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    on = settings.agc ? 1 : 0;
    speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_AGC, &on);

    const int packetMs = settings.packetMs;
    if (packetMs * kSamplesPerMs != m_packetSamples) {
        m_packetSamples = packetMs * kSamplesPerMs;
        m_filled = 0;
    }
}

void Sender::Step(Core& core, Core::StreamJob& job, bool isNew)
{
    Frame raw{};
    TimePoint captured;
    if (job.capture) {
        const auto time = job.capture->Read(raw);
        if (!time)
            return;
        captured = *time;
    } else {
        if (!job.pacer.Wait(std::chrono::milliseconds(kFrameMs)))
            return;
        captured = std::chrono::steady_clock::now();
        ReadFile(core, raw);
    }
    if (isNew) {
        // What the last stream left held is from before it stopped, which may be long ago.
        m_heldCount = 0;
        speex_echo_state_reset(m_echo);
    }
    Apply(core);
    if (!job.capture) {
        Handle(core, raw, captured, true);
        return;
    }
    Hold(raw, captured);
    HandleHeld(core);
}

void Sender::Hold(const Frame& raw, TimePoint captured)
{
    m_held[(m_heldFirst + m_heldCount++) % m_held.size()] = {raw, captured};
}

// A busy machine may run the playback thread late, so that it has not yet handed over what the speaker plays at
// a frame's time. Cancelled without it, that frame's echo would go through whole, and the canceller would learn
// from a false reference. The frame waits for it: for as many frames as the ring holds, at most.
void Sender::HandleHeld(Core& core)
{
    while (m_heldCount > 0) {
        const HeldFrame& oldest = m_held[m_heldFirst];
        if (m_heldCount < m_held.size() && AwaitsItsEcho(core, oldest.captured))
            return;
        Handle(core, oldest.raw, oldest.captured, false);
        m_heldFirst = (m_heldFirst + 1) % m_held.size();
        --m_heldCount;
    }
}

bool Sender::AwaitsItsEcho(Core& core, TimePoint captured)
{
    constexpr auto kFrame = std::chrono::milliseconds(kFrameMs);
    return core.settings.echoCancellation && !core.localTrack->muted &&
           core.farEnd.IsLate(captured + kFrame, static_cast<int>(m_held.size()) * kFrame);
}

void Sender::Handle(Core& core, const Frame& raw, TimePoint captured, bool fromFile)
{
    Track& track = *core.localTrack;
    const bool muted = track.muted;
    Measure(core, raw, muted);

    Frame frame{};
    if (muted) {
        if (!m_wasMuted)
            std::fill_n(m_packet.begin(), m_filled, int16_t{0});
    } else {
        frame = Process(core, raw, captured, fromFile);
    }
    m_wasMuted = muted;

    const Frame silence{};
    track.Render(QorExternalRender_FromHardware, muted ? silence : raw, m_timestamp);
    track.Render(QorExternalRender_Capture, frame, m_timestamp);
    if (core.recording)
        core.recordLocal.Push(frame);

    m_levelPeak = std::max(m_levelPeak, PeakOf(frame));
    if (++m_levelFrames == 10) {
        track.level = LevelOf(m_levelPeak);
        m_levelPeak = m_levelFrames = 0;
    }

    std::copy(frame.begin(), frame.end(), m_packet.begin() + m_filled);
    m_packetMuted = (m_filled == 0 || m_packetMuted) && muted;
    m_filled += kFrameSamples;
    if (m_filled >= m_packetSamples) {
        Send(core);
        m_filled = 0;
    }
}

void Sender::ReadFile(Core& core, Frame& raw)
{
    const auto samples = core.captureFile.Load();
    if (!samples || samples->empty())
        return;
    if (samples.get() != m_file) {
        m_file = samples.get();
        m_filePosition = 0;
    }
    for (int16_t& sample : raw) {
        if (m_filePosition >= samples->size()) {
            if (!core.captureFileLoop)
                return;
            m_filePosition = 0;
        }
        sample = (*samples)[m_filePosition++];
    }
}

void Sender::Measure(Core& core, const Frame& raw, bool muted)
{
    core.lastSecond.Push(raw);
    const float power = PowerOf(raw);
    m_windowMin = std::min(m_windowMin, power);
    if (++m_windowFrames == kFramesPerSecond) {
        core.noiseDb = ToDb(m_windowMin);
        m_windowMin = 1;
        m_windowFrames = 0;
        core.echo = m_echoFrames > 0 ? std::clamp(static_cast<float>(m_echoScore / m_echoFrames), 0.0f, 5.0f) : 0.0f;
        m_echoScore = 0;
        m_echoFrames = 0;
    }

    const bool loud = muted && ToDb(power) > kMutedSpeechDb;
    m_loudFrames = loud ? m_loudFrames + 1 : 0;
    m_quietFrames = loud ? 0 : m_quietFrames + 1;
    if (m_loudFrames >= 30)
        core.speakingWhileMuted = true;
    else if (m_quietFrames >= 100 || !muted)
        core.speakingWhileMuted = false;
}

Frame Sender::Process(Core& core, const Frame& raw, TimePoint captured, bool fromFile)
{
    const AudioSettings& settings = core.settings;
    Frame frame = raw;
    // A file has no echo.
    const bool cancel = settings.echoCancellation && !fromFile;
    if (cancel) {
        Frame played{};
        core.farEnd.Fetch(captured, played);
        speex_echo_cancellation(m_echo, raw.data(), played.data(), frame.data());
        const float farPower = PowerOf(played);
        if (farPower > 1e-6f) {
            // The echo figure: how loud the echo that is left is, when there was one to begin with.
            const float before = PowerOf(raw);
            const float after = PowerOf(frame);
            if (before > 2 * after + 1e-9f)
                m_echoScore += std::clamp((ToDb(after) + 85) / 10, 0.0f, 5.0f);
            ++m_echoFrames;
        }
    }
    speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, cancel ? m_echo : nullptr);
    // Silence detection is the encoder's own (discontinuous transmission).
    if (cancel || settings.NoiseSuppression() || settings.agc)
        speex_preprocess_run(m_preprocess, frame.data());
    return frame;
}

void Sender::Send(Core& core)
{
    // A muted packet is digital silence, which the encoder, once it has gone quiet, only turns into "still silent":
    // it is spared those packets until a keep-alive is due.
    if (m_packetMuted && !m_talking && core.settings.silenceDetection &&
        m_silentMs + m_packetSamples / kSamplesPerMs < kDtxKeepAliveMs) {
        m_timestamp += static_cast<uint32_t>(m_packetSamples);
        m_silentMs += m_packetSamples / kSamplesPerMs;
        return;
    }
    std::array<uint8_t, kMaxPacketSize> encoded;
    const int length = opus_encode(m_encoder, m_packet.data(), m_packetSamples, encoded.data(),
                                   static_cast<opus_int32>(encoded.size()));
    const uint32_t timestamp = m_timestamp;
    m_timestamp += static_cast<uint32_t>(m_packetSamples);
    if (length <= 0)
        return;

    // Discontinuous transmission: packets of one or two bytes say only "still silent".
    const bool silent = core.settings.silenceDetection && length <= 2;
    if (silent) {
        m_silentMs += m_packetSamples / kSamplesPerMs;
        if (m_silentMs < kDtxKeepAliveMs)
            return;
        m_silentMs = 0;
        m_talking = false;
    } else {
        m_talking = true;
        m_silentMs = 0;
    }

    if (!core.sending || !core.answered)
        return;
    // The cipher and the transport are called under no lock of ours.
    const CipherSlot::Held cipher = core.sendCipher.Get();
    PayloadProtection protection(core.sframe, cipher ? cipher->Get() : nullptr);
    const auto payload = protection.Protect(ByteView(encoded.data(), static_cast<size_t>(length)));
    if (!payload) {
        ++core.link.sent.dropped;
        return;
    }
    // The first packet of the stream, and the first after any stretch that was not sent, carries the marker: there
    // the receiver may adapt its playout, rather than read the jump in timestamps as delay.
    RtpPacket packet;
    packet.marker = timestamp != m_nextTimestamp;
    m_nextTimestamp = timestamp + static_cast<uint32_t>(m_packetSamples);
    packet.timestamp = timestamp;
    packet.group = core.settings.speakerGroup;
    packet.payload = *payload;
    core.link.SendRtp(packet);
}

void Core::CaptureStep(StreamJob& job, bool isNew)
{
    sender->Step(*this, job, isNew);
}

} // namespace qor
