#include "WizardFixture.h"

#include <vyxaudio/Library.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace test {
namespace {

/// Destroys the wizard, once armed, from inside the host's code, and counts what the wizard still asks of the host
/// once that destroy call has returned.
class Destroyer {
public:
    /// With `fromHostThread` the destroy is made on a thread of the host's own, which the notice gives a while to
    /// finish it.
    void Arm(bool fromHostThread = false)
    {
        m_fromHostThread = fromHostThread;
        m_armed = true;
    }

    ~Destroyer()
    {
        if (m_hostThread.joinable())
            m_hostThread.join();
    }

    /// Called at the start of every call the wizard makes into the host. False when the call came too late.
    bool Enter()
    {
        if (m_returned) {
            ++m_late;
            return false;
        }
        if (!m_armed.exchange(false))
            return true;
        if (!m_fromHostThread) {
            DestroyHere();
            return true;
        }
        m_hostThread = std::thread([this] { DestroyHere(); });
        // Until the notice returns, the wizard is in use: the destroy must not have been done meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + 300ms;
        while (!m_returned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        m_returnedInsideNotice = m_returned.load();
        return true;
    }

    void JoinHostThread()
    {
        if (m_hostThread.joinable())
            m_hostThread.join();
    }
    bool ReturnedInsideNotice() const { return m_returnedInsideNotice; }

    void DestroyHere()
    {
        m_onMainThread = std::this_thread::get_id() == m_mainThread;
        m_result = MMDestroyAudioWizardCtrl(nullptr);
        m_returned = true;
    }

    bool Returned() const { return m_returned; }
    long Result() const { return m_result; }
    int Late() const { return m_late; }
    bool OnMainThread() const { return m_onMainThread; }

private:
    const std::thread::id m_mainThread = std::this_thread::get_id();
    std::atomic<bool> m_armed = false;
    std::atomic<bool> m_returned = false;
    std::atomic<long> m_result = -1;
    std::atomic<int> m_late = 0;
    std::atomic<bool> m_onMainThread = false;
    bool m_fromHostThread = false;
    std::thread m_hostThread;
    bool m_returnedInsideNotice = false;
};

/// A host that breaks the rule against calling the library inside a notice.
class DestroyingSink : public NoticeLog {
public:
    explicit DestroyingSink(Destroyer& destroyer) : m_destroyer(destroyer) {}

    void OnPlayLevelChanged(unsigned level) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnPlayLevelChanged(level);
    }
    void OnRecordLevelChanged(unsigned level) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnRecordLevelChanged(level);
    }
    void OnDeviceListItemChanged(int type, const char* name, int change) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnDeviceListItemChanged(type, name, change);
    }
    void OnRecordVolumeChanged(unsigned percent) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnRecordVolumeChanged(percent);
    }
    void OnPlayVolumeChanged(unsigned percent) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnPlayVolumeChanged(percent);
    }
    void OnRecordMuteChanged(bool muted) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnRecordMuteChanged(muted);
    }
    void OnPlayMuteChanged(bool muted) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnPlayMuteChanged(muted);
    }
    void OnTestFinished(unsigned type) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnTestFinished(type);
    }
    void OnDefaultDeviceUpdate(int type, const char* name) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnDefaultDeviceUpdate(type, name);
    }
    void OnDeviceListChanged(int type, VYXAUDIODEVICELIST& list) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnDeviceListChanged(type, list);
    }
    void OnWizardNotify(int code, void* data) override
    {
        if (m_destroyer.Enter())
            NoticeLog::OnWizardNotify(code, data);
    }

private:
    Destroyer& m_destroyer;
};

/// A host's storage that destroys the wizard from inside a save, once armed.
class DestroyingStorage : public MemoryStorage {
public:
    explicit DestroyingStorage(Destroyer& destroyer) : m_destroyer(destroyer) {}

    bool saveAsStringWithPath(const std::string& path, const std::string& key, const std::string& value) override
    {
        return m_destroyer.Enter() && MemoryStorage::saveAsStringWithPath(path, key, value);
    }

private:
    Destroyer& m_destroyer;
};

inline constexpr const char* kOtherSpeaker = "desk-speaker";
inline constexpr const char* kOtherMic = "desk-microphone";

class DestroyInsideHostCallTest : public WizardFixture {
protected:
    DestroyInsideHostCallTest()
    {
        g_pLocalStorage = &destroyingStorage;
        devices.PlugSpeaker(kOtherSpeaker);
        devices.PlugMicrophone(kOtherMic);
        // Saved devices that are present: neither side follows the system's default, so a device may be chosen.
        SetValueToReg("QORPlay.sCoreID", kSpeaker, true);
        SetValueToReg("QORRecord.sCoreID", kMic, true);
    }

    ~DestroyInsideHostCallTest() override
    {
        MMDestroyAudioWizardCtrl(nullptr);
        RunMainThreadEvents();
    }

    /// The host's wizard, made through the export; with `setUp` also set up, with both tracks handed over.
    void Create(bool setUp = true)
    {
        MMCreateAudioWizardCtrl(hostWizard, &destroyingSink);
        ASSERT_NE(hostWizard, nullptr);
        if (!setUp)
            return;
        ASSERT_EQ(hostWizard->init(), AW_OK);
        auto& own = *static_cast<CAudioWizardImpl*>(hostWizard);
        ASSERT_TRUE(WaitUntil([&] {
            AudioCCdeviceID record{};
            AudioCCdeviceID play{};
            own.GetCurrentRecordDevice(record);
            own.GetCurrentPlayDevice(play);
            return !DeviceText(record.sCoreID).empty() && !DeviceText(play.sCoreID).empty();
        }));
    }

    /// Runs the events that the main thread has been given so far, the put-off destruction among them.
    static void RunMainThreadEvents()
    {
        std::atomic<bool> reached = false;
        ACmThread* main = CCmThreadManager::Instance()->GetThread(CCmThreadManager::kMainThread);
        ASSERT_NE(main, nullptr);
        ASSERT_EQ(main->GetEventQueue()->Post([&] { reached = true; }), CM_OK);
        ASSERT_TRUE(WaitUntil([&] { return reached.load(); }));
    }

    Destroyer destroyer;
    DestroyingSink destroyingSink{destroyer};
    DestroyingStorage destroyingStorage{destroyer};
    IAudioWizardImpl* hostWizard = nullptr;
};

struct Case {
    const char* name;
    /// Set the wizard up before the destroyer is armed.
    bool setUp;
    /// Makes the wizard call the host; returns once the host has destroyed the wizard.
    std::function<void(IAudioWizardImpl& wizard, qor::VirtualDevices& devices, const Destroyer& destroyer)> raise;
};

void WaitForDestroy(const Destroyer& destroyer)
{
    ASSERT_TRUE(WaitUntil([&] { return destroyer.Returned(); }));
}

const Case kCases[] = {
    {"SetUpReport", false, [](auto& w, auto&, auto&) { w.init(); }},
    {"Open", true, [](auto& w, auto&, auto&) { w.WizardOpen(); }},
    {"PlayDeviceChoice", true,
     [](auto& w, auto&, auto&) {
         VyxAudiodeviceID device = HostDevice(1, kOtherSpeaker);
         w.SetPlayDevice(device);
     }},
    {"RecordDeviceChoice", true,
     [](auto& w, auto&, auto&) {
         VyxAudiodeviceID device = HostDevice(0, kOtherMic);
         w.SetRecordDevice(device);
     }},
    {"InputSwitching", true, [](auto& w, auto&, auto&) { w.SetInputASD(true); }},
    {"OutputSwitching", true, [](auto& w, auto&, auto&) { w.SetOutputASD(true); }},
    // Raised by the wizard's timers on the main thread.
    {"DeviceListChange", true,
     [](auto&, auto& devices, auto& destroyer) {
         devices.PlugMicrophone("usb-microphone");
         WaitForDestroy(destroyer);
     }},
    {"VolumeChange", true,
     [](auto&, auto& devices, auto& destroyer) {
         devices.SetVolume(kSpeaker, 1000);
         WaitForDestroy(destroyer);
     }},
    {"MicrophoneTestLevel", true,
     [](auto& w, auto& devices, auto& destroyer) {
         devices.FeedLoop(kMic, Tone(440, 200ms));
         w.StartRecord();
         WaitForDestroy(destroyer);
     }},
    // Raised by the storage inside a saving operation.
    {"InputSwitchingSave", true, [](auto& w, auto&, auto&) { w.SaveInputASD(true); }},
    {"OutputSwitchingSave", true, [](auto& w, auto&, auto&) { w.SaveOutputASD(false); }},
};

class DestroyInsideHostCallCases : public DestroyInsideHostCallTest, public testing::WithParamInterface<Case> {};

TEST_P(DestroyInsideHostCallCases, IsPutOffUntilTheWizardHasUnwoundAndSilencesItAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Create(GetParam().setUp));
    destroyer.Arm();
    GetParam().raise(*hostWizard, devices, destroyer);
    ASSERT_TRUE(destroyer.Returned());
    EXPECT_EQ(destroyer.Result(), 0);
    EXPECT_TRUE(destroyer.OnMainThread());
    EXPECT_EQ(g_pLocalStorage.load(), nullptr);
    ASSERT_NO_FATAL_FAILURE(RunMainThreadEvents());
    EXPECT_EQ(destroyer.Late(), 0) << "the host was called after its destroy call had returned";

    // The process has no wizard any more: the next creation makes a new one for the new sink.
    NoticeLog next;
    IAudioWizardImpl* nextWizard = nullptr;
    MMCreateAudioWizardCtrl(nextWizard, &next);
    ASSERT_NE(nextWizard, nullptr);
    EXPECT_EQ(static_cast<CAudioWizardImpl*>(nextWizard)->GetSinkPointer(), &next);
}

INSTANTIATE_TEST_SUITE_P(Wizard, DestroyInsideHostCallCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A host whose notice hands the destroy to a thread of its own: the wizard is destroyed on the main thread once the
// notice and the operation around it have returned.
TEST_F(DestroyInsideHostCallTest, FromAnotherThreadDuringANoticeIsFinishedOnTheMainThread)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    destroyer.Arm(true);
    hostWizard->SetInputASD(true);
    ASSERT_TRUE(WaitUntil([&] { return destroyer.Returned(); }));
    destroyer.JoinHostThread();
    EXPECT_FALSE(destroyer.ReturnedInsideNotice()) << "the wizard was destroyed while its notice ran";
    EXPECT_EQ(destroyer.Result(), 0);
    EXPECT_FALSE(destroyer.OnMainThread());
    ASSERT_NO_FATAL_FAILURE(RunMainThreadEvents());
    EXPECT_EQ(destroyer.Late(), 0) << "the host was called after its destroy call had returned";
}

} // namespace
} // namespace test
