/*
 * Drives the dispatcher through a platform whose ticks and deliveries happen only when a test asks
 * for them, so that one pass can be checked at a time. A test registers timers or delayed calls
 * whose callbacks leave a mark, moves the clock, ticks once and compares the marks with the
 * expected order. The fixture shares one platform between the dispatcher and the test. Its
 * initialize() call has to come first, because that is what gives the platform the tick function.
 */
#include "LoggingFixture.h"

#include "framework/Clock.h"
#include "util/Async.h"

#include <utility>

using namespace jvoutil;
using namespace testing;
using namespace std::chrono_literals;

namespace {

// Ticks and delivers only when told to, so that each pass can be examined.
struct ManualPlatform final : IAsyncPlatform {
    bool initialize(std::function<void()> onTick, std::function<void(void*)> onItem) override
    {
        tick = std::move(onTick);
        deliver = std::move(onItem);
        return willing;
    }
    bool destroy() override { return destroyed = true; }
    // Records the item before answering, so a refused post still leaves its pointer for the test
    // to cancel or deliver.
    bool dispatchMainThread(void* item) override
    {
        lastItem = item;
        return willing;
    }
    void* setupTimer(int, std::function<void()>) override { return nullptr; }
    bool killTimer(void*) override { return false; }
    bool verifyAccess() override { return true; }

    std::function<void()> tick;
    std::function<void(void*)> deliver;
    void* lastItem = nullptr;
    bool willing = true;
    bool destroyed = false;
};

// Periods are hours, so that the real time a test takes does not count.
constexpr int kHourInSeconds = 3600;
constexpr int kHourInMilliseconds = 3'600'000;

class DispatcherTest : public LoggingFixture {
protected:
    DispatcherTest()
    {
        // Starting up writes log lines of its own; clearing them lets a test compare the log with
        // only what it caused.
        async->initialize();
        log->Clear();
    }

    std::function<void()> Note(char mark)
    {
        return [this, mark] { m_marks += mark; };
    }

    // Moves the clock first, so that the tick already sees the new time. Taking the marks out
    // leaves the string empty, and the next result covers its own pass alone.
    std::string TickAfter(std::chrono::microseconds time = {})
    {
        AdvanceClock(time);
        platform->tick();
        return std::exchange(m_marks, {});
    }

    const std::shared_ptr<ManualPlatform> platform = std::make_shared<ManualPlatform>();
    const std::shared_ptr<Async> async = std::make_shared<Async>([this] { return platform; });

private:
    std::string m_marks;
};

TEST_F(DispatcherTest, TimersFireInOrderOfCreationAndDoNotCatchUp)
{
    async->setupTimer(kHourInSeconds, Note('p'), {});
    async->delayCall(kHourInMilliseconds, Note('o'), {});
    async->setupTimer(0, Note('0'), {});
    // Negative times and a null callback must leave no trace, neither a mark in a later pass nor a
    // log line.
    async->setupTimer(-1, Note('-'), {});
    async->delayCall(-1, Note('-'), {});
    async->setupTimer(0, nullptr, {});

    EXPECT_EQ(TickAfter(50min), "0");
    // At 210 minutes 'p' has missed its runs at 60, 120 and 180, yet fires once. Its next period
    // counts from this pass, so 260 minutes is too early and 270 is just enough.
    EXPECT_EQ(TickAfter(160min), "po0");
    EXPECT_EQ(TickAfter(50min), "0");
    EXPECT_EQ(TickAfter(10min), "p0");
    EXPECT_THAT(Texts(), IsEmpty());
}

TEST_F(DispatcherTest, PeriodBeyond32BitsOfMillisecondsDoesNotWrap)
{
    async->setupTimer(4'294'968, Note('a'), {}); // 2^32 ms and 704 more.
    // Wrapped to 32 bits the period would be 704 ms, and the timer would fire within this hour.
    EXPECT_EQ(TickAfter(1h), "");
}

TEST_F(DispatcherTest, CallbackMayKillAndCreateTimers)
{
    // The callback captures both by reference, because the handles are assigned only after the
    // lambda exists.
    void *self = nullptr, *victim = nullptr;
    self = async->setupTimer(0,
                             [&, mark = Note('a')] {
                                 EXPECT_TRUE(async->killTimer(self));
                                 EXPECT_TRUE(async->killTimer(victim));
                                 EXPECT_TRUE(async->killTimer(async->setupTimer(0, Note('x'), {})));
                                 async->setupTimer(0, Note('n'), {});
                                 mark();
                             },
                             {});
    victim = async->setupTimer(0, Note('v'), {});
    async->setupTimer(0, Note('b'), {});

    // 'v' is skipped in the very pass that killed it, and 'x' dies before it can run. 'n' was
    // created during the pass, so it waits for the next one and comes after the older 'b'.
    EXPECT_EQ(TickAfter(), "ab");
    EXPECT_EQ(TickAfter(), "bn");
    EXPECT_FALSE(async->killTimer(self));
    EXPECT_FALSE(async->killTimer(nullptr));
}

TEST_F(DispatcherTest, DestroyInsideACallbackEndsThePass)
{
    async->setupTimer(0,
                      [&, mark = Note('a')] {
                          async->destroy();
                          // The mark is a capture of the callback itself, so this call works only
                          // if the callback stays alive until it returns, even though destroy()
                          // has run.
                          mark();
                      },
                      {});
    async->setupTimer(0, Note('b'), {});

    EXPECT_EQ(TickAfter(), "a");
    EXPECT_EQ(TickAfter(), "");
    EXPECT_TRUE(platform->destroyed);
}

TEST_F(DispatcherTest, NestedTickIsReportedOnceAndNamesTheCallback)
{
    async->delayCall(1,
                     [&] {
                         platform->tick();
                         platform->tick();
                     },
                     {"ShowDialog", 42});
    async->delayCall(1, Note('b'), {});

    // 'b' is due in the outer pass and in both nested ones, yet may run only once.
    EXPECT_EQ(TickAfter(1s), "b");
    EXPECT_EQ(TickAfter(), "");
    // The first nested tick reports depth 2; the second is at the same depth and adds nothing. The
    // other line belongs to the return to depth 1.
    EXPECT_THAT(log->Lines(),
                ElementsAre(IsLine(log_level::error, "JVOUtility",
                                   "jvoutil::Async::checkDepth(), mCurrentDepth=2, mLastDepthReported=1, "
                                   "mCurrentDebugInfo.functionName=ShowDialog, mCurrentDebugInfo.lineNumber=42"),
                            FieldsAre(_, _, HasSubstr("mCurrentDepth=1, mLastDepthReported=2"))));
}

TEST_F(DispatcherTest, CallbackThatThrowsDoesNotStopTheOthers)
{
    async->delayCall(1, [] { throw std::runtime_error("broken"); }, {});
    async->setupTimer(0, Note('b'), {});
    EXPECT_EQ(TickAfter(1s), "b");
    EXPECT_THAT(Texts(), ElementsAre(HasSubstr("broken")));
}

TEST_F(DispatcherTest, RefusedPostIsForgotten)
{
    platform->willing = false;
    EXPECT_EQ(async->asyncCall([] { FAIL(); }, {}), nullptr);
    EXPECT_FALSE(async->asyncCancel(platform->lastItem));

    // The pointer must be looked up and not found, which gives a log line. Running the callback
    // would fail the test.
    platform->deliver(platform->lastItem);
    EXPECT_THAT(Texts(), ElementsAre("kalrt>>messaging>>OnThreadService failed to find message item"));
}

TEST_F(DispatcherTest, PlatformThatFailsToStartIsDestroyed)
{
    // A second dispatcher on the same platform, since the one of the fixture has already started.
    const auto failing = std::make_shared<Async>([this] { return platform; });
    platform->willing = false;
    EXPECT_FALSE(failing->initialize());
    EXPECT_TRUE(platform->destroyed);
    // After the failed start the function is neither run nor queued, and the caller learns this
    // from the null result.
    EXPECT_EQ(failing->switchMainThread([] { FAIL(); }, {}), nullptr);
    EXPECT_THAT(Texts(), ElementsAre("jvoutil::Async::initialize()", "jvoutil::Async::destroy()"));
}

} // namespace
