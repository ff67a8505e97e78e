#include "CallFixture.h"

namespace test {
namespace {

using EpochKeyTest = CallTest;

// Keys that come first during the call, to clients that joined without any: the call turns encrypted, and a
// latecomer to the key hears the speaker only once it has it.
TEST_F(EpochKeyTest, KeysGivenDuringTheCallProtectItFromThenOn)
{
    Party& speaker = First();
    Party& listener = AddParty();
    Party& late = AddParty();
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002}));
    ASSERT_TRUE(late.Join(m_server, {.name = "C", .nodeId = 3003}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 2}));
    EXPECT_TRUE(late.Hears().WaitForSpeech(Speech(2))) << "no keys yet: the call is open";

    for (Party* party : {&speaker, &listener, &late})
        EXPECT_EQ(ResetEpochs(party->Client()), 0);
    EXPECT_EQ(AddEpoch(listener.Client(), 5, 0x55, 2), 0);
    EXPECT_EQ(AddEpoch(speaker.Client(), 5, 0x55, 1), 0);
    EXPECT_EQ(speaker.Client().SetUseEpoch(5), 0);
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(2)));
    EXPECT_TRUE(late.Hears().WaitForSilence(1500ms)) << "without the key";

    // A wrong key is no key.
    EXPECT_EQ(AddEpoch(late.Client(), 5, 0x66, 3), 0);
    EXPECT_TRUE(IsSilence(late.Hears().Listen(1500ms)));
    MM_UPDATE_EPOCH_INFO purge{.action = MM_UPDATE_EPOCH_INFO_PURGE_KEY, .epochId = 5};
    EXPECT_EQ(late.Client().UpdateEpochKey(purge), 0);
    EXPECT_EQ(AddEpoch(late.Client(), 5, 0x55, 3), 0);
    EXPECT_TRUE(late.Hears().WaitForSpeech(Speech(2)));
}

} // namespace
} // namespace test
