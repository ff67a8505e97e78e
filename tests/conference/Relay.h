#pragma once

// The standard library comes first: Asio chooses how it allocates by what the library has declared by then, and
// every file of a program must choose alike.
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

namespace conference_test {

/// Passes TCP and, while allowed, UDP between one port of its own and the server's, as a router with NAT
/// would: it sees every datagram, and it may change the port that the client's datagrams come from.
class Relay {
public:
    using udp = asio::ip::udp;
    using tcp = asio::ip::tcp;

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

    /// Drops the TCP connections without a word, as a lost network would, and every new one too until Mend.
    void Cut()
    {
        std::promise<void> done;
        asio::post(m_io, [this, &done] {
            m_cut = true;
            for (const std::weak_ptr<Pipe>& weak : std::exchange(m_pipes, {}))
                if (const auto pipe = weak.lock())
                    pipe->Close();
            done.set_value();
        });
        done.get_future().wait();
    }
    void Mend()
    {
        asio::post(m_io, [this] { m_cut = false; });
    }

    /// From now on the client's datagrams reach the server from another port, as after a NAT rebinding.
    void Rebind()
    {
        std::promise<void> done;
        asio::post(m_io, [this, &done] {
            ++m_rebindings;
            m_udpInside.emplace(m_io, udp::endpoint(m_server.address(), 0));
            ReceiveInside();
            done.set_value();
        });
        done.get_future().wait();
    }

    /// The latest datagram that the client sent, as it was on the wire; empty before the first.
    std::vector<uint8_t> LastFromClient()
    {
        const std::lock_guard lock(m_mutex);
        return m_lastFromClient;
    }

    /// The latest media datagram that the server sent to the client.
    std::vector<uint8_t> LastMediaFromServer()
    {
        const std::lock_guard lock(m_mutex);
        return m_lastMediaFromServer;
    }

    /// Sends `bytes` to the client from the port that the server's datagrams reach it from.
    void SendToClient(std::vector<uint8_t> bytes)
    {
        asio::post(m_io, [this, bytes = std::move(bytes)] {
            asio::error_code ignored;
            m_udpOutside->send_to(asio::buffer(bytes), m_client, 0, ignored);
        });
    }

private:
    static constexpr uint8_t kMediaDatagram = 1;

    struct Pipe : std::enable_shared_from_this<Pipe> {
        explicit Pipe(asio::io_context& io) : outside(io), inside(io) {}
        void Close()
        {
            asio::error_code ignored;
            outside.close(ignored);
            inside.close(ignored);
        }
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
            if (m_cut)
                pipe->Close();
            else
                pipe->inside.connect(m_server, error);
            if (!error && !m_cut) {
                m_pipes.push_back(pipe);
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
                {
                    const std::lock_guard lock(m_mutex);
                    m_lastFromClient.assign(m_fromClient.begin(), m_fromClient.begin() + static_cast<long>(size));
                }
                if (m_passUdp)
                    m_udpInside->send_to(asio::buffer(m_fromClient.data(), size),
                                         udp::endpoint(m_server.address(), m_server.port()), 0, error);
                ReceiveOutside();
            });
    }

    void ReceiveInside()
    {
        // What a replaced socket received is dropped, as a router drops what arrives for a mapping it forgot.
        m_udpInside->async_receive(
            asio::buffer(m_fromServer), [this, rebindings = m_rebindings](asio::error_code error, size_t size) {
                if (error || rebindings != m_rebindings)
                    return;
                if (size > 0 && m_fromServer[0] == kMediaDatagram) {
                    const std::lock_guard lock(m_mutex);
                    m_lastMediaFromServer.assign(m_fromServer.begin(), m_fromServer.begin() + static_cast<long>(size));
                }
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
    int m_rebindings = 0;
    bool m_cut = false;
    std::vector<std::weak_ptr<Pipe>> m_pipes; ///< the relay's thread's
    udp::endpoint m_client;
    std::array<uint8_t, 4096> m_fromClient{};
    std::array<uint8_t, 4096> m_fromServer{};
    std::mutex m_mutex;
    std::vector<uint8_t> m_lastFromClient;
    std::vector<uint8_t> m_lastMediaFromServer;
    std::thread m_thread;
};

} // namespace conference_test
