#pragma once

#include <mutex>
#include <utility>

namespace qor {

/// A value that threads exchange whole. The lock covers only the copy: a replaced value dies outside it.
template <class T>
class Locked {
public:
    T Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    T Exchange(T value)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::move(value));
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

} // namespace qor
