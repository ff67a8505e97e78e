#pragma once

// Roster churn while media flows: ticket holders with long names join a room and leave it, round after round, while
// one member talks and two others listen, one over UDP and one over TCP. What the listeners meanwhile get of the
// talk, and what the server's thread spends, are the figures.

#include "SessionFixture.h"
#include "ThreadCpu.h"

#include "conference/OpenSsl.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <openssl/ssl.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>

namespace conference_test {

/// A ticket holder by hand, on a thread of its own: it enters with its name and offers as a client does, then takes
/// whatever comes until it is told to leave. Its node id and its SSRC are `ssrc`, and so is the CSI that it offers.
class Churner {
public:
    using OnFrame = std::function<void(wire::FrameType, wire::ByteView)>;

    /// `onFrame`, when given, sees each frame that comes, on the churner's thread.
    Churner(uint16_t port, const wire::RoomId& room, std::string name, uint32_t ssrc, OnFrame onFrame = {})
        : m_onFrame(std::move(onFrame)),
          m_thread([this, port, room, name = std::move(name), ssrc] { Run(port, room, name, ssrc); })
    {}
    ~Churner()
    {
        m_leave = true;
        m_thread.join();
    }
    Churner(const Churner&) = delete;
    Churner& operator=(const Churner&) = delete;

    /// Waits until the server has let it in; false when it never does.
    bool WaitEntered()
    {
        auto entered = m_entered.get_future();
        return entered.wait_for(kPatience) == std::future_status::ready && entered.get();
    }
    /// Says goodbye and closes; returns at once.
    void Leave() { m_leave = true; }

private:
    void Run(uint16_t port, const wire::RoomId& room, const std::string& name, uint32_t ssrc)
    {
        asio::io_context io;
        asio::ssl::context tls(asio::ssl::context::tlsv13_client);
        asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
        asio::error_code error;
        stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, error);
        if (!error)
            stream.next_layer().set_option(asio::ip::tcp::no_delay(true), error);
        if (!error)
            stream.handshake(asio::ssl::stream_base::client, error);
        const auto write = [&](const SecretBytes& frame) {
            if (!error)
                asio::write(stream, asio::buffer(frame.data(), frame.size()), error);
        };
        const auto joinData = JoinData(name, ssrc, 0);
        write(wire::Encode(wire::Hello{.ticket = SecretBytes(kTicket, kTicket + sizeof kTicket - 1)}));
        write(wire::Encode(wire::Enter{.room = room, .instance = wire::RandomBytes(16), .userInfo = {joinData}}));
        write(wire::Encode(wire::Sdp{{wire::AsBytes(Offer(ssrc, ssrc))}}));

        // Every frame is taken, as a client takes it, and only the Entered is looked at.
        wire::FrameParser parser;
        bool entered = false;
        std::array<uint8_t, 16384> buffer{};
        while (!error && !m_leave) {
            // What has come may wait in TLS already: a record under way, or whole records not yet opened.
            SSL* ssl = stream.native_handle();
            pollfd descriptor{.fd = stream.next_layer().native_handle(), .events = POLLIN, .revents = 0};
            if (SSL_pending(ssl) == 0 && BIO_pending(SSL_get_rbio(ssl)) == 0 && poll(&descriptor, 1, 5) <= 0)
                continue;
            const size_t size = stream.read_some(asio::buffer(buffer), error);
            parser.Feed({buffer.data(), error ? 0 : size}, [&](wire::FrameType type, wire::ByteView body) {
                if (m_onFrame)
                    m_onFrame(type, body);
                if (type == wire::FrameType::Entered && !std::exchange(entered, true))
                    m_entered.set_value(true);
            });
        }
        write(wire::Encode(wire::Leave{}));
        stream.next_layer().close(error);
        if (!entered)
            m_entered.set_value(false);
    }

    const OnFrame m_onFrame;
    std::promise<bool> m_entered;
    std::atomic<bool> m_leave = false;
    std::thread m_thread;
};

/// When each of the talker's packets was sent and when it arrived at one listener.
class Arrivals {
public:
    using Clock = std::chrono::steady_clock;

    /// Takes a packet as the listener's session hands it over; the talker put its send time into the payload.
    void Take(const std::vector<uint8_t>& packet)
    {
        const auto now = Clock::now();
        if (packet.size() < kSentAt + sizeof(uint64_t))
            return;
        const Clock::time_point sent(Clock::duration(wire::Load<uint64_t>(packet.data() + kSentAt)));
        const std::lock_guard lock(m_mutex);
        m_arrivals.push_back({sent, now});
    }

    /// The longest time without a packet, from `from` to `to`.
    std::chrono::milliseconds LongestGap(Clock::time_point from, Clock::time_point to)
    {
        const std::lock_guard lock(m_mutex);
        Clock::time_point last = from;
        Clock::duration longest{};
        for (const Arrival& arrival : m_arrivals)
            if (arrival.at > from && arrival.at < to) {
                longest = std::max(longest, arrival.at - last);
                last = arrival.at;
            }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest, to - last));
    }

    /// Of each whole second that the talker sent from `from` to `to`, the media that came within `late` of its
    /// sending, in seconds: a jitter buffer of that depth plays it. The worst of those seconds.
    double WorstSecond(Clock::time_point from, Clock::time_point to, std::chrono::milliseconds late,
                       std::chrono::milliseconds frame)
    {
        const std::lock_guard lock(m_mutex);
        std::vector<int> onTime(
            static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count()));
        for (const Arrival& arrival : m_arrivals) {
            if (arrival.sent < from || arrival.at - arrival.sent > late)
                continue;
            const auto second =
                static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(arrival.sent - from).count());
            if (second < onTime.size())
                ++onTime[second];
        }
        if (onTime.empty())
            return 0;
        return static_cast<double>(*std::ranges::min_element(onTime)) * std::chrono::duration<double>(frame).count();
    }

    static constexpr size_t kSentAt = 16; ///< after the RTP header and its one contributing source

private:
    struct Arrival {
        Clock::time_point sent;
        Clock::time_point at;
    };
    std::mutex m_mutex;
    std::vector<Arrival> m_arrivals;
};

/// Sends a packet every frame from a thread of its own, each with its send time, until it is dropped.
class Talker {
public:
    static constexpr auto kFrame = 20ms;

    Talker(Client& client, uint32_t ssrc, uint32_t csi)
        : m_thread([this, &client, ssrc, csi] {
              uint16_t sequence = 0;
              for (auto next = Arrivals::Clock::now(); !m_done; next += kFrame) {
                  std::this_thread::sleep_until(next);
                  auto packet = RtpPacket(ssrc, csi, ++sequence, 60);
                  wire::Store(packet.data() + Arrivals::kSentAt,
                              static_cast<uint64_t>(Arrivals::Clock::now().time_since_epoch().count()));
                  client.session->SendMediaData(static_cast<uint32_t>(packet.size()), packet.data(), 0);
                  // A talker that was held up does not catch up with a burst.
                  next = std::max(next, Arrivals::Clock::now() - kFrame);
              }
          })
    {}
    ~Talker()
    {
        m_done = true;
        m_thread.join();
    }
    Talker(const Talker&) = delete;
    Talker& operator=(const Talker&) = delete;

private:
    std::atomic<bool> m_done = false;
    std::thread m_thread;
};

struct ChurnLoad {
    size_t members = 30;
    size_t nameLength = 65000;
    size_t rounds = 4;
};

struct ChurnFigures {
    std::chrono::milliseconds longestTcpGap{}; ///< at the listener that takes its media over TCP
    std::chrono::milliseconds longestUdpGap{}; ///< at the listener that takes its media over UDP
    double worstUdpSecond = 0;                 ///< of media that came in time at the UDP listener, in seconds
    double serverCpu = 0;                      ///< of the server's thread over the churn, in cores
    std::chrono::milliseconds churn{};         ///< how long the rounds took
};

inline std::ostream& operator<<(std::ostream& out, const ChurnFigures& figures)
{
    return out << "longest gap over TCP " << figures.longestTcpGap.count() << " ms, over UDP "
               << figures.longestUdpGap.count() << " ms; worst second over UDP " << figures.worstUdpSecond
               << " s of media in time; server thread " << static_cast<int>(figures.serverCpu * 100 + 0.5)
               << " % of a core over " << figures.churn.count() << " ms";
}

/// Talker, listeners and churners in one room of the server at `port`; runs the churn and measures it.
class RosterChurn {
public:
    static constexpr uint64_t kConference = 0xC0FFEE;
    /// How late a packet may come and still be played.
    static constexpr auto kPlayable = 100ms;

    explicit RosterChurn(uint16_t port) : m_port(port) {}

    /// Joins the talker and the listeners, and waits until the talk reaches both.
    void Meet()
    {
        m_udp.sink.onEvent = Recorder(m_udpArrivals);
        m_tcp.sink.onEvent = Recorder(m_tcpArrivals);
        m_talker.JoinAndWait(m_port, Target("talker", 0));
        m_udp.JoinAndWait(m_port, Target("over UDP", 0));
        m_tcp.JoinAndWait(m_port, Target("over TCP", MM_JOIN_OPTION_MEDIA_OVER_TCP));
        const uint32_t csi = Exchange(m_talker, Offer(kTalkerSsrc, kTalkerCsi));
        ASSERT_EQ(csi, kTalkerCsi);
        ASSERT_NE(Exchange(m_udp, Offer(kTalkerSsrc + 1, kTalkerCsi + 1)), 0u);
        ASSERT_NE(Exchange(m_tcp, Offer(kTalkerSsrc + 2, kTalkerCsi + 2)), 0u);
        m_talk.emplace(m_talker, kTalkerSsrc, csi);
        const auto heard = [](Client& client) { return client.sink.WaitFor("OnReceiveRTPData").has_value(); };
        ASSERT_TRUE(heard(m_udp));
        ASSERT_TRUE(heard(m_tcp));
    }

    /// The rounds of churn, with the talk going on; `participants` tells how many the server has in all.
    ChurnFigures Run(const ChurnLoad& load, const std::function<size_t()>& participants,
                     const std::string& serverThread)
    {
        const ThreadCpu cpu(serverThread);
        EXPECT_TRUE(cpu.IsFound());
        const size_t before = participants();
        std::this_thread::sleep_for(1s);
        const auto start = Arrivals::Clock::now();
        const auto cpuAtStart = cpu.Used().value_or(0ms);
        uint32_t next = 1;
        for (size_t round = 0; round < load.rounds; ++round) {
            std::vector<std::unique_ptr<Churner>> churners;
            for (size_t i = 0; i < load.members; ++i, ++next) {
                const std::string name(load.nameLength, static_cast<char>('a' + next % 26));
                churners.push_back(std::make_unique<Churner>(
                    m_port, wire::RoomId{.siteId = 7, .conferenceId = kConference}, name, 0x5000 + next));
                EXPECT_TRUE(churners.back()->WaitEntered());
            }
            for (const auto& churner : churners)
                churner->Leave();
            churners.clear();
            const auto deadline = Arrivals::Clock::now() + kPatience;
            while (participants() > before && Arrivals::Clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
        }
        // The last of the work shows in the media a little later.
        std::this_thread::sleep_for(500ms);
        const auto end = Arrivals::Clock::now();
        const auto cpuUsed = cpu.Used().value_or(0ms) - cpuAtStart;
        ChurnFigures figures;
        figures.longestTcpGap = m_tcpArrivals.LongestGap(start, end);
        figures.longestUdpGap = m_udpArrivals.LongestGap(start, end);
        figures.worstUdpSecond = m_udpArrivals.WorstSecond(start, end, kPlayable, Talker::kFrame);
        figures.churn = std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
        figures.serverCpu = static_cast<double>(cpuUsed.count()) / static_cast<double>(figures.churn.count());
        return figures;
    }

private:
    static constexpr uint32_t kTalkerSsrc = 0xA1A1A1A1;
    static constexpr uint32_t kTalkerCsi = 4321;

    static JoinTarget Target(const std::string& name, uint32_t joinOptions)
    {
        return {.conferenceId = kConference, .joinOptions = joinOptions, .name = name};
    }

    static std::function<void(const Event&)> Recorder(Arrivals& arrivals)
    {
        return [&arrivals](const Event& event) {
            if (event.name == "OnReceiveRTPData")
                arrivals.Take(event.bytes);
        };
    }

    uint16_t m_port;
    // The sessions go before what their callbacks fill; the talk goes first.
    Arrivals m_udpArrivals;
    Arrivals m_tcpArrivals;
    Client m_talker;
    Client m_udp;
    Client m_tcp;
    std::optional<Talker> m_talk;
};

} // namespace conference_test
