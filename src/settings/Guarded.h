#pragma once

#include <mutex>
#include <utility>

/// A value that several threads share. Readers get a copy, so nothing refers to it outside its lock.
template <class T>
class Guarded {
public:
    T Load() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    /// The replaced value is destroyed after the lock is released.
    void Store(T value)
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_value, value);
    }

    /// Runs `change(T&)` under the lock, so it must neither log nor call the host.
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
