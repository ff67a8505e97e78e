/*
 * Serves a Link's sockets from one network thread. Link's calls become tasks on the io_context,
 * which Network runs against the connection that is open by then; media instead goes through the
 * outbox, whose wake descriptor has the network thread drain the ring into the TLS stream. A
 * Connection waits out its delay, resolves, connects and starts its FrameStream, then reports
 * through the request's onEvent. One timer carries whichever step is next: the delay, the connect
 * timeout, then the heartbeat. After Close, handlers still queued do nothing.
 */
#include "Link.h"

#include "LinkMeter.h"
#include "MediaOutbox.h"
#include "SessionLog.h"
#include "conference/FrameStream.h"
#include "framework/Trace.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <thread>

namespace conference {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using std::chrono::milliseconds;
using wire::FrameStream;

constexpr milliseconds kHeartbeatInterval = 1s;
// Used while UDP is probed, so that the path is settled sooner than at the usual beat.
constexpr milliseconds kFirstProbeInterval = 100ms;
constexpr uint32_t kHeartbeatsPerTimeout = 3;

template <class AsioEndpoint>
Endpoint ToEndpoint(const AsioEndpoint& endpoint)
{
    return {endpoint.address().to_string(), endpoint.port()};
}

/// One attempt to reach the server, and the connection that comes of it. Lives on the network thread.
class Connection final : public std::enable_shared_from_this<Connection>, FrameStream::Listener {
public:
    Connection(asio::io_context& io, asio::ssl::context& tls, MediaOutbox& outbox, Link::Request request)
        : m_tls(tls),
          m_outbox(outbox),
          m_request(std::move(request)),
          m_timer(io),
          m_resolver(io),
          m_socket(io),
          m_udp(io)
    {}

    // Needs a shared_ptr that already owns the object, as the timer's handler calls
    // shared_from_this. Even a delay of zero runs Resolve from the io_context, not from within
    // this call.
    void Start() { After(m_request.delay, &Connection::Resolve); }

    void Send(wire::ByteView frame)
    {
        // The stream exists from the moment TCP connects; a frame given earlier is dropped, not
        // queued.
        if (!m_stream)
            return;
        // The first frame also replaces the connect timeout, which until then goes on running
        // through the handshake and the wait for this frame.
        m_stream->Send(frame);
        // The heartbeat waits for the session's first frame, since that shows that the server is trusted.
        if (!std::exchange(m_beating, true))
            After(HeartbeatInterval(), &Connection::Beat);
    }

    void SendMedia(wire::ByteView packet)
    {
        // Path::Udp passes as well, so packets still in the ring when UDP took over go out over
        // the stream.
        if (m_stream && m_path != Path::None)
            m_stream->SendMedia(packet);
    }

    void StartMedia(uint64_t token, const Link::DatagramKeys& keys, bool tryUdp)
    {
        if (!m_stream)
            return;
        m_token = token;
        m_meter = {};
        auto signing = wire::DatagramMac::Create(keys.uplink);
        auto checking = wire::DatagramMac::Create(keys.downlink);
        // The tests run left to right, so a socket is opened only if UDP is wanted and both keys
        // gave a MAC. The TCP way out leaves the timer alone; the heartbeat begun by Send carries
        // on.
        if (!tryUdp || !signing || !checking || !OpenUdp())
            return ChoosePath(Path::Tcp);
        m_inbox.emplace(std::move(*checking));
        m_path = Path::Probing;
        // Gives the server the full udpTimeout for its first answer. With the default time point,
        // the first Beat would give up on UDP at once.
        m_lastProbeAnswer = FrameStream::Clock::now();
        // Must come before Beat, whose first probe needs this socket and MAC.
        m_outbox.Reset(m_udp.native_handle(), token, std::move(signing));
        ReceiveDatagram();
        Beat();
    }

    void Close()
    {
        // The flag is set first, so a second Close returns here and WhileOpen stops the handlers
        // that cancelling sets off.
        if (std::exchange(m_closed, true))
            return;
        if (m_droppedDatagrams > 0)
            SESSION_WARNING(m_droppedDatagrams << " datagrams were malformed or did not prove the server as sender");
        // Comes before m_udp is closed, since the audio threads send on that descriptor until the
        // outbox lets go of it.
        m_outbox.Reset(-1, 0, std::nullopt);
        m_stream.reset();
        m_timer.cancel();
        m_resolver.cancel();
        // Errors do not matter here: the sockets may never have been opened, and m_socket is empty
        // once the stream has taken it over.
        asio::error_code ignored;
        m_socket.close(ignored);
        m_udp.close(ignored);
    }

private:
    /// While UDP is being probed, media already flows over TCP.
    enum class Path { None, Probing, Udp, Tcp };

    /// A completion handler that keeps the connection alive, and does nothing once it is closed.
    /// It is callable only with what `handler` takes, so that Asio can tell its overloads apart.
    template <class Handler>
    auto WhileOpen(Handler handler)
    {
        // The trailing return type makes a call with the wrong arguments a failed substitution
        // instead of an error inside the body, and its comma turns any result into void.
        return [self = shared_from_this(), handler](auto... results) -> decltype(handler(results...), void()) {
            if (!self->m_closed)
                handler(results...);
        };
    }

    /// Replaces the step that was waiting, even one whose time has already come.
    void After(milliseconds delay, void (Connection::*step)())
    {
        m_nextStep = step;
        // Setting the expiry cancels a wait in progress. One that had already finished still
        // delivers its handler without an error, so the handler compares the expiry: if the new
        // step is due in 100 ms, the old handler finds it still to come and leaves it to the new
        // wait.
        m_timer.expires_after(delay);
        m_timer.async_wait(WhileOpen([this](asio::error_code error) {
            if (!error && m_timer.expiry() <= FrameStream::Clock::now())
                (this->*m_nextStep)();
        }));
    }

    void Fail(MM_SESSION_ERROR error)
    {
        // Closing first makes Failed the last event, as queued handlers then find the connection
        // closed.
        Close();
        m_request.onEvent(Link::Failed{error});
    }

    void Resolve()
    {
        // One limit covers resolving, connecting and the handshake together; it does not start
        // again for each of them.
        After(milliseconds(m_request.timing.connectTimeout), &Connection::GiveUpConnecting);
        const Endpoint& server = m_request.server;
        asio::error_code notNumeric;
        const auto address = asio::ip::make_address(server.address, notNumeric);
        if (!notNumeric)
            return Connect({tcp::endpoint(address, server.port)});

        m_serverName = server.address;
        m_resolver.async_resolve(server.address, std::to_string(server.port), tcp::resolver::numeric_service,
                                 WhileOpen([this](asio::error_code, const tcp::resolver::results_type& found) {
                                     // The resolver's error is ignored because it comes with no
                                     // results, and connecting to an empty list fails in turn. An
                                     // unknown name thus ends as unreachable.
                                     Connect({found.begin(), found.end()});
                                 }));
    }

    void Connect(const std::vector<tcp::endpoint>& candidates)
    {
        asio::async_connect(m_socket, candidates,
                            WhileOpen([this](asio::error_code error, const tcp::endpoint& server) {
                                // Read while m_socket still owns the connection, since the stream
                                // takes the socket over below. ChoosePath reports this address
                                // when media goes over TCP.
                                if (!error)
                                    m_local = m_socket.local_endpoint(error);
                                if (error)
                                    return Fail(MM_SESSION_ERROR_UNREACHABLE);
                                m_server = server;
                                m_stream.emplace(std::move(m_socket), m_tls, FrameStream::Side::Client, m_serverName,
                                                 static_cast<Listener&>(*this));
                            }));
    }

    // m_stream is set once TCP is up, so it tells which half of the attempt ran out of time.
    void GiveUpConnecting() { Fail(m_stream ? MM_SESSION_ERROR_HANDSHAKE : MM_SESSION_ERROR_UNREACHABLE); }

    void OnSecured() override { m_request.onEvent(Link::Connected{ToEndpoint(m_server), m_stream->PeerChain()}); }

    void OnFailed(FrameStream::Failure failure) override
    {
        switch (failure) {
        case FrameStream::Failure::Handshake:
            return Fail(MM_SESSION_ERROR_HANDSHAKE);
        case FrameStream::Failure::Broken:
            return Fail(MM_SESSION_ERROR_CONNECTION_LOST);
        case FrameStream::Failure::Malformed:
            return Fail(MM_SESSION_ERROR_PROTOCOL);
        }
    }

    void OnFrame(wire::FrameType type, wire::ByteView body) override
    {
        // The body is only a view, so the event gets its own copy.
        if (type != wire::FrameType::Media && type != wire::FrameType::Ping)
            return m_request.onEvent(Link::FrameArrived{type, {body.begin(), body.end()}});

        // Only Media and Ping come this far, so what is not Media can be taken as a Ping. A
        // returned ping is measured on the TCP path alone: over UDP the probe answers do that, and
        // each report uses up the counters.
        const auto message = wire::DecodeFromServer(type, body);
        if (!message)
            Fail(MM_SESSION_ERROR_PROTOCOL);
        else if (const auto* media = std::get_if<wire::Media>(&*message))
            OnMedia(media->packet.bytes);
        else if (m_path == Path::Tcp)
            Report(std::get<wire::Ping>(*message).sentAt);
    }

    void OnMedia(wire::ByteView packet)
    {
        // Media from the stream and from datagrams meets here, so the downlink rate counts both.
        m_meter.CountMedia(packet.size());
        m_request.onEvent(Link::MediaArrived{{packet.begin(), packet.end()}});
    }

    milliseconds HeartbeatInterval() const
    {
        // With timeouts of 9000 and 600 ms the beat comes every 600 / 3 + 1 = 201 ms; with 3000 ms
        // as the shorter, 1001 is cut to 1000. The added 1 keeps a tiny timeout from giving a beat
        // of 0 ms.
        const uint32_t shortestTimeout = std::min(m_request.timing.silenceTimeout, m_request.timing.udpTimeout);
        return std::min(m_path == Path::Probing ? kFirstProbeInterval : kHeartbeatInterval,
                        milliseconds(shortestTimeout / kHeartbeatsPerTimeout + 1));
    }

    void Beat()
    {
        if (m_stream->IsStalled(milliseconds(m_request.timing.silenceTimeout)))
            return Fail(MM_SESSION_ERROR_CONNECTION_LOST);
        // The socket is open while probing and while UDP is in use, so a path that falls silent
        // later is given up too. ChoosePath then closes it, and the following beats skip this
        // block.
        if (m_udp.is_open()) {
            if (FrameStream::Clock::now() - m_lastProbeAnswer > milliseconds(m_request.timing.udpTimeout))
                ChoosePath(Path::Tcp);
            else
                m_outbox.SendProbe(LinkMeter::Now());
        }
        m_stream->Send(wire::Encode(wire::Ping{LinkMeter::Now()}));
        After(HeartbeatInterval(), &Connection::Beat);
    }

    bool OpenUdp()
    {
        asio::error_code error;
        // Connecting opens the socket for the server's address family and picks the local address,
        // without sending anything. The port number is that of the TLS connection.
        m_udp.connect({m_server.address(), m_server.port()}, error);
        return !error;
    }

    void ReceiveDatagram()
    {
        m_udp.async_receive(asio::buffer(m_datagram), WhileOpen([this](asio::error_code error, size_t size) {
                                // Falling back to TCP closes this socket while the connection
                                // lives on, so m_closed alone would not end the loop.
                                if (!m_udp.is_open())
                                    return;
                                // An error during probing settles for TCP at once. Once UDP is in
                                // use, errors are left to the probe timeout in Beat.
                                if (error && m_path == Path::Probing)
                                    return ChoosePath(Path::Tcp);
                                // Only the server's address reaches a connected socket, but anybody may send from it.
                                const auto datagram = wire::Datagram::Parse({m_datagram.data(), size});
                                // The token is compared first, so the inbox judges only datagrams
                                // that carry this connection's token.
                                if (datagram && datagram->token == m_token &&
                                    m_inbox->Take(*datagram) != wire::DatagramInbox::Verdict::Rejected)
                                    OnDatagram(*datagram);
                                else
                                    ++m_droppedDatagrams;
                                // Comes last, because the next receive overwrites m_datagram.
                                ReceiveDatagram();
                            }));
    }

    void OnDatagram(const wire::Datagram& datagram)
    {
        m_meter.CountDatagram(datagram.sequence);
        if (datagram.type == wire::DatagramType::Media)
            return OnMedia(datagram.payload);

        wire::ProbeAnswer answer;
        if (!wire::Reader(datagram.payload)(answer).IsGood())
            return;
        // Only an answer that parses renews this time. The first one shows that datagrams pass
        // both ways, which ends the probing.
        m_lastProbeAnswer = FrameStream::Clock::now();
        if (m_path == Path::Probing)
            ChoosePath(Path::Udp);
        // Counted before Report, so that the uplink loss includes this answer.
        m_meter.CountUplink(answer);
        Report(answer.sentAt);
    }

    void ChoosePath(Path path)
    {
        const bool useUdp = path == Path::Udp;
        // True only when UDP had really been in use: Udp to Tcp gives true, Probing to Tcp gives
        // false.
        const bool replacesUdp = std::exchange(m_path, path) == Path::Udp;
        asio::error_code ignored;
        if (useUdp) {
            m_outbox.UseUdp(true);
        } else {
            // The outbox must drop the descriptor before it is closed; from here on Send fills the
            // ring.
            m_outbox.Reset(-1, 0, std::nullopt);
            m_udp.close(ignored);
        }
        m_stream->Send(wire::Encode(wire::UseUdp{useUdp}));
        const Endpoint local = useUdp ? ToEndpoint(m_udp.local_endpoint(ignored)) : ToEndpoint(m_local);
        m_request.onEvent(Link::PathChosen{useUdp, replacesUdp, local});
    }

    void Report(uint64_t sentAt) { m_request.onEvent(m_meter.Report(sentAt, m_outbox.TakeSentBytes())); }

    asio::ssl::context& m_tls;
    MediaOutbox& m_outbox;
    const Link::Request m_request;
    asio::steady_timer m_timer;
    void (Connection::*m_nextStep)() = nullptr;
    bool m_beating = false;
    bool m_closed = false;

    tcp::resolver m_resolver;
    std::string m_serverName;
    tcp::socket m_socket;
    tcp::endpoint m_server;
    tcp::endpoint m_local;
    std::optional<FrameStream> m_stream;

    Path m_path = Path::None;
    udp::socket m_udp;
    uint64_t m_token = 0;
    std::optional<wire::DatagramInbox> m_inbox;
    uint64_t m_droppedDatagrams = 0;
    wire::Datagram::Buffer m_datagram{};
    FrameStream::Clock::time_point m_lastProbeAnswer;
    LinkMeter m_meter;
};

} // namespace

// Member order matters: `wake` duplicates the outbox's descriptor and needs `io`, and
// `connection`, declared after all that it refers to, is destroyed before them.
struct Link::Network {
    /// Runs `action` on the network thread, for the connection that is open by then.
    template <class Action>
    void Post(Action action)
    {
        asio::post(io, [this, action = std::move(action)] {
            if (connection)
                action(*connection);
        });
    }

    void WatchOutbox()
    {
        wake.async_wait(asio::posix::descriptor_base::wait_read, [this](asio::error_code error) {
            // ~Link closes `wake`: a pending wait then ends with an error, and one that had
            // already finished finds the descriptor closed.
            if (error || !wake.is_open())
                return;
            outbox.Drain([this](wire::ByteView packet) {
                if (connection)
                    connection->SendMedia(packet);
            });
            // A wait fires once, so it is set again after each drain.
            WatchOutbox();
        });
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "vyx-network");
        // run() returns normally when no work is left, which also marks the context as stopped.
        // After an exception it is not stopped, so the loop goes back to serving.
        while (!io.stopped()) {
            try {
                io.run();
            } catch (const std::exception& error) {
                CM_ERROR_TRACE("network thread: " << error.what());
            }
        }
    }

    MediaOutbox outbox;
    asio::ssl::context tls = wire::MakeTlsContext(FrameStream::Side::Client);
    asio::io_context io{1};
    // The stream_descriptor closes what it holds, so it gets a duplicate and the outbox keeps its
    // own.
    asio::posix::stream_descriptor wake{io, fcntl(outbox.WakeDescriptor(), F_DUPFD_CLOEXEC, 0)};
    std::shared_ptr<Connection> connection;
    std::thread thread;
};

Link::Link() : m_network(std::make_unique<Network>())
{
    // The wait must be pending before the thread starts, or run() would find no work and end.
    m_network->WatchOutbox();
    m_network->thread = std::thread(&Network::Run, m_network.get());
}

// The thread ends when it has nothing left to wait for.
Link::~Link()
{
    Close();
    // Posted after Close, so the connection shuts down first; without the wait on `wake`, run()
    // can then run out of work.
    asio::post(m_network->io, [&wake = m_network->wake] { wake.close(); });
    m_network->thread.join();
}

void Link::Open(Request request)
{
    Close();
    asio::post(m_network->io, [&network = *m_network, request = std::move(request)] {
        // The old connection may live on in its pending handlers, which do nothing once it is
        // closed.
        network.connection = std::make_shared<Connection>(network.io, network.tls, network.outbox, request);
        network.connection->Start();
    });
}

void Link::Send(SecretBytes frame)
{
    m_network->Post([frame = std::move(frame)](Connection& connection) { connection.Send(frame); });
}

void Link::StartMedia(uint64_t token, DatagramKeys keys, bool tryUdp)
{
    m_network->Post([token, keys = std::move(keys), tryUdp](Connection& connection) {
        connection.StartMedia(token, keys, tryUdp);
    });
}

void Link::SendMedia(wire::ByteView packet)
{
    // Bypasses the task queue: the packet is sent or copied on the caller's own thread.
    m_network->outbox.Send(packet);
}

void Link::Close()
{
    m_network->Post([](Connection& connection) { connection.Close(); });
}

} // namespace conference
