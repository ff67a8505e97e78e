// Media keys from the server that are missing or cannot be used: the join succeeds, nothing is sent or played, and
// the host hears of it as a media error, never of a cipher that works.

#include "SampleHost.h"

#include <vyxaudio/MediaTypes.h>

#include <fstream>
#include <regex>

namespace test {
namespace {

constexpr const char* kGcm = "FeaturePayLoads/EnableAES256GCMForNonE2E";
constexpr const char* kSrtp = "FeaturePayLoads/EnableSecureAudioAndVideo";

struct SpoiltCase {
    const char* name;
    uint8_t encryptFlag;
    const char* feature;
    std::function<void(SecretBytes& random, SecretBytes& iv)> spoilKeys;
    std::function<void(std::string& answer)> spoilAnswer;
    friend void PrintTo(const SpoiltCase& test, std::ostream* out) { *out << test.name; }
};

/// Replaces the key of each crypto line of an answer.
std::function<void(std::string&)> AnswerKey(const std::string& key)
{
    return [key](std::string& answer) { answer = std::regex_replace(answer, std::regex("inline:[^\r\n]*"), key); };
}

class SpoiltKeysTest : public CallTest, public testing::WithParamInterface<SpoiltCase> {};

TEST_P(SpoiltKeysTest, NothingIsSentAndTheHostHearsOfAMediaError)
{
    const SpoiltCase& spoilt = GetParam();
    if (spoilt.spoilKeys)
        m_inbox.SpoilKeys(spoilt.spoilKeys);
    if (spoilt.spoilAnswer)
        m_inbox.SpoilAnswer(spoilt.spoilAnswer);
    const auto options = [&](const char* name, uint32_t node, std::optional<int> speech) {
        JoinOptions options{
            .name = name, .nodeId = node, .speech = speech, .encryption = 2, .encryptFlag = spoilt.encryptFlag};
        if (spoilt.feature)
            options.switches[spoilt.feature] = true;
        return options;
    };
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, options("B", 2002, std::nullopt)));
    m_inbox.KeepMediaFrom(1001);
    ASSERT_TRUE(speaker.Join(m_server, options("A", 1001, 1)));

    for (Party* party : {&speaker, &listener})
        EXPECT_TRUE(WaitUntil([&] { return party->Events().CountMediaErrors(qor::kMediaCipherFailed) > 0; }));
    // Without a cipher the listener may play nothing at all, so its recording may stay empty as well as silent.
    listener.Hears().Take();
    EXPECT_FALSE(WaitUntil([&] { return m_inbox.KeptMedia() > 0; }, 1500ms)) << "the speaker sent media";
    EXPECT_TRUE(IsSilence(listener.Hears().Take()));
    EXPECT_EQ(speaker.Events().Cipher(), "");
    EXPECT_EQ(listener.Events().Cipher(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SpoiltKeysTest,
    testing::Values(SpoiltCase{"NoRandomBytes", 0, kGcm, [](SecretBytes& random, SecretBytes&) { random.clear(); }, {}},
                    SpoiltCase{"NoIv", 1, nullptr, [](SecretBytes&, SecretBytes& iv) { iv.clear(); }, {}},
                    SpoiltCase{"SrtpKeyStripped", 0, kSrtp, {}, AnswerKey("inline:")},
                    SpoiltCase{"SrtpKeyCorrupt", 0, kSrtp, {}, AnswerKey("inline:#corrupt#")}),
    [](const testing::TestParamInfo<SpoiltCase>& info) { return std::string(info.param.name); });

// Another meeting key opens none of the others' payloads: the host hears of it once, not for each payload, and
// nobody who has the same keys hears of anything. Runs that grow long in the same moment share one report.
TEST_F(CallTest, PayloadsThatDoNotOpenAreReportedOnce)
{
    Party& a = First();
    Party& b = AddParty();
    Party& c = AddParty();
    ASSERT_TRUE(a.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 1, .encryption = 2}));
    ASSERT_TRUE(b.Join(m_server, {.name = "B", .nodeId = 2002, .speech = 2, .encryption = 2}));
    ASSERT_TRUE(c.Join(m_server, {.name = "C", .nodeId = 3003, .speech = 3, .encryption = 2, .meetingKey = 0x4321}));

    const auto reports = [](Party& party) { return party.Events().CountMediaErrors(qor::kPayloadsUndecryptable); };
    EXPECT_TRUE(WaitUntil([&] { return reports(a) == 1 && reports(b) == 1 && reports(c) >= 1; }));
    EXPECT_TRUE(a.Hears().WaitForSpeech(Speech(2)));
    const size_t reportsOfC = reports(c);
    PassTime(2s);
    EXPECT_EQ(reports(a), 1u);
    EXPECT_EQ(reports(b), 1u);
    EXPECT_EQ(reports(c), reportsOfC) << "reported again while the same senders went on";
}

/// Runs the sample host's call for a few seconds.
SampleHostRun RunCall(const server::Server& server, const TempDir& dir)
{
    const std::string pem = dir.File("server.pem");
    std::ofstream(pem) << server.Certificate();
    return RunSampleHost({"call", "--server", "127.0.0.1:" + std::to_string(server.Port()), "--trust", pem, "--name",
                          "H", "--seconds", "3", "--encryption", "gcm"},
                         dir);
}

TEST_F(CallTest, SampleHostEndsWithTheMediaKeysCodeWhenTheServersKeysAreNoGood)
{
    constexpr int kExitMediaKeys = 6; // as the sample host's guide lists it
    const TempDir dir;
    const auto [fine, fineSaid] = RunCall(m_server, dir);
    EXPECT_EQ(fine, 0) << fineSaid;
    EXPECT_NE(fineSaid.find("AES_256_GCM"), std::string::npos) << fineSaid;

    m_inbox.SpoilKeys([](SecretBytes& random, SecretBytes&) { random.clear(); });
    const auto [spoilt, spoiltSaid] = RunCall(m_server, dir);
    EXPECT_EQ(spoilt, kExitMediaKeys) << spoiltSaid;
    EXPECT_EQ(spoiltSaid.find("AES_256_GCM"), std::string::npos) << spoiltSaid;
}

} // namespace
} // namespace test
