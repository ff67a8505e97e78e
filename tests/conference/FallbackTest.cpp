// Media moves into the TLS connection when UDP does not get through, at the start or in the middle of a call.

#include "SessionFixture.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>

namespace conference_test {
namespace {

using asio::ip::tcp;
using asio::ip::udp;

/// Passes TCP and, while allowed, UDP between one port of its own and the server's.
class Relay {
public:
    Relay(uint16_t serverPort, bool passUdp)
        : m_server(asio::ip::make_address("127.0.0.1"), serverPort), m_acceptor(m_io), m_passUdp(passUdp)
    {
        // Like the server, the relay takes one port number for TCP and UDP; any free TCP port may be taken for UDP.
        for (int attempt = 0; attempt < 16; ++attempt) {
            m_acceptor = tcp::acceptor(m_io, {m_server.address(), 0});
            if (!passUdp)
                break;
            asio::error_code taken;
            m_udpOutside.emplace(m_io);
            m_udpOutside->open(udp::v4());
            m_udpOutside->bind(udp::endpoint(m_server.address(), m_acceptor.local_endpoint().port()), taken);
            if (!taken)
                break;
            m_udpOutside.reset();
        }
        if (passUdp) {
            if (!m_udpOutside)
                throw std::runtime_error("no port free for both TCP and UDP");
            m_udpInside.emplace(m_io, udp::endpoint(m_server.address(), 0));
            ReceiveOutside();
            ReceiveInside();
        }
        Accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~Relay()
    {
        m_io.stop();
        m_thread.join();
    }

    uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
    void BlockUdp() { m_passUdp = false; }

private:
    struct Pipe : std::enable_shared_from_this<Pipe> {
        explicit Pipe(asio::io_context& io) : outside(io), inside(io) {}
        void Pump(tcp::socket& from, tcp::socket& to, std::array<uint8_t, 8192>& buffer)
        {
            from.async_read_some(asio::buffer(buffer),
                                 [self = shared_from_this(), &from, &to, &buffer](asio::error_code error, size_t size) {
                                     asio::error_code ignored;
                                     if (error || asio::write(to, asio::buffer(buffer.data(), size), ignored) != size) {
                                         from.close(ignored);
                                         to.close(ignored);
                                         return;
                                     }
                                     self->Pump(from, to, buffer);
                                 });
        }
        tcp::socket outside;
        tcp::socket inside;
        std::array<uint8_t, 8192> up{};
        std::array<uint8_t, 8192> down{};
    };

    void Accept()
    {
        auto pipe = std::make_shared<Pipe>(m_io);
        m_acceptor.async_accept(pipe->outside, [this, pipe](asio::error_code error) {
            if (error)
                return;
            pipe->inside.connect(m_server, error);
            if (!error) {
                pipe->Pump(pipe->outside, pipe->inside, pipe->up);
                pipe->Pump(pipe->inside, pipe->outside, pipe->down);
            }
            Accept();
        });
    }

    void ReceiveOutside()
    {
        m_udpOutside->async_receive_from(
            asio::buffer(m_fromClient), m_client, [this](asio::error_code error, size_t size) {
                if (error)
                    return;
                if (m_passUdp)
                    m_udpInside->send_to(asio::buffer(m_fromClient.data(), size),
                                         udp::endpoint(m_server.address(), m_server.port()), 0, error);
                ReceiveOutside();
            });
    }

    void ReceiveInside()
    {
        m_udpInside->async_receive(asio::buffer(m_fromServer), [this](asio::error_code error, size_t size) {
            if (error)
                return;
            if (m_passUdp)
                m_udpOutside->send_to(asio::buffer(m_fromServer.data(), size), m_client, 0, error);
            ReceiveInside();
        });
    }

    asio::io_context m_io;
    tcp::endpoint m_server;
    tcp::acceptor m_acceptor;
    std::atomic<bool> m_passUdp;
    std::optional<udp::socket> m_udpOutside;
    std::optional<udp::socket> m_udpInside;
    udp::endpoint m_client;
    std::array<uint8_t, 4096> m_fromClient{};
    std::array<uint8_t, 4096> m_fromServer{};
    std::thread m_thread;
};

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
