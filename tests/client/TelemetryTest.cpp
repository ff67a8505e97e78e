/*
 * Records what the client hands to its telemetry sender and checks two paths. A noise clip is
 * stored by OnNoiseCollected and goes out with the user's verdict on NotifyNotNoise, with its meta
 * text and samples merged into one JSON payload. The join path runs session callbacks in order,
 * with skipped clock time between them, and reads the stage durations from the resulting event.
 * Senders are plain vectors without a lock, so the client has to call them on the test's own
 * thread.
 */
#include "client/AudioClient.h"

#include "EngineUse.h"
#include "framework/Clock.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

class RecordingSender : public jvoutil::ITelemetrySender {
public:
    void SendTelemetryEvent(int, const std::string&, int, const std::string&) override {}
    void SendTelemetryQuality(const std::string&, const std::string&, const std::string& type, const std::string&,
                              const std::string&, const std::string&, const std::string& payload) override
    {
        types.push_back(type);
        payloads.push_back(payload);
    }
    std::vector<std::string> types;
    std::vector<std::string> payloads;
};

class NoiseClipTest : public testing::Test {
protected:
    void SetUp() override { client.MMSetTelemetrySender(&sender); }

    test::EngineUse engine;
    IMMAudioClientSink host;
    RecordingSender sender; // outlives the client, which reports its end to it
    CMMAudioClientCtrlComm client{&host};
};

TEST_F(NoiseClipTest, TheVerdictGoesOutWithTheSamplesInBase64)
{
    float sample = 1.0f; // 00 00 80 3F in memory
    // The meta text brings its own notNoiseFlag of 7, which the verdict 1 must replace, while id
    // passes through unchanged. The four sample bytes encode as AACA for 00 00 80 and Pw== for the
    // remaining 3F.
    client.OnNoiseCollected(R"({"notNoiseFlag": 7, "id": "clip"})", 16000, &sample, 1);
    EXPECT_EQ(client.NotifyNotNoise(1), 0);
    ASSERT_EQ(sender.payloads.size(), 1u);
    EXPECT_EQ(sender.types[0], "noise detection");
    const std::string& payload = sender.payloads[0];
    EXPECT_NE(payload.find(R"("audio" : "AACAPw==")"), std::string::npos) << payload;
    EXPECT_NE(payload.find(R"("notNoiseFlag" : 1)"), std::string::npos) << payload;
    EXPECT_NE(payload.find(R"("id" : "clip")"), std::string::npos) << payload;
}

TEST_F(NoiseClipTest, AMetaTextOfTheWrongShapeSendsNothingAndThrowsNothing)
{
    float sample = 0.5f;
    const std::vector<std::string> metas = {
        "[1, 2]",                                                           // no object
        "{\"a\": " + std::string(5000, '[') + std::string(5000, ']') + "}", // nested past what the reader takes
        "{\"a\": ",                                                         // cut short
    };
    for (const std::string& meta : metas) {
        client.OnNoiseCollected(meta.c_str(), 16000, &sample, 1);
        // A meta text that cannot be used still returns 0 to the caller; only the missing payload
        // shows it. The message is cut to 20 characters because the nested text runs to over
        // 10000.
        EXPECT_NO_THROW(EXPECT_EQ(client.NotifyNotNoise(0), 0)) << meta.substr(0, 20);
    }
    EXPECT_TRUE(sender.payloads.empty());
}

TEST_F(NoiseClipTest, AClipReplacedDuringTheReportIsSentWholeOrNotAtAll)
{
    // The engine delivers clips on its own thread; every report must pair a meta text with its own samples.
    std::atomic<bool> stop = false;
    std::thread engineThread([this, &stop] {
        std::vector<float> samples(64, 0.25f);
        // The count runs from 1 to 64 and then back to 1, so it never exceeds the 64 samples in
        // the buffer.
        for (unsigned int count = 1; !stop; count = count % 64 + 1) {
            const std::string meta = "{\"count\": " + std::to_string(count) + "}";
            client.OnNoiseCollected(meta.c_str(), 16000, samples.data(), count);
        }
    });
    // Payloads are counted rather than calls, since a call may send nothing, for instance before
    // the first clip has arrived.
    while (sender.payloads.size() < 200)
        client.NotifyNotNoise(0);
    // The thread is joined before the assertions, because a failing ASSERT leaves the test at once
    // and destroying a joinable thread ends the process.
    stop = true;
    engineThread.join();

    // The pattern relies on members being written in key order, which puts audio directly before
    // count.
    const std::regex countAndAudio(R"re("audio" : "([^"]*)",\s*"count" : (\d+))re");
    for (const std::string& payload : sender.payloads) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(payload, match, countAndAudio)) << payload;
        const size_t bytes = std::stoul(match[2].str()) * sizeof(float);
        // Padded Base64 turns each started group of 3 bytes into 4 characters: a count of 2 is 8
        // bytes, so 4 * ((8 + 2) / 3) = 12. Each count from 1 to 64 gives a different length, so
        // samples paired with another clip's meta text would show.
        EXPECT_EQ(match[1].length(), static_cast<std::ptrdiff_t>(4 * ((bytes + 2) / 3))) << payload;
    }
}

struct TelemetryEvent {
    int code;
    std::string body;
};

class EventSender : public jvoutil::ITelemetrySender {
public:
    void SendTelemetryEvent(int code, const std::string&, int, const std::string& body) override
    {
        events.push_back({code, body});
    }
    void SendTelemetryQuality(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, const std::string&) override
    {}
    std::vector<TelemetryEvent> events;
};

TEST(JoinStagesTest, TheJoinIsTimedThroughBothStagesOfTheSession)
{
    using namespace std::chrono_literals;
    test::EngineUse engine;
    IMMAudioClientSink host;
    // Declared before the client, so that it still exists when the client is destroyed.
    EventSender sender;
    CMMAudioClientCtrlComm client{&host};
    client.MMSetTelemetrySender(&sender);

    client.OnSessionLeave(0, 0, CMmSID()); // a leave starts the clock of the next join
    AdvanceClock(1200ms);
    client.OnSessionStatus(CMmSID(), MM_SESSION_STATUS_MCC_DONE);
    // These 300 ms lie between the end of the first stage and the start of the second and count
    // towards neither. The session duration is therefore about 1200 + 500 = 1700 ms, not 2000.
    AdvanceClock(300ms);
    client.OnSessionStatus(CMmSID(), MM_SESSION_STATUS_MCS_BEGIN);
    AdvanceClock(500ms);
    client.OnSessionStatus(CMmSID(), MM_SESSION_STATUS_DATA_READY);

    // Searching from the back finds the latest event with this code, whatever was sent before it.
    const auto join = std::find_if(sender.events.rbegin(), sender.events.rend(),
                                   [](const TelemetryEvent& event) { return event.code == 11002; });
    ASSERT_NE(join, sender.events.rend());
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(join->body, body)) << join->body;
    // The real clock runs on beside the skipped time, by a few milliseconds on a slow machine.
    const uint64_t mcc = body["JoinMCCDuration"].asUInt64();
    const uint64_t mcs = body["JoinMCSDuration"].asUInt64();
    // The 100 ms of slack absorbs a slow machine but is too small to hide the 300 ms gap if a
    // stage wrongly included it.
    EXPECT_GE(mcc, 1200u);
    EXPECT_LT(mcc, 1300u);
    EXPECT_GE(mcs, 500u);
    EXPECT_LT(mcs, 600u);
    EXPECT_EQ(body["JoinSessionDuration"].asUInt64(), mcc + mcs);
    EXPECT_EQ(body["Result"].asInt(), 1);
    EXPECT_EQ(body["ErrorCode"].asInt(), 0);
}

} // namespace
