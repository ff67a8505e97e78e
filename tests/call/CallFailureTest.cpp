#include "CallFixture.h"

namespace test {
namespace {

constexpr uint32_t kRefused = 7002;

class CallFailureTest : public CallTest {
protected:
    CallFailureTest() { m_refusing.Start(); }

    void SetUp() override
    {
        CallTest::SetUp();
        const std::string pem = m_refusing.Certificate();
        First().Client().MMSetTrustedRootCert(pem.c_str(), pem.size());
    }

    server::Server m_refusing{{.ticket = kTicket, .callResult = kRefused}};
};

// With decoupled audio the user was joined, and held the speaker role, before the telephony call was refused. The
// session is gone afterwards, so the client must not go on counting itself joined.
TEST_F(CallFailureTest, ARefusedDecoupledCallLeavesTheClientUnjoined)
{
    Party& caller = First();
    caller.StartJoin(m_refusing, {.name = "A",
                                  .nodeId = 1001,
                                  .muted = true,
                                  .hybrid = true,
                                  .switches = {{"FeaturePayLoads/FastAudioAndVideo", true}}});
    ASSERT_TRUE(WaitUntil([&] { return caller.Events().Status(MM_NOTIFY_JOIN_RESULT) == kAudioCallFailed; }));
    EXPECT_EQ(caller.Events().CountStatus(MM_NOTIFY_JOIN_RESULT, kAudioJoined), 1u);

    // Muted, but no longer joined.
    EXPECT_FALSE(caller.Client().MMGetSelfMuteStatus());
    EXPECT_TRUE(WaitUntil([&] { return m_refusing.Participants().empty(); }));
}

} // namespace
} // namespace test
