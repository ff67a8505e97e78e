// Members whose SSRCs meet: a squatter on the SSRC of one whose connection was cut, and two clients on one SSRC.

// The relay's header comes first, as it must in every file that uses Asio.
#include "../conference/Relay.h"

#include "../conference/SessionFixture.h"
#include "CallFixture.h"

#include <vyxaudio/MediaTypes.h>

#include <regex>

namespace test {
namespace {

const std::map<std::string, bool> kSrtp = {{"FeaturePayLoads/EnableSecureAudioAndVideo", true}};

/// The SSRC of the first RTP packet that the server receives from the node from now on; 0 when none comes.
uint32_t SsrcSentBy(WireInbox& inbox, uint32_t nodeId)
{
    inbox.KeepMediaFrom(nodeId);
    if (!WaitUntil([&] { return inbox.KeptMedia() > 0; }))
        return 0;
    const std::vector<uint8_t> packet = inbox.TakeMedia().front();
    return packet.size() >= 12 ? wire::Load<uint32_t>(packet.data() + 8) : 0;
}

// A ticket holder who saw A's SSRC offers it as soon as A's connection drops, and before A is back. A's re-join
// still sends from it, and the listener hears A again.
TEST_F(CallTest, ASpeakerWhoseConnectionIsCutIsHeardAgainThoughASquatterOfferedItsSsrc)
{
    conference_test::Relay relay(m_server.Port(), true);
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 0, .port = relay.Port()}));
    ASSERT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    const uint32_t ssrc = SsrcSentBy(m_inbox, 1001);
    ASSERT_NE(ssrc, 0u);

    conference_test::Client squatter;
    squatter.JoinAndWait(m_server.Port(), {.conferenceId = kConferenceId,
                                           .siteId = kSiteId,
                                           .ticket = kTicket,
                                           .joinOptions = MM_JOIN_OPTION_MEDIA_OVER_TCP,
                                           .name = "S",
                                           .nodeId = 6006});
    ASSERT_NE(conference_test::Exchange(squatter, conference_test::Offer(ssrc + 1, 6006)), 0u);

    // The re-join waits until the squatter has offered, as a slow network would keep it.
    const size_t rejoinMark = speaker.Events().StatusCount();
    relay.Cut();
    ASSERT_TRUE(WaitUntil([&] { return listener.Events().User(1001) == MM_NOTIFY_USER_LEAVE; }));
    std::string answer;
    conference_test::Exchange(squatter, conference_test::Offer(ssrc, 6006), &answer);
    EXPECT_NE(answer.find("m=audio 0 "), std::string::npos) << answer;
    ASSERT_TRUE(listener.Hears().WaitForSilence(1500ms));

    relay.Mend();
    ASSERT_TRUE(
        WaitUntil([&] { return speaker.Events().StatusSince(rejoinMark, MM_NOTIFY_REJOIN_RESULT, kAudioJoined); }));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    EXPECT_EQ(SsrcSentBy(m_inbox, 1001), ssrc);
    EXPECT_EQ(speaker.Events().CountMediaErrors(qor::kMediaRefused), 0u);
}

struct CollisionCase {
    const char* name;
    bool srtp;
    bool everyOffer; ///< the server reads each of the second member's offers with the first's SSRC; else the first
};

void PrintTo(const CollisionCase& collision, std::ostream* out)
{
    *out << collision.name;
}

class SsrcCollisionTest : public CallTest, public testing::WithParamInterface<CollisionCase> {};

// Two members that chose one SSRC: the server refuses the second, which offers again under a new one and is heard.
// One that the server refuses every time stops after a few offers, and its host is told.
TEST_P(SsrcCollisionTest, TheSecondMemberOnAnSsrcOffersANewOne)
{
    const CollisionCase& collision = GetParam();
    const auto join = [&](const char* name, uint32_t node, std::optional<int> speech) {
        return JoinOptions{.name = name,
                           .nodeId = node,
                           .speech = speech,
                           .encryption = uint8_t(collision.srtp ? 2 : 0),
                           .switches = collision.srtp ? kSrtp : std::map<std::string, bool>{}};
    };
    Party& first = First();
    Party& second = AddParty();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, join("L", 2002, std::nullopt)));
    ASSERT_TRUE(first.Join(m_server, join("A", 1001, std::nullopt)));
    const uint32_t taken = SsrcSentBy(m_inbox, 1001);
    ASSERT_NE(taken, 0u);

    std::atomic<int> offers = 0;
    m_inbox.SpoilOffer([&](const server::Participant& from, std::string& offer) {
        if (from.entry.nodeId != 3003 || (offers++ > 0 && !collision.everyOffer))
            return;
        offer = std::regex_replace(offer, std::regex("a=ssrc:[0-9]+"), "a=ssrc:" + std::to_string(taken),
                                   std::regex_constants::format_first_only);
    });
    ASSERT_TRUE(second.Join(m_server, join("C", 3003, 1)));
    if (collision.everyOffer) {
        EXPECT_TRUE(WaitUntil([&] { return second.Events().CountMediaErrors(qor::kMediaRefused) == 1; }));
        EXPECT_TRUE(IsSilence(listener.Hears().Listen(1500ms)));
        EXPECT_EQ(offers, 4);
        return;
    }
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(1)));
    const uint32_t chosen = SsrcSentBy(m_inbox, 3003);
    EXPECT_NE(chosen, taken);
    EXPECT_NE(chosen, 0u);
    EXPECT_EQ(offers, 2);
    EXPECT_EQ(second.Events().CountMediaErrors(qor::kMediaRefused), 0u);
}

INSTANTIATE_TEST_SUITE_P(Collisions, SsrcCollisionTest,
                         testing::Values(CollisionCase{"Once", false, false},
                                         CollisionCase{"OnceWithSrtp", true, false},
                                         CollisionCase{"EveryTime", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace test
