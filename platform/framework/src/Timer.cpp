/*
 * Runs timers on an event loop by giving it entries that carry a shared TimerState and a
 * generation number. Schedule and Cancel both go through Disarm, which raises that number, so a
 * tick already on its way for an earlier schedule finds a mismatch and does nothing. The timer
 * object itself only checks arguments, picks the loop and forwards to the state.
 */
#include "EventLoop.h"
#include "Guarded.h"
#include "TimerState.h"

#include <algorithm>

namespace cm {

void TimerState::Schedule(const std::shared_ptr<EventLoop>& loop, CCmTimerWrapperIDSink* sink, int64_t period,
                          uint32_t count)
{
    std::lock_guard lock(m_mutex);
    // A tick that Cancel is waiting for must not bring the timer back.
    if (m_cancellers > 0 && TicksOnThisThread())
        return;
    Disarm();
    m_loop = loop;
    m_sink = sink;
    m_ticksLeft = count;
    loop->Add({shared_from_this(), m_generation, tick_policy::now() + period, period});
}

void TimerState::Cancel()
{
    std::unique_lock lock(m_mutex);
    Disarm();
    // A sink that cancels from its own OnTimer would wait here for itself, so it returns at once;
    // other threads wait until no tick is running.
    if (TicksOnThisThread())
        return;
    ++m_cancellers;
    m_tickEnded.wait(lock, [this] { return m_ticking.empty(); });
    --m_cancellers;
}

bool TimerState::IsScheduled()
{
    std::lock_guard lock(m_mutex);
    return m_sink && !m_loop.expired();
}

void TimerState::Tick(uint64_t generation)
{
    std::unique_lock lock(m_mutex);
    // A nested event loop inside the tick does not enter it again.
    if (generation != m_generation || TicksOnThisThread())
        return;
    CCmTimerWrapperIDSink* sink = m_sink;
    // The last tick disarms before the sink is called, so a Schedule made inside OnTimer stays in
    // force. A count of 3 goes to 2, 1 and 0, and the third tick disarms.
    if (m_ticksLeft != CCmTimerWrapperID::kForever && --m_ticksLeft == 0)
        Disarm();
    m_ticking.push_back(std::this_thread::get_id());
    // The sink runs without the lock, because it may call Schedule or Cancel, which take it.
    lock.unlock();

    Guarded([&] {
        sink->OnTimer(m_owner);
        return CM_OK;
    });

    lock.lock();
    std::erase(m_ticking, std::this_thread::get_id());
    m_tickEnded.notify_all();
}

void TimerState::Disarm()
{
    if (const auto loop = m_loop.lock())
        loop->Remove(this, m_generation);
    m_loop.reset();
    m_sink = nullptr;
    ++m_generation;
}

bool TimerState::TicksOnThisThread() const
{
    return std::find(m_ticking.begin(), m_ticking.end(), std::this_thread::get_id()) != m_ticking.end();
}

} // namespace cm

CCmTimerWrapperID::CCmTimerWrapperID() : m_state(std::make_shared<cm::TimerState>(this)) {}

CCmTimerWrapperID::~CCmTimerWrapperID()
{
    Cancel();
}

CmResult CCmTimerWrapperID::Schedule(CCmTimerWrapperIDSink* sink, const CCmTimeValue& period, uint32_t count)
{
    if (!sink || period.GetTotalInUsec() <= 0)
        return CM_ERROR_INVALID_ARG;
    // A timer set on a task thread ticks on that thread's loop; elsewhere it falls back to the
    // main loop.
    auto loop = cm::EventLoop::OfThisTaskThread();
    if (!loop) {
        CCmThreadManager::Instance();
        loop = cm::MainLoop();
    }
    if (!loop)
        return CM_ERROR_NOT_AVAILABLE;
    m_state->Schedule(loop, sink, period.GetTotalInUsec(), count);
    return CM_OK;
}

CmResult CCmTimerWrapperID::Cancel(bool)
{
    m_state->Cancel();
    return CM_OK;
}

bool CCmTimerWrapperID::IsScheduled() const
{
    return m_state->IsScheduled();
}
