// What a received media packet costs a joined client with a thousand others in its roster, against what decoding it
// costs.
//
// The handling is the whole path from the session's receive callback through the client, which looks the sender up by
// its CSI for the active speakers, and through the channel into the media engine's inbound queue; then the playback
// thread's putting it into its sender's jitter buffer, timed apart since that thread also decodes. The packets come in
// bursts that the queue holds, with pauses for the playback thread to empty it. They are the client's own, as the
// server got them, re-addressed as a thousandth participant's; the decode is the same packets in a decoder at the
// engine's rate.
#include "BenchCall.h"

#include "client/AudioClient.h"
#include "conference/Codes.h"
#include "connection/Core.h"
#include "connection/Receiving.h"
#include "engine/VirtualDevices.h"
#include "framework/Thread.h"
#include "server/Server.h"
#include "support/Audio.h"

#include <opus/opus.h>

#include <iostream>
#include <mutex>

namespace {

using namespace bench;

constexpr int kRoster = 1000;
constexpr int kPackets = 5000;
/// Fewer than the engine's inbound queue holds.
constexpr int kBurst = 100;
constexpr int kRate = 48000;
constexpr size_t kRtpHeader = 12;

/// The Opus payloads that the server received from the client, without their RTP headers.
class PayloadTap : public server::Observer {
public:
    void OnMedia(const server::Participant& from, wire::ByteView packet, bool) override
    {
        // Neither RTCP, whose types 200 to 204 show as 72 to 76 here, nor what SRTP hides.
        if (from.srtp || packet.size() < kRtpHeader || ((packet[1] & 0x7F) >= 72 && (packet[1] & 0x7F) <= 76))
            return;
        size_t header = kRtpHeader + 4 * (packet[0] & 0x0F);
        if ((packet[0] & 0x10) && packet.size() >= header + 4)
            header += 4 + 4 * ((packet[header + 2] << 8) | packet[header + 3]);
        // Speech, not the one or two bytes that stand for silence.
        if (packet.size() < header + 3)
            return;
        const std::lock_guard lock(m_mutex);
        m_payloadType = packet[1] & 0x7F;
        if (m_payloads.size() < 500)
            m_payloads.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(header), packet.end());
    }

    size_t Count()
    {
        const std::lock_guard lock(m_mutex);
        return m_payloads.size();
    }
    std::vector<std::vector<uint8_t>> Payloads()
    {
        const std::lock_guard lock(m_mutex);
        return m_payloads;
    }
    uint8_t PayloadType()
    {
        const std::lock_guard lock(m_mutex);
        return m_payloadType;
    }

private:
    std::mutex m_mutex;
    uint8_t m_payloadType = 0;
    std::vector<std::vector<uint8_t>> m_payloads;
};

/// RTP packets with one contributing source, as the server forwards a participant's audio.
std::vector<std::vector<uint8_t>> Packets(const std::vector<std::vector<uint8_t>>& payloads, uint8_t payloadType,
                                          uint32_t csi, uint16_t sequence)
{
    std::vector<std::vector<uint8_t>> packets;
    uint32_t timestamp = 960u * sequence;
    constexpr uint32_t kSsrc = 0x5EED0001;
    for (int i = 0; i < kPackets; ++i) {
        const auto& payload = payloads[static_cast<size_t>(i) % payloads.size()];
        std::vector<uint8_t> packet = {0x81, payloadType, static_cast<uint8_t>(sequence >> 8),
                                       static_cast<uint8_t>(sequence)};
        for (const uint32_t word : {timestamp, kSsrc, csi})
            for (int shift = 24; shift >= 0; shift -= 8)
                packet.push_back(static_cast<uint8_t>(word >> shift));
        packet.insert(packet.end(), payload.begin(), payload.end());
        packets.push_back(std::move(packet));
        ++sequence;
        timestamp += 960;
    }
    return packets;
}

/// Nanoseconds per packet through the client's receive callback.
double Handling(CMMAudioClientCtrlComm& client, std::vector<std::vector<uint8_t>>& packets)
{
    Clock::duration took{};
    for (size_t first = 0; first < packets.size(); first += kBurst) {
        const auto start = Clock::now();
        for (size_t i = first; i < std::min(packets.size(), first + kBurst); ++i)
            client.OnReceiveRTPData(static_cast<unsigned short>(packets[i].size()), packets[i].data(), 0);
        took += Clock::now() - start;
        (void)RunUntil(
            DoThreadHeartBeat, [] { return false; }, 30ms);
    }
    return std::chrono::duration<double, std::nano>(took).count() / static_cast<double>(packets.size());
}

/// Nanoseconds per packet into the jitter buffer, each arriving 20 ms after the one before.
double Buffering(const std::vector<std::vector<uint8_t>>& payloads, uint8_t payloadType, uint32_t csi)
{
    qor::Sources sources;
    auto packet = std::make_unique<qor::InboundPacket>();
    packet->ssrc = 0x5EED0001;
    packet->csi = csi;
    packet->payloadType = payloadType;
    const auto arrival = qor::TimePoint(std::chrono::seconds(1000));
    const auto start = Clock::now();
    for (int i = 0; i < kPackets; ++i) {
        const auto& payload = payloads[static_cast<size_t>(i) % payloads.size()];
        packet->sequence = static_cast<uint16_t>(i + 1);
        packet->timestamp = static_cast<uint32_t>(960 * (i + 1));
        packet->arrival = arrival + std::chrono::milliseconds(20 * i);
        packet->length = static_cast<uint16_t>(payload.size());
        std::copy(payload.begin(), payload.end(), packet->payload.begin());
        sources.Put(*packet, payloadType);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kPackets;
}

/// Nanoseconds per frame, decoding the payloads at the engine's rate, mono.
double Decoding(const std::vector<std::vector<uint8_t>>& payloads)
{
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
    std::vector<int16_t> pcm(static_cast<size_t>(kRate / 1000 * 120));
    int frames = 0;
    const auto start = Clock::now();
    for (int round = 0; round < kPackets / static_cast<int>(payloads.size()) + 1; ++round)
        for (const auto& payload : payloads) {
            if (opus_decode(decoder, payload.data(), static_cast<opus_int32>(payload.size()), pcm.data(),
                            static_cast<int>(pcm.size()), 0) > 0)
                ++frames;
        }
    const auto took = Clock::now() - start;
    opus_decoder_destroy(decoder);
    return std::chrono::duration<double, std::nano>(took).count() / std::max(frames, 1);
}

int Run()
{
    const std::string what = "Handling a received packet with " + std::to_string(kRoster) + " in the roster";
    PayloadTap tap;
    qor::VirtualDevices devices;
    // Nobody else is in the call, so whatever the speaker plays came from the packets handed in here.
    qor::SpeakerTap speaker = devices.Tap(qor::VirtualDevices::kSpeaker);
    auto logger = std::make_shared<QuietLogger>();
    MMSetLogger(logger.get());
    InitQor4Audio(false);
    server::Server server({.ticket = kTicket, .observer = &tap});
    server.Start();

    Host host;
    IMMAudioClient* client = nullptr;
    if (MMCreateAudioCC(&host, &client, false, nullptr) != kAudioCCOk)
        throw std::runtime_error("no client");
    struct Cleanup {
        ~Cleanup()
        {
            client->MMStopAudio(0);
            MMDestroyAudioCC(client, nullptr);
            server.Stop();
            UnInitQor4Audio();
            MMSetLogger(nullptr);
        }
        IMMAudioClient* client;
        server::Server& server;
    } cleanup{client, server};
    const std::string pem = server.Certificate();
    client->MMSetTrustedRootCert(pem.c_str(), pem.size());
    client->SetFileCapture(test::SpeechFile(0).c_str(), true);
    if (!StartJoin(*client, {server.Address(), server.Port()}, "A", 1001) ||
        !RunUntil(DoThreadHeartBeat, [&] { return host.Joined() || host.Failed(); }) || !host.Joined() ||
        !RunUntil(DoThreadHeartBeat, [&] { return tap.Count() >= 200; })) {
        Row(what, "the client did not join and send", "less than decoding", false);
        return 1;
    }
    const auto payloads = tap.Payloads();
    auto& inner = static_cast<CMMAudioClientCtrlComm&>(*client);

    // Each participant's CSI is its node id; the packets come from the last to join.
    std::vector<CMmRosterInfo> roster;
    for (uint32_t i = 1; i <= kRoster; ++i)
        roster.emplace_back(5000 + i, 100 + i, CCmString("P" + std::to_string(i)), 0, 5000 + i);
    auto alone = Packets(payloads, tap.PayloadType(), 5000 + kRoster, 1);
    const double handlingAlone = Handling(inner, alone);
    inner.OnRosterChanged(MM_SESSION_CHANGE_ADD, roster.data(), kRoster);
    auto crowded = Packets(payloads, tap.PayloadType(), 5000 + kRoster, 1 + kPackets);
    (void)speaker.Take();
    const double handling = Handling(inner, crowded);
    if (test::IsSilence(speaker.Take())) {
        Row(what, "the packets did not reach the speaker", "less than decoding", false);
        return 1;
    }
    const double buffering = Buffering(payloads, tap.PayloadType(), 5000 + kRoster);
    const double decoding = Decoding(payloads);

    std::cerr << "callback path with nobody known: " << Fixed(handlingAlone) << " ns, with " << kRoster << ": "
              << Fixed(handling) << " ns; into the jitter buffer " << Fixed(buffering) << " ns; decoding "
              << payloads.size() << " payloads of the client's own speech: " << Fixed(decoding) << " ns a frame\n";
    const double total = handling + buffering;
    Row(what,
        Fixed(total, 0) + " ns (callback to queue " + Fixed(handling, 0) + ", into the jitter buffer " +
            Fixed(buffering, 0) + "), decoding " + Fixed(decoding, 0) + " ns",
        "less than decoding", total < decoding);
    return 0;
}

} // namespace

int main()
{
    return bench::RunProgram([] {
        CCmThreadManager::Instance();
        return Run();
    });
}
