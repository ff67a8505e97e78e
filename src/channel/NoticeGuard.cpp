#include "channel/NoticeGuard.h"

#include "util/Log.h"

namespace {

thread_local NoticeGuard* t_outermost = nullptr;

void Deliver(const std::function<void()>& notice) noexcept
{
    try {
        notice();
    } catch (...) {
        VYX_LOG_ERROR("the receiver of a notice threw an exception");
    }
}

} // namespace

NoticeGuard::NoticeGuard(CCmMutexThreadRecursive& lock) : m_guard(lock)
{
    if (!t_outermost)
        t_outermost = this;
}

NoticeGuard::~NoticeGuard()
{
    m_guard.UnLock();
    if (t_outermost != this)
        return;
    t_outermost = nullptr;
    for (const auto& notice : m_notices)
        Deliver(notice);
}

void NoticeGuard::Notify(std::function<void()> notice)
{
    if (t_outermost)
        t_outermost->m_notices.push_back(std::move(notice));
    else
        Deliver(notice);
}
