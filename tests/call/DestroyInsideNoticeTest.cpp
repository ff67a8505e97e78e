#include "CallFixture.h"

#include <functional>
#include <thread>

namespace test {
namespace {

/// A host that breaks the rule against calling the library inside a notice: it destroys its client inside the first
/// notice that `Trigger` accepts. Every notice after that call has returned is counted as one that came too late.
class DestroyingHost : public IMMAudioClientSink {
public:
    using Trigger = std::function<bool(const char* notice, uint32_t code, bool joined)>;

    explicit DestroyingHost(Trigger trigger) : m_trigger(std::move(trigger)) {}

    IMMAudioClient* client = nullptr;

    void OnAudioStatusNotify(uint32_t code, uint32_t value) override
    {
        if (code == MM_NOTIFY_JOIN_RESULT && value == kAudioJoined)
            m_joined = true;
        Notice("OnAudioStatusNotify", code);
    }
    void OnUserNotify(uint32_t, uint32_t code) override { Notice("OnUserNotify", code); }
    void OnSpeakerNotify(uint32_t, uint32_t code) override { Notice("OnSpeakerNotify", code); }
    void OnMuteNotify(uint32_t, uint32_t code) override { Notice("OnMuteNotify", code); }
    void OnNBRStatusNotify(uint32_t state, uint32_t) override { Notice("OnNBRStatusNotify", state); }
    void OnActiveSpeakerNotify(tagActiveSpeakerList*) override { Notice("OnActiveSpeakerNotify", 0); }
    void OnNewASNNotify(const char*) override { Notice("OnNewASNNotify", 0); }
    void OnActiveSpeakerChanged(uint32_t) override { Notice("OnActiveSpeakerChanged", 0); }
    void OnAudioIssueChanged(uint32_t issue) override { Notice("OnAudioIssueChanged", issue); }
    void OnDeviceChangeNotify(int change) override { Notice("OnDeviceChangeNotify", static_cast<uint32_t>(change)); }
    void OnVDINotify(uint32_t code, void*) override { Notice("OnVDINotify", code); }
    void OnCurrentDeviceChanged() override { Notice("OnCurrentDeviceChanged", 0); }
    void OnMicQualityNotify(uint32_t code) override { Notice("OnMicQualityNotify", code); }
    void OnMyCSINotify(uint32_t) override { Notice("OnMyCSINotify", 0); }
    void OnSpeakerMuteNotify(bool muted) override { Notice("OnSpeakerMuteNotify", muted); }
    void OnMicMuteNotify(bool muted, bool) override { Notice("OnMicMuteNotify", muted); }
    void OnSpeakerVolumeNotify(int) override { Notice("OnSpeakerVolumeNotify", 0); }
    void OnMicVolumeNotify(int) override { Notice("OnMicVolumeNotify", 0); }
    void OnSpeakerLevelNotify(int) override { Notice("OnSpeakerLevelNotify", 0); }
    void OnMicLevelNotify(int) override { Notice("OnMicLevelNotify", 0); }

    /// What the host's other code on the library's threads does (its certificate callback, its telemetry sender): the
    /// same as the first accepted notice.
    void DestroyOnce()
    {
        if (!m_destroying.exchange(true))
            Destroy();
    }

    bool Joined() const { return m_joined; }
    /// The destroy call has returned, with this result.
    std::optional<long> Result() const
    {
        const std::lock_guard lock(m_mutex);
        return m_result;
    }
    bool DestroyedOnMainThread() const { return m_onMainThread; }
    /// The notices that came after the destroy call had returned.
    std::vector<std::string> Late() const
    {
        const std::lock_guard lock(m_mutex);
        return m_late;
    }

private:
    void Notice(const char* notice, uint32_t code)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_result) {
                m_late.push_back(notice);
                return;
            }
        }
        if (m_destroying.load() || !m_trigger(notice, code, m_joined) || m_destroying.exchange(true))
            return;
        Destroy();
    }

    void Destroy()
    {
        m_onMainThread = std::this_thread::get_id() == m_mainThread;
        const long result = MMDestroyAudioCC(client, nullptr);
        const std::lock_guard lock(m_mutex);
        m_result = result;
    }

    const Trigger m_trigger;
    const std::thread::id m_mainThread = std::this_thread::get_id();
    std::atomic<bool> m_joined = false;
    std::atomic<bool> m_destroying = false;
    std::atomic<bool> m_onMainThread = false;
    mutable std::mutex m_mutex;
    std::optional<long> m_result;
    std::vector<std::string> m_late;
};

/// As WaitUntil, but leaves the main thread's events and timers alone.
template <typename Condition>
bool WaitWithoutMainThread(Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool IsJoinResult(const char* notice, uint32_t code, bool)
{
    return std::string_view(notice) == "OnAudioStatusNotify" && code == MM_NOTIFY_JOIN_RESULT;
}

class DestroyInsideNoticeTest : public CallTest {
protected:
    /// Creates a client for `host` and starts its join.
    void StartJoin(DestroyingHost& host)
    {
        ASSERT_EQ(MMCreateAudioCC(&host, &host.client, false, nullptr), kAudioCCOk);
        StartJoinOf(host);
    }

    /// Starts the join of the client that `host` has created.
    void StartJoinOf(DestroyingHost& host)
    {
        const std::vector<uint8_t> random(16, 0x5A);
        tagStdVoIPUserInfo user;
        user.strUserName = "A";
        user.dwNodeID = 1001;
        ASSERT_EQ(host.client->MMInitAudio(reinterpret_cast<const uint8_t*>(kTicket.data()),
                                           static_cast<uint32_t>(kTicket.size()), &user, 0, random.data(),
                                           static_cast<uint32_t>(random.size()), 0x1234, kSiteId, kConferenceId, false),
                  0);
        host.client->SetFileCapture(SpeechFile(0).c_str(), true);
        const std::string& address = m_server.Address();
        ASSERT_EQ(host.client->MMStartAudio(reinterpret_cast<const uint8_t*>(address.data()),
                                            static_cast<uint8_t>(address.size()), m_server.Port(), nullptr, false),
                  0);
    }

    /// The destroy call returned success, nothing reached the host afterwards, and the client has left the meeting.
    void ExpectDestroyed(const DestroyingHost& host)
    {
        ASSERT_TRUE(WaitUntil([&] { return host.Result().has_value(); }));
        EXPECT_EQ(host.Result(), kAudioCCOk);
        EXPECT_TRUE(WaitUntil([&] { return m_server.Participants().empty(); }));
        EXPECT_EQ(host.Late(), std::vector<std::string>{});
    }
};

TEST_F(DestroyInsideNoticeTest, InsideTheJoinedNoticeOnTheSessionThread)
{
    DestroyingHost host(IsJoinResult);
    StartJoin(host);
    ExpectDestroyed(host);
    EXPECT_FALSE(host.DestroyedOnMainThread());
}

// A host that shuts the library down without running the main thread's events in between.
TEST_F(DestroyInsideNoticeTest, UninitialisingTheLibraryCompletesAWaitingDestruction)
{
    DestroyingHost host(IsJoinResult);
    StartJoin(host);
    ASSERT_TRUE(WaitWithoutMainThread([&] { return host.Result().has_value(); }));
    EXPECT_EQ(host.Result(), kAudioCCOk);
    UnInitQor4Audio();
    EXPECT_TRUE(WaitWithoutMainThread([&] { return m_server.Participants().empty(); }));
    EXPECT_EQ(host.Late(), std::vector<std::string>{});
}

TEST_F(DestroyInsideNoticeTest, InsideTheMicrophoneLevelOfTheSessionThreadsTimer)
{
    DestroyingHost host(
        [](const char* notice, uint32_t, bool) { return std::string_view(notice) == "OnMicLevelNotify"; });
    StartJoin(host);
    ExpectDestroyed(host);
    EXPECT_FALSE(host.DestroyedOnMainThread());
}

// The channel starts playback in an event of the main thread, and reports the started track from inside it.
TEST_F(DestroyInsideNoticeTest, InsideATrackNoticeOfTheMainThreadsEvent)
{
    DestroyingHost host([](const char* notice, uint32_t code, bool joined) {
        return joined && std::string_view(notice) == "OnVDINotify" && code == MM_NOTIFY_REMOTE_TRACK_STARTED;
    });
    StartJoin(host);
    ExpectDestroyed(host);
    EXPECT_TRUE(host.DestroyedOnMainThread());
}

// The mute notices come from inside the host's own call, which goes on after the notice has returned.
TEST_F(DestroyInsideNoticeTest, InsideTheMuteNoticeOfTheHostsOwnCall)
{
    DestroyingHost host([](const char* notice, uint32_t, bool) { return std::string_view(notice) == "OnMuteNotify"; });
    StartJoin(host);
    ASSERT_TRUE(WaitUntil([&] { return host.Joined(); }));
    host.client->MMMuteMicrophone(true);
    ExpectDestroyed(host);
    EXPECT_TRUE(host.DestroyedOnMainThread());
}

DestroyingHost* g_certificateHost = nullptr;

int DestroyInTheCertificateCallback(int, const char*, unsigned long, const char*, unsigned long)
{
    g_certificateHost->DestroyOnce();
    return 1;
}

// Not a notice, but the host's code on the session's thread all the same, before the join has got anywhere.
TEST_F(DestroyInsideNoticeTest, InsideTheCertificateCallback)
{
    DestroyingHost host([](const char*, uint32_t, bool) { return false; });
    g_certificateHost = &host;
    ASSERT_EQ(MMCreateAudioCC(&host, &host.client, false, nullptr), kAudioCCOk);
    host.client->MMRegisterCertVerifyCallback(DestroyInTheCertificateCallback);
    StartJoinOf(host);
    ExpectDestroyed(host);
    EXPECT_FALSE(host.DestroyedOnMainThread());
}

/// A telemetry sender that destroys the client at the first event: the join's metrics, on the session's thread.
class DestroyingSender : public jvoutil::ITelemetrySender {
public:
    explicit DestroyingSender(DestroyingHost& host) : m_host(host) {}
    void SendTelemetryEvent(int, const std::string&, int, const std::string&) override { m_host.DestroyOnce(); }
    void SendTelemetryQuality(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, const std::string&) override
    {}

private:
    DestroyingHost& m_host;
};

TEST_F(DestroyInsideNoticeTest, InsideTheTelemetrySendersEvent)
{
    DestroyingHost host([](const char*, uint32_t, bool) { return false; });
    DestroyingSender sender(host);
    ASSERT_EQ(MMCreateAudioCC(&host, &host.client, false, nullptr), kAudioCCOk);
    host.client->MMSetTelemetrySender(&sender);
    StartJoinOf(host);
    ExpectDestroyed(host);
}

} // namespace
} // namespace test
