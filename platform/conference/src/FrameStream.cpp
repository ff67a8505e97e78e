#include "conference/FrameStream.h"

#include "conference/OpenSsl.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/tcp.h>
#include <sys/socket.h>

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
constexpr size_t kReadChunk = 8192;
// Reads in one turn, so that a busy connection leaves the others theirs.
constexpr int kReadsPerTurn = 16;

/// What an OpenSSL call that did not finish asks for.
enum class Need { Nothing, Readable, Writable, Failed };

/// Runs an OpenSSL call on `ssl` with a clean error queue, and says what it needs to go on.
template <class Call>
Need Try(SSL* ssl, Call call)
{
    ERR_clear_error();
    const int result = call();
    if (result == 1)
        return Need::Nothing;
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return Need::Readable;
    case SSL_ERROR_WANT_WRITE:
        return Need::Writable;
    default:
        // The failure is told by its kind; the queue is this thread's, left clean for whatever runs next on it.
        ERR_clear_error();
        return Need::Failed;
    }
}

void TuneForMedia(asio::ip::tcp::socket& socket)
{
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // What the kernel has taken can no longer be dropped, and by default it takes minutes of audio.
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kMaxUnsentInKernel, sizeof kMaxUnsentInKernel);
}

/// TLS straight on the socket, with no buffers of its own: a peer that has gone never raises SIGPIPE, and
/// a closed socket's number, which the system may hand out again, is never used.
class SocketBio {
public:
    static BIO* Create(int fd)
    {
        BIO* bio = BIO_new(Method());
        if (bio)
            BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
        return bio;
    }

    static void Detach(BIO* bio) { BIO_set_data(bio, reinterpret_cast<void*>(intptr_t{-1})); }

private:
    static const BIO_METHOD* Method()
    {
        static BIO_METHOD* const method = [] {
            const int index = BIO_get_new_index();
            BIO_METHOD* made = index < 0 ? nullptr : BIO_meth_new(index | BIO_TYPE_SOURCE_SINK, "frame stream socket");
            if (made) {
                BIO_meth_set_write_ex(made, &Write);
                BIO_meth_set_read_ex(made, &Read);
                BIO_meth_set_ctrl(made, &Control);
                BIO_meth_set_create(made, [](BIO* bio) {
                    BIO_set_init(bio, 1);
                    return 1;
                });
            }
            return made;
        }();
        return method;
    }

    static int Descriptor(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

    static bool IsFullOrEmpty(ssize_t result)
    {
        return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }

    static int Write(BIO* bio, const char* data, size_t size, size_t* written)
    {
        const int fd = Descriptor(bio);
        errno = EBADF;
        const ssize_t sent = fd < 0 ? -1 : send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        BIO_clear_retry_flags(bio);
        if (IsFullOrEmpty(sent))
            BIO_set_retry_write(bio);
        *written = sent > 0 ? static_cast<size_t>(sent) : 0;
        return sent > 0;
    }

    static int Read(BIO* bio, char* data, size_t size, size_t* read)
    {
        const int fd = Descriptor(bio);
        errno = EBADF;
        const ssize_t received = fd < 0 ? -1 : recv(fd, data, size, MSG_DONTWAIT);
        BIO_clear_retry_flags(bio);
        if (IsFullOrEmpty(received))
            BIO_set_retry_read(bio);
        else if (received == 0)
            BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        *read = received > 0 ? static_cast<size_t>(received) : 0;
        return received > 0;
    }

    static long Control(BIO* bio, int command, long, void*)
    {
        if (command == BIO_CTRL_EOF)
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
        return command == BIO_CTRL_FLUSH ? 1 : 0;
    }
};

/// Puts TLS straight on the socket `fd`, as every stream has it. False when OpenSSL has no memory for it.
bool SetUp(SSL* ssl, int fd)
{
    BIO* bio = ssl ? SocketBio::Create(fd) : nullptr;
    if (!bio)
        return false;
    SSL_set_bio(ssl, bio, bio);
    SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Whole records in one read where they came together; the buffer still goes once it is empty.
    SSL_set_read_ahead(ssl, 1);
    return true;
}

} // namespace

/// The part of a stream that its pending operations keep alive.
///
/// OpenSSL works on the socket itself and gives its record buffers back whenever they are empty, and frames are
/// taken out through a buffer on the stack, so a connection that waits holds no buffers. A call that cannot finish
/// goes on once the socket is ready for what it asked; the reactor's wait also reports a socket that is ready already.
class FrameStream::Pump : public std::enable_shared_from_this<Pump> {
public:
    Pump(asio::ip::tcp::socket socket, Owned<SSL, SSL_free> ssl, Listener& listener)
        : m_socket(std::move(socket)),
          m_ssl(std::move(ssl)),
          m_closeTimer(m_socket.get_executor()),
          m_listener(&listener)
    {
        TuneForMedia(m_socket);
    }

    void Start(Side side, const std::string& serverName)
    {
        if (!SetUp(m_ssl.get(), m_socket.native_handle()))
            return Fail(Failure::Handshake);
        if (side == Side::Client) {
            SSL_set_connect_state(m_ssl.get());
            if (!serverName.empty())
                SSL_set_tlsext_host_name(m_ssl.get(), serverName.c_str());
        } else {
            SSL_set_accept_state(m_ssl.get());
        }
        GoOn();
    }

    /// Goes on with a handshake that was set up on this socket already.
    void GoOn()
    {
        if (!m_ssl)
            return Fail(Failure::Handshake);
        asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->Handshake(); });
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
        if (WaitingMedia() == kMaxWaitingMedia)
            DropOldestMedia();
        // Media is protected by its cipher or public, so its frames are neither wiped nor allocated one by one.
        const size_t at = m_media.size();
        m_media.resize(at + kFrameHeaderSize + packet.size());
        Store(m_media.data() + at, static_cast<uint32_t>(packet.size()));
        m_media[at + kFrameHeaderSize - 1] = static_cast<uint8_t>(FrameType::Media);
        std::copy(packet.begin(), packet.end(), m_media.begin() + static_cast<ptrdiff_t>(at + kFrameHeaderSize));
        m_mediaFrames.push_back({Clock::now(), kFrameHeaderSize + packet.size()});
        Write();
    }

    void Close()
    {
        if (!std::exchange(m_listener, nullptr))
            return;
        if (!m_secured || !m_socket.is_open())
            return CloseSocket();
        ForgetMedia();
        m_closeTimer.expires_after(kCloseGrace);
        m_closeTimer.async_wait([self = shared_from_this()](asio::error_code) { self->CloseSocket(); });
        Write();
    }

    size_t Backlog() const { return m_control.size() + m_writingControl.size(); }

    void AskWhenSent() { m_sentWanted = true; }

    bool IsStalled(Clock::duration limit) const
    {
        const auto longAgo = Clock::now() - limit;
        return m_lastFrame < longAgo || (m_inFlight && m_writeStart < longAgo);
    }

    std::string PeerChain()
    {
        std::string pem;
        const auto* chain = m_ssl ? SSL_get_peer_cert_chain(m_ssl.get()) : nullptr;
        for (int i = 0; i < sk_X509_num(chain); ++i)
            pem += ToPem(sk_X509_value(chain, i));
        return pem;
    }

private:
    /// One frame of `m_media`, in the order of the bytes.
    struct MediaFrame {
        Clock::time_point since;
        size_t size = 0;
    };

    /// Runs an OpenSSL call on this connection with a clean error queue, and says what it needs to go on.
    template <class Call>
    Need Try(Call call)
    {
        return wire::Try(m_ssl.get(), call);
    }

    /// Runs `step` once the socket is ready for `need`, unless the stream has closed by then.
    void Await(Need need, void (Pump::*step)())
    {
        const auto wait = need == Need::Readable ? asio::socket_base::wait_read : asio::socket_base::wait_write;
        m_socket.async_wait(wait, [self = shared_from_this(), step](asio::error_code error) {
            if (!self->m_socket.is_open())
                return;
            if (error)
                return self->Fail(self->m_secured ? Failure::Broken : Failure::Handshake);
            ((*self).*step)();
        });
    }

    void Handshake()
    {
        if (!m_socket.is_open())
            return;
        const Need need = Try([this] { return SSL_do_handshake(m_ssl.get()); });
        if (need == Need::Failed || (need == Need::Nothing && !m_listener))
            return Fail(Failure::Handshake);
        if (need != Need::Nothing)
            return Await(need, &Pump::Handshake);
        m_secured = true;
        m_listener->OnSecured();
        // The listener may have closed the stream; it still reads until the peer is done.
        if (!m_socket.is_open())
            return;
        Read();
        Write();
    }

    void Read()
    {
        // Frames are taken out of a buffer on the stack, so that a stream that waits keeps none.
        std::array<uint8_t, kReadChunk> buffer;
        for (int turn = 0; turn < kReadsPerTurn; ++turn) {
            size_t size = 0;
            const Need need = Try([&] { return SSL_read_ex(m_ssl.get(), buffer.data(), buffer.size(), &size); });
            if (need == Need::Failed)
                return Fail(Failure::Broken);
            if (need != Need::Nothing)
                return Await(need, &Pump::Read);
            const bool wellFormed = m_parser.Feed({buffer.data(), size}, [this](FrameType type, ByteView body) {
                m_lastFrame = Clock::now();
                if (m_listener)
                    m_listener->OnFrame(type, body);
            });
            OPENSSL_cleanse(buffer.data(), size);
            if (!wellFormed)
                return Fail(Failure::Malformed);
            // A listener may have closed the stream from inside a frame.
            if (!m_socket.is_open())
                return;
            // What came is all taken; a read now would most likely find the socket empty, and the wait
            // reports bytes that are there already.
            if (!SSL_has_pending(m_ssl.get()))
                return Await(Need::Readable, &Pump::Read);
        }
        // OpenSSL may hold more than the socket shows; the other connections have their turn first.
        asio::post(m_socket.get_executor(), [self = shared_from_this()] {
            if (self->m_socket.is_open())
                self->Read();
        });
    }

    size_t WaitingMedia() const { return m_mediaFrames.size() - m_firstMediaFrame; }

    void DropOldestMedia()
    {
        m_mediaStart += m_mediaFrames[m_firstMediaFrame++].size;
        // A stream that takes nothing drops a frame for each one that comes: the dead bytes are let go in bulk.
        if (m_mediaStart > m_media.size() / 2) {
            m_media.erase(m_media.begin(), m_media.begin() + static_cast<ptrdiff_t>(m_mediaStart));
            m_mediaFrames.erase(m_mediaFrames.begin(),
                                m_mediaFrames.begin() + static_cast<ptrdiff_t>(m_firstMediaFrame));
            m_mediaStart = 0;
            m_firstMediaFrame = 0;
        }
    }

    void ForgetMedia()
    {
        m_media.clear();
        m_mediaFrames.clear();
        m_mediaStart = 0;
        m_firstMediaFrame = 0;
    }

    void Write()
    {
        // Until the handshake is done, what is sent waits.
        if (m_inFlight || !m_secured || !m_socket.is_open())
            return;
        if (m_control.empty() && WaitingMedia() == 0) {
            // Closing with bytes unread would reset the connection and could cost the peer our last
            // frames, so only say that we are done, and read on until the peer closes.
            asio::error_code ignored;
            if (!m_listener)
                m_socket.shutdown(asio::socket_base::shutdown_send, ignored);
            return;
        }
        // What is sent in one turn goes out together, in as few records as it fills.
        m_inFlight = true;
        m_writeStart = Clock::now();
        asio::post(m_socket.get_executor(), [self = shared_from_this()] {
            if (self->m_socket.is_open())
                self->TakeWaiting();
        });
    }

    void TakeWaiting()
    {
        // The frames are in the order they came, so the stale ones are those in front.
        const auto now = Clock::now();
        while (WaitingMedia() > 0 && now - m_mediaFrames[m_firstMediaFrame].since > kMaxMediaAge)
            DropOldestMedia();

        ByteView bytes;
        if (!m_control.empty()) {
            // Control goes first; the media behind it is wiped along with it, which is rare enough to be cheap.
            m_writingControl = std::exchange(m_control, {});
            m_writingControl.insert(m_writingControl.end(), m_media.begin() + static_cast<ptrdiff_t>(m_mediaStart),
                                    m_media.end());
            bytes = m_writingControl;
        } else if (WaitingMedia() > 0) {
            // The two buffers take turns, so that a steady stream allocates nothing.
            std::swap(m_media, m_writingMedia);
            bytes = ByteView(m_writingMedia).subspan(m_mediaStart);
        }
        ForgetMedia();
        m_unwritten = bytes;
        Flush();
    }

    void Flush()
    {
        while (!m_unwritten.empty()) {
            size_t written = 0;
            const Need need =
                Try([&] { return SSL_write_ex(m_ssl.get(), m_unwritten.data(), m_unwritten.size(), &written); });
            if (need == Need::Failed)
                return OnWritten(false);
            if (need != Need::Nothing)
                return Await(need, &Pump::Flush);
            m_unwritten = m_unwritten.subspan(written);
        }
        OnWritten(true);
    }

    void OnWritten(bool written)
    {
        m_inFlight = false;
        m_unwritten = {};
        m_writingControl = SecretBytes();
        m_writingMedia.clear();
        if (m_writingMedia.capacity() > kKeptMediaRoom)
            m_writingMedia.shrink_to_fit();
        if (!written)
            return Fail(Failure::Broken);
        if (std::exchange(m_sentWanted, false))
            asio::post(m_socket.get_executor(), [self = shared_from_this()] {
                if (self->m_listener && self->m_socket.is_open())
                    self->m_listener->OnSent();
            });
        Write();
    }

    void Fail(Failure failure)
    {
        if (!m_socket.is_open())
            return;
        CloseSocket();
        asio::post(m_socket.get_executor(), [self = shared_from_this(), failure] {
            if (Listener* listener = std::exchange(self->m_listener, nullptr))
                listener->OnFailed(failure);
        });
    }

    void CloseSocket()
    {
        if (m_ssl && SSL_get_rbio(m_ssl.get()))
            SocketBio::Detach(SSL_get_rbio(m_ssl.get()));
        asio::error_code ignored;
        m_socket.close(ignored);
        m_closeTimer.cancel();
    }

    asio::ip::tcp::socket m_socket;
    Owned<SSL, SSL_free> m_ssl;
    asio::steady_timer m_closeTimer;
    Listener* m_listener;
    bool m_secured = false;

    FrameParser m_parser;
    Clock::time_point m_lastFrame = Clock::now();

    SecretBytes m_control;
    std::vector<uint8_t> m_media; ///< whole frames; those before `m_mediaStart` are dropped
    size_t m_mediaStart = 0;
    // A deque would cost every stream its first block, media or not.
    std::vector<MediaFrame> m_mediaFrames; ///< those before `m_firstMediaFrame` are dropped
    size_t m_firstMediaFrame = 0;
    bool m_inFlight = false;
    ByteView m_unwritten; ///< what of the bytes in flight OpenSSL has not yet taken
    SecretBytes m_writingControl;
    std::vector<uint8_t> m_writingMedia;
    Clock::time_point m_writeStart;
    bool m_sentWanted = false;
};

FrameStream::FrameStream(asio::ip::tcp::socket socket, asio::ssl::context& tls, Side side,
                         const std::string& serverName, Listener& listener)
    : m_pump(std::make_shared<Pump>(std::move(socket), Owned<SSL, SSL_free>(SSL_new(tls.native_handle())), listener))
{
    m_pump->Start(side, serverName);
}

FrameStream::FrameStream(asio::ip::tcp::socket socket, ServerHandshake handshake, Listener& listener)
    : m_pump(std::make_shared<Pump>(std::move(socket), std::move(handshake.m_ssl), listener))
{
    // One that could not be set up fails at its first step, as a stream's own would.
    m_pump->GoOn();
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

size_t FrameStream::Backlog() const
{
    return m_pump->Backlog();
}

void FrameStream::AskWhenSent()
{
    m_pump->AskWhenSent();
}

bool FrameStream::IsStalled(Clock::duration limit) const
{
    return m_pump->IsStalled(limit);
}

std::string FrameStream::PeerChain() const
{
    return m_pump->PeerChain();
}

ServerHandshake::ServerHandshake(int fd, asio::ssl::context& tls) : m_ssl(SSL_new(tls.native_handle()))
{
    // The answer goes in several records, none of which is to wait for the one before it to be acknowledged.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (SetUp(m_ssl.get(), fd))
        SSL_set_accept_state(m_ssl.get());
    else
        m_ssl.reset();
}

ServerHandshake::Step ServerHandshake::Continue()
{
    if (!m_ssl)
        return Step::Failed;
    switch (Try(m_ssl.get(), [this] { return SSL_do_handshake(m_ssl.get()); })) {
    case Need::Nothing:
        return Step::Done;
    case Need::Readable:
        return Step::NeedsRead;
    case Need::Writable:
        return Step::NeedsWrite;
    case Need::Failed:
        break;
    }
    return Step::Failed;
}

bool ServerHandshake::IsAnswered() const
{
    return m_ssl && BIO_number_written(SSL_get_wbio(m_ssl.get())) > 0;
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
