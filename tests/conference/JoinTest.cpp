// Joining: the order of the callbacks, the rooms, the prepared join, the ticket, retries and the certificate.

#include "SessionFixture.h"
#include "conference/TransportSettings.h"

#include <vyxaudio/Logger.h>
#include <vyxaudio/Transport.h>

#include <algorithm>
#include <set>

namespace conference_test {
namespace {

// Joins clients to the fixture's server and checks the outcome from two sides: the events that
// each client's sink has recorded, and the participants that the server lists. Callbacks do not
// run on the test's thread, so a test first waits for an event and only then reads the list or the
// server's state. Trusted roots, the verify callback and the logger are set outside any one
// client, so they are put in place before the join that has to see them. Without removes named
// callbacks from a recorded list, which lets the rest be compared exactly.
std::vector<std::string> Without(std::vector<std::string> names, const std::vector<std::string>& dropped)
{
    std::erase_if(names, [&](const std::string& name) {
        return std::find(dropped.begin(), dropped.end(), name) != dropped.end();
    });
    return names;
}

// These repeat for as long as a client is joined, so how many fall into a recording depends on
// timing. They are taken out before the order is compared.
const std::vector<std::string> kPeriodic = {"OnUplinkNetFeedBack", "OnDownlinkStatusRept", "OnDownLinkStatusEx"};

using JoinTest = SessionTest;

// One path for the media: the options to join with, and the connect type that the client must then
// report.
struct PathCase {
    // Ends up in the test's name, as in
    // Paths/JoinPathTest.ReportsEveryStageInOrderOnTheCallbackThread/Udp, so it must be unique and
    // made of letters, digits or underscores.
    const char* name;
    uint32_t joinOptions;
    uint32_t connectType;
};

class JoinPathTest : public SessionTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(JoinPathTest, ReportsEveryStageInOrderOnTheCallbackThread)
{
    Client client;
    client.JoinAndWait(Port(),
                       {.joinOptions = GetParam().joinOptions, .capabilities = 0x20 | MM_CAPABILITY_AES256_GCM});

    // The comparison is exact: a callback that is missing or comes twice fails it just as a
    // swapped pair does. OnSessionStatus belongs here three times, twice in a row before
    // GetUserInfo and once at the very end.
    const std::vector<std::string> expected = {
        "OnSecurityCertification", "OnSessionStatus",  "OnSessionStatus", "GetUserInfo",      "OnMCSInfo",
        "OnClientPubAddrInfo",     "OnMcsEncryptInfo", "OnSessionJoin",   "OnChannelChanged", "OnNotifyDataTransptType",
        "OnDataConnInfo",          "OnSessionStatus"};
    EXPECT_EQ(Without(client.sink.Names(), kPeriodic), expected);
    EXPECT_TRUE(client.sink.OnOneThread());

    const std::vector<Event> events = client.sink.Events();
    // Gives the first event of that name, so the OnSessionStatus looked at below is the earliest
    // of the three.
    const auto find = [&](const std::string& name) {
        return *std::find_if(events.begin(), events.end(), [&](const Event& e) { return e.name == name; });
    };
    EXPECT_EQ(find("OnSecurityCertification").result, 1);
    EXPECT_EQ(find("OnSessionStatus").value, MM_SESSION_STATUS_MCC_DONE);
    EXPECT_EQ(find("OnMcsEncryptInfo").value, 3u); // the key version that AES-256-GCM asks for
    EXPECT_EQ(find("OnMcsEncryptInfo").bytes.size(), 32u);
    EXPECT_EQ(find("OnMCSInfo").text, "127.0.0.1");
    EXPECT_EQ(find("OnMCSInfo").value, Port());
    EXPECT_EQ(find("OnClientPubAddrInfo").text, "127.0.0.1");
    // Of all these checks, this is the one whose expected value differs between the two paths.
    EXPECT_EQ(find("OnNotifyDataTransptType").value, GetParam().connectType);
    EXPECT_NE(find("OnDataConnInfo").value, 0u);
    const Event channels = find("OnChannelChanged");
    ASSERT_EQ(channels.channels.size(), 2u);
    EXPECT_EQ(channels.channels[0].GetDescription(), MM_CHANNEL_AUDIO_SPEAKER);
    EXPECT_EQ(channels.channels[1].GetDescription(), MM_CHANNEL_AUDIO_LISTENER);
    EXPECT_EQ(channels.channels[0].GetOwnerId(), client.userId);

    // The link is measured about once a second.
    EXPECT_TRUE(client.sink.WaitFor([](const Event& e) { return e.name == "OnUplinkNetFeedBack" && e.value >= 1; }));
    EXPECT_TRUE(client.sink.WaitFor("OnDownlinkStatusRept"));

    // The server's own view: the conference id must have crossed the wire whole, and the name must
    // be the one the client gave.
    const auto participants = Server().Participants();
    ASSERT_EQ(participants.size(), 1u);
    EXPECT_EQ(participants[0].room.conferenceId, 0x1234'5678'9abc'def0u); // all 64 bits
    EXPECT_EQ(participants[0].entry.name, "user");
}

INSTANTIATE_TEST_SUITE_P(Paths, JoinPathTest,
                         ::testing::Values(PathCase{"Udp", 0, MM_CONNECT_TYPE_UDP},
                                           PathCase{"Tcp", MM_JOIN_OPTION_MEDIA_OVER_TCP, MM_CONNECT_TYPE_TCP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JoinTest, KeyVersionFollowsTheCapabilityWord)
{
    // Capability word and the key version it must lead to. The word without either AES-256 flag
    // stands for the lowest version, 1.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x20, 1}, {0x20 | MM_CAPABILITY_AES256_CBC, 2}, {0x20 | MM_CAPABILITY_AES256_GCM, 3}};
    // Keeps all three clients joined until the end, so the keys compared below were handed out in
    // one room that was never empty in between.
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<Event> keys;
    for (const auto& [capabilities, version] : cases) {
        Client& client = *clients.emplace_back(std::make_unique<Client>());
        client.JoinAndWait(Port(), {.capabilities = capabilities});
        const auto found = client.sink.WaitFor("OnMcsEncryptInfo");
        ASSERT_TRUE(found);
        keys.push_back(client.sink.Events()[*found]);
        EXPECT_EQ(keys.back().value, version) << capabilities;
    }
    // Everybody in the room gets the same material.
    for (const Event& event : keys) {
        // The version differs from client to client, yet the key bytes and the 16 characters of
        // text must not.
        EXPECT_EQ(event.bytes, keys.front().bytes);
        EXPECT_EQ(event.text, keys.front().text);
        EXPECT_EQ(event.text.size(), 16u);
    }
}

TEST_F(JoinTest, OthersAppearInTheRosterWithTheirRoleAndLeaveIt)
{
    Client first;
    first.JoinAndWait(Port(), {.name = "first", .nodeId = 11, .role = 0x8000});
    Client second;
    const uint32_t secondId = second.JoinAndWait(Port(), {.name = "second", .nodeId = 22, .role = 0x4000});

    // Asks for an addition with exactly one entry, so a list that merely contains the second user
    // among others would not do.
    const auto seenByFirst = first.sink.WaitFor([&](const Event& e) {
        return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_ADD && e.roster.size() == 1 &&
               e.roster[0].GetUserId() == secondId;
    });
    ASSERT_TRUE(seenByFirst);
    const CMmRosterInfo entry = first.sink.Events()[*seenByFirst].roster[0];
    EXPECT_EQ(entry.GetNodeId(), 22u);
    EXPECT_EQ(entry.GetUserName(), "second");
    EXPECT_EQ(entry.GetRole(), 0x4000u);

    // The newcomer hears of whoever was there before it, so the addition works in both directions.
    const auto seenBySecond = second.sink.WaitFor("OnRosterChanged");
    ASSERT_TRUE(seenBySecond);
    EXPECT_EQ(second.sink.Events()[*seenBySecond].roster.at(0).GetUserId(), first.userId);

    // A role change reaches the others as a modified entry.
    ASSERT_EQ(second.session->ChangeUserRole(secondId, 0x40000000), MM_SESSION_OK);
    // The order of the conditions matters: the predicate is tried on other events too, and at(0)
    // throws on an empty roster. Testing the name and the kind of change first keeps it away from
    // those.
    EXPECT_TRUE(first.sink.WaitFor([&](const Event& e) {
        return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_MODIFY &&
               e.roster.at(0).GetRole() == 0x40000000;
    }));

    // The second client leaves by itself, and the first must see the removal under the same user
    // id as the addition.
    second.session->LeaveSession(second.userId, 0);
    EXPECT_TRUE(first.sink.WaitFor([&](const Event& e) {
        return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_REMOVE &&
               e.roster.at(0).GetUserId() == secondId;
    }));
}

TEST_F(JoinTest, ConferencesAndBreakoutRoomsAreApart)
{
    Client main;
    main.JoinAndWait(Port());
    Client breakout;
    breakout.JoinAndWait(Port(), {.breakout = 3});
    Client otherConference;
    // Differs from the default id, which ends in def0, in the lowest bit only. An id cut or
    // rounded anywhere on its way would put this client in the same room as main.
    otherConference.JoinAndWait(Port(), {.conferenceId = 0x1234'5678'9abc'def1});
    Client sameBreakout;
    sameBreakout.JoinAndWait(Port(), {.breakout = 3});

    // Only the two in the same breakout room see each other.
    EXPECT_TRUE(breakout.sink.WaitFor("OnRosterChanged"));
    EXPECT_TRUE(sameBreakout.sink.WaitFor("OnRosterChanged"));
    // A user status, which the server relays to the room of its sender.
    for (Client* sender : {&main, &breakout}) {
        // Main sends first, into a room where it is alone, and breakout second, into a room with
        // one listener.
        const SecretBytes status = wire::Writer()(uint8_t{178}, uint32_t{1}, sender->userId).Take();
        sender->session->SendData(sender->userId, MM_DATA_KIND_COMMAND, static_cast<uint32_t>(status.size()),
                                  status.data(), 0);
    }
    // This wait has to come before the counts of zero below. They are then read after a relay is
    // known to have worked, not before anything could have arrived.
    EXPECT_TRUE(sameBreakout.sink.WaitFor("OnReceiveCommand"));
    const auto names = main.sink.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "OnRosterChanged"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "OnReceiveCommand"), 0);
    const auto otherNames = otherConference.sink.Names();
    EXPECT_EQ(std::count(otherNames.begin(), otherNames.end(), "OnRosterChanged"), 0);

    // Four participants but three rooms: the set folds the two in breakout 3 into one session id.
    std::set<uint32_t> sessions;
    for (const auto& participant : Server().Participants())
        sessions.insert(participant.sessionId);
    EXPECT_EQ(sessions.size(), 3u);
}

TEST_F(JoinTest, BreakoutRoomTakesAllBitsOfTheSubConferenceOption)
{
    Client client;
    // The join itself is given 0x3456, which is just the low 16 bits of this number. The upper
    // part, 0x0012, can come only from the option, so it is set before joining.
    const uint32_t room = 0x0012'3456;
    client.session->SetOption(MM_OPTION_SUB_CONFERENCE_ID, &room);
    client.JoinAndWait(Port(), {.breakout = 0x3456});
    const auto participants = Server().Participants();
    ASSERT_EQ(participants.size(), 1u);
    EXPECT_TRUE(participants[0].room.breakout);
    EXPECT_EQ(participants[0].room.breakoutId, room);
}

TEST_F(JoinTest, PreparedJoinEntersOnlyWhenStarted)
{
    Client client;
    client.Join(Port(), {.joinOptions = MM_JOIN_OPTION_DELAY_JOIN});
    ASSERT_TRUE(client.sink.WaitForStatus(MM_SESSION_STATUS_MCC_DONE));
    // The search starts at event 0, so a stage that had begun already would be found as well as
    // one that begins within the 300 ms.
    EXPECT_FALSE(client.sink.WaitForStatus(MM_SESSION_STATUS_MCS_BEGIN, 0, 300ms));
    EXPECT_TRUE(Server().Participants().empty());

    // Carries on with the join that was held back; the host does not call Join again.
    ASSERT_EQ(client.session->StartPreparedSession(), MM_SESSION_OK);
    EXPECT_TRUE(client.sink.WaitForJoin(MM_SESSION_OK));
    EXPECT_EQ(Server().Participants().size(), 1u);
}

TEST_F(JoinTest, WrongTicketIsFinal)
{
    Client client;
    client.Join(Port(), {.ticket = "not-the-ticket"});
    // A wrong ticket shows in the error field, while the result is the same
    // MM_ERROR_SESSION_FAILED that ends other joins for good.
    const auto failed = client.sink.WaitForJoin(MM_ERROR_SESSION_FAILED);
    ASSERT_TRUE(failed);
    EXPECT_EQ(client.sink.Events()[*failed].error, MM_SESSION_ERROR_TICKET);
    const auto names = client.sink.Names();
    // Each retry would report itself through another OnSessionJoin, as it does for an unreachable
    // server. A count of one therefore means that no second attempt was reported.
    EXPECT_EQ(std::count(names.begin(), names.end(), "OnSessionJoin"), 1);
    EXPECT_TRUE(Server().Participants().empty());
}

TEST_F(JoinTest, UnreachableServerIsRetriedWithBackOffThenGivenUp)
{
    // Read before the stop, so that the client calls the very port where the server has just
    // ceased to listen.
    const uint16_t port = Port();
    Server().Stop();
    Client client;
    // Milliseconds, and far shorter than a host would want, so that the test sees both the growing
    // delay and the end of it. The option must be set before the join that uses it.
    const MmSessionConnectOption timing{.firstRetryDelay = 20, .maxRetryDelay = 80, .joinRetryLimit = 600};
    client.session->SetOption(MM_OPTION_CONNECT, &timing);
    client.Join(port);

    const auto failed = client.sink.WaitForJoin(MM_ERROR_SESSION_FAILED);
    ASSERT_TRUE(failed);
    const auto events = client.sink.Events();
    EXPECT_EQ(events[*failed].error, MM_SESSION_ERROR_UNREACHABLE);
    // An attempt that will be repeated reports MM_ERROR_SESSION_NETWORK; only the last word is
    // MM_ERROR_SESSION_FAILED, so the two can be counted apart.
    const auto retries = std::count_if(events.begin(), events.end(), [](const Event& e) {
        return e.name == "OnSessionJoin" && e.result == MM_ERROR_SESSION_NETWORK;
    });
    // 20, 40, 80, 80... ms apart within 600 ms: a handful, neither one nor dozens.
    EXPECT_GE(retries, 3);
    // The waits of 20 and 40 ms use up 60, and the other 540 hold six full waits of 80, which
    // makes about eight attempts if each fails at once. The bounds leave room for slower ones.
    EXPECT_LE(retries, 12);
    // Giving up is the end: no further attempt or status may stand behind it in the list.
    EXPECT_EQ(*failed, events.size() - 1);
}

/// Joins, and checks that the join waits for the host's word, since nothing trusts the server's certificate.
void ExpectJoinAwaitsTrust(Client& client, uint16_t port)
{
    client.Join(port);
    const auto pending = client.sink.WaitForJoin(MM_ERROR_SESSION_CERT_PENDING);
    // A failed ASSERT leaves only this helper, not the test that called it. A test that goes on to
    // use the pending join has to wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(pending);
    EXPECT_EQ(client.sink.Events()[*pending].error, MM_SESSION_ERROR_CERT_UNTRUSTED);
}

TEST_F(JoinTest, UntrustedServerWaitsForTheHostAndSendsNothingBefore)
{
    // Takes away the roots under which the fixture's server is otherwise trusted. It must happen
    // before the join, which is when the certificate is judged.
    SetTrustedRootCert(nullptr, 0);
    Client client;
    ASSERT_NO_FATAL_FAILURE(ExpectJoinAwaitsTrust(client, Port()));
    const auto certification = client.sink.WaitFor("OnSecurityCertification");
    // Zero here, against the 1 reported when the certificate is trusted.
    EXPECT_EQ(client.sink.Events()[*certification].result, 0);
    EXPECT_TRUE(Server().Participants().empty());

    // Filled with 'x' and not with zeros, so that the '\0' checked behind the text can only have
    // been written by GetOption.
    std::vector<char> buffer(MM_CERTIFICATION_INFO_SIZE, 'x');
    char* text = buffer.data();
    // The option takes the address of a pointer to the caller's buffer, and the return value is
    // the text's length without its terminator.
    const int length = client.session->GetOption(MM_OPTION_CERTIFICATION, &text);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), Server().Certificate());
    EXPECT_EQ(buffer[static_cast<size_t>(length)], '\0');
    // An option that cannot be read this way gives -1, which a caller can tell from any length.
    EXPECT_EQ(client.session->GetOption(MM_OPTION_JOIN, &text), -1);

    const uint8_t accept = MM_CERTIFICATION_ACCEPT;
    // Accepting lets the waiting join go on; there is no second call to Join.
    ASSERT_EQ(client.session->SetOption(MM_OPTION_CERTIFICATION, &accept), MM_SESSION_OK);
    EXPECT_TRUE(client.sink.WaitForJoin(MM_SESSION_OK));
}

TEST_F(JoinTest, RefusedCertificateIsFinal)
{
    SetTrustedRootCert(nullptr, 0);
    Client client;
    client.Join(Port());
    ASSERT_TRUE(client.sink.WaitForJoin(MM_ERROR_SESSION_CERT_PENDING));
    const uint8_t refuse = MM_CERTIFICATION_REFUSE;
    // MM_SESSION_OK says only that the answer was taken. What it does to the join comes later,
    // through OnSessionJoin.
    ASSERT_EQ(client.session->SetOption(MM_OPTION_CERTIFICATION, &refuse), MM_SESSION_OK);
    const auto failed = client.sink.WaitForJoin(MM_ERROR_SESSION_FAILED);
    ASSERT_TRUE(failed);
    EXPECT_EQ(client.sink.Events()[*failed].error, MM_SESSION_ERROR_CERT_REFUSED);
    EXPECT_TRUE(Server().Participants().empty());

    // A value that is neither accept nor refuse is turned down as an argument and not read as one
    // of the two.
    const uint8_t nonsense = 7;
    EXPECT_EQ(client.session->SetOption(MM_OPTION_CERTIFICATION, &nonsense), MM_ERROR_SESSION_INVALID_ARGUMENT);
}

// The roots are read once for every join that follows, so taking trust back must reach those joins too.
TEST_F(JoinTest, TrustTakenBackHoldsForTheNextJoin)
{
    // This join must succeed first: it proves that the roots were read and in use. Without it, the
    // test could not tell trust taken back from trust never given.
    Client trusted;
    trusted.Join(Port());
    ASSERT_TRUE(trusted.sink.WaitForJoin(MM_SESSION_OK));

    SetTrustedRootCert(nullptr, 0);
    Client untrusted;
    ExpectJoinAwaitsTrust(untrusted, Port());
}

// The client starts reading the system's roots on a thread of their own, which the first join may overtake.
TEST_F(JoinTest, JoinWhileTheSystemRootsAreReadIsCheckedLikeAnyOther)
{
    conference::PreloadSystemRoots();
    Client trusted;
    trusted.Join(Port());
    ASSERT_TRUE(trusted.sink.WaitForJoin(MM_SESSION_OK));

    conference::PreloadSystemRoots(); // Read once in the process: this starts nothing.
    // The system's roots stay loaded, but they do not vouch for the test server, so its
    // certificate must be left for the host to decide.
    SetTrustedRootCert(nullptr, 0);
    Client untrusted;
    ExpectJoinAwaitsTrust(untrusted, Port());
}

// A verify callback whose 1 accepts the certificate whatever it is told about it.
int TrustEverything(int, const char*, unsigned long, const char*, unsigned long)
{
    return 1;
}

// The counterpart: its 0 turns down even a certificate that the roots vouch for.
int TrustNothing(int, const char*, unsigned long, const char*, unsigned long)
{
    return 0;
}

TEST_F(JoinTest, RegisteredCallbackHasTheLastWord)
{
    // The callback is tried against the built-in check both ways: here it refuses what the roots
    // would accept, and further down it accepts what no root vouches for.
    RegisterCertVerifyCallback(TrustNothing);
    Client refused;
    refused.Join(Port());
    // A refusal by the callback still leaves the question open to the host; it does not fail the
    // join outright.
    EXPECT_TRUE(refused.sink.WaitForJoin(MM_ERROR_SESSION_CERT_PENDING));

    SetTrustedRootCert(nullptr, 0);
    RegisterCertVerifyCallback(TrustEverything);
    Client accepted;
    accepted.Join(Port());
    EXPECT_TRUE(accepted.sink.WaitForJoin(MM_SESSION_OK));
}

TEST_F(JoinTest, ProxiesAreNeverConfigured)
{
    // Both start with something in them, since otherwise nobody could see that the call clears
    // them.
    int type = 5;
    char address[16] = "x";
    EXPECT_FALSE(GetProxyConfigure(type, address, sizeof address));
    EXPECT_EQ(type, 0);
    EXPECT_STREQ(address, "");
    EXPECT_EQ(MmSetHttpProxyUsernameAndPassword("user", "secret", false), MM_ERROR_SESSION_UNSUPPORTED);
}

// Keeps each line as level, module and text with blanks between, ready to be searched. Lines may
// come from a session's own threads while the test reads, hence the lock around both.
class LineLogger final : public jvoutil::ILogger {
public:
    void write(jvoutil::log_level level, const std::string& module, const std::string& text) override
    {
        const std::lock_guard lock(m_mutex);
        m_lines.push_back(std::to_string(static_cast<int>(level)) + ' ' + module + ' ' + text);
    }

    // Hands out a copy, so a test can go through it without holding the lock, and lines logged
    // later do not change it.
    std::vector<std::string> Lines()
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST_F(JoinTest, AskingForAProxyOrStaplingIsWarnedOfWithoutTheCredentials)
{
    const auto logger = std::make_shared<LineLogger>();
    MMSetClientSessionLogger(logger.get());
    MmSetHttpProxyUsernameAndPassword("proxyuser", "proxysecret", true);
    MmRegisterHttpProxyNotifaction(logger.get());
    SetIsOCSPStapling(true);
    SetIsOCSPStapling(false);
    // Taken out before the lines are read, so that nothing is added while they are counted.
    MMSetClientSessionLogger(nullptr);
    const auto lines = logger->Lines();
    const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        // The blank after the number is part of the prefix; without it, a level 1 would also match
        // a line of level 10.
        return line.starts_with(std::to_string(static_cast<int>(jvoutil::log_level::warning)) + ' ');
    });
    // Four calls but three warnings: switching stapling off asks for nothing, so there is nothing
    // to warn of.
    EXPECT_EQ(warnings, 3);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("proxyuser") != std::string::npos || line.find("proxysecret") != std::string::npos;
    }));
}

TEST_F(JoinTest, LogsTheJoinButNeverTheTicketOrKeys)
{
    const auto logger = std::make_shared<LineLogger>();
    MMSetClientSessionLogger(logger.get());
    // Long and distinctive, so that finding it in a line can only mean that the offer's key was
    // logged.
    const std::string key = "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0";
    {
        // The client goes at the end of this block, while the logger is still in place, so
        // whatever is logged during its destruction is searched too.
        Client client;
        client.JoinAndWait(Port());
        const size_t from = client.sink.Count();
        client.session->SendSDPOffer(Offer(1, 2, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\n").c_str());
        EXPECT_TRUE(client.sink.WaitFor("OnSDPAnswer", from));
    }
    MMSetClientSessionLogger(nullptr);
    const auto lines = logger->Lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(key) != std::string::npos; }));
    // Guards the two checks around it: an empty log would hold neither key nor ticket and would
    // pass them without proving anything.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("userId = ") != std::string::npos; }));
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find(kTicket) != std::string::npos; }));

    // Once replaced, the earlier logger hears nothing more.
    Client later;
    later.JoinAndWait(Port());
    EXPECT_EQ(logger->Lines().size(), lines.size());
}

} // namespace
} // namespace conference_test
