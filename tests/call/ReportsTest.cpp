/*
 * Holds calls of two on a watched server and checks what the clients report of them, on the wire
 * and to the host's telemetry sender. Meet has the listener join first and the speaker after it,
 * waits until the speech is heard, and keeps the server's records of both, whose ids the tests
 * then look for in the reports. The ping and quality tests move the meeting's clock with
 * PassSevenPings and then decode what the server's inbox holds. The telemetry test moves the clock
 * by 30 s, asks for the timeline, stops the listener and only then reads the log.
 */
#include "ReportFixture.h"

#include <regex>

namespace test {
namespace {

constexpr uint8_t kSessionType = 8;
constexpr uint8_t kUserStatusMessage = 178;
// Entries at the end of a jitter report, each an 8-character key and a 32-bit value: 19 * 12 = 228
// bytes.
constexpr uint32_t kExtensions = 19;
const std::map<std::string, bool> kDecoupled = {{"FeaturePayLoads/FastAudioAndVideo", true}};

/// The texts of the static-information messages of one kind from one node.
std::vector<std::string> StaticTexts(const WireInbox& inbox, uint32_t nodeId, uint32_t kind)
{
    std::vector<std::string> texts;
    for (const WireInbox::Message& message : inbox.From(nodeId, kStaticInfoMessage)) {
        // Reading starts at 1, past the message type; then come the 16-bit kind and the text
        // behind its own 16-bit length. The text is read only for the wanted kind, so nothing is
        // assumed about the layout of the others.
        WireReader read(message.bytes, 1);
        if (read.U16() == kind)
            texts.push_back(read.Text());
    }
    return texts;
}

class ReportsTest : public WatchedCallTest {
protected:
    /// A speaker and a listener; a hybrid call grades the microphones too.
    void Meet(bool hybrid = true)
    {
        Party& speaker = First();
        Party& listener = AddParty();
        // Set before the join, because the join's own event is among those that the telemetry test
        // looks for.
        listener.Client().MMSetTelemetrySender(&m_telemetry);
        const auto switches = hybrid ? kDecoupled : std::map<std::string, bool>{};
        ASSERT_TRUE(listener.Join(m_watched, {.name = "B", .nodeId = 2002, .hybrid = hybrid, .switches = switches}));
        ASSERT_TRUE(speaker.Join(m_watched,
                                 {.name = "A", .nodeId = 1001, .speech = 0, .hybrid = hybrid, .switches = switches}));
        // Hearing the speech also gives the graders some seconds of the speaker's microphone.
        ASSERT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
        // A node that is not on the server's list gives a default record here, and the checks
        // below end Meet on a user id of 0.
        m_speaker = Entered(1001).value_or(server::Participant{});
        m_listener = Entered(2002).value_or(server::Participant{});
        ASSERT_NE(m_speaker.entry.userId, 0u);
        ASSERT_NE(m_listener.entry.userId, 0u);
    }

    /// Seventy seconds of the meeting's clock in pings: after each, the echo has time to come back.
    void PassSevenPings()
    {
        for (size_t ping = 1; ping <= 7; ++ping) {
            PassTime(10s);
            // The count is of all pings since the call began, so round 3 waits for the third. A
            // second call of this helper would find seven already there and would not wait for new
            // ones.
            ASSERT_TRUE(WaitUntil([&] { return m_received.From(2002, kPingMessage).size() >= ping; })) << ping;
            RunFor(100ms);
        }
    }

    // Copies taken at the end of Meet; they do not follow later changes on the server, such as new
    // ids after a re-join.
    server::Participant m_speaker;
    server::Participant m_listener;
};

TEST_F(ReportsTest, PingsAndJitterStatisticsReachTheServer)
{
    Meet();
    PassSevenPings();

    const auto pings = m_received.From(2002, kPingMessage);
    ASSERT_GE(pings.size(), 7u);
    uint32_t lastStamp = 0;
    for (size_t i = 0; i < pings.size(); ++i) {
        SCOPED_TRACE(i);
        // The type byte, then two single bytes, four 32-bit fields (conference, user, stamp,
        // sequence) and five zero words: 2 + 16 + 20 = 38.
        ASSERT_EQ(pings[i].bytes.size(), 1u + 38u);
        WireReader read(pings[i].bytes, 1);
        EXPECT_EQ(read.U8(), 0u);
        EXPECT_EQ(read.U8(), kSessionType);
        EXPECT_EQ(read.U32(), kConferenceId);
        EXPECT_EQ(read.U32(), m_listener.entry.userId);
        const uint32_t stamp = read.U32();
        EXPECT_EQ(read.U32(), i + 1) << "sequence";
        for (int word = 0; word < 5; ++word)
            EXPECT_EQ(read.U32(), 0u);
        // Ten seconds of the clock apart, give or take a step of it.
        if (i > 0) {
            // The stamps count milliseconds. The subtraction is unsigned, so it holds even when
            // the stamp wraps: from 0xFFFFFF00 to 0x2610 is 0x2710, which is 10000.
            EXPECT_NEAR(static_cast<double>(stamp - lastStamp), 10000.0, 500.0);
        }
        lastStamp = stamp;
    }

    const auto reports = m_received.From(2002, kJitterMessage);
    // Seven pings fill one window of six and only begin the next, so this exact count depends on
    // how many rounds PassSevenPings makes.
    ASSERT_EQ(reports.size(), 1u) << "one after each window of six pings";
    WireReader read(reports[0].bytes, 1);
    EXPECT_EQ(read.U8(), 0u);
    EXPECT_EQ(read.U8(), kSessionType);
    EXPECT_EQ(read.U32(), kConferenceId);
    read.U32(); // the session id
    EXPECT_EQ(read.U32(), 0u);
    EXPECT_EQ(read.U32(), m_listener.entry.userId);
    EXPECT_EQ(read.Text(), "B");
    EXPECT_EQ(read.U32(), 6u) << "pings sent";
    EXPECT_EQ(read.U32(), 0u) << "pings lost";
    struct Spread {
        uint32_t average, maximum, minimum;
    };
    // Each call moves the shared reader on by 12 bytes, so the fields must be read as average,
    // maximum, minimum, and the three calls below must stay in the order of the message.
    const auto spread = [&] {
        const uint32_t average = read.U32();
        const uint32_t maximum = read.U32();
        return Spread{average, maximum, read.U32()};
    };
    const Spread delay = spread();
    const Spread jitter = spread();
    const Spread cpu = spread();
    // Every echo came back, so none counts the 10 s of a lost ping. The delay is read on the test's clock, which
    // moves in steps of 200 ms while the next ping is awaited, so an echo slowed by a busy machine reads a few
    // steps longer than it took.
    EXPECT_LT(delay.maximum, 10000u);
    for (const Spread& figure : {delay, jitter}) {
        EXPECT_TRUE(figure.minimum <= figure.average && figure.average <= figure.maximum)
            << figure.minimum << " " << figure.average << " " << figure.maximum;
    }
    EXPECT_LE(cpu.maximum, 100u);
    ASSERT_EQ(read.U32(), kExtensions);
    ASSERT_EQ(read.Left(), kExtensions * 12);
    const std::string firstKey = read.Chars(8);
    // The length is given because the key is padded with zero bytes: "AllMem" is 6 characters and
    // 2 zeros, and a string built from the literal alone would end at the first zero.
    EXPECT_EQ(firstKey, std::string("AllMem\0\0", 8));
    EXPECT_GT(read.U32(), 0u) << "memory in kB";
    // Entry 0 was read above. A zero in the last place means that a key has at most 7 characters;
    // its value is read only to bring the reader to the next key.
    for (uint32_t entry = 1; entry < kExtensions; ++entry) {
        EXPECT_EQ(read.Chars(8).back(), '\0') << entry;
        read.U32();
    }

    // The user status carries a measured round trip, never the monitor's mark for an unknown one.
    const auto statuses = m_received.From(2002, kUserStatusMessage);
    ASSERT_FALSE(statuses.empty());
    for (const WireInbox::Message& status : statuses) {
        WireReader read(status.bytes, 1);
        ASSERT_EQ(read.U32(), 1u) << "records";
        EXPECT_EQ(read.U32(), m_listener.entry.userId);
        // Three words are passed over to reach the round trip at byte 21: 1 for the type, 4 for
        // the record count, 4 for the user id and 12 for these.
        read.U32();
        read.U32();
        read.U32();
        const uint32_t roundTrip = read.U32();
        EXPECT_NE(roundTrip, 0xFFFFFFFFu);
        EXPECT_GT(roundTrip, 0u);
    }

    // The speaker pings too, under its own identity.
    const auto speakerPings = m_received.From(1001, kPingMessage);
    ASSERT_FALSE(speakerPings.empty());
    // Byte 7 is where the user id starts: the type, two single bytes and the 4-byte conference id
    // come before it.
    WireReader speakerRead(speakerPings[0].bytes, 7);
    EXPECT_EQ(speakerRead.U32(), m_speaker.entry.userId);
}

TEST_F(ReportsTest, QualityOfExperienceReportsNameTheMeetingAndTheSpeaker)
{
    Meet();
    PassSevenPings();

    const auto reports = StaticTexts(m_received, 2002, 1);
    std::optional<Json::Value> streams;
    std::optional<Json::Value> summary;
    for (const std::string& text : reports) {
        // The last report of a type replaces the earlier ones. Whatever is not "qoe" counts as the
        // summary, which is why its type is checked after the loop.
        const Json::Value report = ParseJson(text);
        (report["type"] == "qoe" ? streams : summary) = report;
        EXPECT_EQ(report["v"], "2.0");
        EXPECT_EQ(report["t"], "a");
        EXPECT_EQ(report["f"].asUInt64(), kConferenceId);
        EXPECT_EQ(report["n"].asUInt(), 2002u);
        EXPECT_EQ(report["u"].asUInt(), m_listener.entry.userId);
    }
    ASSERT_TRUE(streams) << reports.size() << " reports";
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["type"], "qoe2");
    // The one stream that the listener receives is the speaker's, by its media source id.
    const Json::Value& stream = (*streams)["c"];
    EXPECT_EQ(stream["s"].asUInt(), m_speaker.entry.csi) << streams->toStyledString();
    for (const char* key : {"m", "mi", "r"})
        EXPECT_TRUE(stream[key].isNumeric()) << key;
    EXPECT_GT(stream["m"].asDouble(), 1.0) << "a clean loopback stream scores well";
    EXPECT_LE(stream["m"].asDouble(), 5.0);
    for (const char* key : {"nma", "nmm", "jma", "jmm", "jba", "jbm", "pa", "pm", "ela", "elm",
                            "eja", "ejm", "sla", "slm", "sja", "sjm", "lp", "ls", "jp",  "js"})
        EXPECT_TRUE((*summary)[key].isNumeric()) << key << " in " << summary->toStyledString();
    EXPECT_LE((*summary)["nmm"].asDouble(), (*summary)["nma"].asDouble());
    // The name must agree with the id beside it: if "ls" holds the speaker's source id, "ln" must
    // be "A"; with any other id it must be empty.
    for (const auto& [source, name] : {std::pair{"ls", "ln"}, std::pair{"js", "jn"}}) {
        const uint32_t id = (*summary)[source].asUInt();
        EXPECT_EQ((*summary)[name].asString(), id == m_speaker.entry.csi ? "A" : "") << source << " " << id;
    }
}

TEST_F(ReportsTest, TheTelemetrySenderGetsTheJoinTheEngineMetricsAndTheSummary)
{
    Meet(false);
    PassTime(30s);
    Party& listener = *m_parties.at(1);
    ASSERT_EQ(listener.Client().MMGetEventReport(kAudioEventTimeline), 0);
    // The timeline is waited for while the call still runs, since the next step ends it.
    ASSERT_TRUE(WaitUntil([&] {
        const auto qualities = m_telemetry.Qualities();
        return std::any_of(qualities.begin(), qualities.end(),
                           [](const TelemetryLog::Quality& quality) { return quality.type == "timeline"; });
    }));
    // The log is read right after this without a wait, so the test relies on the closing events
    // and session metrics having been handed over by the time the call returns.
    listener.Client().MMStopAudio(0);

    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    // One entry per code, so a repeated event leaves only its last text; an event with an empty
    // text is kept as null.
    std::map<int, Json::Value> events;
    for (const auto& [code, json] : m_telemetry.Events())
        events[code] = json.empty() ? Json::Value() : ParseJson(json);
    // Checked before the lookups below, because operator[] on the map would quietly add a null for
    // a missing code. Of 11003 only the presence is tested.
    ASSERT_TRUE(events.contains(11002) && events.contains(11001) && events.contains(11003));
    const Json::Value& join = events[11002];
    EXPECT_EQ(join["type"], "JoinSession");
    EXPECT_EQ(join["Result"].asInt(), 1);
    EXPECT_EQ(join["Version"], "R18.2");
    EXPECT_EQ(join["UserName"], "B");
    EXPECT_EQ(join["NodeId"], "2002");
    EXPECT_EQ(join["UserId"], std::to_string(m_listener.entry.userId));
    EXPECT_EQ(join["ErrorCode"].asInt(), 0);
    EXPECT_EQ(join["IsBO"].asInt(), 0);
    EXPECT_EQ(join["IsAB"].asInt(), 0);
    EXPECT_EQ(join["JoinSessionDuration"].asUInt64(),
              join["JoinMCCDuration"].asUInt64() + join["JoinMCSDuration"].asUInt64());
    EXPECT_EQ(join["MCCAddr"], "127.0.0.1");
    EXPECT_EQ(join["MCC"], "127.0.0.1");
    EXPECT_TRUE(std::regex_match(join["Time"].asString(), time)) << join["Time"];
    const Json::Value& overall = events[11001];
    EXPECT_EQ(overall["type"], "OverAll");
    EXPECT_EQ(overall["ClientVersion"].asUInt(), 2031617u);
    EXPECT_GE(overall["MaxUserNumbers"].asInt(), 2);
    EXPECT_EQ(overall["Muted"].asBool(), false);
    EXPECT_EQ(overall["NBRStarted"].asBool(), false);
    EXPECT_EQ(overall["isABUser"].asBool(), false);
    for (const char* key : {"JoinSessionTime", "LeaveSessionTime"})
        EXPECT_TRUE(std::regex_match(overall[key].asString(), time)) << key << " " << overall[key];

    // The engine's session metrics come one by one at the end, the timeline when asked for.
    std::map<std::string, Json::Value> metrics;
    for (const TelemetryLog::Quality& quality : m_telemetry.Qualities()) {
        SCOPED_TRACE(quality.type);
        EXPECT_EQ(quality.category, "audio");
        // Needed beside the digits check that follows, which an empty id would pass, since
        // find_first_not_of finds nothing in it either.
        EXPECT_FALSE(quality.sessionId.empty());
        EXPECT_EQ(quality.sessionId.find_first_not_of("0123456789"), std::string::npos) << quality.sessionId;
        // The timeline is checked apart and kept out of the metrics: its payload is an array, its
        // media type is empty and it alone carries a version.
        if (quality.type == "timeline") {
            EXPECT_EQ(quality.mediaType, "");
            EXPECT_EQ(quality.version, "5");
            EXPECT_TRUE(ParseJson(quality.payload).isArray());
            continue;
        }
        EXPECT_EQ(quality.mediaType, "audio");
        EXPECT_EQ(quality.version, "");
        EXPECT_FALSE(quality.timeStamp.empty());
        metrics[quality.type] = ParseJson(quality.payload);
    }
    // Without this, a missing metric would be added as null by the lookup below and show up only
    // as a count of 0.
    ASSERT_TRUE(metrics.contains("receivedPackets") && metrics.contains("sentPackets")) << metrics.size();
    // Over thirty seconds of the clock, but only the real seconds carried packets: 50 a second.
    EXPECT_GT(metrics["receivedPackets"].asUInt(), 50u);
}

} // namespace
} // namespace test
