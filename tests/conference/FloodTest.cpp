// What connections that never show the ticket cost the server, and that they cannot keep others out.

#include "conference/Codes.h"
#include "conference/Wire.h"
#include "server/Server.h"

#include "ThreadCpu.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep a heap of their own, which they report on through their runtime.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace conference_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kTicket[] = "ticket-for-flood-tests";
constexpr auto kPatience = 20s;

/// What the heap hands out now, in bytes.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

/// A plain TCP connection that never says a word, unless told to.
class Silent {
public:
    Silent() : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {}
    explicit Silent(uint16_t port) : Silent() { Connect(port); }
    ~Silent()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Silent(Silent&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Silent& operator=(Silent&&) = delete;

    void Connect(uint16_t port)
    {
        sockaddr_in to{
            .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        ASSERT_EQ(connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << strerror(errno);
    }

    bool Send(uint8_t byte) { return send(m_fd, &byte, 1, MSG_NOSIGNAL) == 1; }

    /// True once the server has closed this connection; false when it is still open after `timeout`.
    bool IsClosed(std::chrono::milliseconds timeout = kPatience)
    {
        pollfd descriptor{.fd = m_fd, .events = POLLIN, .revents = 0};
        if (poll(&descriptor, 1, static_cast<int>(timeout.count())) <= 0)
            return false;
        uint8_t byte = 0;
        return recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

private:
    int m_fd;
};

/// A client that shows the ticket by hand and then stays.
class TicketHolder {
public:
    explicit TicketHolder(uint16_t port) : m_tls(asio::ssl::context::tlsv13_client), m_stream(m_io, m_tls)
    {
        m_stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        // Each frame goes at once, as the session library sends them.
        m_stream.next_layer().set_option(asio::ip::tcp::no_delay(true));
        m_stream.handshake(asio::ssl::stream_base::client);
        Write(wire::Encode(wire::Hello{.ticket = SecretBytes(kTicket, kTicket + sizeof kTicket - 1)}));
    }

    /// The type of the next frame from the server, or nothing when the connection ends first.
    std::optional<wire::FrameType> NextFrame(std::vector<uint8_t>* kept = nullptr)
    {
        std::array<uint8_t, wire::kFrameHeaderSize> header{};
        asio::error_code error;
        asio::read(m_stream, asio::buffer(header), error);
        if (error)
            return std::nullopt;
        const uint32_t size = wire::Load<uint32_t>(header.data());
        if (size > wire::kMaxFrameBody)
            return std::nullopt;
        std::vector<uint8_t> body(size);
        asio::read(m_stream, asio::buffer(body), error);
        if (error)
            return std::nullopt;
        if (kept)
            *kept = std::move(body);
        return static_cast<wire::FrameType>(header.back());
    }

    bool IsAdmitted() { return NextFrame() == wire::FrameType::Admitted; }

    /// Enters a room once admitted; the user id that the server gives, or 0.
    uint32_t Enter(uint64_t conferenceId, uint8_t instance)
    {
        Write(wire::Encode(wire::Enter{.room = {.conferenceId = conferenceId}, .instance = SecretBytes(16, instance)}));
        std::vector<uint8_t> body;
        if (NextFrame(&body) != wire::FrameType::Entered)
            return 0;
        const auto entered = wire::DecodeFromServer(wire::FrameType::Entered, body);
        return entered ? std::get<wire::Entered>(*entered).userId : 0;
    }

    void Write(const SecretBytes& bytes) { asio::write(m_stream, asio::buffer(bytes.data(), bytes.size())); }

    /// True when the server still answers on this connection.
    bool Answers()
    {
        Write(wire::Encode(wire::Ping{.sentAt = 1}));
        return NextFrame() == wire::FrameType::Ping;
    }

private:
    asio::io_context m_io;
    asio::ssl::context m_tls;
    asio::ssl::stream<asio::ip::tcp::socket> m_stream;
};

/// Connections that each send a TLS client hello and leave at once, `perSecond` of them from a few threads while it
/// lives: the cheapest flood of handshakes, since one hello serves for all. The hello and the end of the connection
/// go in one segment, so that the server never sees the one without the other.
class HellosThatLeave {
public:
    HellosThatLeave(uint16_t port, size_t perSecond) : m_hello(MakeHello())
    {
        constexpr size_t kThreads = 4;
        const auto interval = std::chrono::duration_cast<Clock::duration>(1s) * kThreads / perSecond;
        for (size_t i = 0; i < kThreads; ++i)
            m_threads.emplace_back([this, port, interval] {
                for (auto next = Clock::now(); !m_stop; next += interval) {
                    std::this_thread::sleep_until(next);
                    if (Send(port))
                        ++m_sent;
                }
            });
    }
    ~HellosThatLeave() { Stop(); }
    HellosThatLeave(const HellosThatLeave&) = delete;
    HellosThatLeave& operator=(const HellosThatLeave&) = delete;

    /// How many were sent, once stopped.
    size_t Stop()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
        return m_sent;
    }

private:
    static std::string MakeHello()
    {
        SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(tls);
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
        SSL_connect(ssl);
        char* bytes = nullptr;
        const long size = BIO_get_mem_data(out, &bytes);
        std::string hello(bytes, static_cast<size_t>(std::max(size, 0L)));
        SSL_free(ssl);
        SSL_CTX_free(tls);
        return hello;
    }

    bool Send(uint16_t port) const
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        // Held back until the close, which then goes out with it.
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        const sockaddr_in to{
            .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        const bool sent =
            connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
            send(fd, m_hello.data(), m_hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m_hello.size());
        close(fd);
        return sent;
    }

    const std::string m_hello;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_sent{0};
    std::vector<std::thread> m_threads;
};

/// Lowers this process's descriptor limit, and fills what is left of it, while it lives.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        // A low limit keeps the filling quick; the descriptors open now stay valid above it.
        rlimit low = m_saved;
        low.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, static_cast<rlim_t>(HighestOpen() + 64));
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = dup(STDERR_FILENO)) >= 0;)
            m_filler.push_back(fd);
        m_error = errno;
    }
    ~DescriptorsUsedUp()
    {
        for (const int fd : m_filler)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

    int Error() const { return m_error; }

private:
    static int HighestOpen()
    {
        int highest = 0;
        DIR* open = opendir("/proc/self/fd");
        while (const dirent* entry = open ? readdir(open) : nullptr)
            highest = std::max(highest, std::atoi(entry->d_name));
        if (open)
            closedir(open);
        return highest;
    }

    rlimit m_saved{};
    std::vector<int> m_filler;
    int m_error = 0;
};

class FloodTest : public ::testing::Test {
protected:
    void StartServer(size_t maxStrangers, std::chrono::milliseconds helloTimeout = 30s)
    {
        m_server.emplace(server::Config{.ticket = kTicket, .helloTimeout = helloTimeout, .maxStrangers = maxStrangers});
        m_server->Start();
    }

    uint16_t Port() const { return m_server->Port(); }

    std::optional<server::Server> m_server;
};

/// How far a connection that never shows the ticket goes.
enum class Stranger { SaysNothing, MidHandshake, HandshakeDone };

/// Connections of one kind from a child process, so that their own TLS state stays out of this process's heap.
/// The child is forked before the server's thread exists, and leaves by `_exit`.
class StrangersElsewhere {
public:
    StrangersElsewhere(Stranger kind, size_t count)
    {
        int report[2];
        int control[2];
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0 || (m_child = fork()) < 0)
            return;
        if (m_child == 0) {
            close(report[0]);
            close(control[1]);
            Run(kind, count, report[1], control[0]);
        }
        close(report[1]);
        close(control[0]);
        m_report = report[0];
        m_control = control[1];
    }
    ~StrangersElsewhere()
    {
        if (m_child <= 0)
            return;
        close(m_control);
        close(m_report);
        waitpid(m_child, nullptr, 0);
    }
    StrangersElsewhere(const StrangersElsewhere&) = delete;
    StrangersElsewhere& operator=(const StrangersElsewhere&) = delete;

    /// True once every connection is as far as its kind goes.
    bool Open(uint16_t port)
    {
        if (m_child <= 0 || write(m_control, &port, sizeof port) != sizeof port)
            return false;
        uint8_t done = 0;
        return read(m_report, &done, 1) == 1 && done == 1;
    }

private:
    [[noreturn]] static void Run(Stranger kind, size_t count, int report, int control)
    {
        uint16_t port = 0;
        uint8_t done = read(control, &port, sizeof port) == sizeof port;
        SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
        std::vector<int> sockets;
        for (size_t i = 0; i < count && done; ++i) {
            sockets.push_back(socket(AF_INET, SOCK_STREAM, 0));
            const sockaddr_in to{
                .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
            done = connect(sockets.back(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
            if (kind == Stranger::SaysNothing || !done)
                continue;
            SSL* ssl = SSL_new(tls);
            if (kind == Stranger::HandshakeDone) {
                SSL_set_fd(ssl, sockets.back());
                done = SSL_connect(ssl) == 1;
                continue;
            }
            // Only the hello goes out, and the server's answer shows that it waits for the rest.
            BIO* out = BIO_new(BIO_s_mem());
            SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
            done = SSL_connect(ssl) == -1 && SSL_get_error(ssl, -1) == SSL_ERROR_WANT_READ;
            char* hello = nullptr;
            const long size = BIO_get_mem_data(out, &hello);
            done = done && send(sockets.back(), hello, static_cast<size_t>(size), 0) == size;
            pollfd answer{.fd = sockets.back(), .events = POLLIN, .revents = 0};
            done = done && poll(&answer, 1, static_cast<int>(kPatience / 1ms)) == 1;
        }
        if (write(report, &done, 1) == 1)
            while (read(control, &port, 1) > 0) {
            }
        _exit(0);
    }

    pid_t m_child = -1;
    int m_report = -1;
    int m_control = -1;
};

struct StrangerCost {
    Stranger kind;
    const char* name;
    size_t limit; ///< bytes per connection
};

class StrangerCostTest : public FloodTest, public ::testing::WithParamInterface<StrangerCost> {};

TEST_P(StrangerCostTest, CostsLittle)
{
    constexpr size_t kStrangers = 200;
    StrangersElsewhere strangers(GetParam().kind, kStrangers);
    StartServer(kStrangers + 10);
    const size_t before = HeapInUse();
    ASSERT_TRUE(strangers.Open(Port()));
    // The server takes connections in turn, so once a later one is in, so are all of these.
    ASSERT_TRUE(TicketHolder(Port()).IsAdmitted());
    const size_t perConnection = (HeapInUse() - before) / kStrangers;
    RecordProperty("bytes_per_connection", static_cast<int>(perConnection));
    EXPECT_LT(perConnection, GetParam().limit);
}

// Once TLS has begun, most of the cost is what OpenSSL itself keeps: its connection, keys and, while the handshake
// runs, the messages that it gathers. The stream holds no buffer of its own while it waits, nor OpenSSL one of its.
INSTANTIATE_TEST_SUITE_P(, StrangerCostTest,
                         ::testing::Values(StrangerCost{Stranger::SaysNothing, "SaysNothing", 20 * 1024},
                                           StrangerCost{Stranger::MidHandshake, "MidHandshake", 64 * 1024},
                                           StrangerCost{Stranger::HandshakeDone, "HandshakeDone", 24 * 1024}),
                         [](const ::testing::TestParamInfo<StrangerCost>& info) { return info.param.name; });

TEST_F(FloodTest, AtTheCapTheOldestStrangerMakesRoom)
{
    constexpr size_t kCap = 4;
    StartServer(kCap);
    std::vector<Silent> flood;
    for (size_t i = 0; i < kCap + 6; ++i)
        flood.emplace_back(Port());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(flood[i].IsClosed()) << "connection " << i;

    // A client gets in while the flood stays, and pushes out the oldest of it.
    TicketHolder client(Port());
    ASSERT_TRUE(client.IsAdmitted());
    EXPECT_TRUE(flood[6].IsClosed());
    for (size_t i = 7; i < flood.size(); ++i)
        EXPECT_FALSE(flood[i].IsClosed(0ms)) << "connection " << i;

    // Once admitted, it is a stranger no more: a further flood leaves it alone.
    for (size_t i = 0; i < kCap + 2; ++i)
        flood.emplace_back(Port());
    EXPECT_TRUE(flood[flood.size() - kCap - 1].IsClosed());
    EXPECT_TRUE(client.Answers());
}

TEST_F(FloodTest, OutOfDescriptorsTheServerWaitsAndLetsClientsInOnceThereAreSome)
{
    StartServer(256);
    // The lobby's thread accepts.
    const ThreadCpu serverCpu("vyx-lobby");
    ASSERT_TRUE(serverCpu.IsFound());
    std::vector<Silent> waiting(20);
    {
        const DescriptorsUsedUp usedUp;
        ASSERT_EQ(usedUp.Error(), EMFILE);
        // The kernel completes these connections, but the server has no descriptor to take them with.
        for (Silent& connection : waiting)
            connection.Connect(Port());
        const auto cpuBefore = serverCpu.Used();
        const auto start = Clock::now();
        EXPECT_FALSE(waiting.back().IsClosed(500ms));
        const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const auto cpuAfter = serverCpu.Used();
        ASSERT_TRUE(cpuBefore && cpuAfter);
        const auto used = *cpuAfter - *cpuBefore;
        RecordProperty("cpu_ms", static_cast<int>(used.count()));
        RecordProperty("window_ms", static_cast<int>(window.count()));
        EXPECT_LT(used, window / 5) << used.count() << " ms of CPU in " << window.count() << " ms";
    }
    TicketHolder client(Port());
    EXPECT_TRUE(client.IsAdmitted());
}

TEST_F(FloodTest, MuteAllsThatTheirSenderDoesNotTakeCostTheRoomLittle)
{
    constexpr uint64_t kRoom = 5;
    constexpr size_t kMembers = 100;
    constexpr uint32_t kHostRole = 0x80000000;
    StartServer(16);
    std::vector<std::unique_ptr<TicketHolder>> members;
    for (size_t i = 1; i <= kMembers; ++i) {
        members.push_back(std::make_unique<TicketHolder>(Port()));
        ASSERT_TRUE(members.back()->IsAdmitted());
        ASSERT_NE(members.back()->Enter(kRoom, static_cast<uint8_t>(i)), 0u);
    }
    TicketHolder host(Port());
    ASSERT_TRUE(host.IsAdmitted());
    const uint32_t userId = host.Enter(kRoom, 0);
    ASSERT_NE(userId, 0u);
    const size_t before = HeapInUse();

    // A few bytes each, which the server answers with a list of the room to everybody in it. Nobody reads.
    SecretBytes flood = wire::Encode(wire::Role{.userId = userId, .role = kHostRole});
    const SecretBytes muteAll = wire::Encode(wire::Command{
        MM_DATA_KIND_COMMAND,
        0,
        {wire::Writer()(uint8_t{180}, uint8_t{1}, userId).Take()},
    });
    constexpr size_t kMuteAlls = 20000;
    for (size_t i = 0; i < kMuteAlls; ++i)
        flood.insert(flood.end(), muteAll.begin(), muteAll.end());
    flood.insert(flood.end(), {0, 0, 0, 4, static_cast<uint8_t>(wire::FrameType::Leave), 0, 0, 0, 0});
    std::thread sender([&] {
        // A server that drops it midway ends the write.
        try {
            host.Write(flood);
        } catch (const std::exception&) {
        }
    });
    // Once it has left, all that it sent before is done.
    const auto deadline = Clock::now() + kPatience;
    while (m_server->Participants().size() > kMembers && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const size_t perMember = (std::max(HeapInUse(), before) - before) / kMembers;
    sender.join();
    RecordProperty("bytes_per_member", static_cast<int>(perMember));
    EXPECT_EQ(m_server->Participants().size(), kMembers);
    EXPECT_LT(perMember, 1024 * 1024);
}

TEST_F(FloodTest, HellosOfPeersThatHaveLeftAreNotAnsweredAndKeepNobodyWaiting)
{
    // What one thread that answered every hello took several seconds to get through, in release; the sanitizers
    // slow the server's own code several times over, and the flood is scaled to keep it a flood of the same length.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr size_t kPerSecond = 500;
#else
    constexpr size_t kPerSecond = 2000;
#endif
    constexpr auto kFloodLength = 2s;
    // A client gives up after 4 s; the server is to let one in within 2 s, however long the flood.
    constexpr auto kLongestJoin = 2s;
    constexpr auto kLongestAnswer = 500ms;
    StartServer(256, 5s);
    TicketHolder member(Port());
    ASSERT_TRUE(member.IsAdmitted());
    ASSERT_NE(member.Enter(7, 1), 0u);
    const server::AdmissionCounts before = m_server->Admissions();

    HellosThatLeave flood(Port(), kPerSecond);
    size_t joins = 0;
    for (const auto end = Clock::now() + kFloodLength; Clock::now() < end; ++joins) {
        const auto start = Clock::now();
        TicketHolder client(Port());
        ASSERT_TRUE(client.IsAdmitted());
        const auto admitted = Clock::now();
        ASSERT_TRUE(member.Answers());
        const auto answered = Clock::now();
        EXPECT_LT(admitted - start, kLongestJoin) << "join " << joins;
        EXPECT_LT(answered - admitted, kLongestAnswer) << "while join " << joins;
    }
    const size_t sent = flood.Stop();
    RecordProperty("hellos", static_cast<int>(sent));
    RecordProperty("joins", static_cast<int>(joins));

    // Each flood connection is dropped unanswered, once the lobby has had it.
    const auto dropped = [&] { return m_server->Admissions().peerGone - before.peerGone; };
    for (const auto deadline = Clock::now() + kPatience; dropped() < sent * 9 / 10 && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(dropped(), sent * 9 / 10) << "of " << sent;
    EXPECT_LE(m_server->Admissions().answered - before.answered, joins + sent / 20) << "of " << sent;
}

TEST_F(FloodTest, HandshakeThatTricklesInEndsAtTheHelloTimeout)
{
    constexpr auto kHelloTimeout = 600ms;
    StartServer(16, kHelloTimeout);
    const auto start = Clock::now();
    Silent loris(Port());
    // A TLS record header that announces a long handshake message, and then a byte now and then.
    bool closed = false;
    for (const uint8_t byte : {0x16, 0x03, 0x01, 0x40, 0x00})
        ASSERT_TRUE(loris.Send(byte));
    while (!closed && Clock::now() - start < kPatience)
        closed = loris.IsClosed(50ms) || !loris.Send(0x01);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_GE(took, kHelloTimeout - 50ms);
    EXPECT_LT(took, kHelloTimeout + 350ms);
}

} // namespace
} // namespace conference_test
