/*
 * Tests task threads, their event queues and timers, including the main thread's queue with and
 * without a Qt event loop. Work is posted to a queue, which runs it on its own thread and frees
 * it; timers tick on the thread that scheduled them. Latches hold a thread inside an event so that
 * the order of what follows is certain. Long periods pass by moving the clock with PassTime or
 * AdvanceClock, not by sleeping.
 */
#include "framework/Thread.h"
#include "framework/Timer.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QTimer>
#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <latch>

using namespace test;
using testing::ElementsAre;

namespace {

class Ticker : public CCmTimerWrapperIDSink {
public:
    explicit Ticker(std::function<void()> onTick = [] {}) : m_onTick(std::move(onTick)) {}

    void OnTimer(CCmTimerWrapperID*) override
    {
        // The action runs before the count goes up: inside it `ticks` is the number of earlier
        // ticks, and once another thread sees the new count, the action has finished.
        m_onTick();
        ++ticks;
    }

    std::atomic<int> ticks{0};

private:
    std::function<void()> m_onTick;
};

// Counts its own destruction, because the queue owns an event from the moment it is handed over,
// even if it refuses it.
class CallEvent : public ICmEvent {
public:
    CallEvent(std::function<CmResult()> work, std::atomic<int>& freed) : m_work(std::move(work)), m_freed(freed) {}
    ~CallEvent() override { ++m_freed; }
    CmResult OnEventFire() override { return m_work(); }

private:
    std::function<CmResult()> m_work;
    std::atomic<int>& m_freed;
};

class TaskThreadTest : public testing::Test {
protected:
    ICmEventQueue& Queue() { return *thread->GetEventQueue(); }

    // Declared before the thread and so destroyed after it: events freed while the thread shuts
    // down still find their counter.
    std::atomic<int> freed{0};
    TaskThreadPtr thread = StartTaskThread("test");
};

TEST_F(TaskThreadTest, EventsRunByPriorityThenInOrder)
{
    std::latch posted(1);
    std::vector<int> order;
    // Keeps the thread busy until everything is queued; otherwise the first event could run before
    // the one with a higher priority is posted.
    Queue().PostEvent(new CallEvent([&] { return posted.wait(), CM_OK; }, freed), 255);
    for (const auto& entry : {std::pair{1, 128}, {2, 128}, {3, 200}})
        Queue().PostEvent(new CallEvent([&, entry] { return order.push_back(entry.first), CM_OK; }, freed),
                          entry.second);
    posted.count_down();

    EXPECT_EQ(Queue().SendEvent(new CallEvent([] { return 7; }, freed)), 7);
    EXPECT_THAT(order, ElementsAre(3, 1, 2));
    EXPECT_EQ(freed, 5);
}

TEST_F(TaskThreadTest, ThreadSurvivesAnExceptionAndMaySendToItself)
{
    EXPECT_EQ(Queue().Send([] { throw std::runtime_error("no"); }), CM_ERROR_FAILURE);

    bool ranInside = false;
    // The thread is still inside the outer call, so the inner one must run on the spot; waiting
    // for its turn in the queue would never end.
    EXPECT_EQ(Queue().Send([&] { Queue().Send([&] { ranInside = thread->IsCurrent(); }); }), CM_OK);
    EXPECT_TRUE(ranInside);
}

TEST_F(TaskThreadTest, StoppingFreesWaitingEventsAndReleasesTheirSenders)
{
    std::latch busy(1), stopped(1);
    Queue().Post([&] { busy.count_down(), stopped.wait(); });
    busy.wait();
    const auto unwanted = [this] { return new CallEvent([] { return ADD_FAILURE(), CM_OK; }, freed); };
    Queue().PostEvent(unwanted());
    // It does not matter whether this sender gets in before or after the stop: it must come back
    // with the same error.
    auto sender = std::async(std::launch::async, [&] { return Queue().SendEvent(unwanted()); });

    EXPECT_EQ(thread->Stop(), CM_OK);
    EXPECT_EQ(sender.get(), CM_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(Queue().PostEvent(unwanted()), CM_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(freed, 3);
    // Stop has returned with the thread still held in its first event. The latch has to open
    // before Join, which would otherwise wait forever.
    stopped.count_down();
    EXPECT_EQ(thread->Join(), CM_OK);
}

TEST_F(TaskThreadTest, ThreadMayDestroyItself)
{
    std::latch posted(1);
    ACmThread* self = thread.release();
    // The event waits until PostEvent has returned, so that the thread and its queue are not
    // destroyed while the call is still using them.
    self->GetEventQueue()->PostEvent(new CallEvent([&, self] { return posted.wait(), self->Destory(); }, freed));
    posted.count_down();
    EXPECT_TRUE(WaitUntil([&] { return freed == 1; }));
}

TEST_F(TaskThreadTest, TimerTicksOnItsThreadAndKeepsItsPhase)
{
    Ticker ticker([&] { EXPECT_TRUE(thread->IsCurrent()); });
    CCmTimerWrapperID timer;
    Queue().Send([&] { timer.Schedule(&ticker, 1000s); });

    // Each tick comes late; a timer that counted from its last tick would manage five.
    PassTime(7000s, 700s);
    // The clock moves in steps of 700 s, so the tick due at 1000 s comes at 1400 s, the next at
    // 2100 s, and the seventh on time at 7000 s.
    EXPECT_EQ(ticker.ticks, 7);
    AdvanceClock(50'000s);
    // Fifty periods missed in a single leap are made up for by one tick, not fifty.
    EXPECT_EQ(ticker.ticks, 8);
}

TEST(TimerTest, SecondScheduleReplacesTheFirstAndACountEndsIt)
{
    Ticker first, second;
    CCmTimerWrapperID timer;
    EXPECT_NE(timer.Schedule(&first, 0s), CM_OK);
    timer.Schedule(&first, 100s);
    timer.Schedule(&second, 100s, 2);
    // Five periods pass: the replaced schedule would have ticked five times, and the new one stops
    // after its count of two.
    PassTime(500s, 100s);

    EXPECT_EQ(first.ticks, 0);
    EXPECT_EQ(second.ticks, 2);
    EXPECT_FALSE(timer.IsScheduled());
}

TEST(TimerTest, PassedTimeFiresEachTimerAsOftenAsRealTimeWould)
{
    struct Period {
        CCmTimeValue period;
        int ticks;
    } periods[] = {{CCmTimeValue(10, 0), 12}, {CCmTimeValue(60, 0), 2}, {CCmTimeValue(0, 200'000), 600}, {{}, 120}};
    periods[3].period.Set(1.0);
    std::vector<std::unique_ptr<Ticker>> tickers;
    std::vector<std::unique_ptr<CCmTimerWrapperID>> timers;
    for (const Period& entry : periods) {
        tickers.push_back(std::make_unique<Ticker>());
        timers.push_back(std::make_unique<CCmTimerWrapperID>());
        ASSERT_EQ(timers.back()->Schedule(tickers.back().get(), entry.period), CM_OK);
    }

    const int64_t start = CCmTimeValue::GetTimeOfDay().GetTotalInMsec();
    PassTime(120s);
    EXPECT_GE(CCmTimeValue::GetTimeOfDay().GetTotalInMsec() - start, 120'000);
    for (size_t i = 0; i < tickers.size(); ++i)
        EXPECT_EQ(tickers[i]->ticks, periods[i].ticks) << periods[i].period.GetTotalInMsec();
}

TEST(TimerTest, TimerMayBeDestroyedInItsOwnTick)
{
    auto timer = std::make_unique<CCmTimerWrapperID>();
    // The timer is gone when OnTimer returns, so the code that called it may not touch the timer
    // afterwards.
    Ticker ticker([&] { timer.reset(); });
    timer->Schedule(&ticker, 100s);
    PassTime(300s, 100s);
    EXPECT_EQ(ticker.ticks, 1);
}

TEST(TimerTest, NoTickRunsAfterCancelOrAfterItsThreadIsGone)
{
    for (int round = 0; round < 200; ++round) {
        TaskThreadPtr thread = StartTaskThread("test");
        CCmTimerWrapperID timer;
        // Not atomic: ThreadSanitizer reports a tick that outlasts the cancel.
        bool ended = false;
        Ticker ticker([&] {
            std::this_thread::yield();
            // Scheduling again from within the tick lets the cancel meet a timer that is just
            // renewing itself; that must not bring it back to life.
            timer.Schedule(&ticker, 10us);
            EXPECT_FALSE(ended);
        });
        thread->GetEventQueue()->Send([&] { timer.Schedule(&ticker, 10us); });
        ASSERT_TRUE(WaitUntil([&] { return ticker.ticks > 0; }));

        if (round % 2 == 0)
            timer.Cancel();
        else
            thread.reset();
        ended = true;
        EXPECT_FALSE(timer.IsScheduled());
    }
}

ICmEventQueue& MainQueue()
{
    return *CCmThreadManager::Instance()->GetThread(CCmThreadManager::kMainThread)->GetEventQueue();
}

TEST(MainThreadTest, OnlyItsOwnHeartbeatRunsItsEvents)
{
    bool ran = false;
    std::thread([&] {
        MainQueue().Post([&] { ran = true; });
        // The heartbeat of this thread must leave the main queue alone. The join makes it certain
        // that `ran` is read after it.
        DoThreadHeartBeat();
    }).join();
    EXPECT_FALSE(ran);
    DoThreadHeartBeat();
    EXPECT_TRUE(ran);
}

TEST(MainThreadTest, QtEventLoopRunsEventsAndTimersWithoutAHeartbeat)
{
    int argc = 0;
    QCoreApplication application(argc, nullptr);
    CCmTimerWrapperID timer;
    Ticker ticker([&] {
        // True during the third and last tick, as the count goes up only after the action.
        if (ticker.ticks == 2)
            QCoreApplication::exit(0);
    });
    ICmEventQueue& queue = MainQueue();
    std::jthread poster([&] { queue.Post([&] { timer.Schedule(&ticker, 5ms, 3); }); });

    // Ends the loop with a failing code if the ticks never come, so that the test cannot hang.
    QTimer::singleShot(kPatience, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

} // namespace
