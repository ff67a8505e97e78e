// Takes the input as a received RTP packet: parsed, written again, and its payload fed to a source's jitter buffer
// and decoders, which must neither crash nor play more than they were given room for.
#include "Check.h"
#include "connection/Receiving.h"
#include "rtp/Rtp.h"

#include <chrono>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qor::Source source;
    static qor::InboundPacket inbound;
    static bool started = false;

    const auto packet = qor::ParseRtp({data, size});
    if (!packet)
        return 0;
    Check(packet->payload.size() <= size);

    // What we write, we read back the same.
    qor::PacketBuffer buffer;
    if (packet->payload.size() <= qor::kMaxPacketSize) {
        const size_t length = qor::WriteRtp(*packet, buffer);
        const auto again = qor::ParseRtp({buffer.data(), length});
        Check(again && again->sequence == packet->sequence && again->ssrc == packet->ssrc &&
              again->csi == packet->csi && again->group == packet->group &&
              std::ranges::equal(again->payload, packet->payload));
    }

    if (packet->payload.empty() || packet->payload.size() > qor::kMaxPacketSize)
        return 0;
    inbound.ssrc = packet->ssrc;
    inbound.csi = packet->csi;
    inbound.group = packet->group;
    inbound.timestamp = packet->timestamp;
    inbound.sequence = packet->sequence;
    // Opus as the answer maps it, or G.711 as the ad-hoc tracks send it.
    inbound.payloadType = packet->payloadType == qor::kPcmuPayloadType ? qor::kPcmuPayloadType : qor::kOpusPayloadType;
    inbound.adhoc = inbound.payloadType == qor::kPcmuPayloadType;
    inbound.length = static_cast<uint16_t>(packet->payload.size());
    inbound.arrival = std::chrono::steady_clock::now();
    std::ranges::copy(packet->payload, inbound.payload.begin());
    if (!started) {
        source.Reset(inbound);
        started = true;
    }
    source.Put(inbound, qor::kOpusPayloadType);
    qor::Frame frame;
    qor::Source::Counters counters;
    // The playout asks for a frame every 10 ms from the packet's arrival on.
    for (int i = 0; i < 8; ++i)
        source.Output(frame, qor::kOpusPayloadType, counters, inbound.arrival + std::chrono::milliseconds(10 * i));
    return 0;
}
