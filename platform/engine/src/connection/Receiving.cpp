#include "connection/Receiving.h"

#include "connection/Sending.h"
#include "rtp/Protection.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>

namespace qor {
namespace {

using namespace std::chrono;

constexpr int64_t kMinTargetSamples = 30 * kSamplesPerMs;
constexpr int64_t kMaxTargetSamples = 400 * kSamplesPerMs;
/// How far above its target a buffer may run before it is shortened, and for how many frames.
constexpr int64_t kExcessSamples = 20 * kSamplesPerMs;
constexpr int kExcessFrames = 10;
/// An underrun longer than this ends the talkspurt; the source buffers anew.
constexpr int kMaxUnderrunFrames = 10;
constexpr auto kJitterWindow = 2s;
constexpr auto kSourceExpiry = 3s;
constexpr size_t kMaxSources = 16;

int64_t SampleClock(TimePoint time)
{
    return SamplesIn(time.time_since_epoch());
}

/// ITU-T G.711 mu-law.
int16_t FromMuLaw(uint8_t code)
{
    code = static_cast<uint8_t>(~code);
    const int exponent = (code >> 4) & 7;
    const int mantissa = code & 0x0F;
    const int magnitude = ((mantissa << 3) + 0x84) << exponent;
    return static_cast<int16_t>((code & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

} // namespace

/// The ad-hoc tracks send G.711; the main audio Opus, under whatever type the answer gave it, even 0.
Source::Coding Source::CodingOf(uint8_t payloadType, uint8_t opusType) const
{
    if (payloadType == kLinear8kPayloadType)
        return Coding::Linear8k;
    if (adhoc || payloadType != opusType)
        return Coding::MuLaw;
    return Coding::Opus;
}

Source::Source() : m_decoderMemory(new uint8_t[static_cast<size_t>(opus_decoder_get_size(1))]) {}

OpusDecoder* Source::Decoder()
{
    return reinterpret_cast<OpusDecoder*>(m_decoderMemory.get());
}

void Source::Reset(const InboundPacket& first)
{
    active = true;
    ssrc = first.ssrc;
    csi = first.csi;
    group = first.group;
    adhoc = first.adhoc;
    adhocTrack = first.adhocTrack;
    opus_decoder_init(Decoder(), kSampleRate, 1);
    for (Slot& slot : m_slots)
        slot.used = slot.concealed = false;
    m_started = false;
    m_restart.reset();
    m_playing = false;
    m_waiting = false;
    m_fifoLength = 0;
    m_underrunFrames = 0;
    m_excessFrames = 0;
    m_transitCount = 0;
    m_lateness = 0;
    m_growth = 0;
    m_target = kMinTargetSamples;
    lastArrival = first.arrival;
}

void Source::Put(const InboundPacket& packet, uint8_t opusType)
{
    lastArrival = packet.arrival;
    group = packet.group; // A speaker may move between the groups at any packet.
    csi = packet.csi;
    if (!m_started) {
        m_started = true;
        m_next = m_highest = 0x10000 + packet.sequence;
    }
    // The sequence number extended by its wraps, from the nearest of the three candidates.
    const int64_t extended = m_highest + static_cast<int16_t>(packet.sequence - static_cast<uint16_t>(m_highest));
    if (m_highest - extended > Reception::kMaxMisorder) {
        // One such packet may be a stray; the one after it confirms the new start (RFC 3550, A.1). Taken as late,
        // they would leave the sender unheard until its numbers caught up, for up to half their range.
        const bool confirmed = m_restart == extended - 1;
        m_restart = extended;
        if (!confirmed)
            return;
        StartAnew(extended);
    }
    if (extended < m_next) {
        // Too late to be played. If its turn was filled in for it, a later packet overtook it and the buffer is
        // shallower than the jitter: it grows by as much as this packet missed its turn by, so that the next one
        // that comes as late is in time; but no further than the shrinking would take back.
        Slot& missed = m_slots[static_cast<size_t>(extended) % kSlots];
        if (m_playing && missed.concealed && missed.sequence == extended) {
            missed.concealed = false;
            const int64_t lateness = (m_next - extended) * m_packetSamples - m_fifoLength + kFrameSamples;
            const int64_t room = m_target + kExcessSamples - kFrameSamples - Depth() - m_growth;
            m_growth += std::clamp<int64_t>(lateness, 0, std::max<int64_t>(room, 0));
        }
        return;
    }
    if (extended >= m_next + static_cast<int64_t>(kSlots))
        StartAnew(extended);
    if (!m_playing && !m_waiting) {
        m_waiting = true;
        m_firstArrival = packet.arrival;
    }
    Slot& slot = m_slots[static_cast<size_t>(extended) % kSlots];
    slot.used = true;
    slot.concealed = false;
    slot.sequence = extended;
    slot.payloadType = packet.payloadType;
    slot.length = packet.length;
    std::copy_n(packet.payload.begin(), packet.length, slot.data.begin());
    m_highest = std::max(m_highest, extended);
    switch (CodingOf(packet.payloadType, opusType)) {
    case Coding::Opus:
        if (const int samples = opus_packet_get_nb_samples(packet.payload.data(), packet.length, kSampleRate);
            samples > 0)
            m_packetSamples = samples;
        break;
    case Coding::MuLaw:
        m_packetSamples = packet.length * (kSampleRate / 8000);
        break;
    case Coding::Linear8k:
        m_packetSamples = packet.length / 2 * (kSampleRate / 8000);
        break;
    }

    // The spread of the transit times over the last seconds gives the depth that covers the jitter.
    const int64_t transit = SampleClock(packet.arrival) - packet.timestamp;
    m_transits[m_transitCount % kTransits] = {packet.arrival, transit};
    ++m_transitCount;
    int64_t lowest = INT64_MAX;
    int64_t highest = INT64_MIN;
    for (size_t i = 0; i < std::min(m_transitCount, kTransits); ++i) {
        const auto& entry = m_transits[i];
        if (packet.arrival - entry.arrival > kJitterWindow)
            continue;
        lowest = std::min(lowest, static_cast<int64_t>(static_cast<int32_t>(entry.transit - transit)));
        highest = std::max(highest, static_cast<int64_t>(static_cast<int32_t>(entry.transit - transit)));
    }
    m_target = std::clamp(highest - lowest + m_packetSamples + kFrameSamples, kMinTargetSamples, kMaxTargetSamples);
    // How much later than the quickest packet lately this one came. No packet waits longer than the deepest target,
    // so more than that says that the sender's clock runs wrong, and would spoil the delay figure.
    if (extended == m_highest)
        m_lateness = std::min(-lowest, kMaxTargetSamples);
}

/// Drops what is buffered; the source buffers anew from `sequence` on.
void Source::StartAnew(int64_t sequence)
{
    for (Slot& slot : m_slots)
        slot.used = slot.concealed = false;
    m_next = sequence;
    m_highest = sequence;
    m_playing = false;
    m_waiting = false;
    m_fifoLength = 0;
}

int64_t Source::Depth() const
{
    const int64_t waiting = m_highest >= m_next ? (m_highest - m_next + 1) * m_packetSamples : 0;
    return m_fifoLength + waiting;
}

bool Source::Has(int64_t sequence) const
{
    const Slot& slot = m_slots[static_cast<size_t>(sequence) % kSlots];
    return slot.used && slot.sequence == sequence;
}

void Source::Decode(const Slot* slot, const Slot* redundancy, uint8_t opusType, Counters& counters)
{
    int16_t* out = m_fifo.data() + m_fifoLength;
    const int room = static_cast<int>(m_fifo.size()) - m_fifoLength;
    int samples = 0;
    const Coding coding = slot ? CodingOf(slot->payloadType, opusType) : Coding::Opus;
    if (slot && coding != Coding::Opus) {
        constexpr int kFactor = kSampleRate / 8000;
        const bool linear = coding == Coding::Linear8k;
        samples = std::min<int>(slot->length / (linear ? 2 : 1) * kFactor, room);
        for (int i = 0; i < samples; ++i) {
            const size_t index = static_cast<size_t>(i / kFactor);
            int16_t current = 0;
            if (linear)
                std::memcpy(&current, &slot->data[2 * index], sizeof current);
            else
                current = FromMuLaw(slot->data[index]);
            out[i] = static_cast<int16_t>(m_lastPcmu + (current - m_lastPcmu) * (i % kFactor + 1) / kFactor);
            if (i % kFactor == kFactor - 1)
                m_lastPcmu = current;
        }
    } else if (slot) {
        samples = opus_decode(Decoder(), slot->data.data(), slot->length, out, room, 0);
    } else {
        const int frame = std::min(m_packetSamples, room);
        if (redundancy && CodingOf(redundancy->payloadType, opusType) == Coding::Opus)
            samples = opus_decode(Decoder(), redundancy->data.data(), redundancy->length, out, frame, 1);
        if (samples <= 0 && !adhoc)
            samples = opus_decode(Decoder(), nullptr, 0, out, frame, 0);
        if (samples <= 0) {
            samples = frame;
            std::fill_n(out, samples, int16_t{0});
        }
        ++counters.concealed;
    }
    m_fifoLength += std::max(samples, 0);
}

bool Source::Output(Frame& frame, uint8_t opusType, Counters& counters, TimePoint now)
{
    if (!m_playing) {
        // The depth is counted in whole packets, and reaching the target that way would overshoot it by up to a
        // packet. What counts is that the first packet is played as long after its arrival as any packet is in
        // steady play: the target less the packet itself. The packets behind it may come late by the spread
        // that the target already holds.
        if (!m_waiting || m_highest < m_next ||
            (Depth() < m_target && SamplesIn(now - m_firstArrival) < m_target - m_packetSamples))
            return false;
        m_playing = true;
        m_waiting = false;
        m_underrunFrames = 0;
        m_growth = 0;
    }
    while (m_fifoLength < kFrameSamples) {
        if (m_growth > 0) {
            // Time stretched by a frame, as in an underrun, moves every later packet's turn back by as much.
            Stretch(opusType, counters);
            m_growth -= kFrameSamples;
        } else if (Has(m_next)) {
            Slot& slot = m_slots[static_cast<size_t>(m_next) % kSlots];
            Decode(&slot, nullptr, opusType, counters);
            slot.used = false;
            ++m_next;
            m_underrunFrames = 0;
        } else if (m_highest > m_next) {
            // Lost: the next packet's redundancy, or the decoder's guess, stands in for it.
            const Slot* next = Has(m_next + 1) ? &m_slots[static_cast<size_t>(m_next + 1) % kSlots] : nullptr;
            Decode(nullptr, next, opusType, counters);
            Slot& missing = m_slots[static_cast<size_t>(m_next) % kSlots];
            missing.used = false;
            missing.concealed = true;
            missing.sequence = m_next;
            ++m_next;
        } else {
            if (++m_underrunFrames > kMaxUnderrunFrames) {
                m_playing = false;
                m_fifoLength = 0;
                return false;
            }
            Stretch(opusType, counters);
        }
    }
    std::copy_n(m_fifo.begin(), kFrameSamples, frame.begin());
    Consume(kFrameSamples);

    // Shortens a buffer that has grown beyond what the jitter needs, a frame at a time.
    m_excessFrames = Depth() > m_target + kExcessSamples ? m_excessFrames + 1 : 0;
    if (m_excessFrames >= kExcessFrames) {
        m_excessFrames = 0;
        if (m_fifoLength >= kFrameSamples)
            Consume(kFrameSamples);
        else if (Has(m_next)) {
            m_slots[static_cast<size_t>(m_next) % kSlots].used = false;
            ++m_next;
        }
    }
    return true;
}

/// A frame made up without using up a packet; no packet was lost.
void Source::Stretch(uint8_t opusType, Counters& counters)
{
    const int saved = m_packetSamples;
    m_packetSamples = kFrameSamples;
    Decode(nullptr, nullptr, opusType, counters);
    --counters.concealed;
    m_packetSamples = saved;
}

void Source::Consume(int samples)
{
    samples = std::min(samples, m_fifoLength);
    std::copy(m_fifo.begin() + samples, m_fifo.begin() + m_fifoLength, m_fifo.begin());
    m_fifoLength -= samples;
}

// What the buffer adds to the delay: the newest packet waits out the depth in front of it, and came late by its
// lateness already, relative to the quickest packets that the depth was made for.
int64_t Source::DelayMs() const
{
    return m_playing ? (Depth() + m_lateness) / kSamplesPerMs : 0;
}

Sources::Sources() : m_sources(kMaxSources) {}

void Sources::Clear()
{
    for (Source& source : m_sources)
        source.active = false;
}

void Sources::Put(const InboundPacket& packet, uint8_t opusType)
{
    Source* chosen = nullptr;
    for (Source& source : m_sources) {
        if (source.active && source.ssrc == packet.ssrc && source.adhoc == packet.adhoc &&
            source.adhocTrack == packet.adhocTrack) {
            source.Put(packet, opusType);
            return;
        }
    }
    // A sender that restarted keeps its CSI under a new SSRC.
    for (Source& source : m_sources) {
        if (source.active && packet.csi != 0 && source.csi == packet.csi && source.adhoc == packet.adhoc &&
            source.adhocTrack == packet.adhocTrack)
            chosen = &source;
    }
    for (Source& source : m_sources) {
        if (!chosen && !source.active)
            chosen = &source;
    }
    if (!chosen)
        chosen = &*std::min_element(m_sources.begin(), m_sources.end(),
                                    [](const Source& a, const Source& b) { return a.lastArrival < b.lastArrival; });
    chosen->Reset(packet);
    chosen->Put(packet, opusType);
}

void Sources::Mix(Core& core, std::span<int32_t> mix, TimePoint now, Counters& counters)
{
    struct GroupPlay {
        uint32_t group;
        uint32_t volume;
    };
    std::array<GroupPlay, 8> playing{};
    size_t playingCount = 0;
    {
        const std::lock_guard lock(core.groupsMutex);
        for (const auto& [group, track] : core.groups) {
            if (playingCount < playing.size() && track->groupPlaying && !track->muted)
                playing[playingCount++] = {group, track->groupVolume};
        }
    }
    const uint32_t mainVolume = core.anyGroupPlaying ? core.mainVolume.load() : kMaxVolume;
    const uint8_t opusType = core.link.OpusPayloadType();

    std::array<uint32_t, kMaxSources> csis{};
    size_t csiCount = 0;
    for (Source& source : m_sources) {
        if (!source.active)
            continue;
        if (now - source.lastArrival > kSourceExpiry) {
            source.active = false;
            continue;
        }
        Frame frame;
        if (!source.Output(frame, opusType, counters, now))
            continue;
        counters.depthMs = std::max<uint32_t>(counters.depthMs, static_cast<uint32_t>(source.DelayMs()));
        ++counters.active;
        uint32_t volume = mainVolume;
        if (source.group != 0) {
            const auto group = std::find_if(playing.begin(), playing.begin() + static_cast<long>(playingCount),
                                            [&](const GroupPlay& entry) { return entry.group == source.group; });
            if (group == playing.begin() + static_cast<long>(playingCount))
                continue;
            volume = group->volume;
        }
        if (source.csi != 0 && !source.adhoc &&
            std::find(csis.begin(), csis.begin() + static_cast<long>(csiCount), source.csi) ==
                csis.begin() + static_cast<long>(csiCount))
            csis[csiCount++] = source.csi;
        for (size_t i = 0; i < frame.size(); ++i)
            mix[i] += static_cast<int32_t>(static_cast<int64_t>(frame[i]) * volume / kMaxVolume);
    }
    std::sort(csis.begin(), csis.begin() + static_cast<long>(csiCount));
    const std::lock_guard lock(m_csiMutex);
    m_csis = csis;
    m_csiCount = csiCount;
}

std::vector<uint32_t> Sources::PlayedCsis()
{
    const std::lock_guard lock(m_csiMutex);
    return {m_csis.begin(), m_csis.begin() + static_cast<long>(m_csiCount)};
}

bool OpenFailures::Failed(uint32_t ssrc, uint32_t csi)
{
    Run* run = nullptr;
    for (Run& entry : m_senders) {
        if (entry.failures != 0 && entry.ssrc == ssrc)
            run = &entry;
    }
    if (!run && m_inUse < m_senders.size()) {
        run = &*std::find_if(m_senders.begin(), m_senders.end(), [](const Run& entry) { return entry.failures == 0; });
        ++m_inUse;
    } else if (!run) {
        run = &m_senders[m_nextTaken];
        m_nextTaken = (m_nextTaken + 1) % m_senders.size();
    }
    if (run->ssrc != ssrc || run->failures == 0)
        *run = {ssrc, 0};
    if (++run->failures != kRunLength)
        return false;
    m_lastCsi = csi;
    ++m_longRuns;
    return true;
}

void OpenFailures::Opened(uint32_t ssrc)
{
    if (m_inUse == 0)
        return;
    for (Run& entry : m_senders) {
        if (entry.failures != 0 && entry.ssrc == ssrc) {
            entry.failures = 0;
            --m_inUse;
        }
    }
}

// The payload cipher allows one call at a time, and is somebody else's object: it is called under no lock of
// ours, by whichever thread has the receive turn, for its own packet and for those left to it meanwhile.
QorResult Core::Receive(ByteView bytes)
{
    if (stopped)
        return kWrongState;
    if (!remoteTrack->started || !receiving)
        return kWrongState;

    const auto arrival = steady_clock::now();
    PacketBuffer buffer;
    const auto opened = link.Open(PacketKind::Rtp, bytes, buffer);
    const auto packet = opened ? ParseRtp(*opened) : std::nullopt;
    const uint8_t opusType = link.OpusPayloadType();
    if (!packet || (packet->payloadType != opusType && packet->payloadType != kIlbcPayloadType) ||
        packet->payload.empty()) {
        ++link.received.dropped;
        return opened ? kBadPacket : kCipherFailed;
    }

    const ReceivedPacket received{*opened, arrival, bytes.size()};
    switch (receiveTurn.Enter(received)) {
    case ReceiveTurn::Entry::Left:
        return kOk;
    case ReceiveTurn::Entry::Full:
        ++link.received.dropped;
        return kFail;
    case ReceiveTurn::Entry::Closed:
        return kWrongState;
    case ReceiveTurn::Entry::Taken:
        break;
    }
    const QorResult result = Deliver(*packet, received);
    // Our own packet is done with, so its buffer takes the others.
    while (const auto next = receiveTurn.Next(buffer)) {
        if (const auto left = ParseRtp(next->bytes))
            Deliver(*left, *next);
    }
    return result;
}

QorResult Core::Deliver(const RtpPacket& packet, const ReceivedPacket& received)
{
    const CipherSlot::Held cipher = receiveCipher.Get();
    PayloadProtection protection(sframe, cipher ? cipher->Get() : nullptr);
    const auto payload = protection.Unprotect(packet.payload);
    if (!payload || payload->empty() || payload->size() > kMaxPacketSize) {
        ++link.received.dropped;
        if (openFailures.Failed(packet.ssrc, packet.csi))
            WakeHousekeeping();
        return kCipherFailed;
    }
    openFailures.Opened(packet.ssrc);
    return HandOver(packet, *payload, received);
}

QorResult Core::HandOver(const RtpPacket& packet, ByteView payload, const ReceivedPacket& received)
{
    const std::lock_guard lock(receiveMutex);
    // iLBC is decoded here, since its decoder allocates and the playback thread must not.
    uint8_t payloadType = packet.payloadType;
    uint32_t timestamp = packet.timestamp;
    std::array<int16_t, kMaxPacketSize / 2> decoded;
    if (payloadType == kIlbcPayloadType) {
        const auto samples = ilbc.Decode(payload, decoded);
        if (!samples || *samples == 0) {
            ++link.received.dropped;
            return kBadPacket;
        }
        payload = ByteView(reinterpret_cast<const uint8_t*>(decoded.data()), *samples * sizeof(int16_t));
        payloadType = kLinear8kPayloadType;
        timestamp *= kSampleRate / IlbcDecoder::kSampleRate;
    }

    if (!receptions.contains(packet.ssrc) && receptions.size() >= kMaxSources) {
        const auto oldest = std::min_element(receptionSeen.begin(), receptionSeen.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
        receptions.erase(oldest->first);
        receptionCsis.erase(oldest->first);
        receptionSeen.erase(oldest);
    }
    receptions.try_emplace(packet.ssrc, kSampleRate)
        .first->second.OnPacket(packet.sequence, packet.timestamp, received.arrival);
    receptionCsis[packet.ssrc] = packet.csi;
    receptionSeen[packet.ssrc] = received.arrival;
    link.received.Count(received.wireLength);

    static thread_local InboundPacket inboundPacket;
    inboundPacket.ssrc = packet.ssrc;
    inboundPacket.csi = packet.csi;
    inboundPacket.group = packet.group;
    inboundPacket.timestamp = timestamp;
    inboundPacket.adhoc = false;
    inboundPacket.adhocTrack = 0;
    inboundPacket.sequence = packet.sequence;
    inboundPacket.payloadType = payloadType;
    inboundPacket.length = static_cast<uint16_t>(payload.size());
    inboundPacket.arrival = received.arrival;
    std::copy(payload.begin(), payload.end(), inboundPacket.payload.begin());
    if (!inbound.Push(inboundPacket))
        ++link.received.dropped;
    return kOk;
}

QorResult Core::ReceiveAdhoc(uint32_t trackId, ByteView bytes)
{
    if (stopped)
        return kWrongState;
    {
        const std::lock_guard lock(adhocMutex);
        if (std::find(adhocTracks.begin(), adhocTracks.end(), trackId) == adhocTracks.end())
            return kNotFound;
    }
    if (!remoteTrack->started)
        return kWrongState;
    const auto packet = bytes.size() <= kMaxPacketSize ? ParseRtp(bytes) : std::nullopt;
    if (!packet || packet->payloadType != kPcmuPayloadType || packet->payload.empty())
        return kBadPacket;

    static thread_local InboundPacket inboundPacket;
    inboundPacket.ssrc = packet->ssrc;
    inboundPacket.csi = 0;
    inboundPacket.group = 0;
    inboundPacket.timestamp = packet->timestamp * (kSampleRate / 8000);
    inboundPacket.adhoc = true;
    inboundPacket.adhocTrack = trackId;
    inboundPacket.sequence = packet->sequence;
    inboundPacket.payloadType = kPcmuPayloadType;
    inboundPacket.length = static_cast<uint16_t>(packet->payload.size());
    inboundPacket.arrival = steady_clock::now();
    std::copy(packet->payload.begin(), packet->payload.end(), inboundPacket.payload.begin());
    return inbound.Push(inboundPacket) ? kOk : kFail;
}

void Core::PlaybackStep(StreamJob& job, bool)
{
    if (failover.exchange(false))
        sources->Clear();
    const uint8_t opusType = link.OpusPayloadType();
    while (const InboundPacket* packet = inbound.Front()) {
        sources->Put(*packet, opusType);
        inbound.PopFront();
    }

    std::array<int32_t, kFrameSamples> mix{};
    Sources::Counters counters;
    const auto now = steady_clock::now();
    sources->Mix(*this, mix, now, counters);
    concealed += counters.concealed;
    jitterBufferMs = counters.depthMs;
    activeSources = counters.active;

    Frame frame;
    const bool muted = remoteTrack->muted;
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = muted ? int16_t{0} : Saturate(mix[i]);

    m_playbackPeak = std::max(m_playbackPeak, PeakOf(frame));
    if (++m_playbackFrames == 10) {
        remoteTrack->level = LevelOf(m_playbackPeak);
        m_playbackPeak = m_playbackFrames = 0;
    }
    remoteTrack->Render(QorExternalRender_Playback, frame, m_playbackTimestamp);
    m_playbackTimestamp += kFrameSamples;
    renderRing.Push(frame);
    if (recording)
        recordRemote.Push(frame);

    if (job.playback) {
        if (const auto played = job.playback->Write(frame))
            farEnd.Played(frame, *played);
    } else {
        job.pacer.Wait(milliseconds(kFrameMs));
    }
}

std::vector<uint32_t> Core::PlayedCsis()
{
    return sources->PlayedCsis();
}

} // namespace qor
