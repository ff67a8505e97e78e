#include "CallFixture.h"

namespace test {
namespace {

TEST_F(CallTest, AFailedPreparationDoesNotHoldTheNextJoin)
{
    Party& party = First();
    const std::string& address = m_server.Address();
    const auto* where = reinterpret_cast<const uint8_t*>(address.data());
    EXPECT_EQ(party.Client().PreJoinPrepareSession(where, 0, m_server.Port(), nullptr, false), -1);

    // A join asked for in one step is not one that waits to be started.
    EXPECT_TRUE(party.Join(m_server, {.name = "A", .nodeId = 1001}));
}

} // namespace
} // namespace test
