#pragma once

#include "framework/Thread.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cm {

class TimerState;

/// The events and timers of one thread. It calls nothing while it holds its lock.
class EventLoop final : public ICmEventQueue, public std::enable_shared_from_this<EventLoop> {
public:
    /// One schedule of a timer. Times are microseconds of tick_policy.
    struct Alarm {
        std::shared_ptr<TimerState> timer;
        uint64_t generation;
        int64_t due;
        int64_t period;
    };

    /// `descriptor`, unless negative, is a timerfd that the loop then owns and keeps readable whenever RunPending has
    /// work: that is how a thread which waits elsewhere learns of it.
    static std::shared_ptr<EventLoop> Create(int descriptor = -1);
    ~EventLoop();

    /// The loop that the calling task thread runs, or null.
    static std::shared_ptr<EventLoop> OfThisTaskThread();
    static std::vector<std::shared_ptr<EventLoop>> All();

    CmResult PostEvent(ICmEvent* event, int priority) override;
    CmResult SendEvent(ICmEvent* event) override;

    void Add(Alarm alarm);
    void Remove(const TimerState* timer, uint64_t generation);

    void BindToThisThread() { m_thread = std::this_thread::get_id(); }
    bool IsCurrent() const { return m_thread == std::this_thread::get_id(); }

    /// The body of a task thread; returns after Stop.
    void Run();
    /// Runs the timers that are due and as many events as are waiting now.
    void RunPending();
    void Stop();
    /// Has the timers run that a jump of the clock made due.
    void CatchUp();

private:
    struct EventDeleter {
        void operator()(ICmEvent* event) const { event->OnDestorySelf(); }
    };
    struct Entry {
        std::unique_ptr<ICmEvent, EventDeleter> event;
        int priority;
        std::unique_ptr<std::promise<CmResult>> sender;
    };

    explicit EventLoop(int descriptor) : m_descriptor(descriptor) {}

    CmResult Enqueue(Entry entry);
    std::optional<Entry> TakeEvent();
    std::optional<Alarm> TakeAlarm(int64_t now);
    void RunDueTimers();
    bool WaitForWork();

    // With the lock held.
    std::optional<std::chrono::microseconds> TimeUntilWork() const;
    void Wake();

    const int m_descriptor;
    std::atomic<std::thread::id> m_thread{};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Entry> m_events;
    std::vector<Alarm> m_alarms;
    bool m_stopped = false;
};

/// The main thread's loop, or null while there is no main thread.
std::shared_ptr<EventLoop> MainLoop();

} // namespace cm
