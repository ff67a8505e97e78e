// What the server lets one participant do to the others: real hosts, and a ticket holder that speaks the protocol
// by hand.

#include "CallFixture.h"

#include "conference/Codes.h"
#include "conference/Wire.h"

#include <vyxaudio/Transport.h>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <poll.h>

namespace test {
namespace {

/// Holds the ticket and nothing else: not the presenter, and a role word of 0.
class TicketHolder {
public:
    explicit TicketHolder(uint16_t port) : m_tls(asio::ssl::context::tlsv13_client), m_stream(m_io, m_tls)
    {
        // The overloads without an error code throw, so a refused connection or failed handshake
        // ends the test before any frame is written.
        m_stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        m_stream.handshake(asio::ssl::stream_base::client);
    }

    /// Enters the call tests' meeting; the user ids of those who are in it already.
    std::vector<uint32_t> Enter(const std::string& name, uint32_t nodeId)
    {
        // The ticket goes out first and the request to enter follows at once; nothing is read
        // until both are written.
        Write(wire::Encode(wire::Hello{.ticket = SecretBytes(kTicket.begin(), kTicket.end())}));
        // Join data as a client writes it: name, node id, presenter 0, user value, no records, role word 0; user id.
        const SecretBytes joinData = wire::Writer()(uint8_t{247}, name, nodeId, uint32_t{0}, uint16_t{0}, uint16_t{0},
                                                    uint16_t{0}, uint32_t{0}, uint32_t{0})
                                         .Take();
        Write(wire::Encode(wire::Enter{.room = {.siteId = kSiteId, .conferenceId = kConferenceId},
                                       .instance = SecretBytes(16, 0xEE),
                                       .userInfo = {joinData}}));
        std::vector<uint32_t> others;
        // Ends at the first roster that names somebody, so the meeting must already have a member:
        // empty rosters are passed over until the patience runs out. Entered has to arrive no
        // later than that roster for UserId() to be set.
        ReadUntil([&](const wire::ServerMessage& message) {
            if (const auto* entered = std::get_if<wire::Entered>(&message))
                m_userId = entered->userId;
            if (const auto* roster = std::get_if<wire::Roster>(&message))
                for (const wire::RosterEntry& entry : roster->entries)
                    others.push_back(entry.userId);
            return !others.empty();
        });
        return others;
    }

    uint32_t UserId() const { return m_userId; }

    void Command(const SecretBytes& message) { Write(wire::Encode(wire::Command{MM_DATA_KIND_COMMAND, 0, {message}})); }

private:
    void Write(const SecretBytes& frame) { asio::write(m_stream, asio::buffer(frame.data(), frame.size())); }

    // Feeds what arrives to `done` until it returns true or kPatience has passed. It returns void
    // because the ASSERT macros need that, so a failure here does not stop the caller: Enter still
    // returns what it has, and the test has to check it.
    void ReadUntil(const std::function<bool(const wire::ServerMessage&)>& done)
    {
        // Kept across the reads, since one read may end in the middle of a frame.
        wire::FrameParser parser;
        std::array<uint8_t, 16384> buffer{};
        bool finished = false;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            pollfd descriptor{.fd = m_stream.next_layer().native_handle(), .events = POLLIN, .revents = 0};
            // Bytes that OpenSSL has already decrypted no longer show on the socket, so they are
            // asked for before polling. The poll gives up after 100 ms to let the loop look at the
            // deadline again.
            if (SSL_pending(m_stream.native_handle()) == 0 && poll(&descriptor, 1, 100) <= 0)
                continue;
            asio::error_code error;
            const size_t size = m_stream.read_some(asio::buffer(buffer), error);
            ASSERT_FALSE(error) << error.message();
            parser.Feed({buffer.data(), size}, [&](wire::FrameType type, wire::ByteView body) {
                // One read can carry several frames. Those that do not decode are skipped, and
                // those after the finishing one no longer reach `done`.
                if (const auto message = wire::DecodeFromServer(type, body); message && !finished)
                    finished = done(*message);
            });
        }
        ASSERT_TRUE(finished) << "the server never answered";
    }

    // The stream is built from the two members above it, so they must stay declared before it.
    asio::io_context m_io;
    asio::ssl::context m_tls;
    asio::ssl::stream<asio::ip::tcp::socket> m_stream;
    uint32_t m_userId = 0;
};

// Builds a mute command by hand. Two users give 158, 2, then id, 1, `bySelf` for each, then a
// 32-bit 0. The count is a single byte, so a list may hold at most 255 users.
SecretBytes MuteList(const std::vector<uint32_t>& users, uint8_t bySelf)
{
    wire::Writer writer;
    writer(uint8_t{158}, static_cast<uint8_t>(users.size()));
    for (const uint32_t user : users)
        writer(user, uint8_t{1}, bySelf);
    return writer(uint32_t{0}).Take();
}

using RoomRulesTest = CallTest;

TEST_F(RoomRulesTest, ATicketHolderCannotSilenceTheMeetingButThePresenterCan)
{
    Party& speaker = First();
    Party& presenter = AddParty();
    ASSERT_TRUE(presenter.Join(m_server, {.name = "B", .nodeId = 2002, .presenter = true}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 2}));
    // Shows that the speaker is heard before the intruder acts; without it the same check further
    // down would prove little.
    EXPECT_TRUE(presenter.Hears().WaitForSpeech(Speech(2)));

    constexpr uint32_t kIntruderNode = 6666;
    TicketHolder intruder(m_server.Port());
    const std::vector<uint32_t> others = intruder.Enter("X", kIntruderNode);
    // The speaker and the presenter, whose user ids become the targets below.
    ASSERT_EQ(others.size(), 2u);
    for (Party* party : {&speaker, &presenter})
        ASSERT_TRUE(party->WaitForEntry(kIntruderNode));
    intruder.Command(MuteList(others, 0));
    intruder.Command(wire::Writer()(uint8_t{180}, uint8_t{1}, intruder.UserId()).Take());
    // Its own mute still counts, and comes after the rest.
    intruder.Command(MuteList({intruder.UserId()}, 1));
    // The intruder's commands share one connection, so once both hosts report this last one the
    // earlier ones have had their turn. The checks that nothing happened therefore need no fixed
    // wait.
    for (Party* party : {&speaker, &presenter})
        ASSERT_TRUE(WaitUntil([&] { return party->Events().Mute(kIntruderNode) == MM_NOTIFY_MUTED_BY_SELF; }));

    EXPECT_FALSE(speaker.Events().SelfMuted());
    EXPECT_FALSE(presenter.Events().SelfMuted());
    // Any state but this one passes, as only a mute by somebody else would show that the intruder
    // got through.
    EXPECT_NE(presenter.Events().Mute(speaker.NodeId()), MM_NOTIFY_MUTED_BY_OTHER);
    EXPECT_NE(speaker.Events().Mute(presenter.NodeId()), MM_NOTIFY_MUTED_BY_OTHER);
    EXPECT_TRUE(presenter.Hears().WaitForSpeech(Speech(2)));

    ASSERT_TRUE(presenter.WaitForEntry(speaker.NodeId()));
    // The counterpart: the presenter may do what the ticket holder could not. The call returns
    // before the speaker's host has heard of it, hence the wait that follows.
    EXPECT_EQ(presenter.Client().MMDisableAllMicrophone(true), 0);
    EXPECT_TRUE(WaitUntil([&] { return speaker.Events().SelfMuted(); }));
    EXPECT_TRUE(presenter.Hears().WaitForSilence(1500ms));
}

// The defaults stand for a member without protection, which is what {} means in the cases below.
struct Protection {
    uint8_t encryption = 0;
    uint8_t encryptFlag = 0;
    const char* feature = nullptr;
    bool endToEnd = false;
};

struct MixedCase {
    const char* name;
    Protection room;
    Protection newcomer;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of
    // its raw bytes.
    friend void PrintTo(const MixedCase& test, std::ostream* out) { *out << test.name; }
};

class MixedProtectionTest : public CallTest, public testing::WithParamInterface<MixedCase> {};

TEST_P(MixedProtectionTest, IsRefusedAtTheJoinForGood)
{
    const auto options = [](const char* name, uint32_t node, const Protection& protection) {
        JoinOptions options{
            .name = name, .nodeId = node, .encryption = protection.encryption, .encryptFlag = protection.encryptFlag};
        // A null feature leaves the switches as JoinOptions has them.
        if (protection.feature)
            options.switches[protection.feature] = true;
        if (protection.endToEnd)
            options.sessionKey.assign(32, 0xC3);
        return options;
    };
    Party& first = First();
    Party& newcomer = AddParty();
    // The first member settles the meeting's protection, so its own join has to succeed.
    ASSERT_TRUE(first.Join(m_server, options("A", 1001, GetParam().room)));

    // Only started, because this join is meant to fail; its outcome is read from the recorded
    // events.
    newcomer.StartJoin(m_server, options("B", 2002, GetParam().newcomer));
    ASSERT_TRUE(WaitUntil([&] { return newcomer.Events().Status(MM_NOTIFY_JOIN_RESULT).has_value(); }));
    EXPECT_EQ(newcomer.Events().Status(MM_NOTIFY_JOIN_RESULT), kAudioJoinFailed);
    // The refusal must be final: a single retry notice would fail the test.
    EXPECT_EQ(newcomer.Events().CountStatus(MM_NOTIFY_JOIN_RESULT, kAudioJoinRetrying), 0u);
    EXPECT_EQ(newcomer.Client().MMGetLastError(), MM_SESSION_ERROR_MEDIA_PROTECTION);
    EXPECT_EQ(m_server.Participants().size(), 1u);
}

constexpr const char* kGcm = "FeaturePayLoads/EnableAES256GCMForNonE2E";
constexpr const char* kSrtp = "FeaturePayLoads/EnableSecureAudioAndVideo";

// In each case the room's protection comes first, then the newcomer's. CbcAndGcm has encryption 2
// on both sides and differs in the flag, 1 against 0, and in the switch. Plain against the meeting
// cipher is tried in both orders.
INSTANTIATE_TEST_SUITE_P(Meetings, MixedProtectionTest,
                         testing::Values(MixedCase{"PlainAndMeetingCipher", {}, {2, 1}},
                                         MixedCase{"MeetingCipherAndPlain", {2, 1}, {}},
                                         MixedCase{"MeetingCipherAndEndToEnd", {2, 1}, {2, 1, nullptr, true}},
                                         MixedCase{"CbcAndGcm", {2, 1}, {2, 0, kGcm}},
                                         MixedCase{"PlainAndSrtp", {}, {2, 0, kSrtp}}),
                         [](const testing::TestParamInfo<MixedCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace test
