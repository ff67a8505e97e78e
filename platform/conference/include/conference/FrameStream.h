#pragma once

#include "conference/OpenSsl.h"
#include "conference/Wire.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include <chrono>
#include <memory>

namespace wire {

class ServerHandshake;

/// Frames over one TLS connection, for both ends. All calls come from the socket's I/O thread.
///
/// Control frames are never dropped and go first. Media waits behind them only while it is fresh.
class FrameStream {
public:
    using Clock = std::chrono::steady_clock;
    enum class Side { Client, Server };
    enum class Failure { Handshake, Broken, Malformed };

    /// Is never called from inside one of the stream's operations, and not at all after `Close`.
    class Listener {
    public:
        virtual void OnSecured() {}
        virtual void OnFrame(FrameType type, ByteView body) = 0;
        virtual void OnFailed(Failure failure) = 0;
        /// Once after `AskWhenSent`, when the bytes that were going out then have gone.
        virtual void OnSent() {}

    protected:
        ~Listener() = default;
    };

    /// Starts the handshake on a connected socket. `serverName` is the name to ask for, or empty.
    FrameStream(asio::ip::tcp::socket socket, asio::ssl::context& tls, Side side, const std::string& serverName,
                Listener& listener);
    /// Goes on with a server's handshake that ran apart from the stream, from where it stands: `socket` holds the
    /// descriptor that the handshake was made for.
    FrameStream(asio::ip::tcp::socket socket, ServerHandshake handshake, Listener& listener);
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    void Send(ByteView frame);
    void SendMedia(ByteView packet);

    /// Stops listening at once. What was sent still goes out, for a short while at most.
    void Close();

    /// The control bytes that wait, and the batch on its way that holds control.
    size_t Backlog() const;
    /// Asks for one `OnSent`. Only while something is on its way or waits.
    void AskWhenSent();

    /// True when the peer has sent no whole frame, or taken none of the waiting bytes, for `limit`.
    bool IsStalled(Clock::duration limit) const;

    /// The peer's certificates in PEM form, its own first.
    std::string PeerChain() const;

private:
    class Pump;
    std::shared_ptr<Pump> m_pump;
};

/// The server's end of a TLS handshake before any stream carries it, so that a server can run it on threads of its
/// own: the answer to the client's hello costs the most of a connection's TLS. One thread at a time calls it, and
/// none once a `FrameStream` has taken it over.
class ServerHandshake {
public:
    enum class Step { Done, NeedsRead, NeedsWrite, Failed };

    /// For the connected socket `fd`, which must stay open while the handshake lives; closing it is the caller's.
    ServerHandshake(int fd, asio::ssl::context& tls);

    /// Takes the handshake as far as the bytes that have come allow, without waiting.
    Step Continue();
    /// True once the server's answer to the client's hello has gone out: the costly part of the handshake is done.
    bool IsAnswered() const;

private:
    friend class FrameStream;
    Owned<SSL, SSL_free> m_ssl;
};

/// TLS 1.3 only, without session resumption. Throws when OpenSSL cannot be set up.
asio::ssl::context MakeTlsContext(FrameStream::Side side);

} // namespace wire
