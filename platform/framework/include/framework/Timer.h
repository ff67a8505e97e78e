#pragma once

#include "framework/Clock.h"
#include "framework/Result.h"

#include <cstdint>
#include <memory>

class CCmTimerWrapperID;
namespace cm {
class TimerState;
}

class CCmTimerWrapperIDSink {
public:
    virtual void OnTimer(CCmTimerWrapperID* timer) = 0;

protected:
    ~CCmTimerWrapperIDSink() = default;
};

/// A periodic timer that does not drift. Every operation may be called from any thread and from the timer's own tick.
class CCmTimerWrapperID {
public:
    static constexpr uint32_t kForever = 0;

    CCmTimerWrapperID();
    /// Cancels the timer.
    ~CCmTimerWrapperID();

    CCmTimerWrapperID(const CCmTimerWrapperID&) = delete;
    CCmTimerWrapperID& operator=(const CCmTimerWrapperID&) = delete;

    /// Ticks `count` times, first after one period, on the calling thread; on the main thread when the caller is no
    /// task thread. Replaces an earlier schedule, without waiting for a tick in progress.
    CmResult Schedule(CCmTimerWrapperIDSink* sink, const CCmTimeValue& period, uint32_t count = kForever);

    /// Afterwards no tick starts, and none is running on another thread: so do not hold a lock that the tick takes.
    /// The flag changes nothing.
    CmResult Cancel(bool = false);

    bool IsScheduled() const;

private:
    std::shared_ptr<cm::TimerState> m_state;
};
