#pragma once

#include "CallFixture.h"
#include "support/PulseDaemon.h"

#include <vyxaudio/Settings.h>

#include <future>

// Calls on the machine's own kind of devices: a private sound server, never the user's, which the tests work from
// outside as a user would, by speaking into its microphones and listening to its speakers.
namespace test {

/// Comes before everything of the library, so that the media engine takes this server up in place of the virtual
/// devices that the test program chooses otherwise.
struct PrivateSoundServer {
    PrivateSoundServer()
    {
        if (PulseDaemon::IsInstalled())
            m_daemon.emplace();
    }
    std::optional<PulseDaemon> m_daemon;
};

class PulseCallTest : private PrivateSoundServer, public CallTest {
protected:
    static constexpr const char* kMicrophone = PulseDaemon::kMicrophone;
    static constexpr const char* kSpeaker = PulseDaemon::kSpeaker;

    void SetUp() override
    {
        if (!m_daemon)
            GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed";
        CallTest::SetUp();
    }

    void TearDown() override
    {
        // The settings are the process's: the next test starts from the defaults again.
        StdAudioRegValue defaults;
        MMSetAudioRegValue(&defaults);
    }

    PulseDaemon& Daemon() { return *m_daemon; }

    /// The user has chosen the device in place of the system's default, as the clients learn when the wizard closes.
    void Choose(bool microphone, const std::string& name)
    {
        StdAudioRegValue settings;
        if (microphone) {
            settings.m_nInputASD = 0;
            settings.m_InitInputCoreID = settings.m_InitInputFriendlyName = name;
        } else {
            settings.m_nOutputASD = 0;
            settings.m_InitOutputCoreID = settings.m_InitOutputFriendlyName = name;
        }
        MMSetAudioRegValue(&settings);
        for (const auto& party : m_parties)
            party->Client().MMSetWizardStatus(false, true);
    }

    /// A call of two on the real devices, in which only the first speaks: whatever the speakers play has gone from
    /// the speaker's microphone through the server to the listener, who plays it.
    void StartCall()
    {
        Party& speaker = First();
        Party& listener = AddParty();
        ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002, .muted = true}));
        ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001}));
    }

    /// Speaks the sentence into the microphone over and over, for longer than any test lasts.
    void Speak(const std::string& microphone, int sentence = 0)
    {
        const Samples words = Speech(sentence);
        Samples looped;
        for (int i = 0; i < 12; ++i)
            looped.insert(looped.end(), words.begin(), words.end());
        Daemon().Feed(microphone, looped);
    }

    /// Stops speaking into the microphone.
    void Hush(const std::string& microphone) { Daemon().Feed(microphone, Samples(SampleCount(10ms))); }

    /// What the speaker plays during `duration`. The main thread's timers run meanwhile, since the library reacts to
    /// device events on them.
    Samples Listen(const std::string& speaker, std::chrono::milliseconds duration)
    {
        auto heard =
            std::async(std::launch::async, [this, speaker, duration] { return Daemon().Listen(speaker, duration); });
        (void)WaitUntil([&] { return heard.wait_for(0s) == std::future_status::ready; }, duration + kPatience);
        return heard.get();
    }

    /// Listens until the speaker plays the sentence.
    bool Hears(const std::string& speaker, int sentence = 0)
    {
        const Samples words = Speech(sentence);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ContainsSpeech(Listen(speaker, 3s), words))
                return true;
        }
        return false;
    }

    /// Listens until the speaker plays nothing for a while.
    bool FallsSilent(const std::string& speaker)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (IsSilence(Listen(speaker, 500ms)))
                return true;
        }
        return false;
    }
};

/// A host that keeps what its client tells of the devices' volumes and mutes. The notices come on any thread.
class VolumeHost : public IMMAudioClientSink {
public:
    void OnAudioStatusNotify(uint32_t code, uint32_t value) override
    {
        if (code == MM_NOTIFY_JOIN_RESULT && value == kAudioJoined)
            joined = true;
    }
    void OnSpeakerVolumeNotify(int percent) override { speakerVolume = percent; }
    void OnMicVolumeNotify(int percent) override { microphoneVolume = percent; }
    void OnSpeakerMuteNotify(bool muted) override { speakerMuted = muted; }

    std::atomic<bool> joined = false;
    std::atomic<int> speakerVolume = -1;
    std::atomic<int> microphoneVolume = -1;
    std::atomic<bool> speakerMuted = false;
};

/// A client of its own host's, for what the parties' hosts do not keep. It joins in the plainest way.
class VolumeCaller {
public:
    VolumeCaller() { EXPECT_EQ(MMCreateAudioCC(&m_host, &m_client, false, nullptr), kAudioCCOk); }
    ~VolumeCaller()
    {
        if (!m_client)
            return;
        m_client->MMStopAudio(0);
        MMDestroyAudioCC(m_client, nullptr);
    }
    VolumeCaller(const VolumeCaller&) = delete;
    VolumeCaller& operator=(const VolumeCaller&) = delete;

    IMMAudioClient& Client() { return *m_client; }
    VolumeHost& Host() { return m_host; }

    [[nodiscard]] bool Join(server::Server& server, uint32_t nodeId)
    {
        const std::vector<uint8_t> random(16, 0x5A);
        tagStdVoIPUserInfo user;
        user.strUserName = "V";
        user.dwNodeID = nodeId;
        if (m_client->MMInitAudio(reinterpret_cast<const uint8_t*>(kTicket.data()),
                                  static_cast<uint32_t>(kTicket.size()), &user, 0, random.data(),
                                  static_cast<uint32_t>(random.size()), 0x1234, kSiteId, kConferenceId, false) != 0)
            return false;
        const std::string& address = server.Address();
        if (m_client->MMStartAudio(reinterpret_cast<const uint8_t*>(address.data()),
                                   static_cast<uint8_t>(address.size()), server.Port(), nullptr, false) != 0)
            return false;
        return WaitUntil([this] { return m_host.joined.load(); });
    }

private:
    VolumeHost m_host;
    IMMAudioClient* m_client = nullptr;
};

} // namespace test
