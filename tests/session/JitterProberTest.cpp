#include "session/JitterProber.h"

#include "engine/Ref.h"
#include "pdu/Messages.h"
#include "session/NullConnection.h"
#include "support/Wait.h"

#include <gmock/gmock.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

constexpr auto kInterval = 10s;

/// The client: it keeps what the prober hands over, and may echo a ping at once.
class ProberSink : public IAudioJitterProberSink {
public:
    uint32_t Ping(CPingMcsInfo* ping) override
    {
        pings.push_back(*ping);
        if (onPing)
            onPing(*ping);
        return 1;
    }

    uint32_t Report(CJitterStatusInfo* report) override
    {
        reports.push_back(*report);
        return 1;
    }

    void IndicateStatus(unsigned int level) override { levels.push_back(level); }

    std::vector<CPingMcsInfo> pings;
    std::vector<CJitterStatusInfo> reports;
    std::vector<unsigned int> levels;
    std::function<void(const CPingMcsInfo&)> onPing;
};

/// What the server sends back: the ping as it was, decoded from the wire.
std::unique_ptr<CMmPduPingMcs> Echo(const CPingMcsInfo& ping)
{
    auto packet = DecodeMessage(CMmPduPingMcs(&ping).GetBytes());
    auto* echo = dynamic_cast<CMmPduPingMcs*>(packet.get());
    EXPECT_NE(echo, nullptr);
    std::ignore = packet.release();
    return std::unique_ptr<CMmPduPingMcs>(echo);
}

std::map<std::string, uint32_t> Extensions(const CJitterStatusInfo& report)
{
    std::map<std::string, uint32_t> entries;
    for (const tagParaMap& entry : std::span(report.GetResv(), report.GetResvCount()))
        entries[entry.key] = entry.value;
    return entries;
}

/// The avg/max/min triples of a record: delay, jitter, CPU.
std::vector<uint32_t> Figures(const CJitterStatusInfo& info)
{
    return {info.GetAvgDelay(),  info.GetMaxDelay(), info.GetMinDelay(), info.GetAvgJitter(), info.GetMaxJitter(),
            info.GetMinJitter(), info.GetAvgCPU(),   info.GetMaxCPU(),   info.GetMinCPU()};
}

class JitterProberTest : public testing::Test {
protected:
    JitterProberTest()
    {
        prober.Init(&sink, 7001, 8, 42, 1234, "alice", 10, 6);
        prober.Start();
    }

    ~JitterProberTest() override { prober.UnInit(); }

    /// One period: the prober's timer fires and sends its next ping.
    void Tick()
    {
        m_clockMs += 10'000;
        AdvanceClock(kInterval);
    }

    /// The server's echo of the last ping arrives `delayMs` after it was sent.
    uint32_t Answer(uint32_t delayMs)
    {
        m_clockMs += delayMs;
        return prober.OnReceive(Echo(sink.pings.back()).get());
    }

    /// The ticks and echoes of a whole window; 0 stands for a ping that is never answered.
    void Window(std::initializer_list<uint32_t> delays)
    {
        for (const uint32_t delay : delays) {
            Tick();
            if (delay != 0)
                Answer(delay);
        }
    }

    std::atomic<uint32_t> m_clockMs = 4'000'000'000; // near the end of the 32-bit range
    ProberSink sink;
    CAudioJitterProber prober{[this] { return m_clockMs.load(); }};
};

TEST_F(JitterProberTest, FirstTickSendsTheFirstPingOnly)
{
    Tick();
    ASSERT_EQ(sink.pings.size(), 1u);
    EXPECT_EQ(sink.pings[0].GetSeq(), 1u);
    EXPECT_EQ(sink.pings[0].GetSndTimeStamp(), 4'000'010'000u);
    EXPECT_TRUE(sink.levels.empty());
    EXPECT_TRUE(sink.reports.empty());
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetLost(), 0u);
}

// Delays 100, 200, 50, lost, 300 and 400 ms; each figure below is 0.8 x the previous average + 0.2 x the
// sample, cut to a whole number, and a jitter sample is the distance of the delay from the new average.
TEST_F(JitterProberTest, ReportOfAWindowMatchesTheFiguresWorkedOutByHand)
{
    Window({100, 200, 50, 0, 300, 400});
    Tick(); // the seventh: the report, then ping 7

    ASSERT_EQ(sink.reports.size(), 1u);
    const CJitterStatusInfo& report = sink.reports[0];
    EXPECT_EQ(report.GetTotalSend(), 6u);
    EXPECT_EQ(report.GetLost(), 1u);
    // delay: 100; 120; 106; 2084 (10000 for the lost ping); 1727; 1461.
    // jitter: restarts at ping 2 with 80; then 75; 1643 (from 7916); 1599 (from 1427); 1491 (from 1061).
    EXPECT_THAT(Figures(report), ElementsAre(1461, 10000, 50, 1491, 7916, 56, 0, 0, 0));
    EXPECT_EQ(report.GetConfID(), 7001u);
    EXPECT_EQ(report.GetUserID(), 1234u);
    EXPECT_EQ(report.GetSessionID(), 42u);
    EXPECT_EQ(report.GetUserName(), "alice");

    // Levels after pings 1 to 6: the loss shows from the sixth tick, when the average passed 999.
    EXPECT_THAT(sink.levels, ElementsAre(0, 0, 0, 0, 20, 20));
    EXPECT_EQ(sink.pings.back().GetSeq(), 7u);
    EXPECT_THAT(Figures(*prober.getJitterStatusInfoPtr()), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(JitterProberTest, LostLastPingOfAWindowOpensTheNextOne)
{
    Window({100, 100, 100, 100, 100, 0});
    Tick();
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].GetLost(), 0u); // found only after the report

    const CJitterStatusInfo& live = *prober.getJitterStatusInfoPtr();
    EXPECT_EQ(live.GetLost(), 1u);
    Answer(40); // ping 7 begins the window's delay and CPU figures
    EXPECT_THAT(Figures(live), ElementsAre(40, 40, 40, 1600, 8000, 0, 0, 0, 0));
    Tick();
    Answer(60); // ping 8 begins its jitter figures
    EXPECT_THAT(Figures(live), ElementsAre(44, 60, 40, 16, 16, 16, 0, 0, 0));
}

TEST_F(JitterProberTest, LateEchoIsDroppedAndItsPingCountsAsLost)
{
    Tick();
    const CPingMcsInfo first = sink.pings.back();
    Tick();
    m_clockMs += 20;
    EXPECT_EQ(prober.OnReceive(Echo(first).get()), 1u);
    Tick();
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetLost(), 2u);
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetMaxDelay(), 10000u);
}

TEST_F(JitterProberTest, EchoThatArrivesBeforeTheSendReturnsCounts)
{
    sink.onPing = [this](const CPingMcsInfo& ping) {
        m_clockMs += 30;
        EXPECT_EQ(prober.OnReceive(Echo(ping).get()), 0u);
    };
    Window({0, 0, 0});
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetLost(), 0u);
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetMaxDelay(), 30u);
}

TEST_F(JitterProberTest, ClockBelowTheEchoedStampGivesNoDelay)
{
    Tick();
    CPingMcsInfo future = sink.pings.back();
    future.SetSndTimeStamp(m_clockMs + 5000);
    EXPECT_EQ(prober.OnReceive(Echo(future).get()), 0u);
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetMaxDelay(), 0u);

    // A stamp far behind the clock is measured whole, not as a negative 32-bit difference.
    Tick();
    CPingMcsInfo old = sink.pings.back();
    old.SetSndTimeStamp(m_clockMs - 3'000'000'000u);
    prober.OnReceive(Echo(old).get());
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetMaxDelay(), 3'000'000'000u);
}

TEST_F(JitterProberTest, NetworkLevelFollowsTheLargestAndTheAverageDelay)
{
    Window({800, 1300, 1500});
    Tick();
    // After ping 1 the largest delay is 800: fair. The average goes 800, 900, then 1020: bad.
    EXPECT_THAT(sink.levels, ElementsAre(10, 10, 20));
}

TEST_F(JitterProberTest, ReportCarriesTheNineteenFiguresOfItsWindow)
{
    prober.SetOption(1, 1);
    prober.SetCodec(13);
    prober.SetAudioStatus(1, 2, 3);
    prober.SetMuteStatus(2);
    prober.SetMixerMicLevel(-7);
    prober.SetVoiceStatistic(10, 4, 55);
    prober.SetVoiceStatistic(10, 4, 55);

    StdVoIPQualityInfo quality{};
    quality.dwDownLinkFigure = 0xFFFFFFF0;
    quality.dwUpLinkRate = 100;
    quality.dwDownLinkRate = kQualityUnknown;
    prober.SetAuditInfo(quality);
    quality.dwDownLinkFigure = kQualityUnknown; // counts as 50 ms
    quality.dwUpLinkRate = kQualityUnknown;
    quality.dwDownLinkRate = 64;
    prober.SetAuditInfo(quality);

    Window({10, 10, 10, 10, 10, 10});
    Tick();
    ASSERT_EQ(sink.reports.size(), 1u);
    const auto entries = Extensions(sink.reports[0]);
    ASSERT_EQ(sink.reports[0].GetResvCount(), 19u);
    const std::map<std::string, uint32_t> expected = {
        {"AllMem", 0}, {"AvaiMem", 0}, {"Usage", 0},  {"Connect", 1},          {"Hybrid", 1}, {"DataEG", 5},
        {"DNum", 20},  {"SNum", 8},    {"AGC", 1},    {"MixerEG", 4294967293}, {"AEC", 3},    {"NR", 2},
        {"MUTE", 2},   {"KalCPU", 0},  {"KalMem", 0}, {"RTT", 2147483665}, // (4294967280 + 50) / 2, summed past 32 bits
        {"BW_u", 50},  {"BW_d", 32},   {"Codec", 13},
    };
    EXPECT_EQ(entries, expected);

    // The next window starts from nothing.
    Window({10, 10, 10, 10, 10});
    Tick();
    ASSERT_EQ(sink.reports.size(), 2u);
    const auto next = Extensions(sink.reports[1]);
    EXPECT_EQ(next.at("RTT"), 0u);
    EXPECT_EQ(next.at("BW_d"), 0u);
    EXPECT_EQ(next.at("DNum"), 0u);
    EXPECT_EQ(next.at("Codec"), 13u);
}

TEST_F(JitterProberTest, StopKeepsTheFiguresAndStartBeginsAfresh)
{
    Window({100, 0});
    prober.Stop();
    AdvanceClock(3 * kInterval);
    EXPECT_EQ(sink.pings.size(), 2u);
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetMaxDelay(), 100u);
    EXPECT_EQ(prober.OnReceive(Echo(sink.pings.back()).get()), 1u); // not started

    prober.Init(&sink, 9, 8, 43, 1234, "bob", 10, 6); // only the ids change
    prober.Start();
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetMaxDelay(), 0u);
    Tick();
    EXPECT_EQ(sink.pings.back().GetSeq(), 1u);
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetLost(), 0u);
    EXPECT_EQ(prober.getJitterStatusInfoPtr()->GetUserName(), "bob");
}

/// The connection's load figures, as the test sets them.
class LoadedConnection final : public qor::RefCounted<test::NullConnection> {
public:
    qor::QorResult GetCPUUsage(qor::QorCpuUsage& usage) override
    {
        usage = {.fSystemUsage = cpu, .fProcessUsage = 7.9f};
        return qor::kOk;
    }

    qor::QorResult GetMemoryUsage(qor::QorMemoryUsage& usage) override
    {
        usage = {.uUsagePercent = 99, .uUsedMemory = 1 << 20, .uTotalMemory = 1 << 22, .uProcessMemory = 1 << 19};
        return qor::kOk;
    }

    std::atomic<float> cpu = 0;
};

TEST_F(JitterProberTest, LoadIsAveragedExceptForEverySeventhPing)
{
    const auto connection = qor::MakeRef<LoadedConnection>();
    prober.SetQorMediaConn(connection.Get());
    const auto answer = [&](float cpu) {
        Tick();
        connection->cpu = cpu;
        Answer(10);
        const CJitterStatusInfo& live = *prober.getJitterStatusInfoPtr();
        return std::vector<uint32_t>{live.GetAvgCPU(), live.GetMaxCPU(), live.GetMinCPU()};
    };

    for (int ping = 1; ping <= 6; ++ping)
        answer(10.5f);
    EXPECT_THAT(answer(50.9f), ElementsAre(50, 50, 50)); // ping 7 begins a window: all three restart
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_THAT(Figures(sink.reports[0]), ElementsAre(10, 10, 10, 0, 0, 0, 10, 10, 10));
    const auto entries = Extensions(sink.reports[0]);
    EXPECT_EQ(entries.at("AllMem"), 4096u);
    EXPECT_EQ(entries.at("AvaiMem"), 1024u);
    EXPECT_EQ(entries.at("Usage"), 25u);
    EXPECT_EQ(entries.at("KalCPU"), 7u);
    EXPECT_EQ(entries.at("KalMem"), 512u);

    EXPECT_THAT(answer(30), ElementsAre(46, 50, 30)); // 0.8 x 50 + 0.2 x 30
    for (int ping = 9; ping <= 12; ++ping)
        answer(46);
    EXPECT_THAT(answer(20), ElementsAre(20, 20, 20)); // ping 13
    EXPECT_THAT(answer(90), ElementsAre(20, 90, 20)); // ping 14: the extremes move, the average stays
    EXPECT_THAT(answer(40), ElementsAre(24, 90, 20));
    prober.SetQorMediaConn(nullptr);
}

// The client's session callbacks and timers feed the prober while its own timer ticks.
TEST_F(JitterProberTest, FiguresMayArriveFromOtherThreads)
{
    std::atomic<bool> stop = false;
    std::thread feeder([&] {
        StdVoIPQualityInfo quality{};
        while (!stop) {
            prober.SetVoiceStatistic(1, 1, 3);
            prober.SetAuditInfo(quality);
            prober.SetMuteStatus(1);
        }
    });
    prober.SetVoiceStatistic(1, 1, 3); // at least one sample, however late the thread starts
    Window({10, 10, 10, 10, 10, 10});
    Tick();
    stop = true;
    feeder.join();
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(Extensions(sink.reports[0]).at("DataEG"), 3u);
}

TEST(JitterProberWithoutInitTest, RefusesEverythingQuietly)
{
    CAudioJitterProber prober;
    EXPECT_EQ(prober.getJitterStatusInfoPtr(), nullptr);
    EXPECT_EQ(prober.OnReceive(nullptr), 1u);
    prober.OnTimer(nullptr);
    EXPECT_TRUE(prober.Stop());
    EXPECT_TRUE(prober.UnInit());
}

} // namespace
