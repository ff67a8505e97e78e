#include "conference/FrameStream.h"

#include "conference/OpenSsl.h"

#include <asio/post.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <deque>
#include <netinet/tcp.h>

namespace wire {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxControlBacklog = 4 * 1024 * 1024;
constexpr size_t kMaxWaitingMedia = 512;
// What a media buffer may keep of its room once a backlog has gone out.
constexpr size_t kKeptMediaRoom = 64 * 1024;
constexpr auto kMaxMediaAge = 200ms;
constexpr auto kCloseGrace = 250ms;
constexpr int kMaxUnsentInKernel = 4096;

void TuneForMedia(asio::ip::tcp::socket& socket)
{
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // What the kernel has taken can no longer be dropped, and by default it takes minutes of audio.
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kMaxUnsentInKernel, sizeof kMaxUnsentInKernel);
}

} // namespace

/// The part of a stream that its pending operations keep alive.
class FrameStream::Pump : public std::enable_shared_from_this<Pump> {
public:
    Pump(asio::ip::tcp::socket socket, asio::ssl::context& tls, Listener& listener)
        : m_tls(std::move(socket), tls), m_closeTimer(m_tls.get_executor()), m_listener(&listener)
    {
        TuneForMedia(m_tls.next_layer());
    }

    void Start(Side side, const std::string& serverName)
    {
        if (!serverName.empty())
            SSL_ctrl(m_tls.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(serverName.c_str()));
        const auto role = side == Side::Client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server;
        m_tls.async_handshake(role, [self = shared_from_this()](asio::error_code error) { self->OnHandshake(error); });
    }

    void Send(ByteView frame)
    {
        if (m_control.size() + frame.size() > kMaxControlBacklog)
            return Fail(Failure::Broken);
        m_control.insert(m_control.end(), frame.begin(), frame.end());
        Write();
    }

    void SendMedia(ByteView packet)
    {
        if (packet.size() > kMaxFrameBody)
            return;
        if (m_mediaSince.size() == kMaxWaitingMedia)
            DropOldestMedia();
        // Media is protected by its cipher or public, so its frames are neither wiped nor allocated one by one.
        const size_t at = m_media.size();
        m_media.resize(at + kFrameHeaderSize + packet.size());
        Store(m_media.data() + at, static_cast<uint32_t>(packet.size()));
        m_media[at + kFrameHeaderSize - 1] = static_cast<uint8_t>(FrameType::Media);
        std::copy(packet.begin(), packet.end(), m_media.begin() + static_cast<ptrdiff_t>(at + kFrameHeaderSize));
        m_mediaSince.push_back({Clock::now(), kFrameHeaderSize + packet.size()});
        Write();
    }

    void Close()
    {
        if (!std::exchange(m_listener, nullptr))
            return;
        if (!m_secured || !m_tls.next_layer().is_open())
            return CloseSocket();
        ForgetMedia();
        m_closeTimer.expires_after(kCloseGrace);
        m_closeTimer.async_wait([self = shared_from_this()](asio::error_code) { self->CloseSocket(); });
        Write();
    }

    bool IsStalled(Clock::duration limit) const
    {
        const auto longAgo = Clock::now() - limit;
        return m_lastFrame < longAgo || (m_inFlight && m_writeStart < longAgo);
    }

    std::string PeerChain()
    {
        std::string pem;
        const auto* chain = SSL_get_peer_cert_chain(m_tls.native_handle());
        for (int i = 0; i < sk_X509_num(chain); ++i)
            pem += ToPem(sk_X509_value(chain, i));
        return pem;
    }

private:
    /// One frame of `m_media`, in the order of the bytes.
    struct WaitingMedia {
        Clock::time_point since;
        size_t size = 0;
    };

    void OnHandshake(asio::error_code error)
    {
        if (error || !m_listener)
            return Fail(Failure::Handshake);
        m_secured = true;
        Read();
        m_listener->OnSecured();
    }

    void Read()
    {
        m_tls.async_read_some(
            asio::buffer(m_readBuffer),
            [self = shared_from_this()](asio::error_code error, size_t size) { self->OnRead(error, size); });
    }

    void OnRead(asio::error_code error, size_t size)
    {
        if (error)
            return Fail(Failure::Broken);
        const bool wellFormed = m_parser.Feed({m_readBuffer.data(), size}, [this](FrameType type, ByteView body) {
            m_lastFrame = Clock::now();
            if (m_listener)
                m_listener->OnFrame(type, body);
        });
        OPENSSL_cleanse(m_readBuffer.data(), size);
        if (!wellFormed)
            return Fail(Failure::Malformed);
        Read();
    }

    void DropOldestMedia()
    {
        m_mediaStart += m_mediaSince.front().size;
        m_mediaSince.pop_front();
        // A stream that takes nothing drops a frame for each one that comes: the dead bytes are let go in bulk.
        if (m_mediaStart > m_media.size() / 2) {
            m_media.erase(m_media.begin(), m_media.begin() + static_cast<ptrdiff_t>(m_mediaStart));
            m_mediaStart = 0;
        }
    }

    void ForgetMedia()
    {
        m_media.clear();
        m_mediaSince.clear();
        m_mediaStart = 0;
    }

    void Write()
    {
        if (m_inFlight || !m_tls.next_layer().is_open())
            return;
        m_writeStart = Clock::now();
        // The frames are in the order they came, so the stale ones are those in front.
        while (!m_mediaSince.empty() && m_writeStart - m_mediaSince.front().since > kMaxMediaAge)
            DropOldestMedia();

        ByteView bytes;
        if (!m_control.empty()) {
            // Control goes first; the media behind it is wiped along with it, which is rare enough to be cheap.
            m_writingControl = std::exchange(m_control, {});
            m_writingControl.insert(m_writingControl.end(), m_media.begin() + static_cast<ptrdiff_t>(m_mediaStart),
                                    m_media.end());
            bytes = m_writingControl;
        } else if (!m_mediaSince.empty()) {
            // The two buffers take turns, so that a steady stream allocates nothing.
            std::swap(m_media, m_writingMedia);
            bytes = ByteView(m_writingMedia).subspan(m_mediaStart);
        }
        ForgetMedia();

        if (!bytes.empty()) {
            m_inFlight = true;
            asio::async_write(m_tls, asio::buffer(bytes.data(), bytes.size()),
                              [self = shared_from_this()](asio::error_code error, size_t) { self->OnWritten(error); });
        } else if (!m_listener) {
            // Closing with bytes unread would reset the connection and could cost the peer our last
            // frames, so only say that we are done, and read on until the peer closes.
            asio::error_code ignored;
            m_tls.next_layer().shutdown(asio::socket_base::shutdown_send, ignored);
        }
    }

    void OnWritten(asio::error_code error)
    {
        m_inFlight = false;
        m_writingControl = SecretBytes();
        m_writingMedia.clear();
        if (m_writingMedia.capacity() > kKeptMediaRoom)
            m_writingMedia.shrink_to_fit();
        if (error)
            return Fail(Failure::Broken);
        Write();
    }

    void Fail(Failure failure)
    {
        if (!m_tls.next_layer().is_open())
            return;
        CloseSocket();
        asio::post(m_tls.get_executor(), [self = shared_from_this(), failure] {
            if (Listener* listener = std::exchange(self->m_listener, nullptr))
                listener->OnFailed(failure);
        });
    }

    void CloseSocket()
    {
        asio::error_code ignored;
        m_tls.next_layer().close(ignored);
        m_closeTimer.cancel();
    }

    asio::ssl::stream<asio::ip::tcp::socket> m_tls;
    asio::steady_timer m_closeTimer;
    Listener* m_listener;
    bool m_secured = false;

    FrameParser m_parser;
    std::array<uint8_t, 8192> m_readBuffer{};
    Clock::time_point m_lastFrame = Clock::now();

    SecretBytes m_control;
    std::vector<uint8_t> m_media; ///< whole frames; those before `m_mediaStart` are dropped
    size_t m_mediaStart = 0;
    std::deque<WaitingMedia> m_mediaSince;
    bool m_inFlight = false;
    SecretBytes m_writingControl;
    std::vector<uint8_t> m_writingMedia;
    Clock::time_point m_writeStart;
};

FrameStream::FrameStream(asio::ip::tcp::socket socket, asio::ssl::context& tls, Side side,
                         const std::string& serverName, Listener& listener)
    : m_pump(std::make_shared<Pump>(std::move(socket), tls, listener))
{
    m_pump->Start(side, serverName);
}

FrameStream::~FrameStream()
{
    // A graceful close needs memory; without it the socket closes when the last of the pump's work lets it go.
    try {
        Close();
    } catch (...) {
    }
}

void FrameStream::Send(ByteView frame)
{
    m_pump->Send(frame);
}

void FrameStream::SendMedia(ByteView packet)
{
    m_pump->SendMedia(packet);
}

void FrameStream::Close()
{
    m_pump->Close();
}

bool FrameStream::IsStalled(Clock::duration limit) const
{
    return m_pump->IsStalled(limit);
}

std::string FrameStream::PeerChain() const
{
    return m_pump->PeerChain();
}

asio::ssl::context MakeTlsContext(FrameStream::Side side)
{
    asio::ssl::context tls(side == FrameStream::Side::Client ? asio::ssl::context::tlsv13_client
                                                             : asio::ssl::context::tlsv13_server);
    SSL_CTX_set_num_tickets(tls.native_handle(), 0);
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_CLEANSE_PLAINTEXT);
    return tls;
}

} // namespace wire
