#pragma once

#include <chrono>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>

/// A period, or a wall-clock time counted from 1970.
class CCmTimeValue {
public:
    constexpr CCmTimeValue() = default;
    constexpr CCmTimeValue(long seconds, long microseconds)
        : m_value(std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds))
    {}
    template <typename Rep, typename Period>
    constexpr CCmTimeValue(std::chrono::duration<Rep, Period> value) : m_value(value)
    {}

    static CCmTimeValue GetTimeOfDay();

    void Set(double seconds) { m_value = std::chrono::microseconds(std::llround(seconds * 1e6)); }

    constexpr int64_t GetSec() const { return m_value.count() / 1'000'000; }
    /// The microseconds beyond GetSec.
    constexpr int64_t GetUsec() const { return m_value.count() % 1'000'000; }
    constexpr int64_t GetTotalInMsec() const { return m_value.count() / 1000; }
    constexpr int64_t GetTotalInUsec() const { return m_value.count(); }

    friend constexpr auto operator<=>(const CCmTimeValue&, const CCmTimeValue&) = default;

private:
    std::chrono::microseconds m_value{0};
};

/// The monotonic clock in microseconds; timers run on it.
struct tick_policy {
    static int64_t now();
    static constexpr int64_t max_time_value() { return std::numeric_limits<int64_t>::max(); }
};

/// The monotonic clock as of the kernel's last tick: cheaper, and a few milliseconds coarse.
struct low_tick_policy {
    static int64_t now();
    static constexpr int64_t max_time_value() { return std::numeric_limits<int64_t>::max(); }
};

/// The wall clock in microseconds.
struct timer_policy {
    static int64_t now();
    static constexpr int64_t max_time_value() { return std::numeric_limits<int64_t>::max(); }
};

/// Lets a test skip time: moves every clock above forward, and returns when each timer that fell due has fired
/// (those of the main thread only when called on it). A timer fires once however many periods were skipped.
void AdvanceClock(std::chrono::microseconds step);

/// A stopwatch that allows for a wrap of its clock.
template <typename Policy>
class timer_fact {
public:
    static constexpr int64_t kNow = -1;

    explicit timer_fact(int64_t tag = kNow) { reset(tag); }

    static int64_t now() { return Policy::now(); }

    void reset(int64_t tag = kNow) { m_tag = tag == kNow ? now() : tag; }
    int64_t latest_tag() const { return m_tag; }

    int64_t elapsed() const { return ElapsedIn(1); }
    int64_t elapsed_mills() const { return ElapsedIn(1000); }
    int64_t elapsed_sec() const { return ElapsedIn(1'000'000); }

    bool overtime(int64_t limit) const { return limit <= elapsed(); }
    bool overtime_mills(int64_t limit) const { return limit <= elapsed_mills(); }
    bool overtime_sec(int64_t limit) const { return limit <= elapsed_sec(); }

private:
    int64_t ElapsedIn(int64_t unit) const
    {
        const int64_t current = now() / unit;
        const int64_t start = m_tag / unit;
        return current < start ? current + (Policy::max_time_value() - m_tag) / unit : current - start;
    }

    int64_t m_tag = 0;
};
