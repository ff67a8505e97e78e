#include "CallFixture.h"
#include "ThreadName.h"

#include "engine/VirtualDevices.h"

#include <thread>

// What the host's guide tells of notices that a host might take for faults: how many each call of the same client
// brings, on which thread the hybrid ones come, which participants' CSIs a hybrid user hears, and what comes with the
// wait for a certificate.
namespace test {
namespace {

/// One notice as the host saw it: its name, a value where it has one, and the thread it came on ("main" for the
/// thread that made the sink).
struct Heard {
    std::string notice;
    int64_t value = 0;
    std::string thread;
};

class NoticeLog : public HostEvents {
public:
    void OnAudioStatusNotify(uint32_t code, uint32_t value) override
    {
        HostEvents::OnAudioStatusNotify(code, value);
        Note("OnAudioStatusNotify " + std::to_string(code), value);
    }
    void OnUserNotify(uint32_t nodeId, uint32_t code) override
    {
        HostEvents::OnUserNotify(nodeId, code);
        Note("OnUserNotify " + std::to_string(code), nodeId);
    }
    void OnMuteNotify(uint32_t nodeId, uint32_t code) override
    {
        HostEvents::OnMuteNotify(nodeId, code);
        Note("OnMuteNotify " + std::to_string(code), nodeId);
    }
    void OnMicMuteNotify(bool muted, bool mayUnmute) override
    {
        HostEvents::OnMicMuteNotify(muted, mayUnmute);
        Note("OnMicMuteNotify", muted);
    }
    void OnVDINotify(uint32_t code, void* value) override
    {
        HostEvents::OnVDINotify(code, value);
        if (code == MM_NOTIFY_USER_CSI) {
            const auto* record = static_cast<const tagAudioUserCSI*>(value);
            Note("USER_CSI of " + std::to_string(record->nodeId), record->csi);
        } else if (code == MM_NOTIFY_ERROR_INFO) {
            Note("ERROR_INFO", *static_cast<const int*>(value));
        } else if (code == MM_NOTIFY_NO_MEDIA_ERROR) {
            Note("NO_MEDIA_ERROR", static_cast<const tagAudioNoMediaErrorCode*>(value)->result);
        } else if (code == MM_NOTIFY_LOCAL_TRACK_STARTED || code == MM_NOTIFY_REMOTE_TRACK_STARTED) {
            Note(code == MM_NOTIFY_LOCAL_TRACK_STARTED ? "LOCAL_TRACK_STARTED" : "REMOTE_TRACK_STARTED",
                 *static_cast<const int*>(value));
        }
    }
    void OnCurrentDeviceChanged() override { Note("OnCurrentDeviceChanged", 0); }
    void OnMyCSINotify(uint32_t csi) override { Note("OnMyCSINotify", csi); }
    void OnSpeakerMuteNotify(bool muted) override { Note("OnSpeakerMuteNotify", muted); }
    void OnSpeakerVolumeNotify(int volume) override { Note("OnSpeakerVolumeNotify", volume); }
    void OnMicVolumeNotify(int volume) override { Note("OnMicVolumeNotify", volume); }

    /// A mark for Since().
    size_t Mark() const
    {
        const std::lock_guard lock(m_mutex);
        return m_heard.size();
    }
    std::vector<Heard> Since(size_t mark) const
    {
        const std::lock_guard lock(m_mutex);
        return {m_heard.begin() + static_cast<std::ptrdiff_t>(std::min(mark, m_heard.size())), m_heard.end()};
    }
    size_t Count(const std::string& notice, size_t mark = 0) const
    {
        const auto heard = Since(mark);
        return static_cast<size_t>(std::ranges::count(heard, notice, &Heard::notice));
    }
    size_t Count(const std::string& notice, int64_t value, size_t mark) const
    {
        const auto heard = Since(mark);
        return static_cast<size_t>(
            std::ranges::count_if(heard, [&](const Heard& one) { return one.notice == notice && one.value == value; }));
    }
    /// The threads that a notice came on since the mark.
    std::set<std::string> Threads(const std::string& notice, size_t mark = 0) const
    {
        std::set<std::string> threads;
        for (const Heard& one : Since(mark))
            if (one.notice == notice)
                threads.insert(one.thread);
        return threads;
    }
    std::optional<int64_t> Last(const std::string& notice) const
    {
        const auto heard = Since(0);
        const auto found = std::ranges::find(heard.rbegin(), heard.rend(), notice, &Heard::notice);
        return found == heard.rend() ? std::nullopt : std::optional(found->value);
    }

private:
    void Note(std::string notice, int64_t value)
    {
        std::string thread = ThreadName(m_main);
        const std::lock_guard lock(m_mutex);
        m_heard.push_back({std::move(notice), value, std::move(thread)});
    }

    const std::thread::id m_main = std::this_thread::get_id();
    mutable std::mutex m_mutex;
    std::vector<Heard> m_heard;
};

/// A client made by the library's exports, with its own log of notices.
class Client {
public:
    Client() { EXPECT_EQ(MMCreateAudioCC(&log, &m_client, false, nullptr), kAudioCCOk); }
    ~Client()
    {
        if (!m_client)
            return;
        m_client->MMStopAudio(0);
        MMDestroyAudioCC(m_client, nullptr);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    IMMAudioClient* operator->() { return m_client; }

    void Init(uint32_t nodeId, bool hybrid)
    {
        const std::vector<uint8_t> random(16, 0x5A);
        const auto* ticket = reinterpret_cast<const uint8_t*>(kTicket.data());
        const auto ticketLength = static_cast<uint32_t>(kTicket.size());
        const auto randomLength = static_cast<uint32_t>(random.size());
        const std::string name = "user " + std::to_string(nodeId);
        if (hybrid) {
            tagStdVoIPUserInfoEx user;
            user.strUserName = name.c_str();
            user.dwNodeID = nodeId;
            ASSERT_EQ(m_client->MMInitHybridAudio(ticket, ticketLength, &user, 0, random.data(), randomLength, 0x1234,
                                                  kSiteId, kConferenceId, false, kHybridSessionType),
                      0);
        } else {
            tagStdVoIPUserInfo user;
            user.strUserName = name.c_str();
            user.dwNodeID = nodeId;
            ASSERT_EQ(m_client->MMInitAudio(ticket, ticketLength, &user, 0, random.data(), randomLength, 0x1234,
                                            kSiteId, kConferenceId, false),
                      0);
        }
    }

    /// Starts the join of an initialised client and, in hybrid mode, calls the telephony conference; waits for the
    /// join's report.
    void Join(server::Server& server, bool hybrid)
    {
        const size_t mark = log.StatusCount();
        const size_t ids = log.UserIdReports();
        const std::string& address = server.Address();
        ASSERT_NO_FATAL_FAILURE(Start(address, server.Port()));
        if (hybrid) {
            ASSERT_TRUE(WaitUntil([&] { return log.UserIdReports() > ids; }));
            ASSERT_EQ(CallTelephonyConference(*m_client, address), 0);
        }
        ASSERT_TRUE(WaitUntil([&] { return log.StatusSince(mark, MM_NOTIFY_JOIN_RESULT, kAudioJoined); }));
    }

    void Start(const std::string& address, uint16_t port)
    {
        ASSERT_EQ(m_client->MMStartAudio(reinterpret_cast<const uint8_t*>(address.data()),
                                         static_cast<uint8_t>(address.size()), port, nullptr, false),
                  0);
    }

    NoticeLog log;

private:
    IMMAudioClient* m_client = nullptr;
};

class LaterCallTest : public CallTest {
protected:
    ~LaterCallTest() override { devices.Reset(); }

    qor::VirtualDevices devices;
};

using HybridNoticeTest = CallTest;

constexpr uint32_t kMediaCanFlow = 55005; // MM_NOTIFY_SESSION_STATUS, as the header tells it

int Percent(uint32_t volume)
{
    return static_cast<int>(std::lround(100.0 * volume / qor::kMaxVolume));
}

/// The playback's notices in order, split into those that each start of the playback brings (its volume, its mute,
/// its result: the three come in a row on the main thread) and the volumes that it reports besides.
struct PlaybackNotices {
    size_t starts = 0;
    std::vector<int64_t> otherVolumes;
    bool stray = false; ///< a mute or a result out of that order
};

PlaybackNotices SplitPlayback(const std::vector<Heard>& heard)
{
    std::vector<const Heard*> playback;
    for (const Heard& one : heard)
        if (one.notice == "OnSpeakerVolumeNotify" || one.notice == "OnSpeakerMuteNotify" ||
            one.notice == "REMOTE_TRACK_STARTED")
            playback.push_back(&one);
    PlaybackNotices split;
    for (size_t index = 0; index < playback.size(); ++index) {
        const bool startsHere = index + 2 < playback.size() && playback[index]->notice == "OnSpeakerVolumeNotify" &&
                                playback[index + 1]->notice == "OnSpeakerMuteNotify" &&
                                playback[index + 2]->notice == "REMOTE_TRACK_STARTED";
        if (startsHere) {
            ++split.starts;
            index += 2;
        } else if (playback[index]->notice == "OnSpeakerVolumeNotify") {
            split.otherVolumes.push_back(playback[index]->value);
        } else {
            split.stray = true;
        }
    }
    return split;
}

// Each join starts the microphone and the playback more than once (the speaker role starts the microphone, the
// switches to the system's default devices restart both, the transport restarts the playback), and every start tells
// the volume and the start's result. The first call has no tracks yet while it does so; a later call has those of
// the first, so its notices come more often. But each start is told once, and nothing that an earlier call set up is
// left to tell a change twice.
TEST_F(LaterCallTest, EveryCallOfOneClientTellsEachStartAndEachChangeOnce)
{
    Client client;
    const NoticeLog& log = client.log;
    client->SetFileCapture(SpeechFile(1).c_str(), true);
    constexpr uint32_t kCalls = 3;
    for (uint32_t call = 0; call < kCalls; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        const size_t start = log.Mark();
        const size_t statusMark = log.StatusCount();
        ASSERT_NO_FATAL_FAILURE(client.Init(1001, false));
        // Both switches to the system's default devices tell it, whether or not the device changed.
        EXPECT_EQ(log.Count("OnCurrentDeviceChanged", start), 2u);

        // The microphone starts at the join in a later call; in the first, when its track comes.
        ASSERT_NO_FATAL_FAILURE(client.Join(m_server, false));
        const size_t microphoneStarts = call == 0 ? 1 : 2;
        EXPECT_TRUE(WaitUntil([&] {
            return log.StatusSince(statusMark, MM_NOTIFY_SESSION_STATUS, kMediaCanFlow) &&
                   log.Count("LOCAL_TRACK_STARTED", start) == microphoneStarts &&
                   log.Count("REMOTE_TRACK_STARTED", start) > 0 && log.Count("OnMyCSINotify", start) > 0;
        }));
        EXPECT_EQ(log.Count("OnMicVolumeNotify", start), microphoneStarts);

        // Two changes of each volume. The second one's notice shows that all of the first one's have come.
        const size_t changes = log.Mark();
        const uint32_t volumes[] = {30000 + 1000 * call, 20000};
        for (const uint32_t volume : volumes) {
            devices.SetVolume(qor::VirtualDevices::kSpeaker, volume);
            devices.SetVolume(qor::VirtualDevices::kMicrophone, volume);
        }
        EXPECT_TRUE(WaitUntil([&] {
            return log.Count("OnSpeakerVolumeNotify", Percent(volumes[1]), changes) > 0 &&
                   log.Count("OnMicVolumeNotify", Percent(volumes[1]), changes) > 0;
        }));
        EXPECT_EQ(log.Count("OnMicVolumeNotify", changes), 2u);
        EXPECT_EQ(log.Count("LOCAL_TRACK_STARTED", start), microphoneStarts);

        const PlaybackNotices playback = SplitPlayback(log.Since(start));
        EXPECT_FALSE(playback.stray);
        EXPECT_EQ(playback.starts, log.Count("REMOTE_TRACK_STARTED", start));
        EXPECT_EQ(playback.otherVolumes, (std::vector<int64_t>{Percent(volumes[0]), Percent(volumes[1])}));
        EXPECT_EQ(log.Count("OnCurrentDeviceChanged", start), 4u) << "two in the initialisation, two at the join";
        EXPECT_EQ(log.Count("OnMyCSINotify", start), 1u);
        client->MMStopAudio(0);
    }
}

// In hybrid mode the CSI notice comes with each change of another participant's roster entry, and only then: those
// who are in the room hear a newcomer's (0 while its media is not set up, then its own); the newcomer hears none of
// theirs until their entries change.
TEST_F(HybridNoticeTest, CsiNoticesComeWithChangesOfOthersEntriesOnly)
{
    Client first;
    Client newcomer;
    ASSERT_NO_FATAL_FAILURE(first.Init(1001, true));
    ASSERT_NO_FATAL_FAILURE(first.Join(m_server, true));
    ASSERT_TRUE(WaitUntil([&] { return first.log.Last("OnMyCSINotify").has_value(); }));
    ASSERT_NO_FATAL_FAILURE(newcomer.Init(2002, true));
    ASSERT_NO_FATAL_FAILURE(newcomer.Join(m_server, true));
    ASSERT_TRUE(WaitUntil([&] { return newcomer.log.Last("OnMyCSINotify").has_value(); }));

    const int64_t newcomersCsi = *newcomer.log.Last("OnMyCSINotify");
    EXPECT_TRUE(WaitUntil([&] { return first.log.Last("USER_CSI of 2002") == newcomersCsi; }));
    // Told also for a change of its role before its media was set up, unless the server sends the two together.
    EXPECT_EQ(first.log.Count("USER_CSI of 2002") - first.log.Count("USER_CSI of 2002", 0, 0),
              first.log.Count("USER_CSI of 2002", newcomersCsi, 0));
    EXPECT_EQ(first.log.Count("USER_CSI of 1001"), 0u) << "of its own entry";

    // The newcomer learns the first one's CSI when the first one's entry changes: here, when it joins again and its
    // role and CSI follow its arrival.
    EXPECT_EQ(newcomer.log.Count("USER_CSI of 1001"), 0u);
    const int64_t firstsCsi = *first.log.Last("OnMyCSINotify");
    first->MMStopAudio(0);
    ASSERT_NO_FATAL_FAILURE(first.Init(1001, true));
    ASSERT_NO_FATAL_FAILURE(first.Join(m_server, true));
    EXPECT_TRUE(WaitUntil([&] { return newcomer.log.Last("USER_CSI of 1001") == firstsCsi; }));
    EXPECT_EQ(newcomer.log.Count("USER_CSI of 2002"), 0u) << "of its own entry";
}

// The threads of the hybrid notices that the guide names apart from the others: the own mute state comes with the
// accepted call, the own leave inside MMStopAudio, the own CSI at every later call and re-join on the session's thread.
TEST_F(HybridNoticeTest, NoticesComeOnTheThreadsThatTheGuideNames)
{
    Client client;
    const NoticeLog& log = client.log;
    ASSERT_NO_FATAL_FAILURE(client.Init(1001, true));
    ASSERT_NO_FATAL_FAILURE(client.Join(m_server, true));
    EXPECT_EQ(log.Threads("OnMicMuteNotify"), std::set<std::string>{"vyx-session"});
    EXPECT_EQ(log.Threads("OnMuteNotify " + std::to_string(MM_NOTIFY_UNMUTED)), std::set<std::string>{"vyx-session"});
    EXPECT_TRUE(WaitUntil([&] { return log.Count("OnMyCSINotify") > 0; }));
    EXPECT_EQ(log.Threads("OnMyCSINotify"), std::set<std::string>{"main"}) << "the first call's track";

    size_t mark = log.Mark();
    client->MMStopAudio(0);
    EXPECT_EQ(log.Count("OnUserNotify " + std::to_string(MM_NOTIFY_USER_LEAVE), 1001, mark), 1u);
    EXPECT_EQ(log.Threads("OnUserNotify " + std::to_string(MM_NOTIFY_USER_LEAVE), mark), std::set<std::string>{"main"});
    EXPECT_EQ(log.Threads("OnAudioStatusNotify " + std::to_string(MM_NOTIFY_JOIN_RESULT), mark),
              std::set<std::string>{"main"});

    mark = log.Mark();
    ASSERT_NO_FATAL_FAILURE(client.Init(1001, true));
    ASSERT_NO_FATAL_FAILURE(client.Join(m_server, true));
    EXPECT_TRUE(WaitUntil([&] { return log.Count("OnMyCSINotify", mark) > 0; }));
    EXPECT_EQ(log.Threads("OnMyCSINotify", mark), std::set<std::string>{"vyx-session"}) << "a later call";

    // A restarted server is joined again, and the own CSI is told again.
    mark = log.Mark();
    m_server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return log.Status(MM_NOTIFY_REJOIN_RESULT) == kAudioJoinRetrying; }));
    m_server.Start();
    EXPECT_TRUE(WaitUntil([&] { return log.Count("OnMyCSINotify", mark) > 0; }));
    EXPECT_EQ(log.Threads("OnMyCSINotify", mark), std::set<std::string>{"vyx-session"}) << "a re-join";
}

struct CertificateCase {
    const char* name;
    bool trustedServer; ///< the server whose certificate the fixture trusts, else one whose it does not
    const char* host;   ///< by which the client names the server, whose certificate names 127.0.0.1
    int error;          ///< as the header tells it
};

class CertificateWaitTest : public CallTest, public testing::WithParamInterface<CertificateCase> {
protected:
    server::Server m_untrusted{{.ticket = kTicket}};
};

// The wait for the host's word on a certificate is a join result of its own: its error and its no-media record come
// first, and the last error reads the certificate's until the join's next result.
TEST_P(CertificateWaitTest, TheWaitComesWithItsErrorAndTheAnswerBringsTheNextResult)
{
    const CertificateCase& given = GetParam();
    m_untrusted.Start();
    server::Server& server = given.trustedServer ? m_server : m_untrusted;
    Client client;
    const NoticeLog& log = client.log;
    ASSERT_NO_FATAL_FAILURE(client.Init(1001, false));
    ASSERT_NO_FATAL_FAILURE(client.Start(given.host, server.Port()));
    const std::string pending = "OnAudioStatusNotify " + std::to_string(MM_NOTIFY_JOIN_PENDING_CERT);
    ASSERT_TRUE(WaitUntil([&] { return log.Count(pending) > 0; }));

    std::vector<std::pair<std::string, int64_t>> heard;
    for (const Heard& one : log.Since(0))
        if (one.notice == "ERROR_INFO" || one.notice == "NO_MEDIA_ERROR" || one.notice == pending)
            heard.emplace_back(one.notice, one.value);
    constexpr int64_t kCertificatePending = 65028; // the join's result while it waits
    EXPECT_EQ(heard,
              (std::vector<std::pair<std::string, int64_t>>{
                  {"ERROR_INFO", given.error}, {"NO_MEDIA_ERROR", kCertificatePending}, {pending, given.error}}));
    EXPECT_EQ(client->MMGetLastError(), given.error);

    const size_t answer = log.Mark();
    client->MMSetCertificationAction(kServerCertificate, MM_CERTIFICATION_ACCEPT);
    EXPECT_TRUE(WaitUntil([&] { return log.Status(MM_NOTIFY_JOIN_RESULT) == kAudioJoined; }));
    EXPECT_EQ(log.Count("ERROR_INFO", 0, answer), 1u);
    EXPECT_EQ(client->MMGetLastError(), 0);
}

INSTANTIATE_TEST_SUITE_P(Certificates, CertificateWaitTest,
                         testing::Values(CertificateCase{"Untrusted", false, "127.0.0.1", 66006},
                                         CertificateCase{"ForAnotherHost", true, "localhost", 66007}),
                         [](const testing::TestParamInfo<CertificateCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace test
