#include "session/DataStat.h"
#include "session/Monitor.h"

#include "support/Wait.h"

#include <gmock/gmock.h>

#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

/// The check with its listener attached and its notices switched on, as a subclass may set them.
class ListenedDataStat : public CMMAudioCCDataStat, IInputLevelListener {
public:
    ListenedDataStat()
    {
        m_pLevelListener = this;
        m_notify = true;
    }

    void Send(int level, int times)
    {
        for (int i = 0; i < times; ++i)
            AddOneSendPack(level);
    }

    void OnInputLevel(InputLevel state) override { states.push_back(state); }

    std::vector<std::uint32_t> states;
};

TEST(DataStatTest, PacketsAreCountedByLevel)
{
    CMMAudioCCDataStat stat;
    for (const int level : {3, 1, 0, 5, 5})
        stat.AddOneSendPack(level);
    EXPECT_EQ(stat.GetAllVoicePackNum(), 3u);
    EXPECT_EQ(stat.GetAllVoiceLevel(), 13u);
    EXPECT_EQ(stat.GetAllPackNum(), 2u); // one low and one silent packet

    stat.ClearPingInfo();
    EXPECT_EQ(stat.GetAllVoicePackNum() + stat.GetAllVoiceLevel() + stat.GetAllPackNum(), 0u);
    // The check window was not cleared with the ping window.
    EXPECT_EQ(stat.CheckInputeLowLeveL(), kInputLevelHighEnough);
}

TEST(DataStatTest, VerdictOfTheCheckWindow)
{
    struct Case {
        int voicePackets;
        int voiceLevel;
        int lowPackets;
        int silentPackets;
        InputLevel verdict;
    };
    const Case cases[] = {
        {0, 0, 0, 0, kInputLevelNoPackets},
        {0, 0, 0, 9, kInputLevelOnlySilence},
        {50, 2, 0, 0, kInputLevelLow},    // average 2.0 over 1500 ms
        {46, 2, 0, 0, kInputLevelNormal}, // 1380 ms prove nothing
        {50, 5, 0, 0, kInputLevelHighEnough},
        {10, 3, 40, 0, kInputLevelNormal}, // low packets add to the time, not to the average
        {0, 0, 48, 1, kInputLevelLow},     // low packets alone: average 0
    };
    for (const Case& c : cases) {
        ListenedDataStat stat;
        stat.Send(c.voiceLevel, c.voicePackets);
        stat.Send(1, c.lowPackets);
        stat.Send(0, c.silentPackets);
        EXPECT_EQ(stat.CheckInputeLowLeveL(), c.verdict)
            << c.voicePackets << " " << c.voiceLevel << " " << c.lowPackets;
    }
}

TEST(DataStatTest, ThreeLowChecksOutOfFiveMakeTheStateLow)
{
    ListenedDataStat stat;
    stat.SetRestart(1);
    stat.OnCheckVolume(); // starts over
    for (int check = 0; check < 5; ++check) {
        stat.Send(check < 3 ? 2 : 3, 50); // three low windows, then two normal ones
        stat.OnCheckVolume();
    }
    EXPECT_THAT(stat.states, ElementsAre(kInputLevelNormal, kInputLevelLow));
}

TEST(DataStatTest, HighEnoughLevelIsFinalUntilARestart)
{
    ListenedDataStat stat;
    stat.SetRestart(0);
    stat.Send(5, 50);
    stat.OnCheckVolume();
    for (int check = 0; check < 6; ++check)
        stat.OnCheckVolume(); // no packets at all, yet no verdict
    EXPECT_THAT(stat.states, ElementsAre(kInputLevelNormal, kInputLevelHighEnough));

    stat.SetRestart(1);
    stat.OnCheckVolume();
    for (int check = 0; check < 5; ++check)
        stat.OnCheckVolume(); // five empty windows
    EXPECT_THAT(stat.states, ElementsAre(kInputLevelNormal, kInputLevelHighEnough, kInputLevelNormal, kInputLevelLow));
}

// The capture thread counts while the client's timers read and clear.
TEST(DataStatTest, CountingNeedsNoLockAgainstTheReaders)
{
    CMMAudioCCDataStat stat;
    std::thread capture([&] {
        for (int i = 0; i < 5000; ++i)
            stat.AddOneSendPack(i % 4);
    });
    for (int i = 0; i < 100; ++i) {
        (void)stat.GetAllVoiceLevel();
        stat.ClearPingInfo();
        stat.OnCheckVolume();
    }
    capture.join();
}

class MonitorTest : public testing::Test {
protected:
    CMMAudioCCMonitor monitor;
};

TEST_F(MonitorTest, FreshRecordMarksTheNetworkUnknown)
{
    const StdVoIPQualityInfo info = monitor.GetMonitorInfo();
    for (const std::uint64_t figure :
         {info.dwUpLinkRTT, info.dwUpLinkLossPercent, info.dwUpLinkRate, info.dwDownLinkFigure, info.dwDownLinkFigure2,
          info.dwDownLinkLossPercent, info.dwDownLinkRate})
        EXPECT_EQ(figure, kQualityUnknown);
    EXPECT_EQ(info.dwUpLinkFigure, 0u);
    EXPECT_EQ(info.dwTCPPort + info.dwUDPPort + info.dwCPUUsage, 0u);
}

TEST_F(MonitorTest, RatesComeFromTheBytesSinceTheLastUpdate)
{
    monitor.UpdatedVoIPStatistic();
    EXPECT_EQ(monitor.GetMonitorInfo().dwUpLinkRate, 0u);
    EXPECT_EQ(monitor.GetMonitorInfo().dwDownLinkRate, 0u);

    // 12800 bytes a second is 100 kbit/s; a count this high would overflow 32 bits once multiplied by 8.
    for (int i = 0; i < 100; ++i)
        monitor.IncreaseSendBytes(128 - 23);
    for (int i = 0; i < 1000; ++i)
        monitor.IncreaseReceiveBytes(600'000 - 23);
    AdvanceClock(1s);
    monitor.UpdatedVoIPStatistic();
    const StdVoIPQualityInfo info = monitor.GetMonitorInfo();
    // Real time also passed between the two updates, so the second lasted a little longer than 1000 ms.
    EXPECT_THAT(info.dwUpLinkRate, testing::AllOf(testing::Le(100u), testing::Ge(95u)));
    EXPECT_THAT(info.dwDownLinkRate, testing::AllOf(testing::Le(4'687'500u), testing::Ge(4'450'000u)));

    AdvanceClock(1s);
    monitor.UpdatedVoIPStatistic();
    EXPECT_EQ(monitor.GetMonitorInfo().dwUpLinkRate, 0u); // the counters were emptied
}

TEST_F(MonitorTest, FiguresAndTextsOfTheRecord)
{
    monitor.UpdateDownLinkStat(7, 59);
    monitor.UpdateUDPport(5004);
    monitor.UpdateTCPport(443);
    monitor.UpdateUpLinkStat(3, 0.125f, 80);
    monitor.SetMonitorNodeID(9);
    monitor.SetCPUInfo("cpu");
    monitor.UpdateQualityDeviceInfo("speaker", "microphone");
    monitor.UpdateQualityCodecInfo(13);

    StdVoIPQualityInfo info = monitor.GetMonitorInfo();
    EXPECT_EQ(info.dwDownLinkFigure, 7u);
    EXPECT_EQ(info.dwDownLinkLossPercent, 5u);
    EXPECT_EQ(info.dwUDPPort, 0u);
    EXPECT_EQ(info.dwTCPPort, 443u);
    EXPECT_EQ(info.dwUpLinkLossPercent, 12u);
    EXPECT_EQ(monitor.GetUpLinkRTT(), 80u);
    EXPECT_EQ(info.dwNodeID, 9u);
    EXPECT_EQ(std::string(monitor.GenerateTrackInfo()),
              "CPUDescription cpu PlayDevice speaker RecordDevice microphone Codec Opus");

    monitor.ClearNetworkStat();
    info = monitor.GetMonitorInfo();
    EXPECT_EQ(info.dwUpLinkFigure, 3u);
    EXPECT_EQ(info.dwTCPPort, 443u);
    EXPECT_EQ(info.dwUpLinkRTT, kQualityUnknown);

    monitor.UpdateQualityCodecInfo(99);
    monitor.SetCPUInfo(std::string(512, 'c').c_str());
    monitor.UpdateQualityDeviceInfo(std::string(600, 's'), "");
    EXPECT_EQ(std::string(monitor.GenerateTrackInfo()), "CPUDescription  PlayDevice  RecordDevice  Codec ");
}

TEST(PerformanceTest, NoConnectionWritesNothing)
{
    unsigned cpu = 1, process = 2, total = 3, used = 4, memory = 5;
    GetPerformanceInfo(nullptr, cpu, process, total, used, memory);
    EXPECT_EQ(std::vector<unsigned>({cpu, process, total, used, memory}), std::vector<unsigned>({1, 2, 3, 4, 5}));
    const PerformanceFigures none = ReadPerformance(nullptr);
    EXPECT_EQ(none.cpuUsage + none.totalMemory + none.processMemory, 0u);
}

} // namespace
