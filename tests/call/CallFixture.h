#pragma once

#include "server/Server.h"
#include "support/Audio.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <vyxaudio/AudioClient.h>
#include <vyxaudio/Library.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Real clients, made by the library's exports and driven through IMMAudioClient only, in calls on the embedded server.
namespace test {

inline const std::string kTicket = "ticket-for-the-call-tests";
inline constexpr uint32_t kSiteId = 77;
inline constexpr uint64_t kConferenceId = 4242;

/// Calls the telephony conference of the call tests at `address`, as a hybrid host does once the server has named the
/// user; the client's result.
inline int CallTelephonyConference(IMMAudioClient& client, const std::string& address)
{
    const std::string conference = std::to_string(kConferenceId);
    tagStdVoIPSessionInfoEx call;
    call.dwHybridEnabled = 1;
    call.strAppSrvAddr = address.c_str();
    call.dwPelsoConfId = conference.c_str();
    return client.MMCallMediaServer(&call, nullptr, false);
}

/// What a host hears of its client. The notices come on any thread.
class HostEvents : public IMMAudioClientSink {
public:
    void OnAudioStatusNotify(uint32_t code, uint32_t value) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_status.emplace_back(code, value);
        }
        if (onStatus)
            onStatus(code, value);
    }

    /// What the host does inside each status notice; set it before the join.
    std::function<void(uint32_t code, uint32_t value)> onStatus;
    void OnUserNotify(uint32_t nodeId, uint32_t code) override
    {
        const std::lock_guard lock(m_mutex);
        m_users[nodeId] = code;
    }
    void OnMuteNotify(uint32_t nodeId, uint32_t code) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_mutes[nodeId] = code;
        }
        if (onMute)
            onMute(nodeId, code);
    }

    /// What the host does inside each mute notice; set it before the join.
    std::function<void(uint32_t nodeId, uint32_t code)> onMute;
    void OnMicMuteNotify(bool muted, bool) override { m_selfMuted = muted; }
    void OnNBRStatusNotify(uint32_t state, uint32_t) override
    {
        const std::lock_guard lock(m_mutex);
        m_recording.push_back(state);
    }
    void OnVDINotify(uint32_t code, void* value) override
    {
        if (code == MM_NOTIFY_USER_ID)
            ++m_userIdReports;
        if (code == MM_NOTIFY_VOIP_STATISTIC)
            ++m_statistics;
        if (code == MM_NOTIFY_MEDIA_ERROR && value) {
            const std::lock_guard lock(m_mutex);
            m_mediaErrors.push_back(*static_cast<const int*>(value));
        }
        if (code == MM_NOTIFY_CIPHER_INFO && value) {
            const auto* cipher = static_cast<const tagAudioMediaCipherType*>(value);
            const std::lock_guard lock(m_mutex);
            m_cipher = std::string(cipher->cipher ? cipher->cipher : "") + (cipher->srtp ? " srtp" : "");
        }
    }

    /// The last value of a status code, if it came.
    std::optional<uint32_t> Status(uint32_t code) const
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_status.rbegin(); it != m_status.rend(); ++it)
            if (it->first == code)
                return it->second;
        return std::nullopt;
    }
    size_t StatusCount() const
    {
        const std::lock_guard lock(m_mutex);
        return m_status.size();
    }
    /// Whether the status came with the value since the first `since` notices.
    bool StatusSince(size_t since, uint32_t code, uint32_t value) const
    {
        const std::lock_guard lock(m_mutex);
        return std::find(m_status.begin() + static_cast<std::ptrdiff_t>(std::min(since, m_status.size())),
                         m_status.end(), std::pair(code, value)) != m_status.end();
    }
    size_t CountStatus(uint32_t code, uint32_t value) const
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<size_t>(std::count(m_status.begin(), m_status.end(), std::pair(code, value)));
    }
    std::optional<uint32_t> User(uint32_t nodeId) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_users.find(nodeId);
        return found == m_users.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<uint32_t> Mute(uint32_t nodeId) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_mutes.find(nodeId);
        return found == m_mutes.end() ? std::nullopt : std::optional(found->second);
    }
    std::string Cipher() const
    {
        const std::lock_guard lock(m_mutex);
        return m_cipher;
    }
    size_t CountMediaErrors(int code) const
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<size_t>(std::count(m_mediaErrors.begin(), m_mediaErrors.end(), code));
    }
    bool SelfMuted() const { return m_selfMuted; }
    /// How often the server has named the user: once for each join that it admitted.
    size_t UserIdReports() const { return m_userIdReports; }
    /// The call statistics notices so far.
    size_t Statistics() const { return m_statistics; }
    /// The recording events, in order.
    std::vector<uint32_t> Recording() const
    {
        const std::lock_guard lock(m_mutex);
        return m_recording;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<uint32_t, uint32_t>> m_status;
    std::map<uint32_t, uint32_t> m_users;
    std::map<uint32_t, uint32_t> m_mutes;
    std::string m_cipher;
    std::vector<int> m_mediaErrors;
    std::vector<uint32_t> m_recording;
    std::atomic<bool> m_selfMuted = false;
    std::atomic<size_t> m_userIdReports = 0;
    std::atomic<size_t> m_statistics = 0;
};

/// What the client's local recording hears: what the user sends, which is silence here, mixed with what the user
/// hears. It runs at the meeting's pace, so a test can wait for an amount of it.
class Ears : public qor::IQorMediaRecord {
public:
    void OnRecordAudio(const int16_t* samples, uint32_t count, uint32_t rate) override
    {
        const std::lock_guard lock(m_mutex);
        m_rate = static_cast<int>(rate);
        m_audio.insert(m_audio.end(), samples, samples + count);
    }

    /// Everything since the last Take, at 48 kHz.
    Samples Take()
    {
        const std::lock_guard lock(m_mutex);
        Samples taken = std::move(m_audio);
        m_audio.clear();
        return m_rate == kRate || taken.empty() ? taken : Resample(taken, m_rate, kRate);
    }

    /// Waits for the next stretch of the meeting, dropping what came before.
    Samples Listen(std::chrono::milliseconds duration)
    {
        Take();
        Samples heard;
        EXPECT_TRUE(WaitUntil([&] {
            const Samples more = Take();
            heard.insert(heard.end(), more.begin(), more.end());
            return heard.size() >= SampleCount(duration);
        }));
        return heard;
    }

    /// Waits until a whole stretch of the meeting is silent, which the audio under way may delay by a moment.
    bool WaitForSilence(std::chrono::milliseconds duration)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline)
            if (IsSilence(Listen(duration)))
                return true;
        return false;
    }

    /// Listens until the words are heard; false when they never are.
    bool WaitForSpeech(SampleView words, std::chrono::milliseconds patience = kPatience)
    {
        Take();
        Samples heard;
        size_t judged = 0;
        return WaitUntil(
            [&] {
                const Samples more = Take();
                heard.insert(heard.end(), more.begin(), more.end());
                if (heard.size() < judged + SampleCount(500ms))
                    return false;
                judged = heard.size();
                // The last seconds are enough to judge, and keep each look short.
                const size_t keep = SampleCount(4s);
                const SampleView recent(heard.data() + (heard.size() > keep ? heard.size() - keep : 0),
                                        std::min(heard.size(), keep));
                return ContainsSpeech(recent, words);
            },
            patience);
    }

private:
    std::mutex m_mutex;
    int m_rate = kRate;
    Samples m_audio;
};

/// The host's meeting configuration: switches by key, off unless listed.
class MeetingConfig : public IMeetingConfig {
public:
    std::map<std::string, bool> switches;

    std::string GetString(const std::string&, const std::string& defaultValue) override { return defaultValue; }
    bool GetBool(const std::string& key, bool defaultValue) override
    {
        const auto found = switches.find(key);
        return found == switches.end() ? defaultValue : found->second;
    }
    unsigned int GetUInt(const std::string&, unsigned int defaultValue) override { return defaultValue; }
};

struct JoinOptions {
    std::string name;
    uint32_t nodeId = 0;
    std::optional<int> speech; ///< the sentence that the user speaks, from a file
    bool muted = false;        ///< joins muted by self
    bool presenter = false;
    bool hybrid = false;                  ///< joins the telephony conference, calling it once the user id has come
    bool twoStep = false;                 ///< hybrid only: prepares the join, then completes it
    uint8_t encryption = 0;               ///< the host's encryption mode
    uint8_t encryptFlag = 0;              ///< 1 asks the server for the media's keys
    std::map<std::string, bool> switches; ///< of the meeting configuration
    std::vector<uint8_t> sessionKey = {}; ///< end-to-end, by the legacy initialisation
    bool keyAsText = false;               ///< initialises by the variant that takes the meeting key as text
    uint32_t meetingKey = 0x1234;         ///< by the variants that take it as a number
    std::optional<uint16_t> port;         ///< where the server is reached, when not at its own port: a relay's
};

/// One participant: a host's sink, its client and the client's ears.
class Party {
public:
    explicit Party(std::shared_ptr<LogCapture> log) : m_log(std::move(log))
    {
        EXPECT_EQ(MMCreateAudioCC(&m_events, &m_client, false, nullptr), kAudioCCOk);
    }
    ~Party()
    {
        if (!m_client)
            return;
        m_client->StopRecord(0);
        m_client->MMStopAudio(0);
        MMDestroyAudioCC(m_client, nullptr);
    }
    Party(const Party&) = delete;
    Party& operator=(const Party&) = delete;

    IMMAudioClient& Client() { return *m_client; }
    HostEvents& Events() { return m_events; }
    test::Ears& Hears() { return m_ears; }
    uint32_t NodeId() const { return m_options.nodeId; }

    /// Initialises and starts the join; Joined() tells when it has succeeded.
    void StartJoin(server::Server& server, JoinOptions options)
    {
        m_options = std::move(options);
        m_joinMark = m_events.StatusCount();
        m_userIdMark = m_events.UserIdReports();
        if (m_options.speech)
            m_client->SetFileCapture(SpeechFile(*m_options.speech).c_str(), true);
        if (m_options.muted)
            m_client->MMSetMuteBeforeActive(kJoinMutedBySelf);
        m_config.switches = m_options.switches;
        m_client->MMSetMeetingConfig(static_cast<IMeetingConfig*>(&m_config));
        m_client->MMSetEncryptFlag(m_options.encryptFlag);
        Initialise();
        m_client->StopRecord(0); // a recording of an earlier meeting
        ASSERT_EQ(m_client->StartRecord(&m_ears, 0), 0);
        Start(server);
    }

    /// The join that was started last has succeeded.
    bool Joined() const { return m_events.StatusSince(m_joinMark, MM_NOTIFY_JOIN_RESULT, kAudioJoined); }

    /// Joins and waits for the outcome.
    [[nodiscard]] bool Join(server::Server& server, JoinOptions options)
    {
        StartJoin(server, std::move(options));
        return WaitUntil([this] { return Joined(); });
    }

    /// Waits until this client lists the node in its roster, which its host learns from the user notice. The server
    /// tells a newcomer that it has entered before it tells the others, so a Join() that has returned says nothing of
    /// what the others know yet: whoever addresses a newcomer waits for this first. A hybrid client tells its host of
    /// nobody else, so this is for a client that is not hybrid.
    [[nodiscard]] bool WaitForEntry(uint32_t nodeId) const
    {
        return WaitUntil([&] { return m_events.User(nodeId) == MM_NOTIFY_USER_JOIN; });
    }

private:
    void Initialise()
    {
        const std::vector<uint8_t> random(16, 0x5A);
        const auto* ticket = reinterpret_cast<const uint8_t*>(kTicket.data());
        const auto ticketLength = static_cast<uint32_t>(kTicket.size());
        if (m_options.hybrid) {
            tagStdVoIPUserInfoEx user;
            user.strUserName = m_options.name.c_str();
            user.dwNodeID = m_options.nodeId;
            user.nPresenter = m_options.presenter ? 1 : 0;
            if (m_options.keyAsText)
                ASSERT_EQ(m_client->MMInitHybridAudioEx(ticket, ticketLength, &user, m_options.encryption,
                                                        random.data(), static_cast<uint32_t>(random.size()), "0x1234",
                                                        kSiteId, kConferenceId, false, kHybridSessionType),
                          0);
            else
                ASSERT_EQ(m_client->MMInitHybridAudio(ticket, ticketLength, &user, m_options.encryption, random.data(),
                                                      static_cast<uint32_t>(random.size()), m_options.meetingKey,
                                                      kSiteId, kConferenceId, false, kHybridSessionType),
                          0);
            return;
        }
        tagStdVoIPUserInfo user;
        user.strUserName = m_options.name.c_str();
        user.dwNodeID = m_options.nodeId;
        user.nPresenter = m_options.presenter ? 1 : 0;
        if (m_options.keyAsText && m_options.sessionKey.empty())
            ASSERT_EQ(m_client->MMInitAudioEx(ticket, ticketLength, &user, m_options.encryption, random.data(),
                                              static_cast<uint32_t>(random.size()), "4660", kSiteId, kConferenceId,
                                              false),
                      0);
        else if (m_options.keyAsText)
            ASSERT_EQ(m_client->MMInitLegacyAudioEx(ticket, ticketLength, &user, m_options.encryption, "011064",
                                                    kSiteId, kConferenceId, false, 1, m_options.sessionKey.data(),
                                                    static_cast<uint32_t>(m_options.sessionKey.size())),
                      0);
        else if (m_options.sessionKey.empty())
            ASSERT_EQ(m_client->MMInitAudio(ticket, ticketLength, &user, m_options.encryption, random.data(),
                                            static_cast<uint32_t>(random.size()), m_options.meetingKey, kSiteId,
                                            kConferenceId, false),
                      0);
        else
            ASSERT_EQ(m_client->MMInitLegacyAudio(ticket, ticketLength, &user, m_options.encryption,
                                                  m_options.meetingKey, kSiteId, kConferenceId, false, 1,
                                                  m_options.sessionKey.data(),
                                                  static_cast<uint32_t>(m_options.sessionKey.size())),
                      0);
    }

    void Start(server::Server& server)
    {
        const std::string& address = server.Address();
        const auto* where = reinterpret_cast<const uint8_t*>(address.data());
        const auto length = static_cast<uint8_t>(address.size());
        if (m_options.twoStep) {
            ASSERT_EQ(m_client->PreJoinPrepareSession(where, length, server.Port(), nullptr, false), 0);
            tagStdVoIPUserInfoEx user;
            user.strUserName = m_options.name.c_str();
            user.dwNodeID = m_options.nodeId;
            ASSERT_EQ(m_client->PreJoinStartSession(&user), 0);
        } else {
            ASSERT_EQ(m_client->MMStartAudio(where, length, m_options.port.value_or(server.Port()), nullptr, false), 0);
        }
        if (!m_options.hybrid)
            return;
        // The host calls the telephony conference once the server has named the user in this join; before it the
        // client sends nothing.
        ASSERT_TRUE(WaitUntil([this] { return m_events.UserIdReports() > m_userIdMark; }));
        ASSERT_EQ(CallTelephonyConference(*m_client, address), 0);
    }

    std::shared_ptr<LogCapture> m_log;
    MeetingConfig m_config;
    HostEvents m_events;
    test::Ears m_ears;
    IMMAudioClient* m_client = nullptr;
    JoinOptions m_options;
    size_t m_joinMark = 0;
    size_t m_userIdMark = 0;
};

/// The data kind that carries control messages.
inline constexpr uint8_t kControlKind = 1;

/// The control messages that clients sent to the server, in order. Filled on the server's thread.
class WireInbox : public server::Observer {
public:
    struct Message {
        uint32_t nodeId = 0;
        uint32_t userId = 0;
        uint8_t kind = 0;
        std::vector<uint8_t> bytes;
    };

    void OnCommand(const server::Participant& from, const wire::Command& command) override
    {
        const std::lock_guard lock(m_mutex);
        m_messages.push_back({from.entry.nodeId,
                              from.entry.userId,
                              command.kind,
                              {command.message.bytes.begin(), command.message.bytes.end()}});
    }

    /// An RTP packet as the server received it.
    void OnMedia(const server::Participant& from, wire::ByteView packet, bool) override
    {
        const std::lock_guard lock(m_mutex);
        if (m_mediaFrom && from.entry.nodeId == *m_mediaFrom && !wire::IsRtcp(packet) && m_media.size() < kMostMedia)
            m_media.emplace_back(packet.begin(), packet.end());
    }

    /// From now on keeps the RTP packets that one node sends, until TakeMedia.
    void KeepMediaFrom(uint32_t nodeId)
    {
        const std::lock_guard lock(m_mutex);
        m_mediaFrom = nodeId;
        m_media.clear();
    }
    size_t KeptMedia() const
    {
        const std::lock_guard lock(m_mutex);
        return m_media.size();
    }
    std::vector<std::vector<uint8_t>> TakeMedia()
    {
        const std::lock_guard lock(m_mutex);
        m_mediaFrom.reset();
        return std::exchange(m_media, {});
    }

    /// From the next join on, changes the room's random bytes and IV, or the SDP answer, that the server hands out.
    void SpoilKeys(std::function<void(SecretBytes& random, SecretBytes& iv)> spoil)
    {
        const std::lock_guard lock(m_mutex);
        m_spoilKeys = std::move(spoil);
    }
    void SpoilAnswer(std::function<void(std::string& answer)> spoil)
    {
        const std::lock_guard lock(m_mutex);
        m_spoilAnswer = std::move(spoil);
    }
    void OnHandingOutKeys(const server::Participant&, SecretBytes& random, SecretBytes& iv) override
    {
        const std::lock_guard lock(m_mutex);
        if (m_spoilKeys)
            m_spoilKeys(random, iv);
    }
    void OnAnswering(const server::Participant&, std::string& answer) override
    {
        const std::lock_guard lock(m_mutex);
        if (m_spoilAnswer)
            m_spoilAnswer(answer);
    }
    /// From now on changes the SDP offers that clients send, before the server reads them.
    void SpoilOffer(std::function<void(const server::Participant& from, std::string& offer)> spoil)
    {
        const std::lock_guard lock(m_mutex);
        m_spoilOffer = std::move(spoil);
    }
    void OnOffered(const server::Participant& from, std::string& offer) override
    {
        const std::lock_guard lock(m_mutex);
        if (m_spoilOffer)
            m_spoilOffer(from, offer);
    }

    std::vector<Message> Messages() const
    {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }

    /// The control messages of one type from one node; with `kind`, the data of that kind.
    std::vector<Message> From(uint32_t nodeId, uint8_t type, uint8_t kind = kControlKind) const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Message> found;
        for (const Message& message : m_messages)
            if (message.nodeId == nodeId && message.kind == kind && !message.bytes.empty() && message.bytes[0] == type)
                found.push_back(message);
        return found;
    }

private:
    static constexpr size_t kMostMedia = 2000;

    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::optional<uint32_t> m_mediaFrom;
    std::vector<std::vector<uint8_t>> m_media;
    std::function<void(SecretBytes&, SecretBytes&)> m_spoilKeys;
    std::function<void(std::string&)> m_spoilAnswer;
    std::function<void(const server::Participant&, std::string&)> m_spoilOffer;
};

inline constexpr uint16_t kSFrameSuite = 4; // AES-128-GCM with SHA-256
inline constexpr uint16_t kEpochBits = 8;

/// Clears a client's epoch keys and sets the suite they are for.
inline int ResetEpochs(IMMAudioClient& client)
{
    MM_UPDATE_EPOCH_INFO reset{
        .action = MM_UPDATE_EPOCH_INFO_RESET, .cipherSuite = kSFrameSuite, .epochBits = kEpochBits};
    return client.UpdateEpochKey(reset);
}

/// Gives a client the key of one epoch: sixteen bytes of `keyByte`.
inline int AddEpoch(IMMAudioClient& client, uint64_t epoch, uint8_t keyByte, uint32_t senderId)
{
    MM_UPDATE_EPOCH_INFO add{.action = MM_UPDATE_EPOCH_INFO_ADD_KEY,
                             .epochId = epoch,
                             .key = std::vector<uint8_t>(16, keyByte),
                             .senderId = senderId,
                             .senderIdBits = 16};
    return client.UpdateEpochKey(add);
}

class CallTest : public testing::Test {
protected:
    CallTest()
    {
        MMSetLogger(m_log.get());
        InitQor4Audio(false);
        m_server.Start();
    }
    ~CallTest() override
    {
        m_parties.clear();
        m_server.Stop();
        UnInitQor4Audio();
    }

    void SetUp() override
    {
        const std::string pem = m_server.Certificate();
        // Trust is process-wide, so any client will do to set it.
        Party& first = AddParty();
        first.Client().MMSetTrustedRootCert(pem.c_str(), pem.size());
    }

    Party& AddParty()
    {
        m_parties.push_back(std::make_unique<Party>(m_log));
        return *m_parties.back();
    }

    Party& First() { return *m_parties.front(); }

    const std::shared_ptr<LogCapture> m_log = std::make_shared<LogCapture>();
    WireInbox m_inbox;
    server::Server m_server{{.ticket = kTicket, .observer = &m_inbox}};
    std::vector<std::unique_ptr<Party>> m_parties;
};

} // namespace test
