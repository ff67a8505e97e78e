// A lost server, a dismissal, and leaving or destroying at every stage of a join.

#include "SessionFixture.h"

namespace conference_test {
namespace {

using LifecycleTest = SessionTest;

// Takes two joined clients through the loss and return of their server: both must notice, rejoin,
// see each other again and pass audio. The first joins have already left the same kinds of events
// behind, so each wait after the stop starts from a mark.
TEST_F(LifecycleTest, ServerStoppedAndStartedAgainRestoresRosterAndAudio)
{
    Client a;
    a.JoinAndWait(Port());
    Client b;
    const uint32_t bId = b.JoinAndWait(Port());
    ASSERT_TRUE(a.sink.WaitFor("OnRosterChanged"));

    // Without these marks, the waits for a successful join below would be met at once by the joins
    // above.
    const size_t fromA = a.sink.Count();
    const size_t fromB = b.sink.Count();
    Server().Stop();
    const auto left = a.sink.WaitFor("OnSessionLeave", fromA);
    ASSERT_TRUE(left);
    EXPECT_EQ(a.sink.Events()[*left].result, MM_ERROR_SESSION_NETWORK);
    // Searched from the leave onwards, so the failover status has to follow it and not come
    // before.
    EXPECT_TRUE(a.sink.WaitForStatus(MM_SESSION_STATUS_FAILOVER, *left));
    // Both must have noticed the loss before the server starts again, or the test would not be
    // about two rejoins.
    ASSERT_TRUE(b.sink.WaitFor("OnSessionLeave", fromB));

    Server().Start();
    ASSERT_TRUE(a.sink.WaitForJoin(MM_SESSION_OK, fromA));
    ASSERT_TRUE(b.sink.WaitForJoin(MM_SESSION_OK, fromB));
    EXPECT_TRUE(a.sink.WaitForStatus(MM_SESSION_STATUS_DATA_READY, fromA));
    // A re-join reports the others again, whoever came back first.
    const auto sees = [](Client& client, size_t from) {
        return client.sink.WaitFor(
            [](const Event& e) { return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_ADD; }, from);
    };
    EXPECT_TRUE(sees(a, fromA));
    EXPECT_TRUE(sees(b, fromB));
    EXPECT_EQ(Server().Participants().size(), 2u);

    // And audio flows again after a new offer.
    const size_t answered = a.sink.Count();
    a.session->SendSDPOffer(Offer(1, 77).c_str());
    b.session->SendSDPOffer(Offer(2, 88).c_str());
    ASSERT_TRUE(a.sink.WaitFor("OnSDPAnswer", answered));
    // The earlier mark will do here, since b has sent no offer before this one and so has no older
    // answer to confuse with it.
    ASSERT_TRUE(b.sink.WaitFor("OnSDPAnswer", fromB));
    bool heard = false;
    // One packet could get lost or come too early, so a new one goes out about every 100 ms, for
    // some ten seconds at most. Comparing all the bytes makes sure that what b hears is the packet
    // just sent.
    for (uint16_t sequence = 1; sequence < 100 && !heard; ++sequence) {
        const auto packet = RtpPacket(1, 77, sequence);
        a.session->SendMediaData(static_cast<uint32_t>(packet.size()), packet.data(), 0);
        heard =
            b.sink.WaitFor([&](const Event& e) { return e.name == "OnReceiveRTPData" && e.bytes == packet; }, 0, 100ms)
                .has_value();
    }
    EXPECT_TRUE(heard);
    (void)bId;
}

TEST_F(LifecycleTest, ServerThatStaysAwayEndsTheSessionAfterTheRejoinLimit)
{
    Client client;
    // Short delays and a limit of 500 ms on rejoining bring the end within the test's patience.
    // The option is set before the join.
    const MmSessionConnectOption timing{
        .silenceTimeout = 4000, .firstRetryDelay = 20, .maxRetryDelay = 80, .rejoinRetryLimit = 500};
    client.session->SetOption(MM_OPTION_CONNECT, &timing);
    client.JoinAndWait(Port());
    const size_t from = client.sink.Count();
    Server().Stop();
    const auto failed = client.sink.WaitForJoin(MM_ERROR_SESSION_FAILED, from);
    ASSERT_TRUE(failed);
    const auto events = client.sink.Events();
    // At least one failed attempt must be reported after the stop, which shows that the session
    // tried to come back before it gave up.
    EXPECT_TRUE(std::any_of(events.begin() + static_cast<long>(from), events.end(), [](const Event& e) {
        return e.name == "OnSessionJoin" && e.result == MM_ERROR_SESSION_NETWORK;
    }));
}

TEST_F(LifecycleTest, DismissedUserLeavesCleanlyAndDoesNotComeBack)
{
    Client client;
    const uint32_t userId = client.JoinAndWait(Port());
    const size_t from = client.sink.Count();
    ASSERT_TRUE(Server().Dismiss(userId, 5));
    const auto left = client.sink.WaitFor("OnSessionLeave", from);
    ASSERT_TRUE(left);
    // Being dismissed is an orderly end with result 0, unlike a lost server, which gives
    // MM_ERROR_SESSION_NETWORK. The 5 handed to Dismiss comes out as the error.
    EXPECT_EQ(client.sink.Events()[*left].result, 0);
    EXPECT_EQ(client.sink.Events()[*left].error, 5);
    // A lost connection would bring an OnSessionJoin from a retry; after a dismissal none may
    // come.
    EXPECT_FALSE(client.sink.WaitFor("OnSessionJoin", from, 300ms));
    EXPECT_TRUE(Server().Participants().empty());
    // The user is gone by now, so the same call finds nobody to dismiss.
    EXPECT_FALSE(Server().Dismiss(userId, 5));
}

TEST_F(LifecycleTest, LeaveFromInsideACallbackEndsTheCallbacks)
{
    Client client;
    // Atomic because the callback does not run on the test's thread. The exchange in the handler
    // lets only the first successful join trigger the leave.
    std::atomic<bool> left = false;
    client.sink.onEvent = [&](const Event& event) {
        if (event.name == "OnSessionJoin" && event.result == MM_SESSION_OK && !left.exchange(true))
            client.session->LeaveSession(event.session, 0);
    };
    client.Join(Port());
    ASSERT_TRUE(client.sink.WaitForJoin(MM_SESSION_OK));
    // The leave has to travel to the server, so the list is polled for up to a second, 100 times
    // 10 ms.
    for (int i = 0; i < 100 && !Server().Participants().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Server().Participants().empty());
    const auto names = client.sink.Names();
    // In an undisturbed join OnChannelChanged would come next. That it does not shows that leaving
    // from within a callback cuts off the rest.
    EXPECT_EQ(names.back(), "OnSessionJoin");
}

/// The callbacks of a join, and whether to destroy from inside the callback or from the test's thread.
struct Stage {
    const char* callback;
    bool inside;
};

class DestroyTest : public SessionTest, public ::testing::WithParamInterface<Stage> {};

TEST_P(DestroyTest, NoCallbackAfterDestruction)
{
    // A second participant makes roster and commands part of the join.
    Client other;
    other.JoinAndWait(Port());

    Client client;
    std::atomic<bool> reached = false;
    std::atomic<bool> destroyedInside = false;
    client.sink.onEvent = [&](const Event& event) {
        // The exchange stands last so that only the wanted callback sets the flag. A callback that
        // comes several times in a join, such as OnSessionStatus, destroys the session the first
        // time only.
        if (event.name != GetParam().callback || !GetParam().inside || reached.exchange(true))
            return;
        client.Destroy();
        EXPECT_EQ(client.session, nullptr);
        // Set after Destroy has returned, so the test's thread goes on only once the destruction
        // is complete and not merely begun.
        destroyedInside = true;
    };
    client.Join(Port());
    const auto reachedAt = client.sink.WaitFor(GetParam().callback);
    ASSERT_TRUE(reachedAt);
    if (GetParam().inside) {
        // The callback that destroyed the session still runs until it returns: the sink must outlive it.
        for (auto waited = 0ms; !destroyedInside && waited < kPatience; waited += 1ms)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(destroyedInside);
    } else {
        // Destroys from another thread than the callbacks', which may be busy with the next one at
        // that very moment.
        client.Destroy();
    }
    // Taken only after the destruction, since callbacks up to that point are allowed. From here on
    // the count must stand still.
    const size_t count = client.sink.Count();

    // Whatever would have come next, nothing comes.
    const uint8_t command[] = {178, 0, 0, 0, 0};
    // Gives the server something to relay to the room, which would reach the destroyed client if
    // it were still being served.
    other.session->SendData(other.userId, MM_DATA_KIND_COMMAND, sizeof command, command, 0);
    // Waits up to a second for the server to drop the destroyed client, which leaves the other one
    // as the only participant.
    for (int i = 0; i < 100 && !Server().Participants().empty() && Server().Participants().size() > 1; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(client.sink.LateCalls(), 0);
    EXPECT_EQ(client.sink.Count(), count);
}

// Several callbacks are listed twice, so the name needs the second half as well:
// OnSessionJoinInside and OnSessionJoinOutside.
INSTANTIATE_TEST_SUITE_P(
    Stages, DestroyTest,
    ::testing::Values(Stage{"OnSecurityCertification", true}, Stage{"OnSecurityCertification", false},
                      Stage{"OnSessionStatus", true}, Stage{"GetUserInfo", true}, Stage{"GetUserInfo", false},
                      Stage{"OnMCSInfo", true}, Stage{"OnMcsEncryptInfo", true}, Stage{"OnSessionJoin", true},
                      Stage{"OnSessionJoin", false}, Stage{"OnChannelChanged", true}, Stage{"OnRosterChanged", true},
                      Stage{"OnNotifyDataTransptType", true}, Stage{"OnDataConnInfo", false},
                      Stage{"OnUplinkNetFeedBack", true}, Stage{"OnUplinkNetFeedBack", false}),
    [](const auto& info) { return std::string(info.param.callback) + (info.param.inside ? "Inside" : "Outside"); });

TEST_F(LifecycleTest, DestroyWhileConnectingToNobody)
{
    const uint16_t port = Port();
    Server().Stop();
    Client client;
    client.Join(port);
    // A first attempt must have failed, so that the session is destroyed in the midst of its
    // retries and not before they begin.
    ASSERT_TRUE(client.sink.WaitForJoin(MM_ERROR_SESSION_NETWORK));
    client.Destroy();
    const size_t count = client.sink.Count();
    // Long enough for a retry still under way to give itself away by another event.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(client.sink.Count(), count);
    EXPECT_EQ(client.sink.LateCalls(), 0);
}

TEST_F(LifecycleTest, SendsAfterALeaveAreRefusedAtOnce)
{
    Client client;
    const uint32_t userId = client.JoinAndWait(Port());
    const uint8_t bytes[] = {178, 0, 0, 0, 0};
    // Shows that these arguments are good while joined, so the refusals below can only come from
    // the leave.
    ASSERT_EQ(client.session->SendData(userId, MM_DATA_KIND_COMMAND, sizeof bytes, bytes, 0), MM_SESSION_OK);
    client.session->LeaveSession(userId, 0);
    // There is no wait in between: the leave must count from the moment LeaveSession returns,
    // whatever the server has heard of it.
    EXPECT_EQ(client.session->SendData(userId, MM_DATA_KIND_COMMAND, sizeof bytes, bytes, 0),
              MM_ERROR_SESSION_WRONG_STATE);
    EXPECT_EQ(client.session->ChangeUserRole(userId, 1), MM_ERROR_SESSION_WRONG_STATE);
    EXPECT_EQ(client.session->SendMediaData(sizeof bytes, bytes, 0), MM_ERROR_SESSION_WRONG_STATE);
}

TEST_F(LifecycleTest, SendsWithoutAJoinAreRefusedAtOnce)
{
    Client client;
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(client.session->SendData(0, MM_DATA_KIND_COMMAND, sizeof bytes, bytes, 0), MM_ERROR_SESSION_WRONG_STATE);
    EXPECT_EQ(client.session->SendMediaData(sizeof bytes, bytes, 0), MM_ERROR_SESSION_WRONG_STATE);
    // There is no join here either, yet the unknown kind is reported as the fault: the arguments
    // are judged before the state.
    EXPECT_EQ(client.session->SendData(0, 9, sizeof bytes, bytes, 0), MM_ERROR_SESSION_INVALID_ARGUMENT);
    EXPECT_EQ(client.session->SetOption(MM_OPTION_JOIN, nullptr), MM_ERROR_SESSION_INVALID_ARGUMENT);
    // An unknown option is unsupported, whereas a known one without a value, just above, is an
    // invalid argument.
    EXPECT_EQ(client.session->SetOption(999, bytes), MM_ERROR_SESSION_UNSUPPORTED);
    EXPECT_EQ(client.session->JoinSession(nullptr, 1, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0),
              MM_ERROR_SESSION_INVALID_ARGUMENT);
}

} // namespace
} // namespace conference_test
