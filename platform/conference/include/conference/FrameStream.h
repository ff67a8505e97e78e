#pragma once

#include "conference/Wire.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include <chrono>
#include <memory>

namespace wire {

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

/// TLS 1.3 only, without session resumption. Throws when OpenSSL cannot be set up.
asio::ssl::context MakeTlsContext(FrameStream::Side side);

} // namespace wire
