/*
 * Queues events and timer alarms for one thread and runs them there. Other threads add work under
 * the loop's lock and call Wake, which notifies a task thread waiting in Run or arms the timerfd
 * that a thread waiting elsewhere watches. RunPending then fires due timers before events, taking
 * each item out under the lock and calling it with the lock released. After Stop, new events are
 * refused and senders still queued get an error.
 */
#include "EventLoop.h"

#include "Guarded.h"
#include "TimerState.h"
#include "framework/Clock.h"

#include <algorithm>
#include <sys/timerfd.h>
#include <unistd.h>

namespace cm {
namespace {

// Ticks missed by less than this are made up for, so that a packet timer keeps its rate on a busy machine.
// After a longer stall they are skipped rather than fired in a burst.
constexpr int64_t kLongestCatchUp = 100'000;

// Set only while Run is active, so the main thread, which calls RunPending directly, is not taken
// for a task thread.
thread_local EventLoop* t_taskLoop = nullptr;

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<EventLoop>> loops;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

bool DueEarlier(const EventLoop::Alarm& first, const EventLoop::Alarm& second)
{
    return first.due < second.due;
}

CmResult Fire(ICmEvent& event)
{
    return Guarded([&] { return event.OnEventFire(); });
}

class FunctionEvent final : public ICmEvent {
public:
    explicit FunctionEvent(std::function<void()> work) : m_work(std::move(work)) {}

    CmResult OnEventFire() override
    {
        m_work();
        return CM_OK;
    }

private:
    std::function<void()> m_work;
};

} // namespace

std::shared_ptr<EventLoop> EventLoop::Create(int descriptor)
{
    std::shared_ptr<EventLoop> loop(new EventLoop(descriptor));
    std::lock_guard lock(TheRegistry().mutex);
    // The registry holds weak references and so keeps no loop alive; entries of destroyed loops
    // are swept out here.
    std::erase_if(TheRegistry().loops, [](const auto& known) { return known.expired(); });
    TheRegistry().loops.push_back(loop);
    return loop;
}

EventLoop::~EventLoop()
{
    Stop();
    if (m_descriptor >= 0)
        close(m_descriptor);
}

std::shared_ptr<EventLoop> EventLoop::OfThisTaskThread()
{
    return t_taskLoop ? t_taskLoop->shared_from_this() : nullptr;
}

std::vector<std::shared_ptr<EventLoop>> EventLoop::All()
{
    std::vector<std::shared_ptr<EventLoop>> loops;
    std::lock_guard lock(TheRegistry().mutex);
    for (const auto& known : TheRegistry().loops) {
        if (auto loop = known.lock())
            loops.push_back(std::move(loop));
    }
    return loops;
}

CmResult EventLoop::PostEvent(ICmEvent* event, int priority)
{
    if (!event)
        return CM_ERROR_INVALID_ARG;
    return Enqueue({{event, {}}, priority, nullptr});
}

CmResult EventLoop::SendEvent(ICmEvent* event)
{
    if (!event)
        return CM_ERROR_INVALID_ARG;
    // The entry owns the event from here on, so it is also released when it runs directly below.
    // Queueing it on the loop's own thread would wait for itself.
    Entry entry{{event, {}}, kNormalPriority, std::make_unique<std::promise<CmResult>>()};
    if (IsCurrent())
        return Fire(*event);

    auto outcome = entry.sender->get_future();
    const CmResult accepted = Enqueue(std::move(entry));
    return accepted == CM_OK ? outcome.get() : accepted;
}

CmResult EventLoop::Enqueue(Entry entry)
{
    std::lock_guard lock(m_mutex);
    // A refused event is freed with the entry parameter, which outlives the lock guard, so its
    // OnDestorySelf runs unlocked.
    if (m_stopped)
        return CM_ERROR_NOT_AVAILABLE;
    // Searches from the back for the last entry of at least this priority and inserts right behind
    // it. With 200, 128, 50 waiting, a new 128 lands between 128 and 50, which keeps equal
    // priorities in posting order.
    const auto behind = std::find_if(m_events.rbegin(), m_events.rend(),
                                     [&](const Entry& waiting) { return waiting.priority >= entry.priority; });
    m_events.insert(behind.base(), std::move(entry));
    Wake();
    return CM_OK;
}

void EventLoop::Add(Alarm alarm)
{
    std::lock_guard lock(m_mutex);
    m_alarms.push_back(std::move(alarm));
    Wake();
}

void EventLoop::Remove(const TimerState* timer, uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    // Matching the generation leaves another schedule of the same timer in place. An alarm that
    // TakeAlarm has already copied out is not affected.
    std::erase_if(m_alarms,
                  [&](const Alarm& alarm) { return alarm.timer.get() == timer && alarm.generation == generation; });
    Wake();
}

void EventLoop::Run()
{
    BindToThisThread();
    t_taskLoop = this;
    while (WaitForWork())
        RunPending();
    t_taskLoop = nullptr;
    // The system may give this thread's id to another.
    m_thread = std::thread::id();
}

void EventLoop::RunPending()
{
    RunDueTimers();

    std::unique_lock lock(m_mutex);
    // The count is fixed up front, so events that keep posting new ones cannot hold off the timers
    // or the caller. The queue may still run empty sooner, for instance when an event calls Stop.
    size_t waiting = m_events.size();
    lock.unlock();
    for (; waiting > 0; --waiting) {
        auto entry = TakeEvent();
        if (!entry)
            break;
        const CmResult result = Fire(*entry->event);
        // The event is destroyed before its sender wakes, since the sender may then free what the
        // event refers to.
        entry->event.reset();
        if (entry->sender)
            entry->sender->set_value(result);
    }

    lock.lock();
    // Rearms the descriptor for what is left: at once for waiting events, otherwise for the next
    // alarm.
    Wake();
}

void EventLoop::Stop()
{
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        // Events are moved out and destroyed after the lock is released, because their destructors
        // may call back into this loop.
        dropped.swap(m_events);
        Wake();
    }
    for (Entry& entry : dropped) {
        entry.event.reset();
        if (entry.sender)
            entry.sender->set_value(CM_ERROR_NOT_AVAILABLE);
    }
}

void EventLoop::CatchUp()
{
    // A task loop is waited for until its due timers have run. A descriptor loop on another thread
    // is only woken, as that thread may not be running its events.
    if (m_descriptor < 0 || IsCurrent())
        Send([this] { RunDueTimers(); });
    std::lock_guard lock(m_mutex);
    Wake();
}

std::optional<EventLoop::Entry> EventLoop::TakeEvent()
{
    std::lock_guard lock(m_mutex);
    if (m_events.empty())
        return std::nullopt;
    Entry entry = std::move(m_events.front());
    m_events.pop_front();
    return entry;
}

std::optional<EventLoop::Alarm> EventLoop::TakeAlarm(int64_t now)
{
    std::lock_guard lock(m_mutex);
    const auto first = std::min_element(m_alarms.begin(), m_alarms.end(), DueEarlier);
    if (m_stopped || first == m_alarms.end() || first->due > now)
        return std::nullopt;

    // The next tick counts from this one's due time, not from now: that keeps the timer from drifting.
    const int64_t late = now - first->due;
    // With a period of 20,000 due at 1,000,000, a call at 1,050,000 moves the due time to
    // 1,020,000, which fires again in the same round. At 1,150,000 the lateness is 150,000, so 7 +
    // 1 periods are added and the next tick is at 1,160,000.
    first->due += first->period * (late > kLongestCatchUp ? late / first->period + 1 : 1);
    return *first;
}

void EventLoop::RunDueTimers()
{
    // One reading serves the whole round, so ticks falling due while others run wait for the next
    // round.
    const int64_t now = tick_policy::now();
    while (const auto alarm = TakeAlarm(now))
        alarm->timer->Tick(alarm->generation);
}

bool EventLoop::WaitForWork()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
        // Recomputed after each wake-up, since a new alarm may be earlier and a wake-up may be
        // spurious.
        const auto wait = TimeUntilWork();
        if (!wait)
            m_changed.wait(lock);
        else if (wait->count() > 0)
            m_changed.wait_for(lock, *wait);
        else
            return true;
    }
    return false;
}

// Zero means work is ready; no value means that only a change to the loop can bring work.
std::optional<std::chrono::microseconds> EventLoop::TimeUntilWork() const
{
    if (!m_events.empty())
        return std::chrono::microseconds(0);
    if (m_stopped || m_alarms.empty())
        return std::nullopt;
    const int64_t due = std::min_element(m_alarms.begin(), m_alarms.end(), DueEarlier)->due;
    return std::chrono::microseconds(std::max<int64_t>(due - tick_policy::now(), 0));
}

void EventLoop::Wake()
{
    if (m_descriptor < 0) {
        m_changed.notify_one();
        return;
    }
    // Setting the descriptor also clears its readiness. All zeros disarm it, hence the added nanosecond.
    itimerspec setting{};
    // A wait of 1,500,000 becomes 1 s and 500,000,001 ns; a wait of zero becomes 1 ns and fires
    // almost at once.
    if (const auto wait = TimeUntilWork())
        setting.it_value = {wait->count() / 1'000'000, wait->count() % 1'000'000 * 1000 + 1};
    timerfd_settime(m_descriptor, 0, &setting, nullptr);
}

} // namespace cm

CmResult ICmEventQueue::Post(std::function<void()> work)
{
    return PostEvent(new cm::FunctionEvent(std::move(work)));
}

CmResult ICmEventQueue::Send(std::function<void()> work)
{
    return SendEvent(new cm::FunctionEvent(std::move(work)));
}
