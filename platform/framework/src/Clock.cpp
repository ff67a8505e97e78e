/*
 * Reads the system clocks in microseconds and adds one shared offset, so that moving the offset
 * shifts them together and makes timers due.
 */
#include "framework/Clock.h"

#include "EventLoop.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<int64_t> g_skipped{0};

int64_t Read(clockid_t clock)
{
    timespec time{};
    clock_gettime(clock, &time);
    return int64_t{time.tv_sec} * 1'000'000 + time.tv_nsec / 1000 + g_skipped.load(std::memory_order_relaxed);
}

} // namespace

int64_t tick_policy::now()
{
    return Read(CLOCK_MONOTONIC);
}

int64_t low_tick_policy::now()
{
    return Read(CLOCK_MONOTONIC_COARSE);
}

int64_t timer_policy::now()
{
    return Read(CLOCK_REALTIME);
}

CCmTimeValue CCmTimeValue::GetTimeOfDay()
{
    return std::chrono::microseconds(timer_policy::now());
}

void AdvanceClock(std::chrono::microseconds step)
{
    // The offset grows first, because CatchUp compares due times with the shifted clock.
    g_skipped += step.count();
    for (const auto& loop : cm::EventLoop::All())
        loop->CatchUp();
}
