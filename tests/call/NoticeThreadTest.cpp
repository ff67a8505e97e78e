#include "CallFixture.h"
#include "ThreadName.h"

#include "engine/VirtualDevices.h"

#include <set>
#include <thread>

// The threads on which a host hears each notice, as the host's guide lists them.
namespace test {
namespace {

using Threads = std::set<std::string>;

const Threads kMain = {"main"};
const Threads kSession = {"vyx-session"};
const Threads kEither = {"main", "vyx-session"};

std::string Vdi(uint32_t code)
{
    return "OnVDINotify " + std::to_string(code);
}

/// The guide's table: each notice that a joined, unhybrid client may raise, with the threads it may come on.
const std::map<std::string, Threads>& Table()
{
    static const std::map<std::string, Threads> table = {
        {"OnAudioStatusNotify", kSession},
        {"OnUserNotify", kSession},
        {"OnSpeakerNotify", kSession},
        {"OnActiveSpeakerChanged", kSession},
        {"OnSpeakerLevelNotify", kSession},
        {"OnMicLevelNotify", kSession},
        {Vdi(MM_NOTIFY_VOIP_STATISTIC), kSession},
        {Vdi(MM_NOTIFY_DATA_TRANSPORT), kSession},
        {Vdi(MM_NOTIFY_MCS_INFO), kSession},
        {Vdi(MM_NOTIFY_DATA_CONN_INFO), kSession},
        {Vdi(MM_NOTIFY_VDI_SESSION_INFO), kSession},
        {Vdi(MM_NOTIFY_ERROR_INFO), kSession},
        {Vdi(MM_NOTIFY_CERT_INFO), kSession},
        {Vdi(MM_NOTIFY_USER_ID), kSession},
        {Vdi(MM_NOTIFY_CLIENT_PUB_ADDR), kSession},
        {Vdi(MM_NOTIFY_CIPHER_INFO), kSession},
        {Vdi(MM_NOTIFY_NO_MEDIA_ERROR), kSession},
        // What the host's own operation brings, and what the channel's timer finds.
        {"OnMicMuteNotify", kMain},
        {"OnSpeakerMuteNotify", kMain},
        {"OnSpeakerVolumeNotify", kMain},
        {"OnDeviceChangeNotify", kMain},
        {Vdi(MM_NOTIFY_DEFAULT_MIC_CHANGED), kMain},
        {Vdi(MM_NOTIFY_DEFAULT_SPEAKER_CHANGED), kMain},
        // The media engine's reports, which it posts to the main thread.
        {Vdi(MM_NOTIFY_NOISE_DETECTED), kMain},
        {Vdi(MM_NOTIFY_NOISE_COLLECTED), kMain},
        {Vdi(MM_NOTIFY_NETWORK_STATUS), kMain},
        {Vdi(MM_NOTIFY_PERFORMANCE_STATUS), kMain},
        // Keys from the server that cannot be used are found on the session's thread.
        {Vdi(MM_NOTIFY_MEDIA_ERROR), kEither},
        {Vdi(MM_NOTIFY_INDICATION_RESULT), kMain},
        {Vdi(MM_NOTIFY_MUTE_NOTIFIED), kMain},
        {Vdi(MM_NOTIFY_REMOTE_TRACK_STARTED), kMain},
        // The own mute comes inside MMMuteMicrophone, another's from the server; the own packets' source once the
        // track is ready, and again at a re-join; the last two also at the join.
        {"OnMuteNotify", kEither},
        {"OnMyCSINotify", kEither},
        {"OnAudioIssueChanged", kEither},
        {"OnCurrentDeviceChanged", kEither},
        // The microphone's start and its volume, which a later call of the same client brings with its join.
        {Vdi(MM_NOTIFY_LOCAL_TRACK_STARTED), kEither},
        {"OnMicVolumeNotify", kEither},
    };
    return table;
}

/// Notes the thread of each notice: "main" for the thread that made the sink, else the thread's name.
class ThreadLog : public HostEvents {
public:
    void OnAudioStatusNotify(uint32_t code, uint32_t value) override
    {
        Note("OnAudioStatusNotify");
        HostEvents::OnAudioStatusNotify(code, value);
    }
    void OnUserNotify(uint32_t nodeId, uint32_t code) override
    {
        Note("OnUserNotify");
        HostEvents::OnUserNotify(nodeId, code);
    }
    void OnMuteNotify(uint32_t nodeId, uint32_t code) override
    {
        Note("OnMuteNotify");
        HostEvents::OnMuteNotify(nodeId, code);
    }
    void OnMicMuteNotify(bool muted, bool mayUnmute) override
    {
        Note("OnMicMuteNotify");
        HostEvents::OnMicMuteNotify(muted, mayUnmute);
    }
    void OnNBRStatusNotify(uint32_t state, uint32_t sameState) override
    {
        Note("OnNBRStatusNotify");
        HostEvents::OnNBRStatusNotify(state, sameState);
    }
    void OnVDINotify(uint32_t code, void* value) override
    {
        Note(Vdi(code));
        HostEvents::OnVDINotify(code, value);
    }
    void OnSpeakerNotify(uint32_t, uint32_t) override { Note("OnSpeakerNotify"); }
    void OnActiveSpeakerNotify(tagActiveSpeakerList*) override { Note("OnActiveSpeakerNotify"); }
    void OnNewASNNotify(const char*) override { Note("OnNewASNNotify"); }
    void OnActiveSpeakerChanged(uint32_t) override { Note("OnActiveSpeakerChanged"); }
    void OnAudioIssueChanged(uint32_t) override { Note("OnAudioIssueChanged"); }
    void OnDeviceChangeNotify(int) override { Note("OnDeviceChangeNotify"); }
    void OnCurrentDeviceChanged() override { Note("OnCurrentDeviceChanged"); }
    void OnMicQualityNotify(uint32_t) override { Note("OnMicQualityNotify"); }
    void OnMyCSINotify(uint32_t) override { Note("OnMyCSINotify"); }
    void OnSpeakerMuteNotify(bool) override { Note("OnSpeakerMuteNotify"); }
    void OnSpeakerVolumeNotify(int) override { Note("OnSpeakerVolumeNotify"); }
    void OnMicVolumeNotify(int) override { Note("OnMicVolumeNotify"); }
    void OnSpeakerLevelNotify(int) override { Note("OnSpeakerLevelNotify"); }
    void OnMicLevelNotify(int) override { Note("OnMicLevelNotify"); }

    std::map<std::string, Threads> Seen() const
    {
        const std::lock_guard lock(m_mutex);
        return m_seen;
    }
    bool Saw(const std::string& notice, const std::string& thread) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_seen.find(notice);
        return found != m_seen.end() && found->second.contains(thread);
    }

private:
    void Note(const std::string& notice)
    {
        std::string thread = ThreadName(m_main);
        const std::lock_guard lock(m_mutex);
        m_seen[notice].insert(thread);
    }

    const std::thread::id m_main = std::this_thread::get_id();
    mutable std::mutex m_mutex;
    std::map<std::string, Threads> m_seen;
};

class NoticeThreadTest : public CallTest {
protected:
    ~NoticeThreadTest() override
    {
        m_parties.clear();
        devices.Reset();
    }

    /// Initialises the client as user 1001 and joins, until the join is reported.
    void Join(IMMAudioClient& client, const ThreadLog& log, uint8_t encryption)
    {
        const std::vector<uint8_t> random(16, 0x5A);
        tagStdVoIPUserInfo user;
        user.strUserName = "A";
        user.dwNodeID = 1001;
        const size_t mark = log.StatusCount();
        ASSERT_EQ(client.MMInitAudio(reinterpret_cast<const uint8_t*>(kTicket.data()),
                                     static_cast<uint32_t>(kTicket.size()), &user, encryption, random.data(),
                                     static_cast<uint32_t>(random.size()), 0x1234, kSiteId, kConferenceId, false),
                  0);
        const std::string& address = m_server.Address();
        ASSERT_EQ(client.MMStartAudio(reinterpret_cast<const uint8_t*>(address.data()),
                                      static_cast<uint8_t>(address.size()), m_server.Port(), nullptr, false),
                  0);
        ASSERT_TRUE(WaitUntil([&] { return log.StatusSince(mark, MM_NOTIFY_JOIN_RESULT, kAudioJoined); }));
    }

    /// Every notice that came is in the table, and came on a thread that the table gives it.
    static void ExpectListed(const ThreadLog& log)
    {
        for (const auto& [notice, threads] : log.Seen()) {
            const auto listed = Table().find(notice);
            ASSERT_NE(listed, Table().end()) << notice << " is not in the guide's table";
            for (const std::string& thread : threads)
                EXPECT_TRUE(listed->second.contains(thread)) << notice << " came on " << thread;
        }
    }

    qor::VirtualDevices devices;
};

TEST_F(NoticeThreadTest, EachNoticeComesOnTheThreadThatTheGuideNames)
{
    const std::map<std::string, bool> gcm = {{"FeaturePayLoads/EnableAES256GCMForNonE2E", true}};
    ThreadLog log;
    IMMAudioClient* client = nullptr;
    ASSERT_EQ(MMCreateAudioCC(&log, &client, false, nullptr), kAudioCCOk);
    MeetingConfig config;
    config.switches = gcm;
    client->MMSetMeetingConfig(static_cast<IMeetingConfig*>(&config));
    client->SetFileCapture(SpeechFile(1).c_str(), true);
    ASSERT_NO_FATAL_FAILURE(Join(*client, log, 2));

    Party& other = AddParty();
    ASSERT_TRUE(other.Join(m_server, {.name = "B", .nodeId = 2002, .speech = 0, .encryption = 2, .switches = gcm}));
    EXPECT_TRUE(WaitUntil([&] { return log.Saw("OnActiveSpeakerChanged", "vyx-session"); }));
    EXPECT_TRUE(WaitUntil([&] { return log.Saw(Vdi(MM_NOTIFY_REMOTE_TRACK_STARTED), "main"); }));
    EXPECT_TRUE(WaitUntil([&] { return log.Saw(Vdi(MM_NOTIFY_VOIP_STATISTIC), "vyx-session"); }));

    // Muted, the user goes on speaking into the microphone.
    client->MMMuteMicrophone(true);
    EXPECT_TRUE(WaitUntil([&] { return log.Saw(Vdi(MM_NOTIFY_MUTE_NOTIFIED), "main"); }));
    other.Client().MMMuteMicrophone(true);
    EXPECT_TRUE(WaitUntil([&] { return log.Mute(2002) == MM_NOTIFY_MUTED_BY_SELF; }));

    devices.SetMuted(qor::VirtualDevices::kSpeaker, true);
    EXPECT_TRUE(WaitUntil([&] { return log.Saw("OnAudioIssueChanged", "main"); }));
    devices.PlugUsbHeadset("usb");
    devices.MakeDefault("usb-microphone");
    EXPECT_TRUE(WaitUntil([&] { return log.Saw(Vdi(MM_NOTIFY_DEFAULT_MIC_CHANGED), "main"); }));
    EXPECT_TRUE(WaitUntil([&] { return log.Saw("OnCurrentDeviceChanged", "main"); }));

    // A host's own leave tells it of nobody else's.
    other.Client().MMStopAudio(0);
    EXPECT_TRUE(WaitUntil([&] { return log.User(2002) == MM_NOTIFY_USER_LEAVE; }));
    EXPECT_EQ(other.Events().User(1001), MM_NOTIFY_USER_JOIN);
    client->MMStopAudio(0);
    MMDestroyAudioCC(client, nullptr);

    const std::set<std::string> driven = {"OnAudioStatusNotify",
                                          "OnUserNotify",
                                          "OnActiveSpeakerChanged",
                                          "OnMuteNotify",
                                          "OnMicMuteNotify",
                                          "OnAudioIssueChanged",
                                          "OnCurrentDeviceChanged",
                                          "OnSpeakerMuteNotify",
                                          "OnSpeakerLevelNotify",
                                          Vdi(MM_NOTIFY_VOIP_STATISTIC),
                                          Vdi(MM_NOTIFY_CIPHER_INFO),
                                          Vdi(MM_NOTIFY_MUTE_NOTIFIED),
                                          Vdi(MM_NOTIFY_REMOTE_TRACK_STARTED),
                                          Vdi(MM_NOTIFY_DEFAULT_MIC_CHANGED)};
    const auto seen = log.Seen();
    for (const std::string& notice : driven) {
        const auto found = seen.find(notice);
        ASSERT_NE(found, seen.end()) << notice;
        EXPECT_EQ(found->second, Table().at(notice)) << notice;
    }
    ExpectListed(log);
}

// The same client's second call: its tracks are there from the first, so its join starts the microphone at once.
TEST_F(NoticeThreadTest, ASecondCallStartsTheMicrophoneOnTheSessionsThread)
{
    ThreadLog log;
    IMMAudioClient* client = nullptr;
    ASSERT_EQ(MMCreateAudioCC(&log, &client, false, nullptr), kAudioCCOk);
    client->SetFileCapture(SpeechFile(1).c_str(), true);
    ASSERT_NO_FATAL_FAILURE(Join(*client, log, 0));
    ASSERT_TRUE(WaitUntil([&] { return log.Saw(Vdi(MM_NOTIFY_LOCAL_TRACK_STARTED), "main"); }));
    client->MMStopAudio(0);
    ASSERT_NO_FATAL_FAILURE(Join(*client, log, 0));
    EXPECT_TRUE(WaitUntil([&] { return log.Saw(Vdi(MM_NOTIFY_LOCAL_TRACK_STARTED), "vyx-session"); }));
    EXPECT_TRUE(log.Saw("OnMicVolumeNotify", "vyx-session"));
    client->MMStopAudio(0);
    MMDestroyAudioCC(client, nullptr);
    ExpectListed(log);
}

} // namespace
} // namespace test
