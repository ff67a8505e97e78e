#include "CallFixture.h"

#include <vyxaudio/HostServices.h>
#include <vyxaudio/Settings.h>

#include <array>
#include <thread>

namespace test {
namespace {

/// The host's objects that the client calls.
enum class Lent { Sink, TelemetrySender, MeetingConfig, LocalStorage, Logger };
/// The host's operations on the client, on its main thread; or, for a trigger, a thread of the library's own.
enum class Operation { None, Init, Join, Heartbeat, Mute, Stop, LibraryThread };

constexpr std::array kLentNames = {"sink", "telemetry sender", "meeting configuration", "local storage", "logger"};
constexpr std::array kOperationNames = {"none", "init", "join", "heartbeat", "mute", "stop", "a library thread"};

/// A host whose objects destroy the client when `trigger` names the object and the operation under way on the main
/// thread, or the object called on a thread of the library. From the moment the destroy has returned the objects count
/// as freed: a call to any of them but the logger, which the library holds a share of, is one too late.
class TrapHost {
public:
    struct Trigger {
        Lent object;
        Operation operation;
    };

    explicit TrapHost(std::optional<Trigger> trigger, std::shared_ptr<LogCapture> log)
        : m_trigger(trigger), m_log(std::move(log)), logger(std::make_shared<Logger>(*this, m_log))
    {}
    ~TrapHost() { logger->Forget(); }
    TrapHost(const TrapHost&) = delete;
    TrapHost& operator=(const TrapHost&) = delete;

    IMMAudioClient* client = nullptr;

    /// Runs one of the host's operations.
    template <typename Body>
    void During(Operation operation, Body&& body)
    {
        m_operation = operation;
        body();
        m_operation = Operation::None;
    }

    bool Destroyed() const { return m_destroyed; }
    std::optional<long> Result() const
    {
        const std::lock_guard lock(m_mutex);
        return m_result;
    }
    bool Joined() const { return m_joined; }
    bool UserIdCame() const { return m_userId; }
    bool Playing() const { return m_playing; }
    std::vector<std::string> Late() const
    {
        const std::lock_guard lock(m_mutex);
        return m_late;
    }
    /// The telemetry events and the leave notices, in order.
    std::vector<std::string> Reports() const
    {
        const std::lock_guard lock(m_mutex);
        return m_reports;
    }

    /// Everything that a host lends its client, each forwarding to Touch.
    class Sink : public IMMAudioClientSink {
    public:
        explicit Sink(TrapHost& host) : m_host(host) {}
        void OnAudioStatusNotify(uint32_t code, uint32_t value) override
        {
            if (code == MM_NOTIFY_JOIN_RESULT && value == kAudioJoined)
                m_host.m_joined = true;
            if (code == MM_NOTIFY_JOIN_RESULT && value == kAudioLeft)
                m_host.Report("left");
            m_host.Touch(Lent::Sink);
        }
        void OnUserNotify(uint32_t nodeId, uint32_t code) override
        {
            if (code == MM_NOTIFY_USER_LEAVE)
                m_host.Report("user " + std::to_string(nodeId) + " left");
            m_host.Touch(Lent::Sink);
        }
        void OnMuteNotify(uint32_t, uint32_t) override { m_host.Touch(Lent::Sink); }
        void OnVDINotify(uint32_t code, void*) override
        {
            if (code == MM_NOTIFY_USER_ID)
                m_host.m_userId = true;
            if (code == MM_NOTIFY_REMOTE_TRACK_STARTED)
                m_host.m_playing = true;
            m_host.Touch(Lent::Sink);
        }
        void OnAudioIssueChanged(uint32_t) override { m_host.Touch(Lent::Sink); }
        void OnCurrentDeviceChanged() override { m_host.Touch(Lent::Sink); }
        void OnMyCSINotify(uint32_t) override { m_host.Touch(Lent::Sink); }
        void OnMicMuteNotify(bool, bool) override { m_host.Touch(Lent::Sink); }
        void OnSpeakerMuteNotify(bool) override { m_host.Touch(Lent::Sink); }
        void OnSpeakerVolumeNotify(int) override { m_host.Touch(Lent::Sink); }
        void OnMicVolumeNotify(int) override { m_host.Touch(Lent::Sink); }
        void OnSpeakerLevelNotify(int) override { m_host.Touch(Lent::Sink); }
        void OnMicLevelNotify(int) override { m_host.Touch(Lent::Sink); }

    private:
        TrapHost& m_host;
    };

    class Sender : public jvoutil::ITelemetrySender {
    public:
        explicit Sender(TrapHost& host) : m_host(host) {}
        void SendTelemetryEvent(int code, const std::string&, int, const std::string&) override
        {
            m_host.Report(std::to_string(code));
            m_host.Touch(Lent::TelemetrySender);
        }
        void SendTelemetryQuality(const std::string&, const std::string&, const std::string&, const std::string&,
                                  const std::string&, const std::string&, const std::string&) override
        {
            m_host.Touch(Lent::TelemetrySender);
        }

    private:
        TrapHost& m_host;
    };

    class Config : public IMeetingConfig {
    public:
        explicit Config(TrapHost& host) : m_host(host) {}
        std::string GetString(const std::string&, const std::string& defaultValue) override
        {
            m_host.Touch(Lent::MeetingConfig);
            return defaultValue;
        }
        bool GetBool(const std::string&, bool defaultValue) override
        {
            m_host.Touch(Lent::MeetingConfig);
            return defaultValue;
        }
        unsigned int GetUInt(const std::string&, unsigned int defaultValue) override
        {
            m_host.Touch(Lent::MeetingConfig);
            return defaultValue;
        }

    private:
        TrapHost& m_host;
    };

    class Storage : public jvoutil::ILocalStorage {
    public:
        explicit Storage(TrapHost& host) : m_host(host) {}
        bool saveAsStringWithPath(const std::string&, const std::string&, const std::string&) override
        {
            m_host.Touch(Lent::LocalStorage);
            return true;
        }
        bool deleteKeyWithPath(const std::string&, const std::string&) override
        {
            m_host.Touch(Lent::LocalStorage);
            return true;
        }

    private:
        TrapHost& m_host;
    };

    /// The library keeps a share of it, so it outlives the host: it forgets the host when that ends.
    class Logger : public jvoutil::ILogger {
    public:
        Logger(TrapHost& host, std::shared_ptr<LogCapture> log) : m_host(&host), m_log(std::move(log)) {}
        void write(jvoutil::log_level level, const std::string& module, const std::string& text) override
        {
            m_log->write(level, module, text);
            const std::lock_guard lock(m_mutex);
            if (m_host)
                m_host->Touch(Lent::Logger);
        }
        void Forget()
        {
            const std::lock_guard lock(m_mutex);
            m_host = nullptr;
        }

    private:
        std::recursive_mutex m_mutex; // the destroy in Touch writes lines too
        TrapHost* m_host;
        const std::shared_ptr<LogCapture> m_log;
    };

private:
    const std::optional<Trigger> m_trigger;
    const std::shared_ptr<LogCapture> m_log;

public:
    Sink sink{*this};
    Sender sender{*this};
    Config config{*this};
    Storage storage{*this};
    const std::shared_ptr<Logger> logger;

private:
    void Report(std::string what)
    {
        const std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(what));
    }

    void Touch(Lent object)
    {
        const bool onMain = std::this_thread::get_id() == m_mainThread;
        {
            const std::lock_guard lock(m_mutex);
            if (m_result && object != Lent::Logger)
                m_late.push_back(std::string(kLentNames[static_cast<size_t>(object)]) + " on the " +
                                 (onMain ? "main thread" : "thread of the library"));
        }
        if (!m_trigger || m_trigger->object != object)
            return;
        const bool now =
            m_trigger->operation == Operation::LibraryThread ? !onMain : onMain && m_trigger->operation == m_operation;
        if (!now || m_destroying.exchange(true))
            return;
        const long result = MMDestroyAudioCC(client, nullptr);
        {
            const std::lock_guard lock(m_mutex);
            m_result = result;
        }
        m_destroyed = true;
    }

    const std::thread::id m_mainThread = std::this_thread::get_id();
    std::atomic<Operation> m_operation = Operation::None;
    std::atomic<bool> m_destroying = false;
    std::atomic<bool> m_destroyed = false;
    std::atomic<bool> m_joined = false;
    std::atomic<bool> m_userId = false;
    std::atomic<bool> m_playing = false;
    mutable std::mutex m_mutex;
    std::optional<long> m_result;
    std::vector<std::string> m_late;
    std::vector<std::string> m_reports;
};

struct HostCallCase {
    Lent object;
    Operation operation;
    bool hybrid;
};

std::string CaseName(const testing::TestParamInfo<HostCallCase>& info)
{
    std::string name = std::string(kLentNames[static_cast<size_t>(info.param.object)]) + " in " +
                       kOperationNames[static_cast<size_t>(info.param.operation)] +
                       (info.param.hybrid ? " hybrid" : "");
    std::ranges::replace(name, ' ', '_');
    return name;
}

class HostCallTest : public CallTest {
protected:
    ~HostCallTest() override { MMSetLogger(m_log.get()); }

    /// Runs the heartbeat as the host's operation until the condition holds.
    template <typename Condition>
    bool Beat(TrapHost& host, Condition&& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            host.During(Operation::Heartbeat, [] { MMDoThreadHeartBeat(); });
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    /// A whole call, operation by operation, until the client is destroyed.
    void Call(TrapHost& host, bool hybrid)
    {
        MMSetLogger(host.logger.get());
        MMSetLocalStorage(&host.storage);
        ASSERT_EQ(MMCreateAudioCC(&host.sink, &host.client, false, nullptr), kAudioCCOk);
        IMMAudioClient& client = *host.client;
        client.MMSetMeetingConfig(static_cast<IMeetingConfig*>(&host.config));
        client.MMSetTelemetrySender(&host.sender);
        client.SetFileCapture(SpeechFile(0).c_str(), true);

        const std::vector<uint8_t> random(16, 0x5A);
        const auto* ticket = reinterpret_cast<const uint8_t*>(kTicket.data());
        const auto ticketLength = static_cast<uint32_t>(kTicket.size());
        host.During(Operation::Init, [&] {
            if (hybrid) {
                tagStdVoIPUserInfoEx user;
                user.strUserName = "A";
                user.dwNodeID = 1001;
                EXPECT_EQ(client.MMInitHybridAudio(ticket, ticketLength, &user, 0, random.data(), 16, 0x1234, kSiteId,
                                                   kConferenceId, false, kHybridSessionType),
                          0);
            } else {
                tagStdVoIPUserInfo user;
                user.strUserName = "A";
                user.dwNodeID = 1001;
                EXPECT_EQ(client.MMInitAudio(ticket, ticketLength, &user, 0, random.data(), 16, 0x1234, kSiteId,
                                             kConferenceId, false),
                          0);
            }
        });
        if (host.Destroyed())
            return;

        const std::string& address = m_server.Address();
        host.During(Operation::Join, [&] {
            EXPECT_EQ(client.MMStartAudio(reinterpret_cast<const uint8_t*>(address.data()),
                                          static_cast<uint8_t>(address.size()), m_server.Port(), nullptr, false),
                      0);
        });
        if (host.Destroyed())
            return;
        if (hybrid) {
            ASSERT_TRUE(Beat(host, [&] { return host.UserIdCame() || host.Destroyed(); }));
            if (host.Destroyed())
                return;
            const std::string conference = std::to_string(kConferenceId);
            tagStdVoIPSessionInfoEx call;
            call.dwHybridEnabled = 1;
            call.strAppSrvAddr = address.c_str();
            call.dwPelsoConfId = conference.c_str();
            host.During(Operation::Join, [&] { EXPECT_EQ(client.MMCallMediaServer(&call, nullptr, false), 0); });
            if (host.Destroyed())
                return;
        }
        // Until the media runs, which the main thread's events start.
        ASSERT_TRUE(Beat(host, [&] { return host.Destroyed() || (host.Joined() && host.Playing()); }));
        if (host.Destroyed())
            return;

        host.During(Operation::Mute, [&] { client.MMMuteMicrophone(true); });
        if (host.Destroyed())
            return;
        host.During(Operation::Stop, [&] { client.MMStopAudio(7); });
    }
};

/// A destroy from inside the host's object, called by the client on the main thread inside the host's operation, or
/// on a thread of the library: the client's code goes on after the object returns, so the destroy is put off. Once it
/// has returned, neither that code, the heartbeat that destroys the client nor UnInitQor4Audio calls any of the host's
/// objects but the logger.
class DestroyInsideHostCallTest : public HostCallTest, public testing::WithParamInterface<HostCallCase> {};

TEST_P(DestroyInsideHostCallTest, IsPutOffAndCutsTheHostsObjectsOffAtOnce)
{
    const HostCallCase& param = GetParam();
    TrapHost host(TrapHost::Trigger{param.object, param.operation}, m_log);
    Call(host, param.hybrid);
    ASSERT_TRUE(host.Destroyed()) << "the client never called that object inside that operation";
    EXPECT_EQ(host.Result(), kAudioCCOk);

    // The main thread's events destroy the client; UnInitQor4Audio would, had they not.
    EXPECT_TRUE(WaitUntil([&] { return m_log->Contains("begin to unInitialize audio module, 0"); }));
    UnInitQor4Audio();
    EXPECT_TRUE(m_server.Participants().empty());
    EXPECT_EQ(host.Late(), std::vector<std::string>{});
}

// Every object that the client calls on the main thread inside each operation; the logger is called inside all.
const HostCallCase kHostCalls[] = {
    {Lent::Sink, Operation::Init, false},
    {Lent::Sink, Operation::Heartbeat, false},
    {Lent::Sink, Operation::Mute, false},
    {Lent::TelemetrySender, Operation::Mute, false},
    {Lent::TelemetrySender, Operation::Stop, false},
    {Lent::MeetingConfig, Operation::Init, false},
    {Lent::MeetingConfig, Operation::Join, false},
    {Lent::Logger, Operation::Init, false},
    {Lent::Logger, Operation::Join, false},
    {Lent::Logger, Operation::Heartbeat, false},
    {Lent::Logger, Operation::Mute, false},
    {Lent::Logger, Operation::Stop, false},
    {Lent::Sink, Operation::Init, true},
    {Lent::Sink, Operation::Heartbeat, true},
    {Lent::Sink, Operation::Mute, true},
    {Lent::Sink, Operation::Stop, true},
    {Lent::TelemetrySender, Operation::Mute, true},
    {Lent::TelemetrySender, Operation::Stop, true},
    {Lent::MeetingConfig, Operation::Init, true},
    {Lent::MeetingConfig, Operation::Join, true},
    {Lent::Logger, Operation::Init, true},
    {Lent::Logger, Operation::Join, true},
    {Lent::Logger, Operation::Heartbeat, true},
    {Lent::Logger, Operation::Mute, true},
    {Lent::Logger, Operation::Stop, true},
    // The same objects called on the session's thread, where the destroy was put off already.
    {Lent::Sink, Operation::LibraryThread, false},
    {Lent::TelemetrySender, Operation::LibraryThread, false},
    {Lent::MeetingConfig, Operation::LibraryThread, false},
    {Lent::Logger, Operation::LibraryThread, false},
};

INSTANTIATE_TEST_SUITE_P(Calls, DestroyInsideHostCallTest, testing::ValuesIn(kHostCalls), CaseName);

struct SecondTeardownCase {
    bool hybrid;
    std::vector<std::string> reports;
};

class DestroyAfterAStopTest : public HostCallTest, public testing::WithParamInterface<SecondTeardownCase> {};

// The destroy runs the stop's teardown again, as it runs it for a call that the host has not stopped.
TEST_P(DestroyAfterAStopTest, RepeatsTheLeaveAndTheSummaryBeforeItReturns)
{
    TrapHost host(std::nullopt, m_log);
    Call(host, GetParam().hybrid);
    ASSERT_FALSE(host.Destroyed());
    const size_t stopped = host.Reports().size();
    EXPECT_EQ(MMDestroyAudioCC(host.client, nullptr), kAudioCCOk);
    const std::vector<std::string> reports = host.Reports();
    EXPECT_EQ(std::vector(reports.begin() + static_cast<std::ptrdiff_t>(stopped), reports.end()), GetParam().reports);
    RunFor(200ms);
    EXPECT_EQ(host.Reports().size(), reports.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, DestroyAfterAStopTest,
                         testing::Values(SecondTeardownCase{false, {"11003", "11001"}},
                                         SecondTeardownCase{true, {"11003", "11001", "user 1001 left", "left"}}),
                         [](const testing::TestParamInfo<SecondTeardownCase>& info) {
                             return std::string(info.param.hybrid ? "Hybrid" : "Plain");
                         });

/// Saves a setting slowly, on whatever thread the library calls it.
class SlowStorage : public jvoutil::ILocalStorage {
public:
    bool saveAsStringWithPath(const std::string&, const std::string&, const std::string&) override
    {
        saving = true;
        // Long enough that a destroy which did not wait would return before the save ends.
        std::this_thread::sleep_for(100ms);
        saved = true;
        return true;
    }
    bool deleteKeyWithPath(const std::string&, const std::string&) override { return true; }

    std::atomic<bool> saving = false;
    std::atomic<bool> saved = false;
};

// The settings functions may be called from any thread; the host frees its storage once the destroy has returned.
TEST_F(HostCallTest, ADestroyReturnsOnlyOnceASaveOnAnotherThreadHasEnded)
{
    IMMAudioClientSink sink;
    IMMAudioClient* client = nullptr;
    ASSERT_EQ(MMCreateAudioCC(&sink, &client, false, nullptr), kAudioCCOk);
    SlowStorage storage;
    MMSetLocalStorage(&storage);
    // A key of no setting, so that the process's settings stay as they are.
    std::thread saver([] { SetValueToReg("NoSettingOfTheLibrary", "0", true); });
    ASSERT_TRUE(WaitUntil([&] { return storage.saving.load(); }));
    EXPECT_EQ(MMDestroyAudioCC(client, nullptr), kAudioCCOk);
    EXPECT_TRUE(storage.saved);
    saver.join();
}

} // namespace
} // namespace test
