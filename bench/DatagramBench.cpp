// What signing a media datagram costs its sender, and checking it its receiver, by the size of the packet inside.
#include "conference/Wire.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

wire::DatagramMac Mac()
{
    auto mac = wire::DatagramMac::Create(SecretBytes(wire::DatagramMac::kKeySize, 7));
    if (!mac)
        throw std::runtime_error("no AES-128-CMAC");
    return std::move(*mac);
}

void Sign(benchmark::State& state)
{
    wire::DatagramMac mac = Mac();
    const std::vector<uint8_t> packet(static_cast<size_t>(state.range(0)), 0x5a);
    wire::Datagram::Buffer buffer{};
    uint32_t sequence = 0;
    for (auto _ : state) {
        const wire::Datagram datagram{
            .type = wire::DatagramType::Media, .token = 1, .sequence = ++sequence, .payload = packet};
        benchmark::DoNotOptimize(datagram.WriteTo(buffer, mac).data());
    }
}

// Each datagram carries a sequence number of its own, as on the wire, so that none is refused as a replay.
void Check(benchmark::State& state)
{
    wire::DatagramMac signer = Mac();
    wire::DatagramInbox inbox(Mac());
    const std::vector<uint8_t> packet(static_cast<size_t>(state.range(0)), 0x5a);
    constexpr uint32_t kSigned = 1024;
    std::vector<wire::Datagram::Buffer> datagrams(kSigned);
    std::vector<size_t> sizes(kSigned);
    for (uint32_t i = 0; i < kSigned; ++i)
        sizes[i] = wire::Datagram{.type = wire::DatagramType::Media, .token = 1, .sequence = i + 1, .payload = packet}
                       .WriteTo(datagrams[i], signer)
                       .size();
    uint32_t next = 0;
    for (auto _ : state) {
        if (next == kSigned) {
            state.PauseTiming();
            inbox = wire::DatagramInbox(Mac());
            next = 0;
            state.ResumeTiming();
        }
        const auto datagram = wire::Datagram::Parse({datagrams[next].data(), sizes[next]});
        ++next;
        if (!datagram || inbox.Take(*datagram) == wire::DatagramInbox::Verdict::Rejected) {
            state.SkipWithError("a genuine datagram was refused");
            break;
        }
    }
}

// A speech packet of 20 ms at 32 kbit/s in RTP, a large one, and the largest that a datagram carries.
BENCHMARK(Sign)->Arg(100)->Arg(1200)->Arg(wire::kMaxMediaSize);
BENCHMARK(Check)->Arg(100)->Arg(1200)->Arg(wire::kMaxMediaSize);

} // namespace
