#include "CallFixture.h"

#include <thread>

namespace test {
namespace {

struct ReplayCase {
    const char* mode;
    uint8_t encryptFlag;
    std::map<std::string, bool> switches;
    bool endToEnd; ///< the legacy session key
    bool epochs;
};

void PrintTo(const ReplayCase& mode, std::ostream* out)
{
    *out << mode.mode;
}

class ReplayTest : public CallTest, public testing::WithParamInterface<ReplayCase> {
protected:
    JoinOptions Options(const char* name, uint32_t nodeId, std::optional<int> speech) const
    {
        const ReplayCase& mode = GetParam();
        return {.name = name,
                .nodeId = nodeId,
                .speech = speech,
                .encryption = static_cast<uint8_t>(mode.epochs ? 0 : 2), // Epoch keys alone.
                .encryptFlag = mode.encryptFlag,
                .switches = mode.switches,
                .sessionKey = mode.endToEnd ? std::vector<uint8_t>(32, 0xC3) : std::vector<uint8_t>{}};
    }

    uint32_t UserIdOf(uint32_t nodeId)
    {
        for (const server::Participant& participant : m_server.Participants())
            if (participant.entry.nodeId == nodeId)
                return participant.entry.userId;
        ADD_FAILURE() << "no node " << nodeId;
        return 0;
    }
};

// The server relays every payload and can keep them. Once the speaker is muted it sends the speaker's old
// packets to the listener again, paced as they came and under another SSRC, since the RTP header is not what
// the payload keys protect. The listener must not hear the old speech again.
TEST_P(ReplayTest, SpeechThatTheServerSendsAgainIsNotHeard)
{
    Party& speaker = First();
    Party& listener = AddParty();
    if (GetParam().epochs) {
        for (auto [party, sender] : {std::pair{&speaker, 1u}, std::pair{&listener, 2u}}) {
            ASSERT_EQ(ResetEpochs(party->Client()), 0);
            ASSERT_EQ(AddEpoch(party->Client(), 1, 0x11, sender), 0);
            ASSERT_EQ(party->Client().SetUseEpoch(1), 0);
        }
    }
    ASSERT_TRUE(listener.Join(m_server, Options("B", 2002, std::nullopt)));
    ASSERT_TRUE(speaker.Join(m_server, Options("A", 1001, 1)));
    ASSERT_TRUE(listener.Hears().WaitForSpeech(Speech(1)));

    m_inbox.KeepMediaFrom(1001);
    const Samples heard = listener.Hears().Listen(3s);
    std::vector<std::vector<uint8_t>> kept = m_inbox.TakeMedia();
    ASSERT_TRUE(ContainsSpeech(heard, Speech(1))) << "what is kept was heard as speech";
    ASSERT_GT(kept.size(), 100u);

    ASSERT_EQ(speaker.Client().MMMuteMicrophone(true), 0);
    ASSERT_TRUE(listener.Hears().WaitForSilence(1s));

    const uint32_t listenerId = UserIdOf(2002);
    std::jthread relay([&](const std::stop_token& stop) {
        auto due = std::chrono::steady_clock::now();
        for (std::vector<uint8_t>& packet : kept) {
            if (stop.stop_requested())
                return;
            packet[8] ^= 0x5a; // The SSRC: a sender that the listener has not heard yet.
            EXPECT_TRUE(m_server.SendMedia(listenerId, packet));
            std::this_thread::sleep_until(due += 20ms); // Pacing, as the packets came.
        }
    });
    EXPECT_TRUE(IsSilence(listener.Hears().Listen(std::chrono::milliseconds(kept.size() * 20))));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReplayTest,
    testing::Values(ReplayCase{"MeetingCbc", 1, {}, false, false},
                    ReplayCase{"MeetingGcm", 0, {{"FeaturePayLoads/EnableAES256GCMForNonE2E", true}}, false, false},
                    ReplayCase{"SessionKey", 1, {}, true, false}, ReplayCase{"EpochKeys", 0, {}, false, true}),
    [](const testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.mode); });

} // namespace
} // namespace test
