/*
 * Drives the microphone quality callbacks with known figures and compares the report texts that
 * onMQDSendReport builds from them. Scores, volume scores and raw statistics are gathered
 * separately, and each kind with data gives its own report, in that order. Sending also empties
 * the collection, so a test can play several minutes in a row without waiting. Errors bypass the
 * collection and are reported at once.
 */
#include "client/AudioClient.h"

#include "EngineUse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// A client whose reports to the server are kept instead of sent.
class ReportingClient : public CMMAudioClientCtrlComm {
public:
    explicit ReportingClient(IMMAudioClientSink* sink) : CMMAudioClientCtrlComm(sink) {}
    void OnQoEReport(const char* text, int length, bool flag) override
    {
        // Null or empty text adds no report, but the flag below is still taken from that call.
        if (text && length > 0)
            reports.emplace_back(text);
        flagged = flag;
    }
    std::vector<std::string> reports;
    bool flagged = false;
};

class MicQualityTest : public testing::Test {
protected:
    void Score(double quality, double mos)
    {
        KalMQDScore score;
        score.dQuality = quality;
        score.dMOS = mos;
        // The features come out by position, as 0d=1.00000 and 1d=2.50000 in the quality report.
        score.features = {1.0, 2.5};
        EXPECT_EQ(client.onMQDScore(&score), 0);
    }
    void Raw(float echo, float noise, uint32_t speechLevel, int32_t volume)
    {
        KalMQDQORStats stats;
        stats.fEcho = echo;
        stats.fNoise = noise;
        stats.nSpeechLevel = speechLevel;
        stats.nHardwareVolume = volume;
        EXPECT_EQ(client.onMQDRawStats(nullptr, nullptr, &stats), 0);
    }

    // Members are built in this order and destroyed in reverse, so the client goes first, while
    // its host and the engine are still there.
    test::EngineUse engine;
    IMMAudioClientSink host;
    ReportingClient client{&host};
};

TEST_F(MicQualityTest, TheMinuteIsSummarisedByLowestMedianAndHighest)
{
    // The scores arrive unsorted. Sorted they are 0.2, 0.5, 0.9, so the middle figure is the
    // median 0.5, not the mean 0.5333.
    Score(0.2, 2.0);
    Score(0.9, 4.5);
    Score(0.5, 3.0);
    KalMQDVolScore volume;
    for (const double level : {-30.0, -20.0})
        volume.dSpeechLevel = level, client.onMQDVolumeScore(&volume);
    // For volume and raw figures the middle value is the mean: (10 + 20 + 25) / 3 prints as 18.33
    // where the median would be 20, and -30 with -20 gives -25.
    for (const uint32_t level : {10u, 20u, 25u})
        Raw(1.0f, -40.0f, level, 80);

    client.onMQDSendReport();
    ASSERT_EQ(client.reports.size(), 3u);
    EXPECT_TRUE(client.flagged);
    EXPECT_EQ(client.reports[0], "[KalMQD] [MQD -> VYX] SiteID=0, ConfID=0, NodeID=0, Mic Quality=(0.2000, 0.5000, "
                                 "0.9000), Mic MOS=(2.0000, 3.0000, 4.5000), 0d=1.00000, 1d=2.50000, Mic Device Name=");
    EXPECT_EQ(client.reports[1], "[KalMQD] [MQD -> VYX] SiteID=0, ConfID=0, NodeID=0, Speech Volume=(-30.0000, "
                                 "-25.0000, -20.0000), Mic Device Name=");
    EXPECT_EQ(client.reports[2], "[KalMQD] [QOR -> VYX] SiteID=0, ConfID=0, NodeID=0, Echo=(1, 1, 1), Noise=(-40, -40, "
                                 "-40), Speech Level=(10, 18.33, 25), Hardware Volume=(80, 80, 80), Mic Device Name=");

    // Each minute starts empty.
    client.reports.clear();
    client.onMQDSendReport();
    EXPECT_TRUE(client.reports.empty());
}

TEST_F(MicQualityTest, AnOutOfRangeFigureReadsInvalidForItsMinuteOnly)
{
    // An echo of 6.2 is out of range and spoils only its own figure; the noise of the same sample
    // is still summarised.
    Raw(6.2f, -40.0f, 10, 50);
    client.onMQDSendReport();
    ASSERT_EQ(client.reports.size(), 1u);
    EXPECT_NE(client.reports[0].find("Echo=(Invalid)"), std::string::npos) << client.reports[0];
    EXPECT_NE(client.reports[0].find("Noise=(-40, -40, -40)"), std::string::npos) << client.reports[0];

    // The next minute swaps the roles: echo is valid again, which shows that the invalid mark was
    // cleared with the data, and noise is now out of range.
    Raw(2.0f, 1000.0f, 10, 50);
    client.reports.clear();
    client.onMQDSendReport();
    ASSERT_EQ(client.reports.size(), 1u);
    EXPECT_NE(client.reports[0].find("Echo=(2, 2, 2)"), std::string::npos) << client.reports[0];
    EXPECT_NE(client.reports[0].find("Noise=(Invalid)"), std::string::npos) << client.reports[0];
}

TEST_F(MicQualityTest, TwoScoresTakeTheUpperAsMedian)
{
    Score(0.3, 3.0);
    Score(0.7, 4.0);
    client.onMQDSendReport();
    ASSERT_FALSE(client.reports.empty());
    // With an even count the middle index 2 / 2 = 1 picks the upper score, so 0.7 is both median
    // and highest.
    EXPECT_NE(client.reports[0].find("Mic Quality=(0.3000, 0.7000, 0.7000)"), std::string::npos);
}

TEST_F(MicQualityTest, AGradingErrorIsReportedOnceInFifteenSeconds)
{
    client.onMQDError(MQD_ERROR_QUEUE_FULL);
    client.onMQDError(MQD_ERROR_QUEUE_FULL);
    ASSERT_EQ(client.reports.size(), 1u);
    EXPECT_EQ(client.reports[0], "[KalMQD] [ERROR] SiteID=0, ConfID=0, NodeID=0, Error code=20");
    // A different code is reported although the first one was sent a moment ago, so the time limit
    // holds for each code separately.
    client.onMQDError(MQD_ERROR_SCORING_FAILED);
    EXPECT_EQ(client.reports.size(), 2u);
}

} // namespace
