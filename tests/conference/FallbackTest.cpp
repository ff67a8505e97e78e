// Media moves into the TLS connection when UDP does not get through, at the start or in the middle of a call.

#include "Relay.h"
#include "SessionFixture.h"

namespace conference_test {
namespace {

using FallbackTest = SessionTest;

TEST_F(FallbackTest, MediaGoesOverTlsWhenUdpDoesNotGetThrough)
{
    Relay relay(Port(), false);
    Client client;
    client.JoinAndWait(relay.Port());
    const auto type = client.sink.WaitFor("OnNotifyDataTransptType");
    ASSERT_TRUE(type);
    EXPECT_EQ(client.sink.Events()[*type].value, MM_CONNECT_TYPE_TCP);
}

TEST_F(FallbackTest, MediaMovesToTlsWhenUdpStopsGettingThrough)
{
    Relay relay(Port(), true);
    Client client;
    client.JoinAndWait(relay.Port());
    const auto first = client.sink.WaitFor("OnNotifyDataTransptType");
    ASSERT_TRUE(first);
    ASSERT_EQ(client.sink.Events()[*first].value, MM_CONNECT_TYPE_UDP);

    relay.BlockUdp();
    const auto reconnect = client.sink.WaitFor("OnNotifyDataTransptReconnect", *first);
    ASSERT_TRUE(reconnect);
    const auto second = client.sink.WaitFor("OnNotifyDataTransptType", *reconnect);
    ASSERT_TRUE(second);
    EXPECT_EQ(client.sink.Events()[*second].value, MM_CONNECT_TYPE_TCP);
    EXPECT_TRUE(client.sink.WaitFor("OnDataConnInfo", *second));

    // The session goes on: a command still arrives.
    const uint8_t ping[] = {174, 0, 0};
    const size_t from = client.sink.Count();
    client.session->SendData(client.userId, MM_DATA_KIND_COMMAND, sizeof ping, ping, 0);
    EXPECT_TRUE(client.sink.WaitFor("OnReceiveCommand", from));
}

} // namespace
} // namespace conference_test
