#include "util/HostGate.h"

namespace {

/// The innermost pass that the thread holds; each pass links to the one before it. A host may call the library
/// from inside a call, and the library may call the host again from there.
thread_local const HostGate::Pass* t_innermost = nullptr;

} // namespace

HostGate::Pass::Pass(HostGate& gate)
    : m_gate(gate),
      m_open([&] {
          const std::lock_guard lock(gate.m_mutex);
          if (gate.m_closed)
              return false;
          ++gate.m_running;
          return true;
      }()),
      m_outer(t_innermost)
{
    if (m_open)
        t_innermost = this;
}

HostGate::Pass::~Pass()
{
    if (!m_open)
        return;
    t_innermost = m_outer;
    // Notified under the lock: once Close has seen the count fall, this thread touches the gate no more.
    const std::lock_guard lock(m_gate.m_mutex);
    --m_gate.m_running;
    m_gate.m_callEnded.notify_all();
}

bool HostGate::IsHostCallRunning()
{
    return t_innermost != nullptr;
}

bool HostGate::Close()
{
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return false;
    m_closed = true;
    WaitForOtherThreads(lock);
    return true;
}

void HostGate::Drain()
{
    std::unique_lock lock(m_mutex);
    WaitForOtherThreads(lock);
}

void HostGate::WaitForOtherThreads(std::unique_lock<std::mutex>& lock)
{
    int own = 0;
    for (const Pass* pass = t_innermost; pass; pass = pass->m_outer)
        own += &pass->m_gate == this ? 1 : 0;
    m_callEnded.wait(lock, [&] { return m_running <= own; });
}

HostGate& LoggerGate()
{
    // Never destroyed: lines are written until the process ends.
    static LastingHostGate gate;
    return *gate;
}
