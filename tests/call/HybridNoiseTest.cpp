#include "ReportFixture.h"

#include <cmath>
#include <regex>

namespace test {
namespace {

/// Mains hum: 50 Hz and its first harmonics, steady and without speech. Five seconds loop without a seam.
Samples Hum()
{
    Samples hum = Tone(50, 5s, 0.12);
    for (const auto& [hertz, amplitude] : {std::pair{100.0, 0.06}, std::pair{150.0, 0.04}}) {
        const Samples harmonic = Tone(hertz, 5s, amplitude);
        for (size_t i = 0; i < hum.size(); ++i)
            hum[i] = static_cast<int16_t>(hum[i] + harmonic[i]);
    }
    return hum;
}

/// Standard base64, padded; a character outside the alphabet fails the test.
std::vector<uint8_t> DecodeBase64(const std::string& text)
{
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        const size_t value = kAlphabet.find(c);
        if (value == std::string::npos) {
            ADD_FAILURE() << "not base64: " << c;
            return {};
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return bytes;
}

class HybridNoiseTest : public WatchedCallTest {
protected:
    HybridNoiseTest() { WriteWavFile(m_dir.File("hum.wav"), Hum()); }

    std::string HumFile() const { return m_dir.File("hum.wav"); }

    const TempDir m_dir;
};

// The noise flag needs half a minute of graded noise by the wall clock, so this test takes that long.
TEST_F(HybridNoiseTest, AHummingMicrophoneRaisesTheNoiseNoticeAndMutingClearsIt)
{
    HybridHost host;
    ASSERT_TRUE(host.Join(m_watched, "Hum", 1001, HumFile()));
    const auto last = [&] {
        const auto notices = host.Events().MicQuality();
        return notices.empty() ? 0u : notices.back();
    };
    // The first check after the join tells the host that all is well.
    ASSERT_TRUE(WaitUntil([&] { return !host.Events().MicQuality().empty(); }));
    EXPECT_EQ(host.Events().MicQuality().front(), MM_NOTIFY_MIC_QUALITY_CLEAR);

    EXPECT_TRUE(WaitUntil([&] { return last() == MM_NOTIFY_MIC_NOISE; }, 30s + kPatience));
    // Each state is told once, when it begins.
    EXPECT_EQ(host.Events().MicQuality(), (std::vector<uint32_t>{MM_NOTIFY_MIC_QUALITY_CLEAR, MM_NOTIFY_MIC_NOISE}));

    // A muted microphone has nothing to show.
    EXPECT_EQ(host.Client().MMMuteMicrophone(true), 0);
    EXPECT_TRUE(WaitUntil([&] { return last() == MM_NOTIFY_MIC_QUALITY_CLEAR; }));
    EXPECT_EQ(host.Client().MMMuteMicrophone(false), 0);
    EXPECT_TRUE(WaitUntil([&] { return last() == MM_NOTIFY_MIC_NOISE; }));

    // The minute's summary tells the server what the grading found: a steady, noisy microphone.
    PassTime(60s);
    ASSERT_TRUE(WaitUntil([&] { return m_received.From(1001, kStaticInfoMessage).size() >= 2; }));
    std::vector<std::string> texts;
    for (const WireInbox::Message& message : m_received.From(1001, kStaticInfoMessage)) {
        WireReader read(message.bytes, 1);
        if (read.U16() == 2)
            texts.push_back(read.Text());
    }
    const std::string header = "SiteID=77, ConfID=4242, NodeID=1001";
    const std::string figure = R"((-?\d+(?:\.\d+)?(?:e[-+]?\d+)?))";
    const std::regex engine("\\[KalMQD\\] \\[QOR -> VYX\\] " + header + R"(, Echo=\(.*\), Noise=\()" + figure + ", " +
                            figure + ", " + figure + R"(\).*, Mic Device Name=.*)");
    const std::regex scores("\\[KalMQD\\] \\[MQD -> VYX\\] " + header + R"(, Mic Quality=\((\d+\.\d{4}), )" +
                            R"((\d+\.\d{4}), (\d+\.\d{4})\), Mic MOS=\(-?\d+\.\d{4}, -?\d+\.\d{4}, -?\d+\.\d{4}\))" +
                            R"((, \d+d=-?\d+\.\d{5})+, Mic Device Name=.*)");
    // A second of hum that the detector takes for speech gives a volume summary too.
    const std::regex volumes("\\[KalMQD\\] \\[MQD -> VYX\\] " + header +
                             R"(, Speech Volume=\(-?\d+\.\d{4}, -?\d+\.\d{4}, -?\d+\.\d{4}\), Mic Device Name=.*)");
    bool engineFigures = false;
    bool graded = false;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::smatch match;
        if (std::regex_match(text, match, engine)) {
            engineFigures = true;
            // The hum is well above the -60 dB that counts as noise.
            EXPECT_GT(std::stod(match[1]), -60.0);
            EXPECT_LE(std::stod(match[1]), std::stod(match[2]));
            EXPECT_LE(std::stod(match[2]), std::stod(match[3]));
        } else if (std::regex_match(text, match, scores)) {
            graded = true;
            EXPECT_LE(std::stod(match[1]), std::stod(match[2]));
            EXPECT_LE(std::stod(match[2]), std::stod(match[3]));
        } else if (!std::regex_match(text, volumes)) {
            ADD_FAILURE() << "an unexpected summary";
        }
    }
    EXPECT_TRUE(engineFigures) << texts.size() << " summaries";
    EXPECT_TRUE(graded);
}

TEST_F(HybridNoiseTest, ACollectedNoiseClipGoesToTelemetryWithTheUsersVerdict)
{
    Party& party = First();
    party.Client().MMSetTelemetrySender(&m_telemetry);
    party.Client().SetFileCapture(HumFile().c_str(), true);
    ASSERT_TRUE(party.Join(m_watched, {.name = "A", .nodeId = 1001}));
    EXPECT_EQ(party.Client().NotifyNotNoise(1), 0) << "no clip yet";
    EXPECT_EQ(party.Client().EnableNoiseDetection(true, 3), 0); // after three noisy seconds
    EXPECT_EQ(party.Client().EnableNoiseCollection(true), 0);
    const auto clips = [&] {
        std::vector<TelemetryLog::Quality> found;
        for (const TelemetryLog::Quality& quality : m_telemetry.Qualities())
            if (quality.type == "noise detection")
                found.push_back(quality);
        return found;
    };
    // The host gives its verdict once the engine has collected a clip, which takes some seconds of hum.
    ASSERT_TRUE(WaitUntil(
        [&] {
            EXPECT_EQ(party.Client().NotifyNotNoise(1), 0);
            return !clips().empty();
        },
        30s + kPatience));

    const TelemetryLog::Quality clip = clips().front();
    EXPECT_EQ(clip.category, "audio");
    EXPECT_EQ(clip.mediaType, "audio");
    EXPECT_EQ(clip.timeStamp, "");
    EXPECT_EQ(clip.version, "audio clip");
    EXPECT_FALSE(clip.sessionId.empty());
    EXPECT_EQ(clip.sessionId.find_first_not_of("0123456789"), std::string::npos);
    const Json::Value payload = ParseJson(clip.payload);
    EXPECT_EQ(payload["notNoiseFlag"].asInt(), 1);
    EXPECT_FALSE(payload["qorVersion"].asString().empty());
    EXPECT_TRUE(payload.isMember("noiseDb")) << "the engine's own description stays";
    const std::string audio = payload["audio"].asString();
    EXPECT_EQ(audio.size() % 4, 0u);
    const std::vector<uint8_t> bytes = DecodeBase64(audio);
    ASSERT_EQ(bytes.size() % sizeof(float), 0u);
    ASSERT_GE(bytes.size(), sizeof(float) * SampleCount(500ms));
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    double power = 0;
    for (const float sample : samples) {
        EXPECT_LE(std::abs(sample), 1.0f);
        power += static_cast<double>(sample) * sample;
    }
    // The hum has an RMS of about 0.1 of full scale.
    EXPECT_GT(std::sqrt(power / static_cast<double>(samples.size())), 0.02);

    // The clip stays for a second verdict.
    const size_t before = clips().size();
    EXPECT_EQ(party.Client().NotifyNotNoise(0), 0);
    ASSERT_EQ(clips().size(), before + 1);
    const Json::Value again = ParseJson(clips().back().payload);
    EXPECT_EQ(again["notNoiseFlag"].asInt(), 0);
    EXPECT_EQ(again["audio"].asString().size(), audio.size());
}

} // namespace
} // namespace test
