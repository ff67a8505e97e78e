/*
 * Exercises the replay window on its own, with plain sender numbers and 64-bit counters instead of
 * packets. The tests cover counters that wrap past zero, a sender that jumps far back, and more
 * senders than the window remembers.
 */
#include "ReplayWindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace test {
namespace {

using crypto::ReplayWindow;

constexpr uint64_t kTop = ~uint64_t{0};

TEST(ReplayWindowTest, CountersCrossTheWrapAndStayGuarded)
{
    ReplayWindow window;
    // Counter, and whether it is accepted, in order of arrival.
    const std::pair<uint64_t, bool> arrivals[] = {
        {kTop - 1, true}, {1, true},         {kTop, true},       {0, true}, {kTop, false},
        {1, false},       {kTop - 61, true}, {kTop - 62, false}, {2, true},
    };
    // Distances are taken across the wrap. With 1 as the newest counter, kTop - 61 is 63 behind
    // and accepted, while kTop - 62 is 64 behind and refused.
    for (const auto& [counter, accepted] : arrivals)
        EXPECT_EQ(window.Accept(5, counter), accepted) << counter;
}

TEST(ReplayWindowTest, ASenderThatRestartsFarAwayKeepsBothStreamsGuarded)
{
    ReplayWindow window;
    constexpr uint64_t kFirst = uint64_t{1} << 40;
    constexpr uint64_t kRestart = kFirst - (uint64_t{1} << 36); // Behind the first run, but far from it.
    for (uint64_t i = 0; i < 100; ++i)
        ASSERT_TRUE(window.Accept(5, kFirst + i));
    for (uint64_t i = 0; i < 100; ++i)
        ASSERT_TRUE(window.Accept(5, kRestart + i)) << "the restarted sender plays";
    // Both streams belong to sender 5, so the first run's state has to outlive the restart.
    // Counter kFirst + 99 is a repeat, and kFirst + 10 is a repeat that lies 89 behind the newest.
    EXPECT_FALSE(window.Accept(5, kFirst + 99));
    EXPECT_FALSE(window.Accept(5, kFirst + 10));
    EXPECT_FALSE(window.Accept(5, kRestart + 99));
    EXPECT_TRUE(window.Accept(6, kFirst + 99)) << "another sender";
}

TEST(ReplayWindowTest, TheSenderHeardLeastRecentlyMakesRoom)
{
    ReplayWindow window;
    for (uint64_t sender = 0; sender < 256; ++sender)
        ASSERT_TRUE(window.Accept(sender, 1000));
    ASSERT_TRUE(window.Accept(0, 1001)); // Sender 1 is now the one heard least recently.
    // The 257th sender pushes out sender 1. Had sender 0 not been heard again just before, it
    // would have gone instead.
    ASSERT_TRUE(window.Accept(256, 1000));
    EXPECT_FALSE(window.Accept(0, 1001));
    EXPECT_FALSE(window.Accept(2, 1000));
    EXPECT_TRUE(window.Accept(1, 1000)) << "forgotten";
}

} // namespace
} // namespace test
