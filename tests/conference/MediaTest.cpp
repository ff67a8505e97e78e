// Media and SDP through the server: both paths, SRTP that a late joiner can open, and who may send what.

#include "SessionFixture.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <srtp2/srtp.h>

#include <numeric>

namespace conference_test {
namespace {

// One media path to run the suite over: `name` becomes the last part of the test's name, and
// `joinOptions` is what every client of that run joins with.
struct PathCase {
    const char* name;
    uint32_t joinOptions;
};

class MediaPathTest : public SessionTest, public ::testing::WithParamInterface<PathCase> {
protected:
    // Both ends of a test join through this, so that one run never mixes a client on UDP with one
    // on TCP.
    void Join(Client& client) { client.JoinAndWait(Port(), {.joinOptions = GetParam().joinOptions}); }

    /// Both join and send from sources of their own, and what A sends reaches B.
    void Meet(Client& a, Client& b, uint16_t& sequence)
    {
        Join(a);
        Join(b);
        // A failed ASSERT leaves only Meet, not the test that called it, which is why callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE. `sequence` is a reference so that the caller can go
        // on numbering after the packets sent here.
        ASSERT_EQ(Exchange(a, Offer(kSsrcA, kCsiA)), kCsiA);
        ASSERT_EQ(Exchange(b, Offer(kSsrcB, kCsiB)), kCsiB);
        ASSERT_TRUE(SendUntilHeard(a, b, kSsrcA, kCsiA, sequence));
    }
};

TEST_P(MediaPathTest, MediaFlowsBothWaysAfterTheAnswerOnly)
{
    Client a;
    Join(a);
    Client b;
    Join(b);

    // A has joined but has no answer to an offer yet, so the call itself must report the wrong
    // state instead of the packet vanishing on the way.
    const auto early = RtpPacket(kSsrcA, kCsiA, 1);
    EXPECT_EQ(a.session->SendMediaData(static_cast<uint32_t>(early.size()), early.data(), 0),
              MM_ERROR_SESSION_WRONG_STATE);

    ASSERT_EQ(Exchange(a, Offer(kSsrcA, kCsiA)), kCsiA);
    ASSERT_EQ(Exchange(b, Offer(kSsrcB, kCsiB)), kCsiB);
    // The others learn the CSI from the roster.
    EXPECT_TRUE(a.sink.WaitFor([&](const Event& e) {
        // The tests of name and value come first so that `at(0)`, which throws on an empty roster,
        // is reached only for a modify event.
        return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_MODIFY &&
               e.roster.at(0).GetMediaCSI() == kCsiB;
    }));

    uint16_t sequence = 10;
    EXPECT_TRUE(SendUntilHeard(a, b, kSsrcA, kCsiA, sequence));
    EXPECT_TRUE(SendUntilHeard(b, a, kSsrcB, kCsiB, sequence));

    // RTCP goes its own way.
    const SecretBytes rtcp =
        wire::Writer()(uint8_t{0x80}, uint8_t{200}, uint16_t{6}, kSsrcA, uint64_t{1}, uint64_t{2}).Take();
    // This is sent once, with no repeats: media has just been heard in both directions over the
    // same path.
    a.session->SendMediaData(static_cast<uint32_t>(rtcp.size()), rtcp.data(), 0);
    EXPECT_TRUE(b.sink.WaitFor([&](const Event& e) {
        // The form of std::equal with four iterators also compares the lengths, so a truncated or
        // padded report does not match.
        return e.name == "OnReceiveRTCPData" && std::equal(e.bytes.begin(), e.bytes.end(), rtcp.begin(), rtcp.end());
    }));
}

TEST_P(MediaPathTest, NobodySendsAsAnotherSource)
{
    Client a;
    Join(a);
    Client b;
    Join(b);
    ASSERT_EQ(Exchange(a, Offer(kSsrcA, kCsiA)), kCsiA);
    // The same CSI again is not granted.
    const uint32_t csiB = Exchange(b, Offer(kSsrcB, kCsiA));
    // B asked for a CSI that A holds. It must get a different one, not a refusal, which Exchange
    // reports as 0. From here on the test uses the CSI that was granted, not the one offered.
    ASSERT_NE(csiB, kCsiA);
    ASSERT_NE(csiB, 0u);

    uint16_t sequence = 100;
    ASSERT_TRUE(SendUntilHeard(a, b, kSsrcA, kCsiA, sequence));
    // Taken before the spoofed packet goes out, so that the search at the end covers everything
    // that A receives after this point and nothing from before.
    const size_t from = a.sink.Count();
    const auto spoofed = RtpPacket(kSsrcA, kCsiA, 500); // as A, from B
    b.session->SendMediaData(static_cast<uint32_t>(spoofed.size()), spoofed.data(), 0);
    const auto honest = RtpPacket(kSsrcB, csiB, 501);
    b.session->SendMediaData(static_cast<uint32_t>(honest.size()), honest.data(), 0);
    // Hearing a later packet of B does two things: it shows that the attempt did not cost B its
    // own voice, and it gives the spoofed packet time to turn up before the events are read.
    EXPECT_TRUE(SendUntilHeard(b, a, kSsrcB, csiB, sequence));
    const auto events = a.sink.Events();
    EXPECT_TRUE(std::none_of(events.begin() + static_cast<long>(from), events.end(),
                             [&](const Event& e) { return e.name == "OnReceiveRTPData" && e.bytes == spoofed; }));
}

// A listener tells the sources apart by their SSRC, which every member sees in the packets relayed to it.
TEST_P(MediaPathTest, NobodyTakesTheSsrcOfAnotherMember)
{
    constexpr uint32_t kCsiC = 3333;
    Client a;
    Client b;
    uint16_t sequence = 100;
    ASSERT_NO_FATAL_FAILURE(Meet(a, b, sequence));
    Client c;
    Join(c);

    std::string refusal;
    // Refusing a stream in SDP means answering its media line with port 0. The attribute after it
    // names the reason and the SSRC concerned, so the offerer can tell which source to change.
    EXPECT_EQ(Exchange(c, Offer(kSsrcA, kCsiC), &refusal), 0u);
    EXPECT_NE(refusal.find("m=audio 0 "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("a=refused:ssrc-taken\r\na=ssrc:" + std::to_string(kSsrcA) + "\r\n"), std::string::npos)
        << refusal;
    const size_t from = b.sink.Count();
    const auto spoofed = RtpPacket(kSsrcA, kCsiC, 500); // A's source, C's own CSI
    // The result is not checked, since C has been granted nothing and the call may fail at once.
    // What counts is that B never hears the packet, wherever it is stopped.
    c.session->SendMediaData(static_cast<uint32_t>(spoofed.size()), spoofed.data(), 0);
    ASSERT_TRUE(SendUntilHeard(a, b, kSsrcA, kCsiA, sequence));
    const auto events = b.sink.Events();
    EXPECT_TRUE(std::none_of(events.begin() + static_cast<long>(from), events.end(),
                             [&](const Event& e) { return e.name == "OnReceiveRTPData" && e.bytes == spoofed; }));

    // With a source of its own the same member is heard.
    ASSERT_EQ(Exchange(c, Offer(kSsrcB + 1, kCsiC)), kCsiC);
    EXPECT_TRUE(SendUntilHeard(c, b, kSsrcB + 1, kCsiC, sequence));
}

// Each SSRC takes room at every listener: a member that offered one after another would take it without end.
TEST_P(MediaPathTest, AMemberSendsFromAFewSsrcsAtMost)
{
    // This must match the server's limit: sources kSsrcA to kSsrcA + 3 are answered and kSsrcA + 4
    // is the first to be refused. All of them are offered under the one CSI, which a member may
    // repeat for itself.
    constexpr uint32_t kSources = 4;
    Client a;
    Join(a);
    Client b;
    Join(b);
    ASSERT_EQ(Exchange(b, Offer(kSsrcB, kCsiB)), kCsiB);
    for (uint32_t i = 0; i < kSources; ++i)
        ASSERT_EQ(Exchange(a, Offer(kSsrcA + i, kCsiA)), kCsiA);
    std::string refusal;
    EXPECT_EQ(Exchange(a, Offer(kSsrcA + kSources, kCsiA), &refusal), 0u);
    EXPECT_NE(refusal.find("m=audio 0 "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("a=refused:ssrc-limit\r\n"), std::string::npos) << refusal;

    // The refused source carries nothing; the last that was answered still does, and an earlier one again.
    const size_t from = b.sink.Count();
    const auto refused = RtpPacket(kSsrcA + kSources, kCsiA, 5);
    a.session->SendMediaData(static_cast<uint32_t>(refused.size()), refused.data(), 0);
    uint16_t sequence = 10;
    EXPECT_TRUE(SendUntilHeard(a, b, kSsrcA + kSources - 1, kCsiA, sequence));
    const auto events = b.sink.Events();
    EXPECT_TRUE(std::none_of(events.begin() + static_cast<long>(from), events.end(),
                             [&](const Event& e) { return e.name == "OnReceiveRTPData" && e.bytes == refused; }));
    // All four places are taken, yet this offer is granted: a source that the member already holds
    // does not count as a new one.
    ASSERT_EQ(Exchange(a, Offer(kSsrcA, kCsiA)), kCsiA);
    EXPECT_TRUE(SendUntilHeard(a, b, kSsrcA, kCsiA, sequence));
}

// A listener takes each report of a compound by the SSRC that it names: a sender report in another's name would set
// what its reports tell that member about its round trip.
TEST_P(MediaPathTest, NobodyReportsAsAnotherSource)
{
    Client a;
    Client b;
    uint16_t sequence = 10;
    ASSERT_NO_FATAL_FAILURE(Meet(a, b, sequence));

    // Each compound begins with B's own SSRC, where the first header names its sender.
    constexpr uint8_t kReport = 0x80;
    constexpr uint8_t kSender = 200;
    constexpr uint8_t kReceiver = 201;
    constexpr uint8_t kDescription = 202;
    constexpr uint8_t kGoodbye = 203;
    const uint64_t ntp = 0x1234'5678'9abc'def0;
    // The low five bits of a header's first byte count its entries, so 0x81 names one source and
    // 0x82 two. The length field is in 32-bit words less one: an empty receiver report of 8 bytes
    // has 1, a sender report of 28 bytes has 6, and a description of two 8-byte chunks has 4.
    // These must stay right when a compound is edited, or it could be dropped for being malformed
    // and the test would prove nothing.
    const struct {
        const char* name;
        SecretBytes compound;
    } spoofed[] = {
        {"sender report of A", wire::Writer()(kReport, kReceiver, uint16_t{1}, kSsrcB, kReport, kSender, uint16_t{6},
                                              kSsrcA, ntp, uint32_t{960}, uint32_t{1}, uint32_t{40})
                                   .Take()},
        {"goodbye of A",
         wire::Writer()(kReport, kReceiver, uint16_t{1}, kSsrcB, uint8_t{0x81}, kGoodbye, uint16_t{1}, kSsrcA).Take()},
        {"goodbye of B and A", wire::Writer()(uint8_t{0x82}, kGoodbye, uint16_t{2}, kSsrcB, kSsrcA).Take()},
        {"description of B and A",
         wire::Writer()(kReport, kReceiver, uint16_t{1}, kSsrcB, uint8_t{0x82}, kDescription, uint16_t{4}, kSsrcB,
                        uint32_t{0x0101'6200}, kSsrcA, uint32_t{0x0101'6100})
             .Take()},
    };
    const size_t from = a.sink.Count();
    for (const auto& [name, compound] : spoofed)
        b.session->SendMediaData(static_cast<uint32_t>(compound.size()), compound.data(), 0);
    // What B says for itself still goes on, after all of them.
    const SecretBytes own =
        wire::Writer()(kReport, kSender, uint16_t{6}, kSsrcB, ntp, uint32_t{960}, uint32_t{1}, uint32_t{40},
                       uint8_t{0x81}, kDescription, uint16_t{2}, kSsrcB, uint32_t{0x0101'6200})
            .Take();
    b.session->SendMediaData(static_cast<uint32_t>(own.size()), own.data(), 0);
    // B's own compound went out last, so waiting for it gives the spoofed ones their chance to
    // arrive first. The search starts at `from` to leave out earlier events.
    ASSERT_TRUE(a.sink.WaitFor(
        [&](const Event& e) {
            return e.name == "OnReceiveRTCPData" && std::equal(e.bytes.begin(), e.bytes.end(), own.begin(), own.end());
        },
        from));
    const auto events = a.sink.Events();
    // Checked one at a time so that a failure prints which compound got through.
    for (const auto& spoof : spoofed)
        EXPECT_TRUE(std::none_of(events.begin() + static_cast<long>(from), events.end(), [&](const Event& e) {
            return e.name == "OnReceiveRTCPData" &&
                   std::equal(e.bytes.begin(), e.bytes.end(), spoof.compound.begin(), spoof.compound.end());
        })) << spoof.name;
}

TEST_P(MediaPathTest, EveryListenerHearsEachPacketOnceAndInOrder)
{
    constexpr size_t kListeners = 3;
    constexpr uint16_t kBurst = 20;
    Client speaker;
    Join(speaker);
    std::array<Client, kListeners> listeners;
    for (size_t i = 0; i < kListeners; ++i) {
        Client& listener = listeners[i];
        Join(listener);
        ASSERT_TRUE(listener.sink.WaitFor("OnNotifyDataTransptType"));
        // Each listener needs an SSRC and a CSI of its own, or its offer would clash with an
        // earlier one: the third gets kSsrcB + 2 and kCsiB + 2.
        ASSERT_NE(Exchange(listener, Offer(kSsrcB + static_cast<uint32_t>(i), kCsiB + static_cast<uint32_t>(i))), 0u);
    }
    ASSERT_TRUE(speaker.sink.WaitFor("OnNotifyDataTransptType"));
    ASSERT_EQ(Exchange(speaker, Offer(kSsrcA, kCsiA)), kCsiA);
    uint16_t sequence = 10;
    // The speaker is proved audible to each listener in turn, so the first listener also hears
    // packets that were meant to reach the later ones. That is why the burst is told apart by its
    // numbers below.
    for (Client& listener : listeners)
        ASSERT_TRUE(SendUntilHeard(speaker, listener, kSsrcA, kCsiA, sequence));

    // Must be read after the loop above. If that ended at 12, `first` is 13, the burst runs from
    // 13 to 32, and `sequence` is left at 32, the number of the last packet.
    const uint16_t first = sequence + 1;
    for (uint16_t n = 0; n < kBurst; ++n) {
        const auto packet = RtpPacket(kSsrcA, kCsiA, ++sequence);
        speaker.session->SendMediaData(static_cast<uint32_t>(packet.size()), packet.data(), 0);
    }
    // The same arguments give the same bytes, so the last packet of the burst can be built again
    // and waited for. With delivery in order, everything before it has arrived by then.
    const auto last = RtpPacket(kSsrcA, kCsiA, sequence);
    for (Client& listener : listeners) {
        ASSERT_TRUE(
            listener.sink.WaitFor([&](const Event& e) { return e.name == "OnReceiveRTPData" && e.bytes == last; }));
        std::vector<std::vector<uint8_t>> heard;
        // Bytes 2 and 3 of an RTP header hold the sequence number; the size check keeps the load
        // inside the packet. Comparing the whole lists catches a lost, repeated or swapped packet
        // alike.
        for (const Event& e : listener.sink.Events())
            if (e.name == "OnReceiveRTPData" && e.bytes.size() >= 4 &&
                wire::Load<uint16_t>(e.bytes.data() + 2) >= first)
                heard.push_back(e.bytes);
        std::vector<std::vector<uint8_t>> sent;
        for (uint16_t n = 0; n < kBurst; ++n)
            sent.push_back(RtpPacket(kSsrcA, kCsiA, static_cast<uint16_t>(first + n)));
        EXPECT_EQ(heard, sent);
    }
}

// The generator puts the case's name in place of an index, so it may hold only letters, digits and
// underscores and must differ between cases.
INSTANTIATE_TEST_SUITE_P(Paths, MediaPathTest,
                         ::testing::Values(PathCase{"Udp", 0}, PathCase{"Tcp", MM_JOIN_OPTION_MEDIA_OVER_TCP}),
                         [](const auto& info) { return std::string(info.param.name); });

/// One direction of SRTP with AES_CM_128_HMAC_SHA1_80, as the engine would run it.
class Srtp {
public:
    // The key is 30 bytes, 16 of master key and 14 of salt. `policy.key` is a bare pointer, so the
    // key is first copied to the member. With an "any" SSRC type, libsrtp sets up a stream for
    // each source as its first packet comes by, so no SSRC has to be known here.
    Srtp(const SecretBytes& key, bool outbound)
    {
        srtp_init();
        srtp_policy_t policy{};
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        m_key = key;
        policy.key = m_key.data();
        EXPECT_EQ(srtp_create(&m_context, &policy), srtp_err_status_ok);
    }
    ~Srtp() { srtp_dealloc(m_context); }

    // libsrtp works in place and appends to the packet, so the buffer is enlarged first and cut to
    // the reported length after. RTP grows by the 10-byte tag; RTCP also gets a 4-byte index, so a
    // report of 8 bytes comes out as 22.
    std::vector<uint8_t> Protect(std::vector<uint8_t> packet, bool rtcp = false)
    {
        int length = static_cast<int>(packet.size());
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + sizeof(uint32_t));
        EXPECT_EQ((rtcp ? srtp_protect_rtcp : srtp_protect)(m_context, packet.data(), &length), srtp_err_status_ok);
        packet.resize(static_cast<size_t>(length));
        return packet;
    }

    // Returns nothing if the packet fails authentication or is a replay. The context remembers
    // what it has opened, so the same packet cannot be opened twice with one object.
    std::optional<std::vector<uint8_t>> Unprotect(std::vector<uint8_t> packet, bool rtcp = false)
    {
        int length = static_cast<int>(packet.size());
        if ((rtcp ? srtp_unprotect_rtcp : srtp_unprotect)(m_context, packet.data(), &length) != srtp_err_status_ok)
            return std::nullopt;
        packet.resize(static_cast<size_t>(length));
        return packet;
    }

private:
    srtp_t m_context = nullptr;
    SecretBytes m_key;
};

// 30 bytes are the 16-byte key and 14-byte salt that the suite in CryptoLine calls for.
SecretBytes FreshKey()
{
    SecretBytes key(30);
    RAND_bytes(key.data(), static_cast<int>(key.size()));
    return key;
}

// 30 bytes make exactly 40 base64 characters, 30 / 3 * 4, with no padding. EVP_EncodeBlock also
// writes a terminating zero, which lands on the string's own terminator.
std::string CryptoLine(const SecretBytes& key)
{
    std::string encoded(40, '\0');
    EVP_EncodeBlock(reinterpret_cast<uint8_t*>(encoded.data()), key.data(), static_cast<int>(key.size()));
    return "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + encoded + "\r\n";
}

// Takes the key under which the server sends to this client; what the client sends is under the
// key of its own offer. The 7 skips "inline:", and 40 characters decode to 30 bytes, to which the
// buffer is then cut.
SecretBytes AnsweredKey(const std::string& answer)
{
    const size_t at = answer.find("inline:");
    EXPECT_NE(at, std::string::npos);
    SecretBytes key(40);
    EVP_DecodeBlock(key.data(), reinterpret_cast<const uint8_t*>(answer.data() + at + 7), 40);
    key.resize(30);
    return key;
}

using SrtpTest = SessionTest;

TEST_F(SrtpTest, LateJoinerOpensWhatOthersSend)
{
    const uint32_t secureMedia = 0;
    Client speaker;
    // Set before joining. The test encrypts and decrypts by itself with Srtp, so what it hands to
    // SendMediaData is already SRTP.
    speaker.session->SetOption(MM_OPTION_SECURE_MEDIA, &secureMedia);
    speaker.JoinAndWait(Port());
    const SecretBytes speakerKey = FreshKey();
    std::string speakerAnswer;
    ASSERT_EQ(Exchange(speaker, Offer(kSsrcA, kCsiA, CryptoLine(speakerKey)), &speakerAnswer), kCsiA);
    EXPECT_NE(speakerAnswer.find("RTP/SAVP"), std::string::npos);
    Srtp sending(speakerKey, true);

    // The speaker has been talking for a while when the listener comes.
    uint16_t sequence = 30000;
    // Numbers 30001 to 30050 go out before the listener exists, so its context has to begin in
    // mid-stream. Even after 100 more attempts the 16-bit number stays below its wrap, at 30150.
    for (int i = 0; i < 50; ++i) {
        const auto packet = sending.Protect(RtpPacket(kSsrcA, kCsiA, ++sequence));
        speaker.session->SendMediaData(static_cast<uint32_t>(packet.size()), packet.data(), 0);
    }

    Client listener;
    listener.session->SetOption(MM_OPTION_SECURE_MEDIA, &secureMedia); // as every client of an SRTP meeting
    listener.JoinAndWait(Port());
    std::string listenerAnswer;
    ASSERT_NE(Exchange(listener, Offer(kSsrcB, kCsiB, CryptoLine(FreshKey())), &listenerAnswer), 0u);
    Srtp receiving(AnsweredKey(listenerAnswer), false);

    bool heard = false;
    // Each attempt uses a new number, since a repeated one would be refused as a replay. A packet
    // may be lost and tried again, but one that arrives and does not open fails the test at once.
    for (int attempt = 0; attempt < 100 && !heard; ++attempt) {
        const auto plain = RtpPacket(kSsrcA, kCsiA, ++sequence);
        const auto packet = sending.Protect(plain);
        const size_t from = listener.sink.Count();
        speaker.session->SendMediaData(static_cast<uint32_t>(packet.size()), packet.data(), 0);
        const auto arrived = listener.sink.WaitFor("OnReceiveRTPData", from, 100ms);
        if (arrived) {
            const auto opened = receiving.Unprotect(listener.sink.Events()[*arrived].bytes);
            ASSERT_TRUE(opened);
            EXPECT_EQ(*opened, plain);
            heard = true;
        }
    }
    EXPECT_TRUE(heard);
}

// Under SRTP only the first header of a compound is in the clear: the rest is looked at once it is opened.
TEST_F(SrtpTest, ReportInAnotherNameIsDroppedOnceOpened)
{
    const uint32_t secureMedia = 0;
    // Over TCP what one sends arrives in order.
    const JoinTarget target{.joinOptions = MM_JOIN_OPTION_MEDIA_OVER_TCP};
    Client speaker;
    speaker.session->SetOption(MM_OPTION_SECURE_MEDIA, &secureMedia);
    speaker.JoinAndWait(Port(), target);
    const SecretBytes speakerKey = FreshKey();
    ASSERT_EQ(Exchange(speaker, Offer(kSsrcA, kCsiA, CryptoLine(speakerKey))), kCsiA);
    Client listener;
    listener.session->SetOption(MM_OPTION_SECURE_MEDIA, &secureMedia);
    listener.JoinAndWait(Port(), target);
    std::string listenerAnswer;
    ASSERT_NE(Exchange(listener, Offer(kSsrcB, kCsiB, CryptoLine(FreshKey())), &listenerAnswer), 0u);
    Srtp sending(speakerKey, true);
    Srtp receiving(AnsweredKey(listenerAnswer), false);

    // A receiver report of A's own, then a goodbye in B's name; and after it what A says for itself alone.
    const SecretBytes spoofed = wire::Writer()(uint8_t{0x80}, uint8_t{201}, uint16_t{1}, kSsrcA, uint8_t{0x81},
                                               uint8_t{203}, uint16_t{1}, kSsrcB)
                                    .Take();
    // The receiver report with nothing after it, 8 bytes against 16 for the spoofed compound, so
    // the two cannot be mistaken for each other.
    const SecretBytes own = wire::Writer()(uint8_t{0x80}, uint8_t{201}, uint16_t{1}, kSsrcA).Take();
    std::optional<size_t> arrived;
    for (int attempt = 0; attempt < 100 && !arrived; ++attempt) {
        const size_t from = listener.sink.Count();
        // The spoofed compound goes first on purpose. The wait below takes the first RTCP event
        // after `from`, so if the spoofed one were relayed it would be the one found, and the last
        // comparison would fail. Protecting both anew gives every attempt fresh SRTCP indexes, so
        // that repeats are not replays.
        for (const SecretBytes& compound : {spoofed, own}) {
            const auto packet = sending.Protect({compound.begin(), compound.end()}, true);
            speaker.session->SendMediaData(static_cast<uint32_t>(packet.size()), packet.data(), 0);
        }
        arrived = listener.sink.WaitFor("OnReceiveRTCPData", from, 100ms);
    }
    ASSERT_TRUE(arrived);
    const auto opened = receiving.Unprotect(listener.sink.Events()[*arrived].bytes, true);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), own.begin(), own.end()));
}

// The two ways in which a source that a listener already knows can start over with a new key and
// lower numbers.
struct RestartCase {
    const char* name;
    bool sameSession; ///< the speaker offers again; else it leaves and a newcomer offers its SSRC
};

class SrtpRestartTest : public SessionTest, public ::testing::WithParamInterface<RestartCase> {};

// A listener's SRTP takes the packet index from the sequence numbers: numbers that start again lower, under a new key,
// would be refused as replays for minutes.
TEST_P(SrtpRestartTest, ListenerHearsASourceWhoseNumbersStartAgainLower)
{
    constexpr uint16_t kTalk = 20;
    const uint32_t secureMedia = 0;
    // Over TCP nothing is lost, so that every number heard can be told.
    const JoinTarget target{.joinOptions = MM_JOIN_OPTION_MEDIA_OVER_TCP};
    const auto join = [&](Client& client) {
        client.session->SetOption(MM_OPTION_SECURE_MEDIA, &secureMedia);
        client.JoinAndWait(Port(), target);
    };
    Client listener;
    join(listener);
    std::string listenerAnswer;
    ASSERT_NE(Exchange(listener, Offer(kSsrcB, kCsiB, CryptoLine(FreshKey())), &listenerAnswer), 0u);
    // This one context opens everything in the test, before and after the restart. Making a new
    // one in between would lose the replay state that the test is about.
    Srtp receiving(AnsweredKey(listenerAnswer), false);

    // The sequence numbers of what the listener opens of the packets that `speaker` sends under `key`.
    const auto talk = [&](Client& speaker, const SecretBytes& key, uint16_t first) {
        // A new context for each call, as for an engine that starts afresh under a new key.
        Srtp sending(key, true);
        std::vector<uint16_t> heard;
        for (uint16_t n = 0; n < kTalk; ++n) {
            const auto plain = RtpPacket(kSsrcA, kCsiA, static_cast<uint16_t>(first + n));
            const auto packet = sending.Protect(plain);
            // Packets go one at a time, each waited for before the next, so that an event can be
            // matched to the packet that caused it.
            const size_t from = listener.sink.Count();
            speaker.session->SendMediaData(static_cast<uint32_t>(packet.size()), packet.data(), 0);
            const auto arrived = listener.sink.WaitFor("OnReceiveRTPData", from, 200ms);
            const auto opened = arrived ? receiving.Unprotect(listener.sink.Events()[*arrived].bytes) : std::nullopt;
            // A packet that is lost or does not open is left out instead of ending the test here;
            // the gap then shows when the caller compares the lists.
            if (!opened)
                continue;
            // Only the number may change on the way.
            EXPECT_TRUE(std::equal(plain.begin() + 4, plain.end(), opened->begin() + 4, opened->end()));
            heard.push_back(wire::Load<uint16_t>(opened->data() + 2));
        }
        return heard;
    };
    // The numbers expected of one whole talk: run(20000) is 20000 to 20019.
    const auto run = [&](uint16_t first) {
        std::vector<uint16_t> numbers(kTalk);
        std::iota(numbers.begin(), numbers.end(), first);
        return numbers;
    };

    Client first;
    join(first);
    const SecretBytes firstKey = FreshKey();
    ASSERT_EQ(Exchange(first, Offer(kSsrcA, kCsiA, CryptoLine(firstKey))), kCsiA);
    // Before any restart the listener sees the numbers just as they were sent.
    ASSERT_EQ(talk(first, firstKey, 20000), run(20000));

    Client newcomer;
    // The newcomer exists in both cases but joins only in the second, after the first speaker is
    // destroyed; while that one was still a member, its SSRC would be refused to anyone else.
    Client& speaker = GetParam().sameSession ? first : newcomer;
    if (!GetParam().sameSession) {
        first.Destroy();
        join(newcomer);
    }
    const SecretBytes secondKey = FreshKey();
    ASSERT_EQ(Exchange(speaker, Offer(kSsrcA, kCsiA, CryptoLine(secondKey))), kCsiA);
    // The speaker sends 100 to 119, yet the listener must open 20020 to 20039: the numbers go on
    // from where the earlier talk ended, so the listener's replay check accepts them all.
    EXPECT_EQ(talk(speaker, secondKey, 100), run(20000 + kTalk));
}

INSTANTIATE_TEST_SUITE_P(Restarts, SrtpRestartTest,
                         ::testing::Values(RestartCase{"NewOffer", true},
                                           RestartCase{"NewcomerWithTheSsrcOfOneWhoLeft", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace conference_test
