#pragma once

#include "framework/Timer.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace cm {

class EventLoop;

/// What a timer shares with the loop that runs it, so that the timer may be destroyed in its own tick.
/// Lock order: this lock, then the loop's.
class TimerState : public std::enable_shared_from_this<TimerState> {
public:
    explicit TimerState(CCmTimerWrapperID* owner) : m_owner(owner) {}

    void Schedule(const std::shared_ptr<EventLoop>& loop, CCmTimerWrapperIDSink* sink, int64_t period, uint32_t count);
    void Cancel();
    bool IsScheduled();

    /// Calls the sink, unless the schedule with that number has been cancelled or replaced since.
    void Tick(uint64_t generation);

private:
    // With the lock held.
    void Disarm();
    bool TicksOnThisThread() const;

    CCmTimerWrapperID* const m_owner;

    std::mutex m_mutex;
    std::condition_variable m_tickEnded;
    std::weak_ptr<EventLoop> m_loop;
    CCmTimerWrapperIDSink* m_sink = nullptr;
    uint64_t m_generation = 0;
    uint32_t m_ticksLeft = 0;
    int m_cancellers = 0;
    /// More than one only when the timer was moved to another thread during a tick.
    std::vector<std::thread::id> m_ticking;
};

} // namespace cm
