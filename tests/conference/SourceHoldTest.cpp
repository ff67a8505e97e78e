// The SSRC of a member whose connection was lost waits for its re-join: a ticket holder who learnt it from the media
// relayed to it cannot take it in the meantime.

#include "Relay.h"
#include "SessionFixture.h"

namespace conference_test {
namespace {

constexpr uint32_t kCsiS = 3333;

using SourceHoldTest = SessionTest;

TEST_F(SourceHoldTest, AMemberWhoseConnectionIsCutSendsFromItsSsrcAgainWhileASquatterIsRefusedIt)
{
    const JoinTarget tcp{.joinOptions = MM_JOIN_OPTION_MEDIA_OVER_TCP};
    Relay relay(Port(), false);
    Client a;
    Client listener;
    Client squatter;
    a.JoinAndWait(relay.Port(), tcp);
    listener.JoinAndWait(Port(), tcp);
    squatter.JoinAndWait(Port(), tcp);
    ASSERT_EQ(Exchange(a, Offer(kSsrcA, kCsiA)), kCsiA);
    ASSERT_EQ(Exchange(listener, Offer(kSsrcB, kCsiB)), kCsiB);
    uint16_t sequence = 10;
    ASSERT_TRUE(SendUntilHeard(a, listener, kSsrcA, kCsiA, sequence));

    // Held back until the squatter has had its turn, A's re-join comes after it, as it does on a slow network.
    const size_t listenerFrom = listener.sink.Count();
    const size_t aFrom = a.sink.Count();
    relay.Cut();
    ASSERT_TRUE(listener.sink.WaitFor(
        [](const Event& e) { return e.name == "OnRosterChanged" && e.value == MM_SESSION_CHANGE_REMOVE; },
        listenerFrom));
    std::string refusal;
    EXPECT_EQ(Exchange(squatter, Offer(kSsrcA, kCsiS), &refusal), 0u);
    EXPECT_NE(refusal.find("m=audio 0 "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("a=refused:ssrc-taken\r\n"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("a=ssrc:" + std::to_string(kSsrcA) + "\r\n"), std::string::npos) << refusal;

    relay.Mend();
    ASSERT_TRUE(a.sink.WaitForJoin(MM_SESSION_OK, aFrom));
    ASSERT_TRUE(a.sink.WaitForStatus(MM_SESSION_STATUS_DATA_READY, aFrom));
    ASSERT_EQ(Exchange(a, Offer(kSsrcA, kCsiA)), kCsiA);
    EXPECT_TRUE(SendUntilHeard(a, listener, kSsrcA, kCsiA, sequence));
    // Back, A sends from it, which nobody else may.
    EXPECT_EQ(Exchange(squatter, Offer(kSsrcA, kCsiS), &refusal), 0u);
    EXPECT_NE(refusal.find("a=refused:ssrc-taken\r\n"), std::string::npos) << refusal;
}

} // namespace
} // namespace conference_test
