#pragma once

#include "conference/Session.h"
#include "conference/TransportSettings.h"
#include "conference/Wire.h"
#include "server/Server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace conference_test {

using namespace std::chrono_literals;

inline constexpr auto kPatience = 20s;
inline constexpr char kTicket[] = "ticket-for-tests";

// Two members' sources, and the CSIs that they join with.
inline constexpr uint32_t kSsrcA = 0x0A0A0A0A;
inline constexpr uint32_t kSsrcB = 0x0B0B0B0B;
inline constexpr uint32_t kCsiA = 1111;
inline constexpr uint32_t kCsiB = 2222;

/// One callback as the sink saw it.
struct Event {
    std::string name;
    int result = 0;
    int error = 0;
    uint32_t value = 0; ///< a status, user id, change type, transport type or port
    uint32_t session = 0;
    std::vector<uint8_t> bytes; ///< command, media, key material
    std::string text;           ///< SDP, certificate, address
    std::vector<CMmRosterInfo> roster;
    std::vector<CMmChannelInfo> channels;
};

/// Records every callback, and may act inside one through `onEvent`.
class RecordingSink final : public IMmClientSessionSink {
public:
    /// Runs inside the callback, after it was recorded and with no lock held.
    std::function<void(const Event&)> onEvent;
    /// Returned to GetUserInfo as the join data; empty leaves the join's own.
    std::vector<uint8_t> joinData;

    std::vector<Event> Events()
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const Event& event : Events())
            names.push_back(event.name);
        return names;
    }

    /// Waits for an event that satisfies `match`, from the `from`th event on; its index, or nothing.
    std::optional<size_t> WaitFor(const std::function<bool(const Event&)>& match, size_t from = 0,
                                  std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(m_mutex);
        std::optional<size_t> found;
        m_changed.wait_for(lock, timeout, [&] {
            for (size_t i = from; i < m_events.size(); ++i)
                if (match(m_events[i]))
                    return (found = i).has_value();
            return false;
        });
        return found;
    }

    std::optional<size_t> WaitFor(const std::string& name, size_t from = 0,
                                  std::chrono::milliseconds timeout = kPatience)
    {
        return WaitFor([&](const Event& event) { return event.name == name; }, from, timeout);
    }

    std::optional<size_t> WaitForJoin(int result, size_t from = 0, std::chrono::milliseconds timeout = kPatience)
    {
        return WaitFor([&](const Event& e) { return e.name == "OnSessionJoin" && e.result == result; }, from, timeout);
    }

    std::optional<size_t> WaitForStatus(uint32_t status, size_t from = 0, std::chrono::milliseconds timeout = kPatience)
    {
        return WaitFor([&](const Event& e) { return e.name == "OnSessionStatus" && e.value == status; }, from, timeout);
    }

    size_t Count() { return Events().size(); }

    /// From now on every callback is a fault.
    void Close() { m_closed = true; }
    int LateCalls() const { return m_lateCalls; }
    /// Whether every callback came on one thread, and not on the test's.
    bool OnOneThread()
    {
        const std::lock_guard lock(m_mutex);
        return !m_threads.empty() && m_threads.size() == 1 && m_threads.front() != m_testThread;
    }

    int GetUserInfo(unsigned char*& data, unsigned int& length) override
    {
        if (!joinData.empty()) {
            data = new unsigned char[joinData.size()];
            std::copy(joinData.begin(), joinData.end(), data);
            length = static_cast<unsigned int>(joinData.size());
        }
        // Last, since the hook may end the test.
        Record({.name = "GetUserInfo"});
        return 0;
    }
    void OnSessionJoin(int result, int error, CMmSID session, CMmSID user) override
    {
        Record({.name = "OnSessionJoin", .result = result, .error = error, .value = user, .session = session});
    }
    void OnSessionLeave(int reason, int error, CMmSID session) override
    {
        Record({.name = "OnSessionLeave", .result = reason, .error = error, .session = session});
    }
    void OnRosterChanged(unsigned char change, const CMmRosterInfo* entries, unsigned int count) override
    {
        Record({.name = "OnRosterChanged", .value = change, .roster = {entries, entries + count}});
    }
    void OnChannelJoinConfirm(int, CMmSID) override { Record({.name = "OnChannelJoinConfirm"}); }
    void OnChannelLeaveNotify(int, CMmSID) override { Record({.name = "OnChannelLeaveNotify"}); }
    void OnChannelChanged(unsigned char change, CMmSID session, CMmChannelInfo* channels, unsigned int count) override
    {
        Record({.name = "OnChannelChanged",
                .value = change,
                .session = session,
                .channels = {channels, channels + count}});
    }
    void OnChannelSubscribe(CMmSID, int) override { Record({.name = "OnChannelSubscribe"}); }
    void OnReceiveCommand(CMmSID session, unsigned int length, unsigned char* bytes) override
    {
        Record({.name = "OnReceiveCommand", .session = session, .bytes = {bytes, bytes + length}});
    }
    void OnReceiveData(CMmSID, unsigned char, unsigned char, unsigned short, unsigned int, unsigned char*) override
    {
        Record({.name = "OnReceiveData"});
    }
    void OnReceiveRTCPData(CMmSID, unsigned char, unsigned short, unsigned char*) override
    {
        Record({.name = "OnReceiveRTCPData(session)"});
    }
    void OnSessionStatus(CMmSID session, unsigned int status) override
    {
        Record({.name = "OnSessionStatus", .value = status, .session = session});
    }
    void OnIndicateRR(unsigned int) override { Record({.name = "OnIndicateRR"}); }
    void OnMcsEncryptInfo(MmSessionEncryptInfoEx* info) override
    {
        Event event{.name = "OnMcsEncryptInfo", .value = info->keyVersion, .text = info->iv};
        event.bytes.assign(info->random.begin(), info->random.end());
        Record(std::move(event));
    }
    void OnNotifyDataTransptType(unsigned char type, bool, bool) override
    {
        Record({.name = "OnNotifyDataTransptType", .value = type});
    }
    void OnNotifyDataTransptReconnect() override { Record({.name = "OnNotifyDataTransptReconnect"}); }
    void OnMCSInfo(MmMCSInfo* info) override
    {
        Record({.name = "OnMCSInfo", .value = info->port, .text = {info->address, info->addressLength}});
    }
    void OnUplinkNetFeedBack(const UpLinkNetFeedBackInfo& info) override
    {
        Record({.name = "OnUplinkNetFeedBack", .result = static_cast<int>(info.lossRate), .value = info.rtt});
    }
    void OnDownlinkStatusRept(const MmDownLinkNetStatusForSvc& status, unsigned char, unsigned int) override
    {
        Record({.name = "OnDownlinkStatusRept", .result = static_cast<int>(status.lossRate), .value = status.rtt});
    }
    void OnDownLinkStatusEx(unsigned int rtt, unsigned int, unsigned int) override
    {
        Record({.name = "OnDownLinkStatusEx", .value = rtt});
    }
    void OnDataConnInfo(const MmStConnInfo& info, unsigned int) override
    {
        Record({.name = "OnDataConnInfo", .value = info.localPort, .text = info.localAddress});
    }
    void OnSDPAnswer(const char* sdp) override { Record({.name = "OnSDPAnswer", .text = sdp}); }
    void OnReceiveRTCPData(unsigned short length, unsigned char* bytes, unsigned char) override
    {
        Record({.name = "OnReceiveRTCPData", .bytes = {bytes, bytes + length}});
    }
    void OnReceiveRTPData(unsigned short length, unsigned char* bytes, unsigned char) override
    {
        Record({.name = "OnReceiveRTPData", .bytes = {bytes, bytes + length}});
    }
    void OnSecurityCertification(int trusted, CCmString certificate) override
    {
        Record({.name = "OnSecurityCertification", .result = trusted, .text = certificate});
    }
    void OnClientPubAddrInfo(MmSessionClientPubAddrInfo* info) override
    {
        Record({.name = "OnClientPubAddrInfo", .value = info->port, .text = {info->address, info->addressLength}});
    }

private:
    void Record(Event event)
    {
        if (m_closed)
            ++m_lateCalls;
        {
            const std::lock_guard lock(m_mutex);
            if (std::find(m_threads.begin(), m_threads.end(), std::this_thread::get_id()) == m_threads.end())
                m_threads.push_back(std::this_thread::get_id());
            m_events.push_back(event);
        }
        m_changed.notify_all();
        if (onEvent)
            onEvent(event);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<std::thread::id> m_threads;
    const std::thread::id m_testThread = std::this_thread::get_id();
    std::atomic<bool> m_closed = false;
    std::atomic<int> m_lateCalls = 0;
};

/// Short timeouts, so that failures and retries show quickly.
inline MmSessionConnectOption QuickTiming()
{
    return {.connectTimeout = 2000,
            .silenceTimeout = 4000,
            .udpTimeout = 1500,
            .firstRetryDelay = 20,
            .maxRetryDelay = 160,
            .joinRetryLimit = 3000,
            .rejoinRetryLimit = 10000};
}

/// Join data as the client makes it: a user-information message with a role word, and the user id.
inline std::vector<uint8_t> JoinData(const std::string& name, uint32_t nodeId, uint32_t role)
{
    // Name, node id, presenter, user value, no media-session record, no session record, role; then the user id.
    const SecretBytes bytes = wire::Writer()(uint8_t{247}, name, nodeId, uint32_t{0}, uint16_t{0}, uint16_t{0},
                                             uint16_t{0}, role, uint32_t{0})
                                  .Take();
    return {bytes.begin(), bytes.end()};
}

struct JoinTarget {
    uint64_t conferenceId = 0x1234'5678'9abc'def0;
    uint32_t siteId = 7;
    std::optional<uint16_t> breakout;
    std::string ticket = kTicket;
    uint32_t joinOptions = 0;
    uint32_t capabilities = 0x20;
    std::string name = "user";
    uint32_t nodeId = 1;
    uint32_t role = 0;
    bool presenter = false;
};

/// One session object with its recording sink.
class Client {
public:
    Client()
    {
        EXPECT_EQ(MMCreateClientSession(MM_SESSION_TYPE_AUDIO, &sink, &session, MM_SESSION_INTERFACE_VERSION),
                  MM_SESSION_OK);
        const MmSessionConnectOption timing = QuickTiming();
        session->SetOption(MM_OPTION_CONNECT, &timing);
    }
    ~Client() { Destroy(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Destroy()
    {
        if (session)
            MMDestroyClientSession(MM_SESSION_TYPE_AUDIO, &session);
        sink.Close();
    }

    void Join(uint16_t port, const JoinTarget& target = {})
    {
        session->SetOption(MM_OPTION_JOIN, &target.joinOptions);
        session->SetOption(MM_OPTION_CAPABILITIES, &target.capabilities);
        sink.joinData = JoinData(target.name, target.nodeId, target.role);
        const auto* ticket = reinterpret_cast<const uint8_t*>(target.ticket.data());
        const auto ticketLength = static_cast<uint32_t>(target.ticket.size());
        const uint8_t random[] = {1, 2, 3, 4};
        if (target.breakout)
            ASSERT_EQ(session->JoinBoSession("127.0.0.1", port, 0, ticket, ticketLength, nullptr, 0,
                                             target.presenter ? 1 : 0, *target.breakout, random, sizeof random, 9,
                                             target.siteId, target.conferenceId),
                      MM_SESSION_OK);
        else
            ASSERT_EQ(session->JoinSession("127.0.0.1", port, 0, ticket, ticketLength, nullptr, 0, random,
                                           sizeof random, 9, target.siteId, target.conferenceId),
                      MM_SESSION_OK);
    }

    /// Joins and waits until the media path is chosen; the user id.
    uint32_t JoinAndWait(uint16_t port, const JoinTarget& target = {})
    {
        const size_t from = sink.Count();
        Join(port, target);
        const auto joined = sink.WaitForJoin(MM_SESSION_OK, from);
        EXPECT_TRUE(joined);
        EXPECT_TRUE(sink.WaitForStatus(MM_SESSION_STATUS_DATA_READY, from));
        if (joined)
            userId = sink.Events()[*joined].value;
        return userId;
    }

    RecordingSink sink;
    IMmClientSession* session = nullptr;
    uint32_t userId = 0;
};

/// A server on loopback whose certificate the sessions trust.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server.emplace(server::Config{.ticket = kTicket, .silenceTimeout = 3000ms, .observer = Observer()});
        m_server->Start();
        TrustServer();
    }

    void TearDown() override
    {
        SetTrustedRootCert(nullptr, 0);
        RegisterCertVerifyCallback(nullptr);
    }

    virtual server::Observer* Observer() { return nullptr; }

    void TrustServer()
    {
        const std::string pem = m_server->Certificate();
        SetTrustedRootCert(pem.c_str(), pem.size());
    }

    uint16_t Port() const { return m_server->Port(); }
    server::Server& Server() { return *m_server; }

    std::optional<server::Server> m_server;
};

/// An offer as the engine writes it, with the CSI that its RTP carries.
inline std::string Offer(uint32_t ssrc, uint32_t csi, const std::string& cryptoLine = {})
{
    std::string offer = "v=0\r\no=qor 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    offer += cryptoLine.empty() ? "m=audio 9 RTP/AVP 111\r\n" : "m=audio 9 RTP/SAVP 111\r\n";
    offer += "c=IN IP4 0.0.0.0\r\na=rtpmap:111 opus/48000/2\r\na=sendrecv\r\na=rtcp-mux\r\n";
    offer += "a=ssrc:" + std::to_string(ssrc) + " cname:test\r\na=csi:" + std::to_string(csi) + "\r\n" + cryptoLine;
    return offer;
}

/// An RTP packet from `ssrc` whose first contributing source is `csi`.
inline std::vector<uint8_t> RtpPacket(uint32_t ssrc, uint32_t csi, uint16_t sequence, size_t payload = 40)
{
    SecretBytes bytes =
        wire::Writer()(uint8_t{0x81}, uint8_t{111}, sequence, uint32_t{sequence * 960u}, ssrc, csi).Take();
    for (size_t i = 0; i < payload; ++i)
        bytes.push_back(static_cast<uint8_t>(sequence + i));
    return {bytes.begin(), bytes.end()};
}

/// The CSI that an answer assigns.
inline uint32_t AnsweredCsi(const std::string& answer)
{
    const size_t at = answer.find("a=csi:");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(answer.substr(at + 6)));
}

/// Offers, waits for the answer and returns the CSI that it assigns.
inline uint32_t Exchange(Client& client, const std::string& offer, std::string* answer = nullptr)
{
    const size_t from = client.sink.Count();
    EXPECT_EQ(client.session->SendSDPOffer(offer.c_str()), MM_SESSION_OK);
    const auto answered = client.sink.WaitFor("OnSDPAnswer", from);
    if (!answered)
        return 0;
    const std::string text = client.sink.Events()[*answered].text;
    if (answer)
        *answer = text;
    return AnsweredCsi(text);
}

/// Sends packets until one arrives: the first ones may go before the path is ready at the other end.
inline bool SendUntilHeard(Client& from, Client& to, uint32_t ssrc, uint32_t csi, uint16_t& sequence)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto packet = RtpPacket(ssrc, csi, ++sequence);
        from.session->SendMediaData(static_cast<uint32_t>(packet.size()), packet.data(), 0);
        if (to.sink.WaitFor([&](const Event& e) { return e.name == "OnReceiveRTPData" && e.bytes == packet; }, 0,
                            100ms))
            return true;
    }
    return false;
}

} // namespace conference_test
