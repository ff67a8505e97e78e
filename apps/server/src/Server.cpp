/*
 * Brings the conference server up and down. The constructor checks the configuration and loads the
 * certificate without opening a socket; Start then builds the contexts, the sockets, the hub and
 * the thread, and lets the lobby take connections last. Stop undoes this from the lobby inwards.
 * Both go by `running`, so a repeated call does nothing, and a stopped server can be started
 * again.
 */
#include "server/Server.h"

#include "Certificate.h"
#include "EventLoop.h"
#include "State.h"
#include "conference/FrameStream.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>

namespace server {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using wire::FrameStream;

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

/// Loads or makes the server's certificate, and fills the TLS context with it.
std::string LoadIdentity(const Config& config, asio::ssl::context& tls)
{
    Identity identity;
    // Differs when just one of the two files is named; with neither, a throw-away identity is made
    // below.
    if (config.certificateFile.empty() != config.keyFile.empty())
        throw std::runtime_error("--cert and --key go together");
    if (config.certificateFile.empty()) {
        identity = MakeThrowAwayIdentity(config.address);
    } else {
        identity.certificate = ReadFile(config.certificateFile);
        identity.key = ReadFile(config.keyFile);
    }
    asio::error_code error;
    tls.use_certificate_chain(asio::buffer(identity.certificate), error);
    // The key is tried only after the certificate was taken, so that `error` keeps the first
    // failure.
    if (!error)
        tls.use_private_key(asio::buffer(identity.key), asio::ssl::context::pem, error);
    // Wiped before the throw below, so that the key's text is cleared on failure as well.
    OPENSSL_cleanse(identity.key.data(), identity.key.size());
    if (error)
        throw std::runtime_error("the certificate or the key cannot be used: " + error.message());
    return identity.certificate;
}

size_t HandshakeThreads(const Config& config)
{
    if (config.handshakeThreads > 0)
        return config.handshakeThreads;
    // A few, and two cores to spare for the members' thread and the lobby's, however many the server may run on.
    constexpr size_t kMostHandshakeThreads = 8;
    cpu_set_t cores;
    const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 3;
    // The clamp comes before the subtraction, so the result is 1 to 8: 2 cores give 3 - 2 = 1
    // thread, 6 give 4, and 64 give 10 - 2 = 8. When the affinity cannot be read, the count of 3
    // gives 1.
    return std::clamp<size_t>(static_cast<size_t>(count), 3, kMostHandshakeThreads + 2) - 2;
}

} // namespace

Server::Server(Config config) : m_state(std::make_unique<State>(std::move(config)))
{
    State& state = *m_state;
    asio::error_code error;
    // Parsed only to refuse a bad address early; Start parses it again.
    asio::ip::make_address(state.config.address, error);
    if (error)
        throw std::runtime_error("not an address: " + state.config.address);
    if (state.config.ticket.empty())
        throw std::runtime_error("no ticket is set");
    if (state.config.maxStrangers == 0)
        throw std::runtime_error("at least one connection must be let in to show the ticket");
    state.port = state.config.port;
    state.tls.emplace(wire::MakeTlsContext(FrameStream::Side::Server));
    state.certificate = LoadIdentity(state.config, *state.tls);
}

Server::~Server()
{
    // Joins the thread, as destroying a std::thread that is still joinable ends the program.
    Stop();
}

void Server::Start()
{
    State& state = *m_state;
    if (state.running)
        return;
    state.io = std::make_unique<asio::io_context>(1);
    state.lobby = std::make_unique<Lobby>(
        state.config, *state.tls, *state.io,
        [&state](tcp::socket socket, wire::ServerHandshake handshake, Lobby::Clock::time_point since) {
            state.Admit(std::move(socket), std::move(handshake), since);
        });
    const auto address = asio::ip::make_address(state.config.address);
    // Media and control share one port number. Any free TCP port may be taken for UDP already, so with port 0
    // a few other free ports are tried before giving up.
    constexpr int kAnyPortTries = 16;
    // Holds only until a start has succeeded: state.port then keeps the port found, so a restart
    // asks for that same one and does not try others.
    const bool anyPort = state.port == 0;
    try {
        for (int attempt = 1;; ++attempt) {
            state.acceptor.emplace(state.lobby->Io());
            tcp::endpoint endpoint(address, state.port);
            state.acceptor->open(endpoint.protocol());
            state.acceptor->set_option(tcp::acceptor::reuse_address(true));
            state.acceptor->bind(endpoint);
            state.acceptor->listen();
            const uint16_t port = state.acceptor->local_endpoint().port();
            // Only the UDP bind reports here; the other socket calls throw straight to the handler
            // below.
            asio::error_code taken;
            state.udpSocket.emplace(*state.io);
            state.udpSocket->open(udp::endpoint(address, port).protocol());
            state.udpSocket->bind(udp::endpoint(address, port), taken);
            if (!taken) {
                // Set only on success, so a failed start with port 0 names port 0 in its message.
                state.port = port;
                break;
            }
            state.udpSocket.reset();
            state.acceptor.reset();
            if (!anyPort || taken != asio::error::address_in_use || attempt == kAnyPortTries)
                throw std::system_error(taken);
        }
    } catch (const std::system_error& error) {
        // The sockets go before the contexts that they belong to. `running` is still false, so
        // Start may be tried again.
        state.acceptor.reset();
        state.udpSocket.reset();
        state.lobby.reset();
        state.io.reset();
        throw std::runtime_error("cannot listen on " + state.config.address + ':' + std::to_string(state.port) + ": " +
                                 error.code().message());
    }
    // The hub refers to the context and the UDP socket instead of owning them, so it is made after
    // the port search has settled and is the first to go in Stop.
    state.hub = std::make_unique<Hub>(Hub{state.config, *state.io, *state.tls, *state.udpSocket});
    // Strangers may take half the descriptors at most, as many in the lobby as past it; the rest are for those who
    // showed the ticket.
    rlimit descriptors{};
    getrlimit(RLIMIT_NOFILE, &descriptors);
    // With a limit of 1024 descriptors a quarter is 256, which caps a configured 1000. If
    // getrlimit fails, the zeroed limit gives 0, and the max below still lets one stranger in.
    const size_t quarter = descriptors.rlim_cur == RLIM_INFINITY ? SIZE_MAX : descriptors.rlim_cur / 4;
    state.maxStrangers = std::max<size_t>(1, std::min(state.config.maxStrangers, quarter));
    state.Receive();
    state.running = true;
    state.thread = StartEventLoop(*state.io, "vyx-server");
    // Last, because an admitted connection needs the hub and the limit set above.
    state.lobby->Start(*state.acceptor, state.maxStrangers, HandshakeThreads(state.config));
}

void Server::Stop()
{
    State& state = *m_state;
    if (!state.running)
        return;
    state.running = false;
    // Nothing comes from the lobby once it has stopped.
    state.lobby->Stop();
    // The hub's maps are cleared on the server's own thread, which uses them without a lock. The
    // stop comes last in the handler, so the loop ends only after the clearing.
    asio::post(*state.io, [&state] {
        asio::error_code ignored;
        state.udpSocket->close(ignored);
        state.hub->strangers.clear();
        state.hub->peers.clear();
        state.hub->rooms.clear();
        state.hub->byToken.clear();
        state.io->stop();
    });
    state.thread.join();
    // Connections still referred to by pending handlers go with the context.
    state.hub.reset();
    // The acceptor runs on the lobby's context and the UDP socket on `io`, so each goes before its
    // context.
    state.acceptor.reset();
    state.lobby.reset();
    state.udpSocket.reset();
    state.io.reset();
}

const std::string& Server::Address() const
{
    return m_state->config.address;
}

uint16_t Server::Port() const
{
    return m_state->port;
}

std::string Server::Certificate() const
{
    return m_state->certificate;
}

} // namespace server
