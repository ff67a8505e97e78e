// A bounded random run of everything a host and its surroundings do to clients while audio flows: the host's
// operations, joins and leaves, a stop right after a start, destruction during a call, devices that come and go,
// device choices in the wizard, dismissals and server restarts, over plain and encrypted media. It passes when no
// step hangs, no sanitizer reports, every client is destroyed and, at the end, a fresh pair of clients still talks.
//
//   VYX_STRESS_SECONDS  how long the random part runs (default 20)
//   VYX_STRESS_SEED     replays a run: the seed that a run printed
//
// The steps drawn follow from the seed, but what the threads do meanwhile does not, so a replay takes the same path
// only as far as the timing allows.
#include "call/CallFixture.h"

#include "engine/VirtualDevices.h"
#include "support/WizardPage.h"

#include <vyxaudio/Wizard.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <thread>

namespace test {
namespace {

/// Ends the process, with the seed and the step, when one step does not return in time: a hang is never a pass.
class Watchdog {
public:
    Watchdog(uint64_t seed, std::chrono::seconds limit) : m_seed(seed), m_limit(limit), m_thread([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    /// A new step begins; `what` must outlive it.
    void Step(uint64_t number, const char* what)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_step = number;
            m_what = what;
        }
        m_changed.notify_all();
    }

private:
    void Watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            const uint64_t step = m_step;
            if (m_changed.wait_for(lock, m_limit, [&] { return m_done || m_step != step; }))
                continue;
            std::fprintf(stderr,
                         "stress: step %llu (%s) has not returned in %lld s; replay with VYX_STRESS_SEED=%llu\n",
                         static_cast<unsigned long long>(m_step), m_what, static_cast<long long>(m_limit.count()),
                         static_cast<unsigned long long>(m_seed));
            std::fflush(stderr);
            std::abort();
        }
    }

    const uint64_t m_seed;
    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_step = 0;
    const char* m_what = "start";
    bool m_done = false;
    std::thread m_thread;
};

/// How a member's media is protected: the host's encryption mode, the flag that asks for the server's keys, and the
/// meeting's switch, if any.
struct Cipher {
    uint8_t encryption = 0;
    uint8_t encryptFlag = 0;
    const char* feature = nullptr;
};

inline constexpr std::array<Cipher, 4> kCiphers{{
    {},
    {2, 1, nullptr},
    {2, 0, "FeaturePayLoads/EnableAES256GCMForNonE2E"},
    {2, 0, "FeaturePayLoads/EnableSecureAudioAndVideo"},
}};

/// One participant. Unlike the call tests' party it can also be destroyed in the middle of a call.
class Member {
public:
    Member(uint32_t nodeId, std::optional<int> speech) : m_nodeId(nodeId), m_speech(speech)
    {
        EXPECT_EQ(MMCreateAudioCC(&m_events, &m_client, false, nullptr), kAudioCCOk);
    }
    ~Member() { Destroy(false); }
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    IMMAudioClient& Client() { return *m_client; }
    HostEvents& Events() { return m_events; }
    Ears& Hears() { return m_ears; }
    uint32_t NodeId() const { return m_nodeId; }
    bool Started() const { return m_started; }
    bool Joined() const { return m_started && m_events.StatusSince(m_mark, MM_NOTIFY_JOIN_RESULT, kAudioJoined); }

    void Start(server::Server& server, bool muted, bool presenter, const Cipher& cipher = {})
    {
        m_mark = m_events.StatusCount();
        const std::string name = "P" + std::to_string(m_nodeId);
        if (m_speech) {
            EXPECT_EQ(m_client->SetFileCapture(SpeechFile(*m_speech).c_str(), true), 0);
        }
        m_client->MMSetMuteBeforeActive(muted ? kJoinMutedBySelf : 0);
        m_config.switches.clear();
        if (cipher.feature)
            m_config.switches[cipher.feature] = true;
        m_client->MMSetMeetingConfig(static_cast<IMeetingConfig*>(&m_config));
        m_client->MMSetEncryptFlag(cipher.encryptFlag);

        const std::vector<uint8_t> random(16, 0x5A);
        tagStdVoIPUserInfo user;
        user.strUserName = name.c_str();
        user.dwNodeID = m_nodeId;
        user.nPresenter = presenter ? 1 : 0;
        EXPECT_EQ(m_client->MMInitAudio(reinterpret_cast<const uint8_t*>(kTicket.data()),
                                        static_cast<uint32_t>(kTicket.size()), &user, cipher.encryption, random.data(),
                                        static_cast<uint32_t>(random.size()), 0x1234, kSiteId, kConferenceId, false),
                  0);
        m_client->StopRecord(0);
        EXPECT_EQ(m_client->StartRecord(&m_ears, 0), 0);
        const std::string& address = server.Address();
        EXPECT_EQ(m_client->MMStartAudio(reinterpret_cast<const uint8_t*>(address.data()),
                                         static_cast<uint8_t>(address.size()), server.Port(), nullptr, false),
                  0);
        m_started = true;
    }

    void Stop()
    {
        m_client->MMStopAudio(0);
        m_started = false;
    }

    /// Destroys the client; with `abruptly`, in whatever state the call is in, as a host that quits may.
    void Destroy(bool abruptly)
    {
        if (!m_client)
            return;
        if (!abruptly) {
            m_client->StopRecord(0);
            m_client->MMStopAudio(0);
        }
        EXPECT_EQ(MMDestroyAudioCC(m_client, nullptr), kAudioCCOk);
        m_client = nullptr;
        m_started = false;
    }

private:
    const uint32_t m_nodeId;
    const std::optional<int> m_speech;
    MeetingConfig m_config;
    HostEvents m_events;
    Ears m_ears;
    IMMAudioClient* m_client = nullptr;
    bool m_started = false;
    size_t m_mark = 0;
};

uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

class StressTest : public testing::Test {
protected:
    static constexpr size_t kSlots = 5;
    static constexpr const char* kMic = qor::VirtualDevices::kMicrophone;
    static constexpr const char* kSpeaker = qor::VirtualDevices::kSpeaker;

    StressTest()
    {
        MMSetLogger(m_log.get());
        InitQor4Audio(false);
        m_server.Start();
        m_devices.Reset();
        // Those who capture from the system's microphone say this sentence.
        m_devices.FeedLoop(kMic, Speech(1));
    }
    ~StressTest() override
    {
        for (auto& member : m_members)
            member.reset();
        m_server.Stop();
        m_devices.Reset();
        UnInitQor4Audio();
        StdAudioRegValue fresh;
        MMSetAudioRegValue(&fresh);
    }

    void SetUp() override
    {
        // Trust is process-wide, so any client will do to set it.
        Member trusting(1, std::nullopt);
        const std::string pem = m_server.Certificate();
        trusting.Client().MMSetTrustedRootCert(pem.c_str(), pem.size());
    }

    size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(m_random); }
    bool Coin(int percent = 50) { return Pick(100) < static_cast<size_t>(percent); }

    /// A member in a random slot that holds one; null when all are empty.
    Member* AnyMember()
    {
        std::vector<Member*> present;
        for (auto& member : m_members)
            if (member)
                present.push_back(member.get());
        return present.empty() ? nullptr : present[Pick(present.size())];
    }

    Member* AnyStarted()
    {
        std::vector<Member*> started;
        for (auto& member : m_members)
            if (member && member->Started())
                started.push_back(member.get());
        return started.empty() ? nullptr : started[Pick(started.size())];
    }

    std::unique_ptr<Member> NewMember()
    {
        // About half speak from a file; the others capture the system's microphone.
        const std::optional<int> speech = Coin() ? std::optional(static_cast<int>(Pick(2))) : std::nullopt;
        return std::make_unique<Member>(m_nextNode++, speech);
    }

    void StartSomeone(Member& member)
    {
        if (!m_serverUp && Coin(80))
            return; // mostly while there is a server to talk to
        // The server keeps a meeting to one media protection: mostly the run's own, now and then another, refused
        // while anybody of the run's is in.
        member.Start(m_server, Coin(25), Coin(30), kCiphers[Coin(85) ? m_cipher : Pick(kCiphers.size())]);
    }

public:
    // ---- the steps, each one host action or outside event

    void Join()
    {
        auto& slot = m_members[Pick(kSlots)];
        if (!slot)
            slot = NewMember();
        if (!slot->Started())
            StartSomeone(*slot);
    }

    void Leave()
    {
        if (Member* member = AnyStarted())
            member->Stop();
    }

    void StopRightAfterStart()
    {
        auto& slot = m_members[Pick(kSlots)];
        if (!slot)
            slot = NewMember();
        if (slot->Started())
            slot->Stop();
        slot->Start(m_server, false, false);
        slot->Stop();
    }

    void DestroyMidCall()
    {
        auto& slot = m_members[Pick(kSlots)];
        if (!slot)
            return;
        slot->Destroy(Coin(70));
        slot.reset();
    }

    void WaitForJoin()
    {
        Member* member = AnyStarted();
        if (!member || !m_serverUp)
            return;
        // A client that lost the server waits for its next attempt, which may be seconds away.
        if (WaitUntil([&] { return member->Joined(); }, 3s))
            ++m_joinsSeen;
    }

    void HostOperation()
    {
        Member* member = AnyMember();
        if (!member)
            return;
        IMMAudioClient& client = member->Client();
        std::vector<uint32_t> others;
        for (auto& other : m_members)
            if (other && other.get() != member)
                others.push_back(other->NodeId());
        const auto count = static_cast<int>(others.size());
        void* record = nullptr;
        VyxAudiodeviceID device{};
        uint32_t speakers[16] = {};
        int speakerCount = 16;
        bool on = false;
        const StdCBTOKEN token{.dwToken = 99, .chCBIP = "127.0.0.1"};
        const char location[] = "recordings/stress";

        switch (Pick(24)) {
        case 0:
            client.MMMuteMicrophone(Coin());
            break;
        case 1:
            client.MMMuteSpeaker(Coin());
            break;
        case 2:
            client.MMDisableAllMicrophone(Coin());
            break;
        case 3:
            client.MMDisableMicrophone(others.data(), count, Coin(), Coin());
            break;
        case 4:
            client.MMDisableMicrophoneEx(others.data(), count, Coin(), Coin());
            break;
        case 5:
            client.MMSetPresenter(Coin());
            break;
        case 6:
            client.MMStartNBR(token, 0, reinterpret_cast<const uint8_t*>(location), sizeof location - 1);
            break;
        case 7:
            client.MMPauseNBR(Coin() ? kPauseRecording : 0);
            break;
        case 8:
            client.MMStopNBR(3);
            break;
        case 9:
            client.MMSetVolumeSpeaker(static_cast<int>(Pick(101)));
            break;
        case 10:
            client.MMSetVolumeMicrophone(static_cast<int>(Pick(101)));
            break;
        case 11:
            (void)client.MMGetMuteStatus(others.empty() ? member->NodeId() : others[Pick(others.size())]);
            (void)client.MMGetSelfMuteStatus();
            break;
        case 12:
            (void)client.MMGetSessionInfo();
            (void)client.MMGetCurrentSpeaker(speakers, &speakerCount);
            break;
        case 13:
            (void)client.MMGetAudioIssue();
            (void)client.MMGetLastError();
            (void)client.MMGetCallInUserID();
            (void)client.MMGetAudioNotify(0, record);
            break;
        case 14:
            (void)client.MMGetUsingMicrophoneDevice(device);
            (void)client.MMGetUsingSpeakerDevice(device);
            (void)client.MMGetDefaultMicrophoneDevice(device);
            (void)client.MMGetDefaultSpeakerDevice(device);
            break;
        case 15:
            (void)client.MMGetEventReport(kAudioEventTimeline);
            break;
        case 16:
            client.SetMediaStatus(Coin(70));
            (void)client.GetMediaStatus(on);
            break;
        case 17:
            client.MMActiveSpeaker(Coin());
            break;
        case 18:
            client.MMSetAttendeeIdle(Coin());
            break;
        case 19:
            client.MMEnableASN(Coin());
            break;
        case 20:
            client.MMSetWizardStatus(Coin(), Coin());
            break;
        case 21:
            // The local recording: started afresh, paused or resumed, and stopped.
            switch (Pick(4)) {
            case 0:
                client.StartRecord(&member->Hears(), 0);
                break;
            case 1:
                client.PauseRecord();
                break;
            case 2:
                client.ResumeRecord();
                break;
            default:
                client.StopRecord(0);
                break;
            }
            break;
        case 22:
            client.MMRequestUserInfo(others.empty() ? 0 : others[Pick(others.size())]);
            break;
        default:
            client.MMSetCanUnMuteSelfAnyTime(Coin());
            break;
        }
    }

    void ChangeDevices()
    {
        const std::string headset = "usb-" + std::to_string(Pick(3));
        switch (Pick(7)) {
        case 0:
            if (m_plugged.insert(headset).second)
                m_devices.PlugUsbHeadset(headset);
            break;
        case 1:
            if (m_plugged.erase(headset)) {
                m_devices.Unplug(headset + "-microphone");
                m_devices.Unplug(headset + "-speaker");
            }
            break;
        case 2:
            if (m_plugged.count(headset))
                m_devices.MakeDefault(Coin() ? headset + "-microphone" : headset + "-speaker");
            break;
        case 3:
            // The system's own devices go and come back, as after a driver's restart.
            m_devices.Unplug(Coin() ? kMic : kSpeaker);
            RunFor(std::chrono::milliseconds(Pick(200)));
            m_devices.Reset();
            m_plugged.clear();
            m_devices.FeedLoop(kMic, Speech(1));
            break;
        case 4:
            m_devices.SetMuted(Coin() ? kMic : kSpeaker, Coin(30));
            break;
        case 5:
            m_devices.SetVolume(Coin() ? kMic : kSpeaker, static_cast<uint32_t>(Pick(101)));
            break;
        default:
            m_devices.MakeDefault(Coin() ? kMic : kSpeaker);
            break;
        }
    }

    /// The host's wizard chooses a microphone and a speaker from its lists while the calls go on.
    void ChooseDevicesInWizard()
    {
        QuietWizardPage page;
        IAudioWizardImpl* wizard = nullptr;
        ASSERT_EQ(MMCreateAudioWizardCtrl(wizard, &page), 0);
        ASSERT_NE(wizard, nullptr);
        for (auto& member : m_members)
            if (member)
                member->Client().MMSetWizardStatus(true, false);
        if (wizard->init() == AW_OK && WaitUntil([&] { return page.Ready(); }, 5s) && wizard->WizardOpen() == AW_OK) {
            VYXAUDIODEVICELIST mics;
            VYXAUDIODEVICELIST speakers;
            if (wizard->GetRecordDeviceList(mics) == AW_OK && !mics.empty())
                wizard->SetRecordDevice(mics[Pick(mics.size())]);
            if (wizard->GetPlayDeviceList(speakers) == AW_OK && !speakers.empty())
                wizard->SetPlayDevice(speakers[Pick(speakers.size())]);
            RunFor(std::chrono::milliseconds(Pick(300)));
            wizard->WizardClose(Coin());
        }
        EXPECT_EQ(MMDestroyAudioWizardCtrl(wizard), 0);
        // Destroying the wizard lets go of the host's logger.
        MMSetLogger(m_log.get());
        for (auto& member : m_members)
            if (member)
                member->Client().MMSetWizardStatus(false, true);
    }

    /// The server ends somebody's session, as when a host removes a participant.
    void Dismiss()
    {
        if (!m_serverUp)
            return;
        const std::vector<server::Participant> present = m_server.Participants();
        if (!present.empty())
            m_server.Dismiss(present[Pick(present.size())].entry.userId, 0);
    }

    void RestartServer()
    {
        if (m_serverUp) {
            m_server.Stop();
            m_serverUp = false;
            if (Coin())
                return; // down for a few steps
        }
        RunFor(std::chrono::milliseconds(Pick(500)));
        m_server.Start();
        m_serverUp = true;
    }

protected:
    /// After the run: the server is up, the devices are the defaults, and two new clients talk.
    void CheckThatACallStillWorks()
    {
        if (!m_serverUp)
            m_server.Start();
        m_serverUp = true;
        for (auto& member : m_members)
            member.reset();
        m_devices.Reset();
        // Forgets the devices that the wizard saved, which may be unplugged by now.
        StdAudioRegValue fresh;
        MMSetAudioRegValue(&fresh);

        Member speaker(m_nextNode++, 0);
        Member listener(m_nextNode++, std::nullopt);
        listener.Start(m_server, false, false);
        speaker.Start(m_server, false, false);
        ASSERT_TRUE(WaitUntil([&] { return listener.Joined() && speaker.Joined(); }));
        // A local recording holds what the user says too, so each direction is judged while the other is silent.
        EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));

        // And the listener's microphone reaches the speaker.
        EXPECT_EQ(speaker.Client().MMMuteMicrophone(true), 0);
        m_devices.FeedLoop(kMic, Speech(1));
        VyxAudiodeviceID microphone{};
        listener.Client().MMGetUsingMicrophoneDevice(microphone);
        EXPECT_TRUE(speaker.Hears().WaitForSpeech(Speech(1)))
            << "the listener captures from '" << microphone.sCoreID << "', which has " << m_devices.OpenStreams(kMic)
            << " streams; self-muted " << listener.Client().MMGetSelfMuteStatus() << ", mute status "
            << speaker.Client().MMGetMuteStatus(listener.NodeId()) << " as the speaker sees it";
    }

    const std::shared_ptr<LogCapture> m_log = std::make_shared<LogCapture>();
    server::Server m_server{{.ticket = kTicket}};
    qor::VirtualDevices m_devices;
    std::mt19937_64 m_random;
    std::array<std::unique_ptr<Member>, kSlots> m_members;
    std::set<std::string> m_plugged;
    uint32_t m_nextNode = 1001;
    size_t m_cipher = 0; ///< of kCiphers, that most members use
    bool m_serverUp = true;
    int m_joinsSeen = 0;
};

TEST_F(StressTest, RandomOperationsWhileAudioFlows)
{
    const uint64_t seed = EnvNumber("VYX_STRESS_SEED", std::random_device{}() * 0x100000001ull);
    const auto length = std::chrono::seconds(EnvNumber("VYX_STRESS_SECONDS", 20));
    std::cout << "stress: VYX_STRESS_SEED=" << seed << " VYX_STRESS_SECONDS=" << length.count() << std::endl;
    RecordProperty("seed", std::to_string(seed));
    m_random.seed(seed);
    m_cipher = Pick(kCiphers.size());

    struct Kind {
        const char* name;
        int weight;
        void (StressTest::*run)();
    };
    static constexpr std::array<Kind, 11> kKinds{{
        {"join", 14, &StressTest::Join},
        {"leave", 6, &StressTest::Leave},
        {"stop right after start", 4, &StressTest::StopRightAfterStart},
        {"destroy mid-call", 3, &StressTest::DestroyMidCall},
        {"wait for a join", 6, &StressTest::WaitForJoin},
        {"host operation", 40, &StressTest::HostOperation},
        {"devices", 10, &StressTest::ChangeDevices},
        {"device choice in the wizard", 2, &StressTest::ChooseDevicesInWizard},
        {"server restart", 2, &StressTest::RestartServer},
        {"dismissal by the server", 2, &StressTest::Dismiss},
        {"let time pass", 13, nullptr},
    }};
    std::vector<double> weights;
    weights.reserve(kKinds.size());
    for (const Kind& kind : kKinds)
        weights.push_back(kind.weight);
    std::discrete_distribution<size_t> choose(weights.begin(), weights.end());

    std::map<std::string, int> taken;
    uint64_t step = 0;
    {
        // Each step is bounded: a join or a wait gives up after kPatience, so a minute means a hang.
        Watchdog watchdog(seed, 90s);
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end && !HasFatalFailure()) {
            const Kind& kind = kKinds[choose(m_random)];
            watchdog.Step(++step, kind.name);
            SCOPED_TRACE(testing::Message() << "step " << step << " (" << kind.name << "), VYX_STRESS_SEED=" << seed);
            ++taken[kind.name];
            if (kind.run)
                (this->*kind.run)();
            RunFor(std::chrono::milliseconds(kind.run ? Pick(20) : 50 + Pick(400)));
        }
        watchdog.Step(++step, "the closing call");
        SCOPED_TRACE(testing::Message() << "the closing call, VYX_STRESS_SEED=" << seed);
        CheckThatACallStillWorks();
    }
    std::cout << "stress: " << step << " steps:";
    for (const auto& [name, times] : taken)
        std::cout << ' ' << name << ' ' << times << ';';
    std::cout << "\nstress: " << m_joinsSeen << " joins waited for and seen" << std::endl;
}

} // namespace
} // namespace test
