/*
 * Exercises posted calls, delayed calls and timers on a real Qt event loop without a display. For
 * most tests the fixture creates an application, starts the dispatcher before the test and stops
 * it afterwards. Posted work runs only while the test lets Qt process events, so a test can queue,
 * cancel or destroy first and look at the result later. The tests at the end start without an
 * application or the dispatcher, to cover failed starts and process exit.
 */
#include "LoggingFixture.h"

#include "support/Wait.h"
#include "util/Async.h"
#include "util/AsyncLinuxQt.h"

#include <QApplication>

#include <numeric>
#include <thread>

using namespace jvoutil;
using namespace testing;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<QApplication> OffscreenApplication()
{
    // QApplication keeps referring to the count and the arguments for as long as it lives, so they
    // are static.
    static char name[] = "util_tests";
    static char* arguments[] = {name, nullptr};
    static int count = 1;
    return std::make_unique<QApplication>(count, arguments);
}

// WaitUntil by itself runs only the thread heartbeat; Qt's events need the extra call.
[[nodiscard]] bool RunQtUntil(const std::function<bool()>& condition)
{
    return test::WaitUntil([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

// Gives unwanted callbacks 50 ms to show up, for tests that expect none.
void RunQtForSeveralTicks()
{
    QEventLoop loop;
    QTimer::singleShot(50ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// As a member, the application exists before SetUp starts the dispatcher and until after TearDown
// stops it.
class DispatcherQtTest : public LoggingFixture {
protected:
    void SetUp() override { ASSERT_TRUE(AsyncUtil::initAsync()); }
    void TearDown() override { AsyncUtil::destroyAsync(); }

    const std::unique_ptr<QApplication> application = OffscreenApplication();
    const std::thread::id mainThread = std::this_thread::get_id();
};

TEST_F(DispatcherQtTest, CallsFromAnotherThreadRunInOrderOnTheMainThread)
{
    // `ran` needs no lock, as it is touched on the main thread only. The poster is declared after
    // the vectors, so it is joined before they are destroyed.
    std::vector<int> expected(1000), ran;
    std::iota(expected.begin(), expected.end(), 0);
    const std::jthread poster([&] {
        for (const int i : expected) {
            // Off the main thread the call is queued and returns a handle; null would mean that it
            // ran at once.
            EXPECT_NE(AsyncUtil::switchMainThread([&, i] {
                          EXPECT_EQ(std::this_thread::get_id(), mainThread);
                          ran.push_back(i);
                      }),
                      nullptr);
        }
    });
    ASSERT_TRUE(RunQtUntil([&] { return ran.size() == expected.size(); }));
    EXPECT_EQ(ran, expected);
}

TEST_F(DispatcherQtTest, OnTheMainThreadOnlySwitchRunsAtOnce)
{
    // The switched call is made last but runs first, since on the main thread it does not wait for
    // the event loop. The others follow in the order of posting, without the cancelled one.
    std::string ran;
    void* posted = AsyncUtil::asyncCall([&] { ran += "posted "; });
    EXPECT_TRUE(AsyncUtil::asyncCancel(AsyncUtil::delayCall(0, [&] { ran += "cancelled "; })));
    AsyncUtil::asyncCall(nullptr);
    AsyncUtil::switchMainThread(nullptr);
    AsyncUtil::delayCall(0, [&] { ran += "last"; });
    EXPECT_EQ(AsyncUtil::switchMainThread([&] { ran += "switched "; }), nullptr);

    ASSERT_TRUE(RunQtUntil([&] { return ran.ends_with("last"); }));
    EXPECT_EQ(ran, "switched posted last");
    // A call that has already run can no longer be cancelled.
    EXPECT_FALSE(AsyncUtil::asyncCancel(posted));
    EXPECT_FALSE(log->Contains("threw"));
}

TEST_F(DispatcherQtTest, TimersFireFromTheApplicationsEventLoop)
{
    const auto start = std::chrono::steady_clock::now();
    int ticks = 0;
    AsyncUtil::setupTimer(0, [&] {
        // The timer keeps firing after the third tick, so testing for equality queues the exit
        // just once.
        if (++ticks == 3)
            AsyncUtil::delayCall(50, [] { QApplication::exit(7); });
    });
    EXPECT_EQ(QApplication::exec(), 7);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST_F(DispatcherQtTest, TimerKilledFromAnotherThreadHasStoppedWhenTheCallReturns)
{
    std::atomic<int> finished{0};
    const auto work = [&] {
        for (int i = 0; i < 10; ++i) {
            const auto fired = std::make_unique<std::atomic<bool>>(false);
            void* timer = AsyncUtil::setupTimer(0, [flag = fired.get()] {
                *flag = true;
                std::this_thread::sleep_for(1ms);
                *flag = true; // A use after free, if killTimer did not wait.
            });
            // Waiting for the first tick makes it likely that killTimer arrives while the callback
            // sleeps, which is the case under test.
            while (!*fired)
                std::this_thread::sleep_for(100us);
            AsyncUtil::killTimer(timer);
        }
        ++finished;
    };
    const std::jthread first(work), second(work);
    EXPECT_TRUE(RunQtUntil([&] { return finished == 2; }));
}

TEST_F(DispatcherQtTest, MayBeDestroyedFromItsOwnCallbacks)
{
    // Both callbacks are due together; the first destroys the dispatcher, and the second must then
    // be dropped.
    for (const int delay : {0, 1}) {
        AsyncUtil::delayCall(delay, AsyncUtil::destroyAsync);
        AsyncUtil::delayCall(delay, [] { FAIL() << "outlived the dispatcher"; });
        ASSERT_TRUE(RunQtUntil([] { return !Async::getInstance(); }));
        RunQtForSeveralTicks();
        // Gives the next round a dispatcher, and TearDown one to destroy.
        ASSERT_TRUE(AsyncUtil::initAsync());
    }
}

TEST_F(DispatcherQtTest, LivesUntilTheLastDestroy)
{
    // The second start, after the one in SetUp, so the first destroy leaves the dispatcher
    // running.
    EXPECT_TRUE(AsyncUtil::initAsync());
    AsyncUtil::destroyAsync();
    // Accepted, but destroyed before Qt has processed an event, so it must not run.
    EXPECT_NE(AsyncUtil::asyncCall([] { FAIL(); }), nullptr);
    AsyncUtil::destroyAsync();
    RunQtForSeveralTicks();

    // Leaves only the line of the refused call to compare.
    log->Clear();
    EXPECT_EQ(AsyncUtil::asyncCall([] { FAIL(); }), nullptr);
    EXPECT_THAT(log->Lines(), ElementsAre(IsLine(log_level::debug, "JVOUtility", "sInstance expression failed")));
}

// A user that stops once too often must not cost a later user its dispatcher: the count rests at 0.
TEST_F(DispatcherQtTest, SurplusDestroyDoesNotEndALaterUsersDispatcher)
{
    // From the one start in SetUp the count goes 1, 0, 0, then 1, 2 and back to 1. Had it dropped
    // to -1, the last destroy would bring it to 0 and end the dispatcher.
    AsyncUtil::destroyAsync();
    AsyncUtil::destroyAsync();
    ASSERT_TRUE(AsyncUtil::initAsync());
    ASSERT_TRUE(AsyncUtil::initAsync());
    AsyncUtil::destroyAsync();
    EXPECT_NE(AsyncUtil::asyncCall([] {}), nullptr) << "one initialisation is still unmatched";
}

TEST_F(DispatcherQtTest, PlatformDestroyedFromAnotherThreadStopsTicking)
{
    // Drives the Qt part on its own, without the dispatcher. The item callback fails the test if
    // the bare event posted below is taken for an item.
    Async_Linux_Qt platform(nullptr);
    int ticks = 0;
    platform.initialize([&] { ++ticks; }, [](void*) { FAIL() << "no item was posted"; });
    EXPECT_FALSE(platform.dispatchMainThread(nullptr));
    QCoreApplication::postEvent(&platform, new QEvent(AsyncEvent::kDeliver));
    ASSERT_TRUE(RunQtUntil([&] { return ticks > 0; }));

    // The temporary thread is joined at once, so destroy has returned before the ticks are reset;
    // a tick after that is an error.
    std::jthread([&] { platform.destroy(); }).join();
    ticks = 0;
    RunQtForSeveralTicks();
    EXPECT_EQ(ticks, 0);
}

using DispatcherStartTest = LoggingFixture;

TEST_F(DispatcherStartTest, FailsWithoutAnApplicationAndSucceedsOnceThereIsOne)
{
    // A failed start leaves no dispatcher behind, so the next call is refused with a null handle.
    EXPECT_FALSE(AsyncUtil::initAsync());
    EXPECT_EQ(AsyncUtil::asyncCall([] {}), nullptr);

    const auto application = OffscreenApplication();
    EXPECT_TRUE(AsyncUtil::initAsync());
    AsyncUtil::destroyAsync();
    AsyncUtil::destroyAsync();
    EXPECT_EQ(Async::getInstance(), nullptr);
}

TEST_F(DispatcherStartTest, ProcessExitsCleanlyWhenTheHostNeverStopsTheModule)
{
    // The module is never stopped here, so the application is destroyed while the dispatcher is
    // still up, and the process then has to exit in that state.
    const auto body = [] {
        const auto application = OffscreenApplication();
        initModule();
        EXPECT_NE(AsyncUtil::asyncCall([] {}), nullptr);
    };
    EXPECT_IN_FRESH_PROCESS(body, "");
}

TEST_F(DispatcherStartTest, ModuleStartedAfterASurplusStopRuns)
{
    const auto body = [] {
        const auto application = OffscreenApplication();
        // Stops a module that was never started; the start that follows must still provide a
        // working dispatcher.
        unInitModule();
        initModule();
        EXPECT_NE(AsyncUtil::asyncCall([] {}), nullptr) << "initModule reported success";
    };
    EXPECT_IN_FRESH_PROCESS(body, "");
}

} // namespace
