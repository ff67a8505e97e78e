#pragma once

#include <mutex>
#include <utility>

/// A value that several threads share and exchange whole. Readers get a copy, so nothing refers to it outside its
/// lock, and a replaced value is destroyed after the lock is released.
template <class T>
class Locked {
public:
    T Load() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    /// Returns the value that `value` replaces.
    T Exchange(T value)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::move(value));
    }

    void Store(T value) { Exchange(std::move(value)); }

    /// Runs `change(T&)` under the lock, so it must neither log nor call out.
    template <class Change>
    auto Update(Change&& change)
    {
        std::lock_guard lock(m_mutex);
        return change(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};
