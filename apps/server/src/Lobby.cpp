#include "Lobby.h"

#include "EventLoop.h"

#include <asio/post.hpp>

#include <algorithm>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

namespace server {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

constexpr auto kFirstAcceptPause = 10ms;
constexpr auto kLongestAcceptPause = 1000ms;
// The library gives up on a server that has not let it in within 4 s. One that has waited this long for its turn
// has most likely gone, and the turn is better spent on one that came later.
constexpr auto kLongestWait = 3000ms;
// So many guests at once were a flood, whose memory goes back to the system once it is over.
constexpr size_t kFloodOfGuests = 64;

/// True when the peer has closed its end, or the connection has failed: its handshake would be answered for nobody.
/// A FIN that waits behind the client's hello shows here, where a read would find the hello first.
bool HasGone(int fd)
{
    pollfd descriptor{.fd = fd, .events = POLLRDHUP, .revents = 0};
    return poll(&descriptor, 1, 0) == 1 && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool IsOutOfResources(const asio::error_code& error)
{
    return error == asio::error::no_descriptors || error == std::errc::too_many_files_open_in_system ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

} // namespace

/// One connection in the lobby. The lobby's thread owns it, but for the handshake and the time stamp of its turn,
/// which belong to the handshake thread that took it from the queue, until that thread hands it back.
struct Lobby::Guest {
    Guest(tcp::socket given, asio::io_context& io)
        : socket(std::move(given)), fd(socket.native_handle()), deadline(io), since(Clock::now())
    {}

    tcp::socket socket;
    const int fd;
    asio::steady_timer deadline;
    const Clock::time_point since;
    std::optional<wire::ServerHandshake> handshake;
    Clock::time_point queuedAt;
    std::list<GuestPointer>::iterator at;
    bool queued = false;   ///< in a queue, or with a handshake thread
    bool answered = false; ///< its hello was answered, as the handshake thread that did it said
    bool leaving = false;  ///< off the list; its socket closes once no handshake thread holds it
};

Lobby::Lobby(const Config& config, asio::ssl::context& tls, asio::io_context& server, Handover handover)
    : m_config(config), m_tls(tls), m_server(server), m_handover(std::move(handover)), m_acceptPause(kFirstAcceptPause)
{}

Lobby::~Lobby()
{
    Stop();
}

void Lobby::Start(tcp::acceptor& acceptor, size_t maxGuests, size_t threads)
{
    m_acceptor = &acceptor;
    m_maxGuests = std::max<size_t>(1, maxGuests);
    Accept();
    m_thread = StartEventLoop(m_io, "vyx-lobby");
    // Named here, so that they carry their names once the server has started.
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) {
        m_workers.emplace_back([this] { Work(); });
        pthread_setname_np(m_workers.back().native_handle(), "vyx-handshake");
    }
}

void Lobby::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_queued.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
    asio::post(m_io, [this] {
        asio::error_code ignored;
        m_acceptor->close(ignored);
        m_acceptTimer.cancel();
        m_io.stop();
    });
    m_thread.join();
    // Nothing runs now: the connections close here, and those that pending handlers hold go with the context.
    m_hellos.clear();
    m_goingOn.clear();
    m_guests.clear();
}

AdmissionCounts Lobby::Counts() const
{
    return {.answered = m_answered.load(std::memory_order_relaxed),
            .peerGone = m_peerGone.load(std::memory_order_relaxed),
            .tooLate = m_tooLate.load(std::memory_order_relaxed)};
}

void Lobby::Accept()
{
    m_acceptor->async_accept([this](asio::error_code error, tcp::socket socket) {
        if (!m_acceptor->is_open())
            return;
        if (IsOutOfResources(error))
            return PauseAccepting();
        m_acceptPause = kFirstAcceptPause;
        if (!error)
            Welcome(std::move(socket));
        Accept();
    });
}

void Lobby::PauseAccepting()
{
    // Accepting again at once would fail again at once: the connection waits in the backlog meanwhile.
    m_acceptTimer.expires_after(m_acceptPause);
    m_acceptPause = std::min<std::chrono::milliseconds>(m_acceptPause * 2, kLongestAcceptPause);
    m_acceptTimer.async_wait([this](asio::error_code error) {
        if (!error && m_acceptor->is_open())
            Accept();
    });
}

void Lobby::Welcome(tcp::socket socket)
{
    // At the cap the oldest makes room, so that a flood pushes out its own connections and a client that comes after
    // it gets in; but not one whose hello was answered while there are others, so that what that cost is not lost.
    while (m_guests.size() >= m_maxGuests)
        Leave(LeastWorthKeeping());
    const auto guest = std::make_shared<Guest>(std::move(socket), m_io);
    guest->at = m_guests.insert(m_guests.end(), guest);
    m_mostGuests = std::max(m_mostGuests, m_guests.size());
    // Its time to show the ticket runs from here, however its bytes trickle in.
    guest->deadline.expires_at(guest->since + m_config.helloTimeout);
    guest->deadline.async_wait([this, guest](asio::error_code error) {
        if (!error)
            Leave(guest);
    });
    // TLS and its buffers come with the first bytes: until then a connection costs its socket and this.
    AwaitBytes(guest, tcp::socket::wait_read);
}

Lobby::GuestPointer Lobby::LeastWorthKeeping() const
{
    const auto unanswered = std::find_if(m_guests.begin(), m_guests.end(), [](const auto& g) { return !g->answered; });
    return unanswered != m_guests.end() ? *unanswered : m_guests.front();
}

void Lobby::AwaitBytes(const GuestPointer& guest, asio::socket_base::wait_type wait)
{
    guest->socket.async_wait(wait, [this, guest](asio::error_code error) {
        if (guest->leaving)
            return;
        if (error)
            return Leave(guest);
        Queue(guest);
    });
}

void Lobby::Queue(const GuestPointer& guest)
{
    guest->queued = true;
    guest->queuedAt = Clock::now();
    {
        const std::lock_guard lock(m_queueMutex);
        if (guest->answered)
            m_goingOn.push_back(guest);
        else
            m_hellos.push_back(guest);
    }
    m_queued.notify_one();
}

void Lobby::Work()
{
    for (;;) {
        GuestPointer guest;
        {
            std::unique_lock lock(m_queueMutex);
            m_queued.wait(lock, [this] { return m_stopping || !m_goingOn.empty() || !m_hellos.empty(); });
            if (m_stopping)
                return;
            if (!m_goingOn.empty()) {
                guest = std::move(m_goingOn.front());
                m_goingOn.pop_front();
            } else {
                guest = std::move(m_hellos.back());
                m_hellos.pop_back();
            }
        }
        const Turn turn = Answer(*guest);
        asio::post(m_io, [this, guest = std::move(guest), turn] { OnAnswered(guest, turn); });
    }
}

Lobby::Turn Lobby::Answer(Guest& guest)
{
    if (Clock::now() - guest.queuedAt > kLongestWait) {
        m_tooLate.fetch_add(1, std::memory_order_relaxed);
        return {Outcome::TooLate};
    }
    if (HasGone(guest.fd)) {
        if (!guest.handshake)
            m_peerGone.fetch_add(1, std::memory_order_relaxed);
        return {Outcome::PeerGone};
    }
    if (!guest.handshake) {
        guest.handshake.emplace(guest.fd, m_tls);
        m_answered.fetch_add(1, std::memory_order_relaxed);
    }
    const auto step = guest.handshake->Continue();
    const bool answered = guest.handshake->IsAnswered();
    switch (step) {
    case wire::ServerHandshake::Step::Done:
        // A client that leaves as soon as it is through costs the server's thread nothing.
        return {HasGone(guest.fd) ? Outcome::PeerGone : Outcome::Done, answered};
    case wire::ServerHandshake::Step::NeedsRead:
        return {Outcome::NeedsRead, answered};
    case wire::ServerHandshake::Step::NeedsWrite:
        return {Outcome::NeedsWrite, answered};
    case wire::ServerHandshake::Step::Failed:
        break;
    }
    return {Outcome::Failed, answered};
}

void Lobby::OnAnswered(const GuestPointer& guest, Turn turn)
{
    guest->queued = false;
    guest->answered = turn.answered;
    if (guest->leaving) {
        asio::error_code ignored;
        guest->socket.close(ignored);
        return;
    }
    switch (turn.outcome) {
    case Outcome::Done:
        return HandOver(guest);
    case Outcome::NeedsRead:
        return AwaitBytes(guest, tcp::socket::wait_read);
    case Outcome::NeedsWrite:
        return AwaitBytes(guest, tcp::socket::wait_write);
    case Outcome::Failed:
    case Outcome::PeerGone:
    case Outcome::TooLate:
        return Leave(guest);
    }
}

void Lobby::HandOver(const GuestPointer& guest)
{
    asio::error_code error;
    const auto protocol = guest->socket.local_endpoint(error).protocol();
    tcp::socket moved(m_server);
    if (!error) {
        // The descriptor moves to the server's context; the handshake goes on with the same one.
        const int fd = guest->socket.release(error);
        if (!error)
            moved.assign(protocol, fd, error);
        if (error && fd >= 0)
            close(fd);
    }
    if (!error)
        asio::post(m_server,
                   [handover = m_handover, socket = std::move(moved), handshake = std::move(*guest->handshake),
                    since = guest->since]() mutable { handover(std::move(socket), std::move(handshake), since); });
    Leave(guest);
}

void Lobby::Leave(GuestPointer guest)
{
    if (std::exchange(guest->leaving, true))
        return;
    m_guests.erase(guest->at);
    guest->deadline.cancel();
    bool held = guest->queued;
    if (held) {
        const std::lock_guard lock(m_queueMutex);
        const auto takeOut = [&](auto& queue) {
            const auto queued = std::find(queue.begin(), queue.end(), guest);
            if (queued == queue.end())
                return false;
            queue.erase(queued);
            return true;
        };
        held = !(guest->answered ? takeOut(m_goingOn) : takeOut(m_hellos));
    }
    guest->queued = held;
    if (!held) {
        asio::error_code ignored;
        guest->socket.close(ignored);
    }
    // The heap would keep what their TLS state took, for the next flood.
    if (m_guests.empty() && std::exchange(m_mostGuests, 0) >= kFloodOfGuests)
        asio::post(m_io, [] { malloc_trim(0); });
}

} // namespace server
