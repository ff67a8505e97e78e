#include "CallFixture.h"

#include "conference/Codes.h"
#include "pdu/Messages.h"
#include "pdu/StatusMessages.h"

namespace test {
namespace {

const std::map<std::string, bool> kDecoupled = {{"FeaturePayLoads/FastAudioAndVideo", true}};
constexpr uint32_t kRefused = 7001;

/// The periodic work that a participant's client has shown the server so far.
struct Periodic {
    size_t pings = 0;
    size_t qoeReports = 0;
};

Periodic PeriodicFrom(const WireInbox& inbox, uint32_t nodeId)
{
    Periodic seen;
    for (const WireInbox::Message& message : inbox.Messages()) {
        if (message.nodeId != nodeId || message.kind != MM_DATA_KIND_COMMAND || message.bytes.empty())
            continue;
        const auto decoded = DecodeMessage(message.bytes);
        if (decoded->GetType() == MMMSG_TYPE_PING_MCS)
            ++seen.pings;
        else if (const auto* info = dynamic_cast<const CMmPduAudioStaticInfo*>(decoded.get());
                 info && info->GetKind() == CMmPduAudioStaticInfo::kQoeReport)
            ++seen.qoeReports;
    }
    return seen;
}

std::optional<uint32_t> UserIdOf(server::Server& server, uint32_t nodeId)
{
    for (const server::Participant& participant : server.Participants())
        if (participant.entry.nodeId == nodeId)
            return participant.entry.userId;
    return std::nullopt;
}

using HybridCallResultTest = CallTest;

// Without decoupled audio the join is reported, capture starts and the periodic work begins only once the server
// has accepted the telephony call; Join() waits for that report.
TEST_F(HybridCallResultTest, AnAcceptedCallStartsTheAudioAndThePeriodicWork)
{
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002, .hybrid = true}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 0, .hybrid = true}));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    EXPECT_EQ(speaker.Events().User(1001), MM_NOTIFY_USER_JOIN);

    // The call-in id is the telephony leg that the server named in its answer.
    const auto userId = UserIdOf(m_server, 1001);
    ASSERT_TRUE(userId);
    EXPECT_EQ(speaker.Client().MMGetCallInUserID(), *userId);

    // A ping every 10 s from the prober, and the quality report of the minute's timer.
    PassTime(60s);
    EXPECT_TRUE(WaitUntil([&] {
        const Periodic seen = PeriodicFrom(m_inbox, 1001);
        return seen.pings >= 5 && seen.qoeReports >= 1;
    })) << PeriodicFrom(m_inbox, 1001).pings
        << " pings";
}

// The join notice is the host's cue to ask who the call-in user is; the answer has come by then.
TEST_F(HybridCallResultTest, TheCallInUserIsKnownInsideTheJoinNotice)
{
    Party& caller = First();
    std::atomic<uint32_t> askedInside = 0;
    caller.Events().onStatus = [&](uint32_t code, uint32_t value) {
        if (code == MM_NOTIFY_JOIN_RESULT && value == kAudioJoined)
            askedInside = caller.Client().MMGetCallInUserID();
    };
    ASSERT_TRUE(caller.Join(m_server, {.name = "A", .nodeId = 1001, .hybrid = true}));
    const auto userId = UserIdOf(m_server, 1001);
    ASSERT_TRUE(userId);
    EXPECT_EQ(askedInside, *userId);
}

// In hybrid mode a mute from the server reaches the host twice for its own user; the roster has changed before
// either, so a host that asks at once gets the state that it was told of.
TEST_F(HybridCallResultTest, BothOwnMuteNoticesFindTheRosterChangedAlready)
{
    Party& speaker = First();
    Party& moderator = AddParty();
    constexpr uint32_t kSpeakerNode = 1001;
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> told; // the notice's code, and what the host was answered
    speaker.Events().onMute = [&](uint32_t nodeId, uint32_t code) {
        if (nodeId != kSpeakerNode || code != MM_NOTIFY_MUTED_BY_OTHER)
            return;
        const auto answer = static_cast<uint32_t>(speaker.Client().MMGetMuteStatus(nodeId));
        const std::lock_guard lock(mutex);
        told.emplace_back(code, answer);
    };
    ASSERT_TRUE(moderator.Join(m_server, {.name = "B", .nodeId = 2002, .presenter = true}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = kSpeakerNode, .hybrid = true}));
    ASSERT_TRUE(moderator.WaitForEntry(kSpeakerNode));

    EXPECT_EQ(moderator.Client().MMDisableMicrophone(&kSpeakerNode, 1, true, false), 0);
    ASSERT_TRUE(WaitUntil([&] {
        const std::lock_guard lock(mutex);
        return told.size() == 2;
    }));
    const std::lock_guard lock(mutex);
    EXPECT_EQ(told,
              (std::vector<std::pair<uint32_t, uint32_t>>(2, {MM_NOTIFY_MUTED_BY_OTHER, MM_NOTIFY_MUTED_BY_OTHER})));
}

class RefusedCallTest : public CallTest, public testing::WithParamInterface<bool> {
protected:
    RefusedCallTest() { m_refusing.Start(); }

    void SetUp() override
    {
        CallTest::SetUp();
        const std::string pems = m_refusing.Certificate();
        First().Client().MMSetTrustedRootCert(pems.c_str(), pems.size());
    }

    server::Server m_refusing{{.ticket = kTicket, .callResult = kRefused}};
};

// The refusal comes while the call state is still the join's: the host hears that the call failed, and no
// leave notice of its own user.
TEST_P(RefusedCallTest, ARefusedCallLeavesTheSession)
{
    const bool decoupled = GetParam();
    Party& caller = First();
    caller.StartJoin(m_refusing, {.name = "A",
                                  .nodeId = 1001,
                                  .speech = 0,
                                  .hybrid = true,
                                  .switches = decoupled ? kDecoupled : std::map<std::string, bool>{}});
    ASSERT_TRUE(WaitUntil([&] { return caller.Events().Status(MM_NOTIFY_JOIN_RESULT) == kAudioCallFailed; }));
    EXPECT_EQ(caller.Events().CountStatus(MM_NOTIFY_JOIN_RESULT, kAudioJoined), decoupled ? 1u : 0u);
    EXPECT_NE(caller.Events().User(1001), MM_NOTIFY_USER_LEAVE);
    EXPECT_EQ(caller.Client().MMGetCallInUserID(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return m_refusing.Participants().empty(); }));
}

// A refused call ends that meeting only: the host starts anew with the same client, on a server that accepts the
// call, and the new call shows its statistics. With decoupled audio the statistics were already running when the
// call was refused.
TEST_P(RefusedCallTest, TheClientStartsAnewAndShowsTheStatisticsOfTheNewCall)
{
    const bool decoupled = GetParam();
    Party& caller = First();
    const auto switches = decoupled ? kDecoupled : std::map<std::string, bool>{};
    caller.StartJoin(m_refusing, {.name = "A", .nodeId = 1001, .hybrid = true, .switches = switches});
    ASSERT_TRUE(WaitUntil([&] { return caller.Events().Status(MM_NOTIFY_JOIN_RESULT) == kAudioCallFailed; }));

    const std::string pems = m_server.Certificate() + m_refusing.Certificate();
    caller.Client().MMSetTrustedRootCert(pems.c_str(), pems.size());
    ASSERT_TRUE(caller.Join(m_server, {.name = "A", .nodeId = 1001, .hybrid = true, .switches = switches}));
    const size_t before = caller.Events().Statistics();
    PassTime(3s);
    EXPECT_TRUE(WaitUntil([&] { return caller.Events().Statistics() >= before + 3; }))
        << caller.Events().Statistics() - before << " statistics";
}

INSTANTIATE_TEST_SUITE_P(Audio, RefusedCallTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Decoupled" : "OnCall"; });

} // namespace
} // namespace test
