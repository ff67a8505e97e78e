#include "BreakoutFixture.h"

namespace test {
namespace {

using BreakoutTest = CallTest;

constexpr uint16_t kRoom = 5;

// Two of the main room move into a breakout room and hear each other there, while the main room, another breakout
// room and the same room number of another conference hear nothing of them; one comes back and hears the main room.
TEST_F(BreakoutTest, ABreakoutRoomIsHeardOnlyInsideAndTheMainRoomAgainAfterIt)
{
    Party& main = First();
    Party& speaker = AddParty();
    Party& listener = AddParty();
    ASSERT_TRUE(main.Join(m_server, {.name = "M", .nodeId = 1001}));
    ASSERT_TRUE(listener.Join(m_server, {.name = "L", .nodeId = 3003}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "S", .nodeId = 2002, .speech = 0}));
    ASSERT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));

    // Off to the breakout room.
    speaker.Client().MMStopAudio(0);
    listener.Client().MMStopAudio(0);
    ASSERT_TRUE(JoinBreakout(m_server, listener, {.name = "L", .nodeId = 3003, .room = kRoom}));
    ASSERT_TRUE(JoinBreakout(m_server, speaker, {.name = "S", .nodeId = 2002, .room = kRoom, .speech = 0}));
    Party& otherRoom = AddParty();
    ASSERT_TRUE(JoinBreakout(m_server, otherRoom, {.name = "O", .nodeId = 4004, .room = kRoom + 1}));
    Party& otherConference = AddParty();
    ASSERT_TRUE(JoinBreakout(m_server, otherConference,
                             {.name = "C", .nodeId = 5005, .room = kRoom, .conference = kConferenceId + 1}));

    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    EXPECT_TRUE(WaitUntil([&] { return listener.Events().User(2002) == MM_NOTIFY_USER_JOIN; }));
    EXPECT_TRUE(main.Hears().WaitForSilence(2s)) << "the main room";
    EXPECT_TRUE(otherRoom.Hears().WaitForSilence(2s)) << "another breakout room";
    EXPECT_TRUE(otherConference.Hears().WaitForSilence(2s)) << "another conference";
    EXPECT_NE(main.Events().User(2002), MM_NOTIFY_USER_JOIN) << "the main room still lists the speaker";
    EXPECT_NE(otherRoom.Events().User(2002), MM_NOTIFY_USER_JOIN);

    // Back in the main room, the listener no longer hears the breakout room, but hears whoever speaks in the main one.
    listener.Client().MMStopAudio(0);
    ASSERT_TRUE(listener.Join(m_server, {.name = "L", .nodeId = 3003}));
    EXPECT_TRUE(listener.Hears().WaitForSilence(2s));
    Party& late = AddParty();
    ASSERT_TRUE(late.Join(m_server, {.name = "N", .nodeId = 6006, .speech = 1}));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(1)));
    EXPECT_TRUE(main.Hears().WaitForSpeech(Speech(1)));
    EXPECT_EQ(listener.Events().User(1001), MM_NOTIFY_USER_JOIN);
}

class HybridBreakoutTest : public CallTest, public testing::WithParamInterface<bool> {};

// In hybrid mode the room comes from the host's breakout record, in one step or in two.
TEST_P(HybridBreakoutTest, TheRoomHearsItselfAndTheMainRoomDoesNot)
{
    const bool twoStep = GetParam();
    Party& main = First();
    Party& speaker = AddParty();
    Party& listener = AddParty();
    ASSERT_TRUE(main.Join(m_server, {.name = "M", .nodeId = 1001, .hybrid = true}));
    ASSERT_TRUE(JoinBreakout(m_server, listener,
                             {.name = "L", .nodeId = 3003, .room = kRoom, .hybrid = true, .twoStep = twoStep}));
    ASSERT_TRUE(
        JoinBreakout(m_server, speaker,
                     {.name = "S", .nodeId = 2002, .room = kRoom, .speech = 0, .hybrid = true, .twoStep = twoStep}));

    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    EXPECT_TRUE(main.Hears().WaitForSilence(2s));
}

INSTANTIATE_TEST_SUITE_P(Audio, HybridBreakoutTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "TwoStep" : "OneStep"; });

} // namespace
} // namespace test
