#pragma once

#include "framework/Clock.h"
#include "framework/Thread.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace test {

using namespace std::chrono_literals;

/// Long enough for a sanitized build on a busy machine; only a failing test waits that long.
inline constexpr std::chrono::milliseconds kPatience = 20s;

/// Runs the main thread's events and timers until the condition holds. False when it never did.
template <typename Condition>
[[nodiscard]] bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        DoThreadHeartBeat();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

/// Runs the main thread's events and timers for a stretch of real time: for showing that something does not happen.
inline void RunFor(std::chrono::milliseconds duration)
{
    (void)WaitUntil([] { return false; }, duration);
}

/// Skips time in steps, so that each timer whose period is at least one step fires as often as it would have.
inline void PassTime(std::chrono::milliseconds duration, std::chrono::milliseconds step = 200ms)
{
    for (; duration > 0ms; duration -= step) {
        AdvanceClock(std::min(step, duration));
        DoThreadHeartBeat();
    }
}

} // namespace test
