#include "Peer.h"
#include "State.h"

#include <vyxaudio/Transport.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <malloc.h>

namespace server {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using wire::FrameStream;

constexpr auto kLongestWatch = 1000ms;
// So many strangers at once were a flood, whose memory goes back to the system once it is over.
constexpr size_t kFloodOfStrangers = 64;

} // namespace

void Server::State::Admit(tcp::socket socket, wire::ServerHandshake handshake, Lobby::Clock::time_point since)
{
    // At the cap the oldest stranger makes room, so that a flood pushes out its own connections and a client that
    // comes after it gets in.
    while (!hub->strangers.empty() && hub->strangers.size() >= maxStrangers)
        hub->strangers.front()->Close();
    auto peer = std::make_shared<Peer>(*hub, std::move(socket));
    hub->peers.insert(peer);
    peer->Start(std::move(handshake), since);
}

AdmissionCounts Server::Admissions() const
{
    return m_state->lobby ? m_state->lobby->Counts() : AdmissionCounts{};
}

void Peer::Start(wire::ServerHandshake handshake, FrameStream::Clock::time_point since)
{
    asio::error_code ignored;
    m_remote = m_socket.remote_endpoint(ignored);
    m_connectedAt = since;
    m_helloBy = m_connectedAt + m_hub.config.helloTimeout;
    m_strangerAt = m_hub.strangers.insert(m_hub.strangers.end(), this);
    m_hub.mostStrangers = std::max(m_hub.mostStrangers, m_hub.strangers.size());
    m_stream.emplace(std::move(m_socket), std::move(handshake), static_cast<FrameStream::Listener&>(*this));
    Watch();
}

void Peer::Watch()
{
    const auto interval = std::min<std::chrono::milliseconds>(kLongestWatch, m_hub.config.silenceTimeout / 4 + 1ms);
    // A stranger goes when its time is up, however its bytes trickle in.
    const auto next = FrameStream::Clock::now() + interval;
    m_timer.expires_at(m_admitted ? next : std::min(next, m_helloBy));
    m_timer.async_wait([self = shared_from_this()](asio::error_code error) {
        if (error || self->m_gone)
            return;
        const bool lateStranger = !self->m_admitted && FrameStream::Clock::now() >= self->m_helloBy;
        const auto silence = self->m_hub.config.silenceTimeout;
        const bool stalled = self->m_stream ? self->m_stream->IsStalled(silence)
                                            : FrameStream::Clock::now() - self->m_connectedAt > silence;
        if (lateStranger || stalled)
            return self->Close();
        self->Watch();
    });
}

void Peer::On(const wire::Hello& hello)
{
    if (m_admitted)
        return Close();
    const std::string& ticket = m_hub.config.ticket;
    const bool good =
        hello.ticket.size() == ticket.size() && CRYPTO_memcmp(hello.ticket.data(), ticket.data(), ticket.size()) == 0;
    if (hello.version != wire::kVersion || !good) {
        Send(wire::Encode(
            wire::Refused{static_cast<uint32_t>(good ? MM_SESSION_ERROR_PROTOCOL : MM_SESSION_ERROR_TICKET)}));
        return Close();
    }
    m_admitted = true;
    LeaveStrangers();
    Send(wire::Encode(wire::Admitted{}));
}

void Peer::LeaveStrangers()
{
    if (!m_strangerAt)
        return;
    m_hub.strangers.erase(*std::exchange(m_strangerAt, std::nullopt));
    // The heap would keep what their TLS state took, for the next flood. The last of them go after the
    // handlers that are queued now.
    if (m_hub.strangers.empty() && std::exchange(m_hub.mostStrangers, 0) >= kFloodOfStrangers)
        asio::post(m_hub.io, [] { malloc_trim(0); });
}

} // namespace server
