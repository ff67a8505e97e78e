#include "framework/Clock.h"
#include "framework/CmString.h"
#include "framework/MessageBlock.h"
#include "framework/Reference.h"
#include "framework/Trace.h"

#include <gmock/gmock.h>

namespace {

TEST(CmStringTest, NullIsTheEmptyText)
{
    const char* null = nullptr;
    EXPECT_EQ(CCmString(null), "");
    EXPECT_EQ(CCmString(null, 5), "");
    EXPECT_EQ(CCmString("x") = null, "");
    EXPECT_EQ(CCmString("a\0b", 3).size(), 3U);
}

TEST(MutexGuardTest, UnlocksOnlyWhatItLocked)
{
    struct CountingMutex {
        CmResult Lock() { return lockResult; }
        CmResult UnLock() { return ++unlocks, CM_OK; }
        CmResult lockResult;
        int unlocks = 0;
    };
    CountingMutex working{CM_OK}, failing{CM_ERROR_FAILURE};
    {
        CCmMutexGuardT held(working), refused(failing);
        held.UnLock();
        EXPECT_EQ(held.UnLock(), CM_OK);
        held.Lock();
        EXPECT_EQ(refused.Lock(), CM_ERROR_FAILURE);
    }
    EXPECT_EQ(working.unlocks, 2);
    EXPECT_EQ(failing.unlocks, 0);
}

TEST(ReferenceTest, LastReleaseEndsTheObject)
{
    struct Counted : CCmReferenceControlT<CCmMutexThread> {
        void OnReferenceDestory() override { ended = true; }
        bool ended = false;
    } object;
    EXPECT_EQ(object.AddReference(), 1U);
    EXPECT_EQ(object.AddReference(), 2U);
    EXPECT_EQ(object.ReleaseReference(), 1U);
    EXPECT_FALSE(object.ended);
    EXPECT_EQ(object.ReleaseReference(), 0U);
    EXPECT_TRUE(object.ended);
}

struct WrappingClock {
    static int64_t now() { return value; }
    static int64_t max_time_value() { return 10'000'000; }
    static inline int64_t value = 0;
};

TEST(StopwatchTest, AllowsForAWrapOfTheClock)
{
    const struct {
        int64_t tag, now, microseconds, milliseconds, seconds;
    } cases[] = {
        {1000, 2'501'000, 2'500'000, 2500, 2},
        {9'999'500, 100, 600, 0, 0},
        {8'000'000, 1'000'000, 3'000'000, 3000, 3},
        {1999, 1500, 9'999'501, 0, 0},
    };
    for (const auto& c : cases) {
        WrappingClock::value = c.now;
        const timer_fact<WrappingClock> stopwatch(c.tag);
        EXPECT_EQ(stopwatch.elapsed(), c.microseconds);
        EXPECT_EQ(stopwatch.elapsed_mills(), c.milliseconds);
        EXPECT_EQ(stopwatch.elapsed_sec(), c.seconds);
        EXPECT_TRUE(stopwatch.overtime(c.microseconds));
        EXPECT_FALSE(stopwatch.overtime_mills(c.milliseconds + 1));
    }
}

TEST(MessageBlockTest, TransfersAllOrNothingAlongTheChain)
{
    CCmMessageBlock block(3);
    EXPECT_EQ(block.Write("ab", 2), CM_OK);
    EXPECT_NE(block.Write("xy", 2), CM_OK);
    auto borrowed = std::make_unique<CCmMessageBlock>(3, "cde", CCmMessageBlock::DONT_DELETE, 3);
    EXPECT_NE(borrowed->Write("x", 1), CM_OK);
    block.Append(std::move(borrowed));

    std::string text(6, '.');
    EXPECT_NE(block.Read(text.data(), 6), CM_OK);
    EXPECT_EQ(block.Read(nullptr, 1), CM_OK);
    const MessageBlockPtr copy(block.DuplicateChained());
    EXPECT_EQ(block.Read(text.data(), 3), CM_OK);

    EXPECT_EQ(text, "bcd...");
    EXPECT_EQ(block.GetChainedLength(), 1U);
    EXPECT_EQ(std::string(copy->GetTopLevelReadPtr(), copy->GetTopLevelLength()), "bcde");
}

TEST(TraceTest, SinkGetsTheLinesUpToItsLevel)
{
    std::vector<std::string> lines;
    set_external_trace_sink([&](int, const std::string& text) { lines.push_back(text); }, CM_TRACE_LEVEL_ERROR);
    CM_WARNING_TRACE("too fine");
    EXPECT_EQ(CCmMessageBlock(1, nullptr, CCmMessageBlock::READ_LOCKED).GetTopLevelReadPtr(), nullptr);
    set_external_trace_sink(nullptr, CM_TRACE_LEVEL_ERROR);
    CM_ERROR_TRACE("too late");

    EXPECT_THAT(lines, testing::ElementsAre(testing::EndsWith("CM_BIT_DISABLED(m_Flag, READ_LOCKED)")));
}

} // namespace
