#pragma once

#include "conference/FrameStream.h"
#include "server/Server.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

/// Where a connection waits from its acceptance to the end of its TLS handshake, on threads apart from the server's:
/// strangers' handshakes never hold up the members' traffic, and a flood of them costs the lobby alone.
///
/// The lobby's own thread, `vyx-lobby`, accepts and waits for bytes; a few `vyx-handshake` threads answer the
/// clients' hellos, the newest first, so that under a flood a client that has just come is answered at once while
/// the flood's older connections wait. The rest of a handshake whose hello was answered costs little, and goes
/// before any hello, so that what was spent on it is not lost. A connection whose peer has gone by the time its turn
/// comes, or that waited longer than a client waits, is dropped unanswered, and at the cap the oldest one that has
/// not been answered goes first. Each connection is in one thread's hands at a time.
class Lobby {
public:
    using Clock = wire::FrameStream::Clock;
    /// Takes a connection whose handshake is done, on the server's thread; `socket` is of the server's context.
    using Handover =
        std::function<void(asio::ip::tcp::socket socket, wire::ServerHandshake handshake, Clock::time_point since)>;

    Lobby(const Config& config, asio::ssl::context& tls, asio::io_context& server, Handover handover);
    ~Lobby();
    Lobby(const Lobby&) = delete;
    Lobby& operator=(const Lobby&) = delete;

    /// The context to open the acceptor on, before `Start`.
    asio::io_context& Io() { return m_io; }

    /// Accepts on `acceptor` from now on, holding at most `maxGuests` connections at once (a newer one closes the
    /// oldest), and answers handshakes on `threads` threads.
    void Start(asio::ip::tcp::acceptor& acceptor, size_t maxGuests, size_t threads);
    /// Closes the acceptor and every connection that waits, and ends the lobby's threads.
    void Stop();

    /// From any thread.
    AdmissionCounts Counts() const;

private:
    struct Guest;
    using GuestPointer = std::shared_ptr<Guest>;
    enum class Outcome { Done, NeedsRead, NeedsWrite, Failed, PeerGone, TooLate };
    struct Turn {
        Outcome outcome = Outcome::Failed;
        bool answered = false; ///< the guest's hello has been answered
    };

    // The lobby's thread
    void Accept();
    void PauseAccepting();
    void Welcome(asio::ip::tcp::socket socket);
    void AwaitBytes(const GuestPointer& guest, asio::socket_base::wait_type wait);
    void Queue(const GuestPointer& guest);
    void OnAnswered(const GuestPointer& guest, Turn turn);
    /// The guest to close at the cap: the oldest whose hello has not been answered, else the oldest.
    GuestPointer LeastWorthKeeping() const;
    void HandOver(const GuestPointer& guest);
    /// Takes a guest off the list, and closes its connection unless a handshake thread holds it. The pointer is its
    /// own, since the one it was given may be the list's.
    void Leave(GuestPointer guest);

    // The handshake threads
    void Work();
    Turn Answer(Guest& guest);

    const Config& m_config;
    asio::ssl::context& m_tls;
    asio::io_context& m_server;
    Handover m_handover;
    asio::io_context m_io{1};
    asio::ip::tcp::acceptor* m_acceptor = nullptr;
    asio::steady_timer m_acceptTimer{m_io};
    std::chrono::milliseconds m_acceptPause;
    size_t m_maxGuests = 1;
    std::list<GuestPointer> m_guests; ///< oldest first
    size_t m_mostGuests = 0;          ///< since there were none
    std::thread m_thread;

    std::mutex m_queueMutex;
    std::condition_variable m_queued;
    // Under m_queueMutex
    std::vector<GuestPointer> m_hellos; ///< guests whose hello waits to be answered, newest last
    std::deque<GuestPointer> m_goingOn; ///< guests whose handshake goes on after the answer, oldest first
    bool m_stopping = false;
    std::vector<std::thread> m_workers;

    std::atomic<uint64_t> m_answered{0};
    std::atomic<uint64_t> m_peerGone{0};
    std::atomic<uint64_t> m_tooLate{0};
};

} // namespace server
