#pragma once

#include "CallFixture.h"

#include <json/json.h>

#include <cstring>
#include <functional>

// What the server and the host's telemetry sender receive during a call, for checking the client's reports.
namespace test {

inline constexpr uint8_t kIndexKind = 4;

// Control message types as they are on the wire.
inline constexpr uint8_t kRecordStartMessage = 49;
inline constexpr uint8_t kRecordStopMessage = 50;
inline constexpr uint8_t kRecordStatusMessage = 52;
inline constexpr uint8_t kStaticInfoMessage = 162;
inline constexpr uint8_t kPingMessage = 251;
inline constexpr uint8_t kJitterMessage = 252;

/// Reads the big-endian fields of a control message; a read beyond its end fails the test and gives 0.
class WireReader {
public:
    explicit WireReader(std::vector<uint8_t> bytes, size_t at = 0) : m_bytes(std::move(bytes)), m_at(at) {}

    uint32_t U8() { return Take(1); }
    uint32_t U16() { return Take(2); }
    uint32_t U32() { return Take(4); }
    /// A text behind its 16-bit length.
    std::string Text()
    {
        const size_t length = U16();
        return Chars(length);
    }
    std::string Chars(size_t length)
    {
        if (m_at + length > m_bytes.size()) {
            ADD_FAILURE() << "a text of " << length << " beyond the end at " << m_at;
            m_at = m_bytes.size();
            return {};
        }
        std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_at), length);
        m_at += length;
        return text;
    }
    size_t Left() const { return m_bytes.size() - m_at; }

private:
    uint32_t Take(size_t width)
    {
        if (m_at + width > m_bytes.size()) {
            ADD_FAILURE() << "a field of " << width << " bytes beyond the end at " << m_at;
            m_at = m_bytes.size();
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value = (value << 8) | m_bytes[m_at++];
        return value;
    }

    const std::vector<uint8_t> m_bytes;
    size_t m_at;
};

/// Everything the client hands to the host's telemetry sender, from any thread.
class TelemetryLog : public jvoutil::ITelemetrySender {
public:
    struct Quality {
        std::string category, mediaType, type, sessionId, timeStamp, version, payload;
    };

    void SendTelemetryEvent(int code, const std::string&, int, const std::string& json) override
    {
        const std::lock_guard lock(m_mutex);
        m_events.emplace_back(code, json);
    }
    void SendTelemetryQuality(const std::string& category, const std::string& mediaType, const std::string& type,
                              const std::string& sessionId, const std::string& timeStamp, const std::string& version,
                              const std::string& payload) override
    {
        const std::lock_guard lock(m_mutex);
        m_qualities.push_back({category, mediaType, type, sessionId, timeStamp, version, payload});
    }

    std::vector<std::pair<int, std::string>> Events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<Quality> Qualities() const
    {
        const std::lock_guard lock(m_mutex);
        return m_qualities;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_events;
    std::vector<Quality> m_qualities;
};

/// Parses a JSON text; a text that does not parse fails the test and gives null.
inline Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        ADD_FAILURE() << errors << " in " << text;
        return Json::Value();
    }
    return value;
}

/// A host that also keeps the microphone-quality notices, in order.
class QualityEvents : public HostEvents {
public:
    void OnMicQualityNotify(uint32_t code) override
    {
        const std::lock_guard lock(m_qualityMutex);
        m_quality.push_back(code);
    }
    std::vector<uint32_t> MicQuality() const
    {
        const std::lock_guard lock(m_qualityMutex);
        return m_quality;
    }

private:
    mutable std::mutex m_qualityMutex;
    std::vector<uint32_t> m_quality;
};

/// A participant of a hybrid call whose host keeps the microphone-quality notices. It captures from a file, and
/// joins with decoupled audio, so that its media start at the join.
class HybridHost {
public:
    HybridHost() { EXPECT_EQ(MMCreateAudioCC(&m_events, &m_client, false, nullptr), kAudioCCOk); }
    ~HybridHost()
    {
        if (!m_client)
            return;
        m_client->MMStopAudio(0);
        MMDestroyAudioCC(m_client, nullptr);
    }
    HybridHost(const HybridHost&) = delete;
    HybridHost& operator=(const HybridHost&) = delete;

    IMMAudioClient& Client() { return *m_client; }
    QualityEvents& Events() { return m_events; }

    [[nodiscard]] bool Join(server::Server& server, const std::string& name, uint32_t nodeId,
                            const std::string& capture)
    {
        const size_t mark = m_events.StatusCount();
        const size_t userIdMark = m_events.UserIdReports();
        m_client->SetFileCapture(capture.c_str(), true);
        m_config.switches = {{"FeaturePayLoads/FastAudioAndVideo", true}};
        m_client->MMSetMeetingConfig(static_cast<IMeetingConfig*>(&m_config));
        const std::vector<uint8_t> random(16, 0x5A);
        tagStdVoIPUserInfoEx user;
        user.strUserName = name.c_str();
        user.dwNodeID = nodeId;
        if (m_client->MMInitHybridAudio(reinterpret_cast<const uint8_t*>(kTicket.data()),
                                        static_cast<uint32_t>(kTicket.size()), &user, 0, random.data(),
                                        static_cast<uint32_t>(random.size()), 0x1234, kSiteId, kConferenceId, false,
                                        kHybridSessionType) != 0)
            return false;
        const std::string& address = server.Address();
        if (m_client->MMStartAudio(reinterpret_cast<const uint8_t*>(address.data()),
                                   static_cast<uint8_t>(address.size()), server.Port(), nullptr, false) != 0)
            return false;
        if (!WaitUntil([&] { return m_events.UserIdReports() > userIdMark; }))
            return false;
        const std::string conference = std::to_string(kConferenceId);
        tagStdVoIPSessionInfoEx call;
        call.dwHybridEnabled = 1;
        call.strAppSrvAddr = address.c_str();
        call.dwPelsoConfId = conference.c_str();
        if (m_client->MMCallMediaServer(&call, nullptr, false) != 0)
            return false;
        return WaitUntil([&] { return m_events.StatusSince(mark, MM_NOTIFY_JOIN_RESULT, kAudioJoined); });
    }

private:
    MeetingConfig m_config;
    QualityEvents m_events;
    IMMAudioClient* m_client = nullptr;
};

/// A call on a server whose received messages the test can read.
class WatchedCallTest : public CallTest {
protected:
    WatchedCallTest() { m_watched.Start(); }
    ~WatchedCallTest() override
    {
        // The parties leave before the server and its inbox go.
        m_parties.clear();
        m_watched.Stop();
    }

    void SetUp() override
    {
        CallTest::SetUp();
        const std::string pem = m_watched.Certificate();
        First().Client().MMSetTrustedRootCert(pem.c_str(), pem.size());
    }

    /// The server's record of a node, once it has entered.
    std::optional<server::Participant> Entered(uint32_t nodeId)
    {
        for (const server::Participant& participant : m_watched.Participants())
            if (participant.entry.nodeId == nodeId)
                return participant;
        return std::nullopt;
    }

    TelemetryLog m_telemetry; ///< outlives the parties, as a host's sender must
    WireInbox m_received;
    server::Server m_watched{{.ticket = kTicket, .observer = &m_received}};
};

} // namespace test
