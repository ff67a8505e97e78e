#pragma once

#include "Hub.h"
#include "Lobby.h"
#include "server/Server.h"

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace server {

/// The running server: its sockets, its thread, its hub and its lobby. Started and stopped in Server.cpp; takes in
/// the lobby's connections in Admission.cpp and receives datagrams in Datagrams.cpp.
struct Server::State {
    explicit State(Config given) : config(std::move(given)) {}

    /// Runs `work` on the server's thread and waits for it; at once when the server is stopped.
    template <class Work>
    auto OnThread(Work work) -> decltype(work())
    {
        using Result = decltype(work());
        if (!running)
            return Result{};
        std::packaged_task<Result()> task(std::move(work));
        auto result = task.get_future();
        asio::post(*io, [&task] { task(); });
        return result.get();
    }

    /// Takes in a connection whose handshake is done, as a stranger until it shows the ticket.
    void Admit(asio::ip::tcp::socket socket, wire::ServerHandshake handshake, Lobby::Clock::time_point since);
    void Receive();

    Config config;
    std::string certificate;
    uint16_t port = 0;
    bool running = false;
    size_t maxStrangers = 0;
    std::unique_ptr<asio::io_context> io;
    std::optional<asio::ssl::context> tls;
    std::unique_ptr<Lobby> lobby;
    std::optional<asio::ip::tcp::acceptor> acceptor; ///< of the lobby's context
    std::optional<asio::ip::udp::socket> udpSocket;
    std::unique_ptr<Hub> hub;
    wire::Datagram::Buffer datagram{};
    asio::ip::udp::endpoint from;
    std::thread thread;
};

} // namespace server
