// Datagrams prove their sender: what a forger or a replayer gets out of the media path, and what a client whose
// address really changes keeps.

#include "Relay.h"
#include "SessionFixture.h"

#include <openssl/crypto.h>

#include <cstdlib>

namespace conference_test {
namespace {

using asio::ip::udp;
using Verdict = wire::DatagramInbox::Verdict;

// OpenSSL's allocations on each thread, counted from before its first one.
thread_local size_t t_opensslAllocations = 0;

void* CountedMalloc(size_t size, const char*, int)
{
    ++t_opensslAllocations;
    return std::malloc(size);
}

void* CountedRealloc(void* memory, size_t size, const char*, int)
{
    ++t_opensslAllocations;
    return std::realloc(memory, size);
}

void CountedFree(void* memory, const char*, int)
{
    std::free(memory);
}

const bool g_countingOpenSsl = CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) == 1;

SecretBytes Key(uint8_t seed)
{
    return SecretBytes(wire::DatagramMac::kKeySize, seed);
}

wire::DatagramMac Mac(uint8_t seed)
{
    auto mac = wire::DatagramMac::Create(Key(seed));
    if (!mac)
        throw std::runtime_error("no MAC");
    return std::move(*mac);
}

std::vector<uint8_t> Signed(uint32_t sequence, uint8_t seed = 1, wire::ByteView payload = {})
{
    static const uint8_t kProbe[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto mac = Mac(seed);
    wire::Datagram::Buffer buffer{};
    const auto bytes =
        wire::Datagram{wire::DatagramType::Probe, 0x1122'3344'5566'7788, sequence, payload.empty() ? kProbe : payload}
            .WriteTo(buffer, mac);
    return {bytes.begin(), bytes.end()};
}

Verdict Take(wire::DatagramInbox& inbox, const std::vector<uint8_t>& bytes)
{
    const auto datagram = wire::Datagram::Parse(bytes);
    return datagram ? inbox.Take(*datagram) : Verdict::Rejected;
}

TEST(DatagramTest, EveryAlteredByteAndEveryOtherKeyIsRejected)
{
    const auto genuine = Signed(5);
    ASSERT_EQ(genuine.size(), wire::Datagram::kHeaderSize + 8 + wire::Datagram::kTagSize);
    for (size_t at = 0; at < genuine.size(); ++at) {
        auto altered = genuine;
        altered[at] ^= 0x10;
        wire::DatagramInbox inbox(Mac(1));
        EXPECT_EQ(Take(inbox, altered), Verdict::Rejected) << "byte " << at;
    }
    wire::DatagramInbox otherKey(Mac(2));
    EXPECT_EQ(Take(otherKey, genuine), Verdict::Rejected);
    EXPECT_FALSE(wire::DatagramMac::Create(SecretBytes(wire::DatagramMac::kKeySize - 1, 1)));
    EXPECT_FALSE(wire::DatagramMac::Create(SecretBytes(wire::DatagramMac::kKeySize + 1, 1)));
}

TEST(DatagramTest, EachSequenceNumberCountsOnceWithinTheWindow)
{
    struct Step {
        uint32_t sequence;
        Verdict verdict;
    };
    const Step steps[] = {
        {0, Verdict::Rejected},           // numbering starts at 1
        {1, Verdict::Newest},             //
        {1, Verdict::Rejected},           // a replay
        {3, Verdict::Newest},             //
        {2, Verdict::Late},               // out of order, but genuine
        {2, Verdict::Rejected},           //
        {67, Verdict::Newest},            // 3 is now as old as the window is long
        {3, Verdict::Rejected},           //
        {4, Verdict::Late},               // the oldest that the window still holds
        {4, Verdict::Rejected},           //
        {0xffff'ffff, Verdict::Newest},   // far ahead
        {0xffff'fffe, Verdict::Late},     //
        {67, Verdict::Rejected},          //
        {0xffff'ffff, Verdict::Rejected}, //
    };
    wire::DatagramInbox inbox(Mac(1));
    for (const Step& step : steps)
        EXPECT_EQ(Take(inbox, Signed(step.sequence)), step.verdict) << "sequence " << step.sequence;
}

TEST(DatagramTest, LargestMediaPacketStillFits)
{
    auto mac = Mac(1);
    wire::Datagram::Buffer buffer{};
    const std::vector<uint8_t> largest(wire::kMaxMediaSize, 0xab);
    const auto bytes = wire::Datagram{wire::DatagramType::Media, 1, 1, largest}.WriteTo(buffer, mac);
    ASSERT_EQ(bytes.size(), wire::Datagram::kMaxSize);
    const auto parsed = wire::Datagram::Parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(std::ranges::equal(parsed->payload, largest));
    wire::DatagramInbox inbox(Mac(1));
    EXPECT_EQ(inbox.Take(*parsed), Verdict::Newest);

    const std::vector<uint8_t> tooLarge(wire::kMaxMediaSize + 1, 0xab);
    const wire::Datagram oversized{.type = wire::DatagramType::Media, .token = 1, .sequence = 1, .payload = tooLarge};
    EXPECT_TRUE(oversized.WriteTo(buffer, mac).empty());
    EXPECT_FALSE(wire::Datagram::Parse({buffer.data(), wire::Datagram::kMaxSize + 1}));
    EXPECT_FALSE(wire::Datagram::Parse({buffer.data(), wire::Datagram::kHeaderSize + wire::Datagram::kTagSize - 1}));
}

// The engine's audio threads sign what they send.
TEST(DatagramTest, SigningAndCheckingAllocateNothing)
{
    ASSERT_TRUE(g_countingOpenSsl) << "OpenSSL allocated before the count began";
    auto signing = Mac(1);
    wire::DatagramInbox inbox(Mac(1));
    const std::vector<uint8_t> packet(200, 7);
    wire::Datagram::Buffer buffer{};
    const size_t before = t_opensslAllocations;
    for (uint32_t sequence = 1; sequence <= 100; ++sequence) {
        const auto bytes = wire::Datagram{wire::DatagramType::Media, 9, sequence, packet}.WriteTo(buffer, signing);
        const auto parsed = wire::Datagram::Parse(bytes);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(inbox.Take(*parsed), Verdict::Newest);
    }
    EXPECT_EQ(t_opensslAllocations - before, 0u);
}

constexpr uint32_t kSpeakerSsrc = 0x0A0A0A0A;
constexpr uint32_t kSpeakerCsi = 1111;
constexpr uint32_t kListenerSsrc = 0x0B0B0B0B;
constexpr uint32_t kListenerCsi = 2222;
constexpr size_t kSequenceAt = 9;

size_t CountHeard(Client& client, const std::vector<uint8_t>& packet, size_t from = 0)
{
    const auto events = client.sink.Events();
    return static_cast<size_t>(
        std::count_if(events.begin() + static_cast<long>(from), events.end(),
                      [&](const Event& e) { return e.name == "OnReceiveRTPData" && e.bytes == packet; }));
}

/// A speaker who talks straight to the server, and a listener behind a router; both on UDP, each heard by the other.
class DatagramPathTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        relay.emplace(Port(), true);
        listener.JoinAndWait(relay->Port());
        const auto type = listener.sink.WaitFor("OnNotifyDataTransptType");
        ASSERT_TRUE(type);
        ASSERT_EQ(listener.sink.Events()[*type].value, MM_CONNECT_TYPE_UDP);
        speaker.JoinAndWait(Port());
        ASSERT_EQ(Exchange(speaker, Offer(kSpeakerSsrc, kSpeakerCsi)), kSpeakerCsi);
        ASSERT_EQ(Exchange(listener, Offer(kListenerSsrc, kListenerCsi)), kListenerCsi);
        ASSERT_TRUE(SendUntilHeard(listener, speaker, kListenerSsrc, kListenerCsi, sequence));
        ASSERT_TRUE(SendUntilHeard(speaker, listener, kSpeakerSsrc, kSpeakerCsi, sequence));
    }

    std::optional<Relay> relay;
    Client listener;
    Client speaker;
    uint16_t sequence = 10;
};

TEST_F(DatagramPathTest, NobodyWhoSeesTheDatagramsCanDrawTheMediaAway)
{
    const std::vector<uint8_t> captured = relay->LastFromClient();
    ASSERT_GE(captured.size(), wire::Datagram::kHeaderSize);
    const uint64_t token = wire::Load<uint64_t>(captured.data() + 1);
    const uint32_t capturedSequence = wire::Load<uint32_t>(captured.data() + kSequenceAt);

    asio::io_context io;
    const auto loopback = asio::ip::make_address("127.0.0.1");
    udp::socket attacker(io, udp::endpoint(loopback, 0));
    const udp::endpoint server(loopback, Port());
    const uint64_t droppedBefore = Server().DroppedDatagrams();
    const size_t reportsFrom = listener.sink.Count();

    // The attacker replays what it saw, and makes up probes under the listener's token, numbered ahead of it.
    std::atomic<bool> attacking = true;
    uint32_t forged = 0;
    std::thread attack([&] {
        for (uint32_t n = 1; attacking; ++n) {
            SecretBytes probe = wire::Writer()(uint8_t{2}, token, capturedSequence + n * 3, uint64_t{n}).Take();
            probe.resize(probe.size() + wire::Datagram::kTagSize);
            asio::error_code ignored;
            attacker.send_to(asio::buffer(captured), server, 0, ignored);
            attacker.send_to(asio::buffer(probe.data(), probe.size()), server, 0, ignored);
            forged += 2;
            std::this_thread::sleep_for(2ms);
        }
    });
    constexpr uint16_t kTalk = 100;
    const uint16_t first = sequence + 1;
    for (uint16_t n = 0; n < kTalk; ++n) {
        const auto packet = RtpPacket(kSpeakerSsrc, kSpeakerCsi, ++sequence);
        speaker.session->SendMediaData(static_cast<uint32_t>(packet.size()), packet.data(), 0);
        std::this_thread::sleep_for(20ms);
    }
    attacking = false;
    attack.join();
    ASSERT_TRUE(SendUntilHeard(speaker, listener, kSpeakerSsrc, kSpeakerCsi, sequence));

    size_t heard = 0;
    for (uint16_t n = 0; n < kTalk; ++n)
        heard += CountHeard(listener, RtpPacket(kSpeakerSsrc, kSpeakerCsi, static_cast<uint16_t>(first + n)));
    EXPECT_GE(heard, kTalk * 95 / 100);
    // The listener measures its loss in thousandths, about once a second.
    const auto events = listener.sink.Events();
    std::vector<int> losses;
    for (size_t i = reportsFrom; i < events.size(); ++i)
        if (events[i].name == "OnDownlinkStatusRept")
            losses.push_back(events[i].result);
    ASSERT_FALSE(losses.empty());
    EXPECT_LE(*std::max_element(losses.begin(), losses.end()), 20);

    attacker.non_blocking(true);
    std::array<uint8_t, 4096> buffer{};
    size_t stolen = 0;
    for (asio::error_code error; attacker.receive(asio::buffer(buffer), 0, error), !error;)
        ++stolen;
    EXPECT_EQ(stolen, 0u);
    EXPECT_GE(Server().DroppedDatagrams() - droppedBefore, forged / 2);
}

TEST_F(DatagramPathTest, ListenerDropsDatagramsThatTheServerDidNotSign)
{
    const auto lastHeard = RtpPacket(kSpeakerSsrc, kSpeakerCsi, sequence);
    const std::vector<uint8_t> captured = relay->LastMediaFromServer();
    ASSERT_GE(captured.size(), wire::Datagram::kHeaderSize + lastHeard.size());
    ASSERT_TRUE(std::equal(lastHeard.begin(), lastHeard.end(), captured.begin() + wire::Datagram::kHeaderSize));

    // Another packet under a later number, with the tag that the genuine one had.
    std::vector<uint8_t> forged = captured;
    wire::Store(forged.data() + kSequenceAt, wire::Load<uint32_t>(captured.data() + kSequenceAt) + 1000);
    const auto forgedPacket = RtpPacket(kSpeakerSsrc, kSpeakerCsi, static_cast<uint16_t>(sequence + 500));
    std::copy(forgedPacket.begin(), forgedPacket.end(), forged.begin() + wire::Datagram::kHeaderSize);

    relay->SendToClient(captured);
    relay->SendToClient(forged);
    ASSERT_TRUE(SendUntilHeard(speaker, listener, kSpeakerSsrc, kSpeakerCsi, sequence));
    EXPECT_EQ(CountHeard(listener, lastHeard), 1u);
    EXPECT_EQ(CountHeard(listener, forgedPacket), 0u);
}

TEST_F(DatagramPathTest, ListenerWhoseAddressChangesIsHeardAgainOverUdp)
{
    const size_t from = listener.sink.Count();
    relay->Rebind();
    EXPECT_TRUE(SendUntilHeard(speaker, listener, kSpeakerSsrc, kSpeakerCsi, sequence));
    EXPECT_TRUE(SendUntilHeard(listener, speaker, kListenerSsrc, kListenerCsi, sequence));
    EXPECT_FALSE(listener.sink.WaitFor("OnNotifyDataTransptReconnect", from, 0ms));
}

} // namespace
} // namespace conference_test
