// Roster changes: what a remove carries, and that members with long names who come and go cost the media nothing.

#include "RosterChurn.h"

#include <condition_variable>
#include <functional>
#include <iostream>

namespace conference_test {
namespace {

/// The load of the churn, which the environment may change to measure others: VYX_CHURN_MEMBERS, VYX_CHURN_NAME
/// (the length of each name) and VYX_CHURN_ROUNDS.
ChurnLoad LoadOfTest()
{
    ChurnLoad load;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer makes each byte that the server copies cost many times over, more than the server's thread can
    // do at the full length; a tenth of it still makes each round cost hundreds of times what short names cost.
    load.nameLength /= 10;
#endif
    const auto given = [](const char* variable, size_t& value) {
        if (const char* text = std::getenv(variable))
            value = std::strtoul(text, nullptr, 10);
    };
    given("VYX_CHURN_MEMBERS", load.members);
    given("VYX_CHURN_NAME", load.nameLength);
    given("VYX_CHURN_ROUNDS", load.rounds);
    return load;
}

class RosterChurnTest : public SessionTest {
protected:
    // Nobody is dropped as silent however slowly a round runs.
    void SetUp() override
    {
        m_server.emplace(server::Config{.ticket = kTicket, .silenceTimeout = 60s});
        m_server->Start();
        TrustServer();
    }
};

/// The roster frames that one connection gets, as they are on the wire.
class RosterFrames {
public:
    void Take(wire::FrameType type, wire::ByteView body)
    {
        if (type != wire::FrameType::Roster)
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_bodies.emplace_back(body.begin(), body.end());
        }
        m_changed.notify_all();
    }

    /// The first body that `match` takes, once it has come; nothing when none comes in time.
    std::optional<std::vector<uint8_t>> WaitFor(const std::function<bool(const std::vector<uint8_t>&)>& match)
    {
        std::unique_lock lock(m_mutex);
        std::optional<std::vector<uint8_t>> found;
        m_changed.wait_for(lock, kPatience, [&] {
            const auto it = std::ranges::find_if(m_bodies, match);
            if (it != m_bodies.end())
                found = *it;
            return found.has_value();
        });
        return found;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_bodies;
};

TEST_F(RosterChurnTest, RemoveNamesTheMemberAloneAndTheSessionReportsItsWholeEntry)
{
    const wire::RoomId room{.siteId = 7, .conferenceId = 31};
    Client watcher;
    watcher.JoinAndWait(Port(), {.conferenceId = room.conferenceId, .name = "watcher"});
    RosterFrames frames;
    Churner reader(Port(), room, "reader", 0x77,
                   [&](wire::FrameType type, wire::ByteView body) { frames.Take(type, body); });
    ASSERT_TRUE(reader.WaitEntered());

    constexpr uint32_t kNode = 0x5151;
    const std::string name(60000, 'q');
    std::optional<Churner> member(std::in_place, Port(), room, name, kNode);
    ASSERT_TRUE(member->WaitEntered());
    // The watcher's latest word of the member: its answer gives it a CSI after the add.
    const auto told = watcher.sink.WaitFor([&](const Event& e) {
        return e.name == "OnRosterChanged" && e.value != MM_SESSION_CHANGE_REMOVE && e.roster.size() == 1 &&
               e.roster[0].GetNodeId() == kNode && e.roster[0].GetMediaCSI() == kNode;
    });
    ASSERT_TRUE(told);
    const CMmRosterInfo entry = watcher.sink.Events()[*told].roster[0];
    EXPECT_EQ(entry.GetUserName().size(), name.size());

    const size_t from = watcher.sink.Count();
    member.reset();
    // On the wire, the change, a count of one and the user id: seven bytes, whatever the name.
    const uint32_t userId = entry.GetUserId();
    const std::vector<uint8_t> onlyTheId = {MM_SESSION_CHANGE_REMOVE,
                                            0,
                                            1,
                                            static_cast<uint8_t>(userId >> 24),
                                            static_cast<uint8_t>(userId >> 16),
                                            static_cast<uint8_t>(userId >> 8),
                                            static_cast<uint8_t>(userId)};
    const auto removed =
        frames.WaitFor([](const std::vector<uint8_t>& body) { return body.at(0) == MM_SESSION_CHANGE_REMOVE; });
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, onlyTheId);

    // The session's sink hears of the member's leaving with the entry that it knew.
    const auto left = watcher.sink.WaitFor(
        [](const Event& e) { return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_REMOVE; }, from);
    ASSERT_TRUE(left);
    const std::vector<CMmRosterInfo> gone = watcher.sink.Events()[*left].roster;
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].GetUserId(), userId);
    EXPECT_EQ(gone[0].GetNodeId(), kNode);
    EXPECT_EQ(gone[0].GetRole(), entry.GetRole());
    EXPECT_EQ(gone[0].GetMediaCSI(), kNode);
    EXPECT_EQ(gone[0].GetUserName(), entry.GetUserName());
}

TEST_F(RosterChurnTest, MembersWithLongNamesWhoComeAndGoDoNotHoldUpTheMedia)
{
    RosterChurn churn(Port());
    ASSERT_NO_FATAL_FAILURE(churn.Meet());
    const ChurnFigures figures = churn.Run(
        LoadOfTest(), [this] { return Server().Participants().size(); }, "vyx-server");
    std::cout << figures << "\n";
    RecordProperty("longestTcpGapMs", static_cast<int>(figures.longestTcpGap.count()));
    RecordProperty("longestUdpGapMs", static_cast<int>(figures.longestUdpGap.count()));

    // A frame is 20 ms. What a loaded machine adds to that, and no roster work, may come between two frames. How much
    // of a second comes in time is shown but not judged: on a busy machine every packet of this process can be late
    // by more than its 100 ms without a gap, while a relay held up by the roster shows as a gap of its own length.
    constexpr auto kLongestGap = 250ms;
    EXPECT_LT(figures.longestTcpGap, kLongestGap);
    EXPECT_LT(figures.longestUdpGap, kLongestGap);
}

} // namespace
} // namespace conference_test
