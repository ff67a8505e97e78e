/*
 * Checks the two JSON texts that CMMAudioQoeReport builds, by parsing them back and comparing
 * members, and checks its log lines through the fixture. Updates go into one report object whose
 * conference ids are set first. The two getters behave differently: GetQoeReport uses up the
 * speakers and leaves its argument alone when there are none, while GetAvgMaxQoeStat repeats its
 * last text and writes an empty string when it has none.
 */
#include "session/QoeReport.h"

#include "util/LoggingFixture.h"

#include <gmock/gmock.h>

#include <json/json.h>

namespace {

// A parse failure is recorded with the parser's errors and the text, but does not end the test;
// the checks that follow then run on whatever was parsed.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text);
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << errors << text;
    return value;
}

std::vector<std::string> Keys(const Json::Value& object)
{
    return object.getMemberNames(); // jsoncpp lists them in ascending order
}

/// Whether the top-level members stand in the text one per line, in ascending order of their keys.
bool KeysInTextAreAscending(const std::string& text, const Json::Value& object)
{
    size_t last = 0;
    for (const std::string& key : Keys(object)) {
        // The single tab is what restricts the match to the top level: a nested member is indented
        // further, so the speaker's "m" cannot be mistaken for the report's own "m".
        const size_t at = text.find("\n\t\"" + key + "\" :");
        // The keys come in ascending order, so each must be found further on than the one before;
        // a missing key fails as well.
        if (at == std::string::npos || at < last)
            return false;
        last = at;
    }
    return true;
}

class QoeReportTest : public LoggingFixture {
protected:
    // The id is above 4294967295, the largest 32-bit value, so a cut to 32 bits would show in the
    // member "f".
    QoeReportTest() { report.SetConfInfo(5000000000ull, 11, 22); }

    /// Counts 3 with sums of 12 network MOS and 10 jitter-buffer depth, among others.
    void Update(unsigned long s2eLossSum = 30, unsigned int lossSource = 222222222, std::string lossName = "bob")
    {
        // Most figures come in pairs, a sum and then its extreme, followed by the count 3. For
        // example 12 and 8 come out as "eja" 12 / 3 = 4 and "ejm" 8.
        report.UpdateAvgMaxQoeStat(s2eLossSum, 0x1'0000'0007ul, 9, 4, 6, 5, 12, 8, 10, 6, 3.0f, 1.5f, 12.0f, 3.5f, 9.0f,
                                   2.5f, 3, lossSource, std::move(lossName), 7, "carol");
    }

    CMMAudioQoeReport report;
};

TEST_F(QoeReportTest, QoeReportCarriesTheLocalMosAndTheSpeakers)
{
    // The fractions used here are exact in binary, so going from float to double and through text
    // does not disturb the comparisons.
    report.UpdateLocalQoe({.m = 4.25f, .mi = 0.5f, .r = 90.0f, .b = 3, .i = 1});
    report.UpdateSpeakerQoe(900, {.m = 1.0f, .mi = 2.0f, .r = 3.0f, .b = 4, .i = 5});
    // The second update for source 900 replaces the first outright; nothing is averaged or added
    // up.
    report.UpdateSpeakerQoe(900, {.m = 3.5f, .mi = 0.25f, .r = 80.5f, .b = -2, .i = 6});

    std::string text;
    report.GetQoeReport(text);
    const Json::Value qoe = Parse(text);
    EXPECT_EQ(Keys(qoe), (std::vector<std::string>{"c", "f", "m", "mi", "n", "t", "type", "u", "v"}));
    EXPECT_TRUE(KeysInTextAreAscending(text, qoe));
    EXPECT_EQ(qoe["type"], "qoe");
    EXPECT_EQ(qoe["v"], "2.0");
    EXPECT_EQ(qoe["t"], "a");
    EXPECT_EQ(qoe["f"].asUInt64(), 5000000000ull);
    EXPECT_EQ(qoe["n"].asUInt(), 11u);
    EXPECT_EQ(qoe["u"].asUInt(), 22u);
    EXPECT_DOUBLE_EQ(qoe["m"].asDouble(), 4.25);
    EXPECT_DOUBLE_EQ(qoe["mi"].asDouble(), 0.5);

    const Json::Value& speaker = qoe["c"];
    // One speaker is written as a plain object, several as an array, so a reader of "c" has to
    // handle both forms.
    ASSERT_TRUE(speaker.isObject());
    EXPECT_EQ(Keys(speaker), (std::vector<std::string>{"b", "i", "m", "mi", "r", "s"}));
    EXPECT_EQ(speaker["s"].asUInt(), 900u);
    EXPECT_EQ(speaker["i"].asInt(), 6);
    EXPECT_EQ(speaker["b"].asInt(), -2);
    EXPECT_DOUBLE_EQ(speaker["m"].asDouble(), 3.5);
    EXPECT_DOUBLE_EQ(speaker["mi"].asDouble(), 0.25);
    EXPECT_DOUBLE_EQ(speaker["r"].asDouble(), 80.5);
    EXPECT_TRUE(log->Contains("mos_score 4.25 mos_netImpair 0.5 R_factor 90"));

    std::string again = "untouched";
    report.GetQoeReport(again); // the speakers went with the report
    EXPECT_EQ(again, "untouched");
}

TEST_F(QoeReportTest, SeveralSpeakersAreListedInAscendingSourceId)
{
    report.UpdateSpeakerQoe(30, {.i = 3});
    report.UpdateSpeakerQoe(10, {.i = 1});
    report.UpdateSpeakerQoe(20, {.i = 2});
    std::string text;
    report.GetQoeReport(text);
    // Held by value because the parsed document is a temporary; a reference to its member would
    // dangle after this statement.
    const Json::Value speakers = Parse(text)["c"];
    ASSERT_TRUE(speakers.isArray());
    ASSERT_EQ(speakers.size(), 3u);
    for (Json::ArrayIndex index = 0; index < 3; ++index)
        EXPECT_EQ(speakers[index]["s"].asUInt(), 10 * (index + 1));
}

TEST_F(QoeReportTest, Qoe2ReportAveragesItsSamples)
{
    std::string text = "untouched";
    // The seventeenth argument is the count. With 0 there is nothing to divide by, and the sample
    // leaves neither text nor log line.
    report.UpdateAvgMaxQoeStat(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, "", 0, "");
    report.GetAvgMaxQoeStat(text);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(log->Contains("CC_QoE_30"));

    Update(0x3'0000'0009ul); // a loss sum beyond 32 bits is averaged whole, then cut
    report.GetAvgMaxQoeStat(text);
    const Json::Value qoe2 = Parse(text);
    EXPECT_EQ(Keys(qoe2).front(), "eja");
    EXPECT_TRUE(KeysInTextAreAscending(text, qoe2));
    EXPECT_EQ(qoe2.size(), 28u);
    EXPECT_EQ(qoe2["type"], "qoe2");
    EXPECT_EQ(qoe2["f"].asUInt64(), 5000000000ull);
    EXPECT_DOUBLE_EQ(qoe2["nma"].asDouble(), 4.0);
    EXPECT_DOUBLE_EQ(qoe2["nmm"].asDouble(), 3.5);
    EXPECT_DOUBLE_EQ(qoe2["jma"].asDouble(), 3.0);
    EXPECT_DOUBLE_EQ(qoe2["jmm"].asDouble(), 2.5);
    // Integer division drops the rest: 10 / 3 gives 3.
    EXPECT_EQ(qoe2["jba"].asInt(), 3);
    EXPECT_EQ(qoe2["jbm"].asInt(), 6);
    EXPECT_DOUBLE_EQ(qoe2["pa"].asDouble(), 1.0);
    EXPECT_DOUBLE_EQ(qoe2["pm"].asDouble(), 1.5);
    EXPECT_EQ(qoe2["ela"].asInt(), 2);
    EXPECT_EQ(qoe2["elm"].asInt(), 5);
    EXPECT_EQ(qoe2["eja"].asInt(), 4);
    EXPECT_EQ(qoe2["ejm"].asInt(), 8);
    EXPECT_EQ(qoe2["sla"].asInt(), 3); // 0x300000009 / 3 = 0x100000003
    // The maximum is not divided; of 0x100000007 the low 32 bits remain, which is 7.
    EXPECT_EQ(qoe2["slm"].asInt(), 7);
    EXPECT_EQ(qoe2["sja"].asInt(), 3);
    EXPECT_EQ(qoe2["sjm"].asInt(), 4);
    EXPECT_EQ(qoe2["lp"].asInt(), 1);
    EXPECT_EQ(qoe2["ls"].asUInt(), 222222222u);
    EXPECT_EQ(qoe2["ln"], "bob");
    EXPECT_EQ(qoe2["jp"].asInt(), 0);
    EXPECT_EQ(qoe2["js"].asUInt(), 7u);
    EXPECT_EQ(qoe2["jn"], "carol");
    EXPECT_TRUE(log->Contains("CC_QoE_30: netMos avg=4, min=3.5"));
    EXPECT_TRUE(log->Contains("CC_QoE_30: e2e loss avg=2, max=5, e2e jitter(?) avg=4, max=8"));
    EXPECT_TRUE(log->Contains("CC_QoE_30: jitterbuffer depth avg=3, max=6, playspeed avg=1, max=1.5"));

    // The same text goes out again until a positive count replaces it.
    std::string repeated;
    report.UpdateAvgMaxQoeStat(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 0, "", 0, "");
    report.GetAvgMaxQoeStat(repeated);
    EXPECT_EQ(repeated, text);
}

TEST_F(QoeReportTest, AnotherConferenceDropsWhatTheLastOneLeft)
{
    report.UpdateSpeakerQoe(900, {.m = 3.0f});
    Update();
    // The second number goes from 11 to 12 and the pending figures survive, so a change in it
    // alone does not count as a new conference.
    report.SetConfInfo(5000000000ull, 12, 22); // the same conference again: kept
    std::string text;
    report.GetAvgMaxQoeStat(text);
    EXPECT_EQ(Parse(text)["ln"], "bob");

    report.SetConfInfo(6000000000ull, 13, 23);
    std::string qoe = "untouched";
    report.GetQoeReport(qoe);
    EXPECT_EQ(qoe, "untouched");
    // The variable still holds the earlier report, so the empty result shows that it was
    // overwritten and not merely left alone.
    report.GetAvgMaxQoeStat(text);
    EXPECT_EQ(text, "");

    Update(30, 1, "dave");
    report.GetAvgMaxQoeStat(text);
    EXPECT_EQ(Parse(text)["f"].asUInt64(), 6000000000ull);
    EXPECT_EQ(Parse(text)["n"].asUInt(), 13u);
    // The flag was 1 for loss source 222222222 and is 0 for source 1.
    EXPECT_EQ(Parse(text)["lp"].asInt(), 0);
}

} // namespace
