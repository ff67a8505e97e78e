// The server's rules: who may send what, what it answers, and what bad input costs.

#include "SessionFixture.h"

#include "conference/OpenSsl.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <poll.h>
#include <set>

namespace conference_test {
namespace {

constexpr uint32_t kPresenterRole = 0x40000000;
constexpr uint32_t kHostRole = 0x80000000;
constexpr uint32_t kMutedRole = 0x00800000;

std::vector<uint8_t> Message(std::initializer_list<uint8_t> head, std::optional<uint32_t> userId = {},
                             std::initializer_list<uint8_t> tail = {})
{
    std::vector<uint8_t> bytes(head);
    if (userId)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(*userId >> shift));
    bytes.insert(bytes.end(), tail);
    return bytes;
}

uint32_t ReadUserIdAt(const std::vector<uint8_t>& bytes, size_t at)
{
    return wire::Load<uint32_t>(bytes.data() + at);
}

void Send(Client& client, const std::vector<uint8_t>& message)
{
    ASSERT_EQ(client.session->SendData(client.userId, MM_DATA_KIND_COMMAND, static_cast<uint32_t>(message.size()),
                                       message.data(), 0),
              MM_SESSION_OK);
}

std::optional<std::vector<uint8_t>> NextCommand(Client& client, size_t& from,
                                                std::chrono::milliseconds timeout = kPatience)
{
    const auto found = client.sink.WaitFor("OnReceiveCommand", from, timeout);
    if (!found)
        return std::nullopt;
    from = *found + 1;
    return client.sink.Events()[*found].bytes;
}

/// Sends `message`, then a relayed marker; what reached `to` before the marker.
std::vector<std::vector<uint8_t>> Delivered(Client& from, Client& to, const std::vector<uint8_t>& message)
{
    static uint8_t markers = 0;
    size_t at = to.sink.Count();
    const auto marker = Message({178, 0, 0, 0, 1}, from.userId, {9, 9, 9, ++markers});
    Send(from, message);
    Send(from, marker);
    std::vector<std::vector<uint8_t>> delivered;
    while (const auto received = NextCommand(to, at)) {
        if (*received == marker)
            return delivered;
        delivered.push_back(*received);
    }
    ADD_FAILURE() << "the marker never came";
    return delivered;
}

/// True when `message` reached `to` as it was sent.
bool Arrives(Client& from, Client& to, const std::vector<uint8_t>& message)
{
    const auto delivered = Delivered(from, to, message);
    return std::find(delivered.begin(), delivered.end(), message) != delivered.end();
}

class ServerTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        presenter.JoinAndWait(Port(), {.name = "presenter", .role = kPresenterRole});
        attendee.JoinAndWait(Port(), {.name = "attendee"});
        ASSERT_TRUE(presenter.sink.WaitFor("OnRosterChanged"));
    }

    Client presenter;
    Client attendee;
};

TEST_F(ServerTest, PingIsEchoedToItsSenderAlone)
{
    // Type, reserved, session type, conference id, user id, and the rest of the 38-byte record.
    std::vector<uint8_t> full = Message({251, 0, 8, 0, 0, 0, 1}, presenter.userId);
    full.resize(39, 5);
    size_t from = presenter.sink.Count();
    Send(presenter, full);
    EXPECT_EQ(NextCommand(presenter, from), full);
    EXPECT_FALSE(Arrives(presenter, attendee, full));

    // A ping that names somebody else is not answered.
    std::vector<uint8_t> spoofed = Message({251, 0, 8, 0, 0, 0, 1}, attendee.userId);
    spoofed.resize(39, 5);
    from = presenter.sink.Count();
    Send(presenter, spoofed);
    Send(presenter, full);
    EXPECT_EQ(NextCommand(presenter, from), full);
}

TEST_F(ServerTest, HybridCallIsAnsweredWithTheCallResult)
{
    size_t from = attendee.sink.Count();
    Send(attendee, {174, 0, 0});
    EXPECT_EQ(NextCommand(attendee, from), (std::vector<uint8_t>{253, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ServerTest, OnlyThePresentersRecordingCommandsCount)
{
    // Start: sid, token, recorder address "cb", location "loc", flag.
    const auto start = [](uint32_t sid) {
        return Message({49}, sid, {0, 0, 0, 1, 0, 2, 'c', 'b', 0, 0, 0, 3, 'l', 'o', 'c', 1});
    };
    size_t from = attendee.sink.Count();
    Send(attendee, start(attendee.userId));
    Send(presenter, start(attendee.userId)); // under another's id
    Send(presenter, start(presenter.userId));
    const auto info = NextCommand(attendee, from);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->at(0), 53);
    EXPECT_EQ(ReadUserIdAt(*info, 1), presenter.userId);
    EXPECT_EQ(info->at(5), 1); // started
    EXPECT_EQ(std::string(info->begin() + 12, info->begin() + 14), "cb");

    Send(attendee, Message({52}, attendee.userId, {2, 0, 0, 0, 0}));
    Send(presenter, Message({52}, presenter.userId, {2, 0, 0, 0, 0}));
    EXPECT_EQ(NextCommand(attendee, from), Message({54}, presenter.userId, {2, 0, 0, 0, 0}));

    Send(presenter, Message({50}, presenter.userId, {0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(NextCommand(attendee, from), Message({51}, presenter.userId, {0, 0, 0, 0}));

    // Nothing else came meanwhile: the attendee's own commands were ignored.
    EXPECT_FALSE(NextCommand(attendee, from, 200ms));
}

TEST_F(ServerTest, MuteAllMutesEverybodyElse)
{
    size_t from = attendee.sink.Count();
    size_t ownFrom = presenter.sink.Count();
    Send(attendee, Message({180, 1}, presenter.userId)); // as somebody else
    Send(presenter, Message({180, 1}, presenter.userId));
    const auto muted = Message({158, 1}, attendee.userId, {1, 0, 0, 0, 0, 0});
    EXPECT_EQ(NextCommand(attendee, from), muted);
    // The presenter hears the list too; awaited, so that it is not taken for what follows.
    EXPECT_EQ(NextCommand(presenter, ownFrom), muted);
    // Nor may an attendee do it under its own id.
    EXPECT_TRUE(Delivered(attendee, presenter, Message({180, 1}, attendee.userId)).empty());
}

TEST_F(ServerTest, OnlyThePresenterOrTheHostMutesOthers)
{
    const auto entry = [](uint32_t userId, uint8_t muted, uint8_t bySelf) {
        return Message({}, userId, {muted, bySelf});
    };
    const auto muteList = [](std::initializer_list<std::vector<uint8_t>> entries) {
        std::vector<uint8_t> bytes = {158, static_cast<uint8_t>(entries.size())};
        for (const auto& e : entries)
            bytes.insert(bytes.end(), e.begin(), e.end());
        bytes.insert(bytes.end(), 4, 0);
        return bytes;
    };
    const auto others = muteList({entry(presenter.userId, 1, 0)});
    const auto own = muteList({entry(attendee.userId, 1, 1)});
    EXPECT_TRUE(Delivered(attendee, presenter, others).empty());
    EXPECT_TRUE(Arrives(attendee, presenter, own));
    EXPECT_TRUE(Arrives(attendee, presenter, muteList({entry(attendee.userId, 0, 1)})));
    // Of a mixed list only the sender's own entry counts.
    EXPECT_EQ(Delivered(attendee, presenter, muteList({entry(presenter.userId, 1, 0), entry(attendee.userId, 1, 1)})),
              std::vector<std::vector<uint8_t>>{own});
    EXPECT_TRUE(Delivered(attendee, presenter, Message({158, 1}, presenter.userId, {1, 0})).empty()) << "cut short";
    // The meeting's options are the presenter's too.
    EXPECT_TRUE(Delivered(attendee, presenter, Message({161, 1, 0, 3, 0, 2, 0, 0, 0, 0})).empty());

    // A participant whose role word says host.
    Client host;
    host.JoinAndWait(Port(), {.name = "host", .role = kHostRole});
    EXPECT_TRUE(Arrives(host, attendee, muteList({entry(attendee.userId, 1, 0)})));

    // An attendee that took the presenter's part keeps it when it announces a muted role word.
    ASSERT_TRUE(Arrives(attendee, host, Message({159}, attendee.userId, {0, 0, 0, 1, 0, 0, 0, 0})));
    ASSERT_EQ(attendee.session->ChangeUserRole(attendee.userId, kMutedRole), MM_SESSION_OK);
    EXPECT_TRUE(Arrives(attendee, host, muteList({entry(host.userId, 1, 0)})));
}

TEST_F(ServerTest, PresenterCommandThatTheClientsCannotReadMakesNoPresenter)
{
    // User id, set, value: without the value a client drops the message, and would not see who took the part.
    const auto cutShort = Message({159}, attendee.userId, {0, 0, 0, 1});
    EXPECT_TRUE(Delivered(attendee, presenter, cutShort).empty());
    EXPECT_TRUE(Delivered(attendee, presenter, Message({158, 1}, presenter.userId, {1, 0, 0, 0, 0, 0})).empty());
}

TEST_F(ServerTest, WhatOnlyTheServerSendsIsNotRelayed)
{
    // Recording reports and information, the call result, active speakers, an unknown type and a bare type byte.
    const std::vector<std::vector<uint8_t>> messages = {
        Message({51}, presenter.userId, {0, 0, 0, 0}),
        Message({53}, presenter.userId, {1, 0, 0, 0, 0}),
        Message({54}, presenter.userId, {2, 0, 0, 0, 0}),
        {253, 0, 0, 0, 0, 0, 0, 0, 0},
        {179, 0, 0, 0, 0, 0},
        {181, 0},
        {205, 0, 0, 0, 0},
        {99, 1, 2, 3},
        {1},
    };
    for (const auto& message : messages)
        EXPECT_TRUE(Delivered(presenter, attendee, message).empty()) << int{message[0]};
}

TEST_F(ServerTest, CommandsTravelUnderTheSendersOwnIdOnly)
{
    const auto status = [](uint32_t userId) { return Message({178, 0, 0, 0, 1}, userId, {0, 0, 0, 0}); };
    EXPECT_TRUE(Arrives(presenter, attendee, status(presenter.userId)));
    EXPECT_FALSE(Arrives(presenter, attendee, status(attendee.userId)));
    EXPECT_FALSE(Arrives(presenter, attendee, Message({207, 0, 1, 0, 0, 0, 1}, presenter.userId)));
    EXPECT_TRUE(Arrives(presenter, attendee, Message({158, 1}, attendee.userId, {1, 0, 0, 0, 0, 0})));
    EXPECT_TRUE(Arrives(presenter, attendee, Message({159}, presenter.userId, {0, 0, 0, 1, 0, 0, 0, 0})));
    EXPECT_FALSE(Arrives(presenter, attendee, Message({159}, attendee.userId, {0, 0, 0, 1, 0, 0, 0, 0})));
    EXPECT_TRUE(Arrives(presenter, attendee, Message({161, 1, 0, 2, 0, 4, 0, 0, 0, 0})));
    EXPECT_FALSE(Arrives(presenter, attendee, JoinData("x", 1, 0)));
    // The server's own commands reach one user.
    size_t from = attendee.sink.Count();
    const uint8_t own[] = {181, 0};
    EXPECT_TRUE(Server().SendCommand(attendee.userId, own));
    EXPECT_EQ(NextCommand(attendee, from), (std::vector<uint8_t>{181, 0}));
}

/// Role frames of `userId` that set its role to 1, 2, ... `count` in turn.
SecretBytes RoleChanges(uint32_t userId, uint32_t count)
{
    SecretBytes changes;
    for (uint32_t role = 1; role <= count; ++role) {
        const auto frame = wire::Encode(wire::Role{.userId = userId, .role = role});
        changes.insert(changes.end(), frame.begin(), frame.end());
    }
    return changes;
}

/// A connection that speaks the protocol by hand.
class RawPeer {
public:
    /// `receiveBuffer`, when given, keeps the kernel from taking much on this side.
    explicit RawPeer(uint16_t port, std::optional<int> receiveBuffer = {})
        : m_tls(asio::ssl::context::tlsv13_client), m_stream(m_io, m_tls)
    {
        m_stream.next_layer().open(asio::ip::tcp::v4());
        if (receiveBuffer)
            setsockopt(m_stream.next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &*receiveBuffer,
                       sizeof *receiveBuffer);
        m_stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        m_stream.next_layer().set_option(asio::ip::tcp::no_delay(true));
        m_stream.handshake(asio::ssl::stream_base::client);
    }

    void Write(wire::ByteView bytes) { asio::write(m_stream, asio::buffer(bytes.data(), bytes.size())); }

    void Enter(const wire::RoomId& room, const std::string& name = {})
    {
        // Each its own session, so that none evicts another.
        const auto joinData = JoinData(name, 1, 0);
        Write(wire::Encode(wire::Hello{.ticket = SecretBytes(kTicket, kTicket + sizeof kTicket - 1)}));
        Write(wire::Encode(wire::Enter{.room = room, .instance = wire::RandomBytes(16), .userInfo = {joinData}}));
    }

    /// Enters and returns the user id that the server gives, or 0 when the connection ends first.
    uint32_t EnterAndWait(const wire::RoomId& room, const std::string& name = {})
    {
        Enter(room, name);
        uint32_t userId = 0;
        ReadFrames(kPatience, [&](wire::FrameType type, wire::ByteView body) {
            const auto message = wire::DecodeFromServer(type, body);
            if (message && std::holds_alternative<wire::Entered>(*message))
                userId = std::get<wire::Entered>(*message).userId;
            return userId == 0;
        });
        return userId;
    }

    /// The RTP sequence numbers of the media frames that arrive, in their order, until nothing has come for
    /// `idle` or the server ends the connection.
    std::vector<uint16_t> ReadMedia(std::chrono::milliseconds idle)
    {
        std::vector<uint16_t> sequences;
        ReadFrames(idle, [&](wire::FrameType type, wire::ByteView body) {
            if (type == wire::FrameType::Media && body.size() >= 4)
                sequences.push_back(wire::Load<uint16_t>(body.data() + 2));
            return true;
        });
        return sequences;
    }

    /// The roster frames that arrive, in their order, until nothing has come for `idle`, the server ends the
    /// connection, or `enough` holds for those read so far.
    std::vector<wire::Roster> ReadRosters(std::chrono::milliseconds idle,
                                          const std::function<bool(const std::vector<wire::Roster>&)>& enough = {})
    {
        std::vector<wire::Roster> rosters;
        ReadFrames(idle, [&](wire::FrameType type, wire::ByteView body) {
            const auto message = wire::DecodeFromServer(type, body);
            if (message && std::holds_alternative<wire::Roster>(*message))
                rosters.push_back(std::get<wire::Roster>(*message));
            return !enough || !enough(rosters);
        });
        return rosters;
    }

    /// True when the server ends the connection; false when it is still open after ten seconds.
    bool IsDropped()
    {
        std::array<uint8_t, 4096> buffer{};
        for (;;) {
            if (!WaitReadable(10s))
                return false;
            asio::error_code error;
            m_stream.read_some(asio::buffer(buffer), error);
            if (error)
                return true;
        }
    }

private:
    /// Hands each whole frame to `onFrame` while it asks for more, nothing has come for `idle`, and the connection
    /// lasts. What a read brings beyond the last frame that was asked for is kept for the next call.
    void ReadFrames(std::chrono::milliseconds idle, const std::function<bool(wire::FrameType, wire::ByteView)>& onFrame)
    {
        bool more = true;
        const auto take = [&](wire::FrameType type, wire::ByteView body) {
            if (more)
                more = onFrame(type, body);
            else
                m_unread.push_back({type, SecretBytes(body.begin(), body.end())});
        };
        while (more && !m_unread.empty()) {
            const auto [type, body] = std::move(m_unread.front());
            m_unread.pop_front();
            more = onFrame(type, body);
        }
        std::array<uint8_t, 16384> buffer{};
        for (asio::error_code error; more && !error && WaitReadable(idle);) {
            const size_t size = m_stream.read_some(asio::buffer(buffer), error);
            m_parser.Feed({buffer.data(), error ? 0 : size}, take);
        }
    }

    bool WaitReadable(std::chrono::milliseconds timeout)
    {
        // What has come may wait in TLS already: a record under way, or whole records not yet opened.
        SSL* tls = m_stream.native_handle();
        if (SSL_pending(tls) > 0 || BIO_pending(SSL_get_rbio(tls)) > 0)
            return true;
        pollfd descriptor{.fd = m_stream.next_layer().native_handle(), .events = POLLIN, .revents = 0};
        return poll(&descriptor, 1, static_cast<int>(timeout.count())) > 0;
    }

    asio::io_context m_io;
    asio::ssl::context m_tls;
    asio::ssl::stream<asio::ip::tcp::socket> m_stream;
    wire::FrameParser m_parser;
    std::deque<std::pair<wire::FrameType, SecretBytes>> m_unread;
};

class BadInputTest : public ServerTest {
protected:
    void ExpectOthersCarryOn(size_t participants = 2)
    {
        EXPECT_TRUE(Arrives(presenter, attendee, Message({178, 0, 0, 0, 1}, presenter.userId, {1, 2, 3, 4})));
        EXPECT_EQ(Server().Participants().size(), participants);
    }

    wire::RoomId RoomOfTest() const { return {.siteId = 7, .conferenceId = 0x1234'5678'9abc'def0}; }
};

TEST_F(BadInputTest, MalformedFramesCostOnlyTheirConnection)
{
    const std::vector<std::vector<uint8_t>> frames = {
        {0, 0, 0, 1, 99, 0},         // a type that clients never send
        {0, 0, 0, 0, 1},             // a hello too short
        {0, 16, 0, 0, 1},            // a header that announces a body too long
        {0, 0, 0, 4, 9, 1, 0, 0, 0}, // a command before the ticket
    };
    for (const auto& frame : frames) {
        RawPeer peer(Port());
        peer.Write(frame);
        EXPECT_TRUE(peer.IsDropped());
    }
    ExpectOthersCarryOn();
}

TEST_F(BadInputTest, PeerThatSaysNothingIsDropped)
{
    RawPeer peer(Port());
    EXPECT_TRUE(peer.IsDropped());
    ExpectOthersCarryOn();
}

TEST_F(BadInputTest, PeerThatFallsSilentAfterEnteringIsDroppedAndLeavesTheRoster)
{
    RawPeer peer(Port());
    const size_t from = presenter.sink.Count();
    peer.Enter(RoomOfTest());
    EXPECT_TRUE(presenter.sink.WaitFor(
        [](const Event& e) { return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_ADD; }, from));
    // It neither reads nor pings from now on.
    EXPECT_TRUE(presenter.sink.WaitFor(
        [](const Event& e) { return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_REMOVE; }, from));
    ExpectOthersCarryOn();
}

TEST_F(BadInputTest, PeerThatStopsReadingGetsRecentMediaNotABacklog)
{
    constexpr uint32_t kListenerSsrc = 5;
    constexpr uint32_t kListenerCsi = 555;
    RawPeer listener(Port(), 65536);
    size_t from = presenter.sink.Count();
    listener.Enter(RoomOfTest());
    listener.Write(wire::Encode(wire::Sdp{{wire::AsBytes(Offer(kListenerSsrc, kListenerCsi))}}));
    ASSERT_TRUE(presenter.sink.WaitFor(
        [](const Event& e) { return e.name == "OnRosterChanged" && e.roster.at(0).GetMediaCSI() == kListenerCsi; },
        from));

    from = presenter.sink.Count();
    presenter.session->SendSDPOffer(Offer(1, 77).c_str());
    ASSERT_TRUE(presenter.sink.WaitFor("OnSDPAnswer", from));

    const auto send = [&](uint16_t sequence) {
        const auto packet = RtpPacket(1, 77, sequence, 600);
        presenter.session->SendMediaData(static_cast<uint32_t>(packet.size()), packet.data(), 0);
    };
    // Far more than the connection can take while nobody reads at the other end.
    constexpr uint16_t kBurst = 3000;
    for (uint16_t sequence = 1; sequence <= kBurst; ++sequence) {
        send(sequence);
        if (sequence % 100 == 0)
            std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(400ms);

    // Once it reads again, it gets what is sent now, and not the stale rest of the burst.
    std::vector<uint16_t> received;
    std::thread reader([&] { received = listener.ReadMedia(500ms); });
    constexpr uint16_t kLater = 10000;
    for (uint16_t sequence = kLater; sequence < kLater + 50; ++sequence) {
        send(sequence);
        std::this_thread::sleep_for(10ms);
    }
    reader.join();
    const auto fromBurst = std::count_if(received.begin(), received.end(), [](uint16_t s) { return s <= kBurst; });
    const auto later = std::count_if(received.begin(), received.end(), [](uint16_t s) { return s >= kLater; });
    EXPECT_LT(fromBurst, kBurst / 3);
    EXPECT_GT(later, 25);
    // Media that no longer fits is dropped; it costs nobody the connection.
    ExpectOthersCarryOn(3);
}

struct LongNames {
    size_t members;
    size_t nameLength;
};

class QuietRoomTest : public SessionTest {
protected:
    // The members say nothing more once they are in, or stop reading, however slowly the build runs.
    void SetUp() override
    {
        m_server.emplace(server::Config{.ticket = kTicket, .silenceTimeout = 60s});
        m_server->Start();
        TrustServer();
    }
};

class RosterOfLongNamesTest : public QuietRoomTest, public ::testing::WithParamInterface<LongNames> {};

TEST_P(RosterOfLongNamesTest, NewcomerHearsOfEveryMember)
{
    // A room of their own.
    const JoinTarget target{.conferenceId = 99, .name = "newcomer"};
    std::vector<std::unique_ptr<RawPeer>> members;
    for (size_t i = 0; i < GetParam().members; ++i) {
        members.push_back(std::make_unique<RawPeer>(Port()));
        const std::string name(GetParam().nameLength, static_cast<char>('a' + i % 26));
        ASSERT_NE(members.back()->EnterAndWait({.siteId = target.siteId, .conferenceId = target.conferenceId}, name),
                  0u);
    }

    Client newcomer;
    newcomer.JoinAndWait(Port(), target);
    std::set<uint32_t> heardOf;
    for (size_t from = 0; heardOf.size() < members.size();) {
        const auto added = newcomer.sink.WaitFor(
            [](const Event& e) { return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_ADD; }, from);
        ASSERT_TRUE(added) << heardOf.size() << " of " << members.size() << " members";
        const Event event = newcomer.sink.Events()[*added];
        for (const CMmRosterInfo& entry : event.roster) {
            EXPECT_EQ(entry.GetUserName().size(), GetParam().nameLength);
            heardOf.insert(entry.GetUserId());
        }
        from = *added + 1;
    }
}

// Names of the longest kind: more than one frame holds, and more than a connection may have waiting.
INSTANTIATE_TEST_SUITE_P(, RosterOfLongNamesTest, ::testing::Values(LongNames{3, 60000}, LongNames{70, 65535}));

TEST_F(QuietRoomTest, WhoComesAndGoesWhileAListenerIsFarBehindIsNeverAnnouncedToIt)
{
    const wire::RoomId room{.siteId = 3, .conferenceId = 77};
    RawPeer behind(Port(), 4096);
    ASSERT_NE(behind.EnterAndWait(room), 0u);
    RawPeer reader(Port());
    ASSERT_NE(reader.EnterAndWait(room), 0u);
    RawPeer member(Port());
    const uint32_t memberId = member.EnterAndWait(room, std::string(65535, 'n'));
    ASSERT_NE(memberId, 0u);

    // Its whole entry to everybody at each change: far more than the connection that nobody reads takes. The changes
    // come in bursts, each of which costs everybody one entry at least, however many of a burst wait as one.
    constexpr uint32_t kBursts = 8;
    constexpr uint32_t kChanges = 25 * kBursts;
    const auto latestRoleIs = [&](uint32_t role) {
        return [&, role](const std::vector<wire::Roster>& rosters) {
            return !rosters.empty() && rosters.back().change == MM_SESSION_CHANGE_MODIFY &&
                   rosters.back().entries.size() == 1 && rosters.back().entries[0].userId == memberId &&
                   rosters.back().entries[0].role == role;
        };
    };
    for (uint32_t last = kChanges / kBursts; last <= kChanges; last += kChanges / kBursts) {
        SecretBytes burst;
        for (uint32_t role = last - kChanges / kBursts + 1; role <= last; ++role) {
            const auto frame = wire::Encode(wire::Role{.userId = memberId, .role = role});
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        member.Write(burst);
        ASSERT_TRUE(latestRoleIs(last)(reader.ReadRosters(kPatience, latestRoleIs(last))));
    }
    const auto latestRole = latestRoleIs(kChanges);

    RawPeer passer(Port());
    const uint32_t passerId = passer.EnterAndWait(room);
    ASSERT_NE(passerId, 0u);
    passer.Write(wire::Encode(wire::Leave{}));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (Server().Participants().size() > 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Server().Participants().size(), 3u);

    // Once it reads again: the member's entry, then no more than its latest changes, the last of them the newest;
    // of the one that came and went, nothing.
    const auto heard = behind.ReadRosters(1s);
    ASSERT_FALSE(heard.empty());
    std::vector<uint32_t> roles;
    for (const wire::Roster& roster : heard) {
        EXPECT_EQ(std::ranges::count(roster.removed, passerId), 0);
        for (const wire::RosterEntry& entry : roster.entries) {
            EXPECT_NE(entry.userId, passerId) << "change " << int{roster.change};
            if (entry.userId == memberId && roster.change == MM_SESSION_CHANGE_MODIFY)
                roles.push_back(entry.role);
        }
    }
    EXPECT_TRUE(latestRole(heard));
    EXPECT_LT(roles.size(), kChanges);
    EXPECT_TRUE(std::ranges::is_sorted(roles));
}

TEST_F(BadInputTest, RoleChangesOfAMemberWithALongNameCostOthersNothing)
{
    RawPeer member(Port());
    const uint32_t userId = member.EnterAndWait(RoomOfTest(), std::string(65535, 'n'));
    ASSERT_NE(userId, 0u);
    const size_t from = presenter.sink.Count();
    // Each change is a few bytes from it, and its whole entry to everybody else.
    constexpr uint32_t kChanges = 2000;
    member.Write(RoleChanges(userId, kChanges));

    // The others hear of its latest role, and stay in the meeting all the while. The member pings meanwhile, so
    // that it does not fall silent however slowly the others take what they get.
    const auto latest = [&](const Event& e) {
        return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_MODIFY && e.roster.size() == 1 &&
               e.roster[0].GetUserId() == userId && e.roster[0].GetRole() == kChanges;
    };
    bool heard = false;
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
         !heard && std::chrono::steady_clock::now() < deadline;) {
        member.Write(wire::Encode(wire::Ping{1}));
        heard = presenter.sink.WaitFor(latest, from, 500ms).has_value();
    }
    EXPECT_TRUE(heard);
    member.Write(wire::Encode(wire::Ping{1}));
    EXPECT_FALSE(presenter.sink.WaitForStatus(MM_SESSION_STATUS_FAILOVER, from, 0ms));
    EXPECT_FALSE(attendee.sink.WaitForStatus(MM_SESSION_STATUS_FAILOVER, from, 0ms));
    ExpectOthersCarryOn(3);
}

TEST_F(BadInputTest, MuteAllReachesMoreThanOneMuteListHolds)
{
    // A list counts its entries in a byte.
    constexpr size_t kCrowd = 260;
    std::vector<std::unique_ptr<RawPeer>> crowd;
    // Those that came first are not to fall silent meanwhile, however slowly the others come.
    auto lastPing = std::chrono::steady_clock::now();
    const auto keepAlive = [&] {
        for (const auto& peer : crowd)
            peer->Write(wire::Encode(wire::Ping{1}));
        lastPing = std::chrono::steady_clock::now();
    };
    for (size_t i = 0; i < kCrowd; ++i) {
        crowd.push_back(std::make_unique<RawPeer>(Port()));
        ASSERT_NE(crowd.back()->EnterAndWait(RoomOfTest()), 0u);
        if (std::chrono::steady_clock::now() - lastPing > 500ms)
            keepAlive();
    }
    keepAlive();
    std::set<uint32_t> others;
    for (const server::Participant& participant : Server().Participants())
        if (participant.entry.userId != presenter.userId)
            others.insert(participant.entry.userId);
    ASSERT_EQ(others.size(), kCrowd + 1);

    const size_t from = attendee.sink.Count();
    Send(presenter, Message({180, 1}, presenter.userId));
    std::set<uint32_t> muted;
    EXPECT_TRUE(attendee.sink.WaitFor(
        [&](const Event& e) {
            if (e.name != "OnReceiveCommand" || e.bytes.size() < 2 || e.bytes[0] != 158)
                return false;
            for (size_t i = 0; i < e.bytes[1] && 2 + 6 * i + 6 <= e.bytes.size(); ++i)
                if (e.bytes[2 + 6 * i + 4] == 1)
                    muted.insert(ReadUserIdAt(e.bytes, 2 + 6 * i));
            return muted == others;
        },
        from))
        << muted.size() << " of " << others.size();
}

TEST_F(BadInputTest, DatagramsFromStrangersAreIgnored)
{
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    const asio::ip::udp::endpoint server(asio::ip::make_address("127.0.0.1"), Port());
    wire::Datagram::Buffer buffer{};
    const uint8_t payload[8] = {};
    auto strangersKey = wire::DatagramMac::Create(wire::DatagramMac::NewKey());
    ASSERT_TRUE(strangersKey);
    for (uint64_t token = 1; token < 50; ++token) {
        const auto bytes =
            wire::Datagram{wire::DatagramType::Probe, token * 7919, 1, payload}.WriteTo(buffer, *strangersKey);
        socket.send_to(asio::buffer(bytes.data(), bytes.size()), server);
        socket.send_to(asio::buffer(payload, 3), server);
    }
    socket.non_blocking(true);
    asio::error_code error;
    ExpectOthersCarryOn();
    socket.receive(asio::buffer(buffer), 0, error);
    EXPECT_EQ(error, asio::error::would_block);
}

} // namespace
} // namespace conference_test
