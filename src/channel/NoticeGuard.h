#pragma once

#include "framework/Mutex.h"

#include <functional>
#include <vector>

/// A scoped lock under which notices are held back: they go out, in order and on the same thread, at the next
/// DeliverHeld or once that thread's outermost guard has unlocked, and never with the lock held.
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

    /// Delivers what the calling thread's guards hold back, so that each notice follows its own step: the lock is
    /// let go as often as the guards took it, and taken again afterwards. Whatever the caller read under the lock
    /// may have changed meanwhile, and is read again. The lock must be held through guards alone.
    static void DeliverHeld();

private:
    CCmMutexGuardT<CCmMutexThreadRecursive> m_guard;
    CCmMutexThreadRecursive& m_lock;
    NoticeGuard* const m_outer;
    std::vector<std::function<void()>> m_notices; ///< the outermost guard's only
};
