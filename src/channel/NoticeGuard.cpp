#include "channel/NoticeGuard.h"

#include "util/Log.h"

#include <utility>

namespace {

thread_local NoticeGuard* t_innermost = nullptr;

void Deliver(const std::function<void()>& notice) noexcept
{
    try {
        notice();
    } catch (...) {
        VYX_LOG_ERROR("the receiver of a notice threw an exception");
    }
}

} // namespace

NoticeGuard::NoticeGuard(CCmMutexThreadRecursive& lock) : m_guard(lock), m_lock(lock), m_outer(t_innermost)
{
    t_innermost = this;
}

NoticeGuard::~NoticeGuard()
{
    t_innermost = m_outer;
    m_guard.UnLock();
    if (m_outer)
        return;
    for (const auto& notice : m_notices)
        Deliver(notice);
}

void NoticeGuard::Notify(std::function<void()> notice)
{
    NoticeGuard* outermost = t_innermost;
    if (!outermost) {
        Deliver(notice);
        return;
    }
    while (outermost->m_outer)
        outermost = outermost->m_outer;
    outermost->m_notices.push_back(std::move(notice));
}

void NoticeGuard::DeliverHeld()
{
    NoticeGuard* const innermost = t_innermost;
    if (!innermost)
        return;
    NoticeGuard* outermost = innermost;
    int depth = 1;
    for (; outermost->m_outer; outermost = outermost->m_outer, ++depth) {
        // Under a second lock too: that one would stay held, so the notices wait for the end.
        if (&outermost->m_outer->m_lock != &innermost->m_lock)
            return;
    }
    if (outermost->m_notices.empty())
        return;

    const auto notices = std::exchange(outermost->m_notices, {});
    for (int i = 0; i < depth; ++i)
        innermost->m_lock.UnLock();
    // A receiver that calls back in starts guards of its own, which deliver when they end.
    t_innermost = nullptr;
    for (const auto& notice : notices)
        Deliver(notice);
    t_innermost = innermost;
    for (int i = 0; i < depth; ++i)
        innermost->m_lock.Lock();
}
