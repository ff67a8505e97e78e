#include "support/Worker.h"

#include <pthread.h>
#ifdef __SSE2__
#include <pmmintrin.h>
#endif

namespace qor {

void PrepareThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
#ifdef __SSE2__
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#endif
}

bool Pacer::Wait(std::chrono::microseconds period)
{
    // After a long stall (a suspended machine) there is no point in catching up.
    constexpr std::chrono::milliseconds kMaxBacklog{500};

    std::unique_lock lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    m_due = (now - m_due > kMaxBacklog ? now : m_due) + period;
    return !m_interruption.wait_until(lock, m_due, [this] { return m_interrupted; });
}

void Pacer::Interrupt()
{
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
    m_interruption.notify_all();
}

} // namespace qor
