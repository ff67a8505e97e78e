#pragma once

#include "framework/Mutex.h"

#include <functional>
#include <vector>

/// A scoped lock under which notices are held back: they go out, in order and on the same thread, once
/// that thread's outermost guard has unlocked.
///
/// The channel's notices end up with the host, which may take its time or call back in. Delivered under
/// the track lock they would stall the audio threads, and deadlock with a thread that calls the channel
/// under a lock of the client's.
class NoticeGuard {
public:
    explicit NoticeGuard(CCmMutexThreadRecursive& lock);
    ~NoticeGuard();

    NoticeGuard(const NoticeGuard&) = delete;
    NoticeGuard& operator=(const NoticeGuard&) = delete;

    /// Runs the notice at once when the calling thread holds no guard.
    static void Notify(std::function<void()> notice);

private:
    CCmMutexGuardT<CCmMutexThreadRecursive> m_guard;
    std::vector<std::function<void()>> m_notices;
};
