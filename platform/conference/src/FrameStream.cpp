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
        if (m_media.size() == kMaxWaitingMedia)
            m_media.pop_front();
        m_media.push_back({Clock::now(), Encode(Media{{packet}})});
        Write();
    }

    void Close()
    {
        if (!std::exchange(m_listener, nullptr))
            return;
        if (!m_secured || !m_tls.next_layer().is_open())
            return CloseSocket();
        m_media.clear();
        m_closeTimer.expires_after(kCloseGrace);
        m_closeTimer.async_wait([self = shared_from_this()](asio::error_code) { self->CloseSocket(); });
        Write();
    }

    bool IsStalled(Clock::duration limit) const
    {
        const auto longAgo = Clock::now() - limit;
        return m_lastFrame < longAgo || (!m_writing.empty() && m_writeStart < longAgo);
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
    struct WaitingMedia {
        Clock::time_point since;
        SecretBytes frame;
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

    void Write()
    {
        if (!m_writing.empty() || !m_tls.next_layer().is_open())
            return;
        m_writeStart = Clock::now();
        m_writing = std::exchange(m_control, {});
        for (const WaitingMedia& media : m_media)
            if (m_writeStart - media.since <= kMaxMediaAge)
                m_writing.insert(m_writing.end(), media.frame.begin(), media.frame.end());
        m_media.clear();

        if (!m_writing.empty()) {
            asio::async_write(m_tls, asio::buffer(m_writing.data(), m_writing.size()),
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
        m_writing = SecretBytes();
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
    std::deque<WaitingMedia> m_media;
    SecretBytes m_writing;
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
    Close();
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
