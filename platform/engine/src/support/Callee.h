#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qor {

/// A pointer to somebody else's object that is called without a lock and can still be taken back safely.
template <class T>
class Callee {
public:
    /// Returns the previous object, which may still be running on another thread: see WaitForOthers.
    T* Exchange(T* object)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_object, object);
    }

    /// Runs `call` on the object if there is one. What it throws is dropped.
    template <class Function>
    void Call(Function&& call)
    {
        std::unique_lock lock(m_mutex);
        T* object = m_object;
        if (!object)
            return;
        m_callers.push_back(std::this_thread::get_id());
        lock.unlock();
        try {
            call(*object);
        } catch (...) {
        }
        lock.lock();
        m_callers.erase(std::find(m_callers.begin(), m_callers.end(), std::this_thread::get_id()));
        m_returned.notify_all();
    }

    /// Waits until no other thread is inside a call. Returns whether this thread is outside one too.
    bool WaitForOthers()
    {
        const auto isThisThread = [](std::thread::id id) { return id == std::this_thread::get_id(); };
        std::unique_lock lock(m_mutex);
        m_returned.wait(lock, [&] { return std::all_of(m_callers.begin(), m_callers.end(), isThisThread); });
        return m_callers.empty();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_returned;
    T* m_object = nullptr;
    std::vector<std::thread::id> m_callers;
};

} // namespace qor
