/*
 * Runs timers and posted functions on the main thread, driven by a platform that ticks and
 * delivers. initialize() makes the platform and hands it two callbacks: one leads to onTick(),
 * which runs the timers that are due, the other to onDispatchMainThread(), which runs one posted
 * call. Handles are the addresses of listed items and are searched for in the lists before use.
 * Timers and calls have a recursive mutex each, because a callback may add, kill or cancel
 * entries, or destroy the dispatcher, while it runs.
 */
#include "util/Async.h"

#include "framework/Clock.h"
#include "util/UtilityLog.h"

#include <algorithm>
#include <utility>

namespace jvoutil {
namespace {

constexpr int64_t kMillisecondsPerSecond = 1000;
constexpr int64_t kMicrosecondsPerMillisecond = 1000;

int64_t NowMilliseconds()
{
    return tick_policy::now() / kMicrosecondsPerMillisecond;
}

// Compares addresses only: the item behind a handle may be gone, so the handle must not be
// dereferenced.
template <class Items>
auto FindHandle(Items& items, const void* handle)
{
    return std::find_if(items.begin(), items.end(), [handle](const auto& item) { return item.get() == handle; });
}

// No exception may unwind through the host's event loop: neither its logger's nor a callback's.
template <class... Params>
void LogError(const Params&... params)
{
    try {
        UtilityLog().writeErrorLog(params...);
    } catch (...) {
        // There is nowhere left to report it.
    }
}

void RunContained(const std::function<void()>& func)
{
    try {
        func();
    } catch (const std::exception& error) {
        LogError(FuncParam("a dispatched function threw"), FuncParam(error.what(), "what"));
    } catch (...) {
        LogError(FuncParam("a dispatched function threw"));
    }
}

} // namespace

Async::Async(PlatformFactory createPlatform) : mCreatePlatform(std::move(createPlatform)) {}

bool Async::initialize()
{
    // Read without the lock, since only the main thread changes mPlatform.
    if (mPlatform)
        return true;

    UtilityLog().writeInfoLog(JVO_FUNCTION_NAME);
    const std::shared_ptr<IAsyncPlatform> platform = mCreatePlatform();
    {
        const std::lock_guard lock(mDispatchMutex);
        mPlatform = platform;
    }

    // Weak, because this object owns the platform, which keeps the callbacks: a strong capture
    // would be a cycle. During a call, `self` keeps this object alive even if the callback drops
    // the last other reference.
    const auto tick = [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->onTick();
    };
    const auto deliver = [weak = weak_from_this()](void* item) {
        if (const auto self = weak.lock())
            self->onDispatchMainThread(item);
    };
    if (platform && platform->initialize(tick, deliver))
        return true;

    // Clears mPlatform, so that a later call can try again; timers added before the failure are
    // dropped too.
    destroy();
    return false;
}

bool Async::destroy()
{
    UtilityLog().writeInfoLog(JVO_FUNCTION_NAME);
    dropPlatformAndCalls();
    dropTimers();
    return true;
}

// Here and below, a function is moved out of its list before it dies: the destructors of what it
// captured may call back into this object.
void Async::dropPlatformAndCalls()
{
    std::unique_lock lock(mDispatchMutex);
    const auto platform = std::exchange(mPlatform, nullptr);
    const auto calls = std::exchange(mDispatchItems, {});
    // Released here so that platform->destroy() and the destructors of the dropped calls run
    // without it.
    lock.unlock();
    if (platform)
        platform->destroy();
}

void Async::dropTimers()
{
    const std::lock_guard lock(mTimerMutex);
    const auto timers = std::exchange(mTimers, {});
    const auto pending = std::exchange(mPendingTimers, {});
    // Stops a pass that is still running further up the stack, since the list it was walking is
    // now empty.
    ++mTimerListVersion;
}

void* Async::setupTimer(int seconds, std::function<void()> func, const AsyncDebugInfo& info)
{
    // The constant makes the product 64-bit: 3000000 seconds become 3000000000 ms, which an int
    // could not hold.
    return addTimer(seconds * kMillisecondsPerSecond, false, std::move(func), info);
}

void* Async::delayCall(int milliseconds, std::function<void()> func, const AsyncDebugInfo& info)
{
    // Without a delay the function is posted, so its handle belongs to asyncCancel(); killTimer()
    // would not find it.
    if (milliseconds == 0)
        return asyncCall(std::move(func), info);
    return addTimer(milliseconds, true, std::move(func), info);
}

void* Async::addTimer(int64_t interval, bool oneShot, std::function<void()> func, const AsyncDebugInfo& info)
{
    const auto timer = std::make_shared<TimerItem>(TimerItem{.interval = interval,
                                                             .lastTime = NowMilliseconds(),
                                                             .oneShot = oneShot,
                                                             .func = std::move(func),
                                                             .debugInfo = info});
    // During a pass a new timer goes to mPendingTimers, so the loop in checkTimers() does not grow
    // under it. Other threads block here until the pass ends.
    const std::lock_guard lock(mTimerMutex);
    (mCheckingTimers ? mPendingTimers : mTimers).push_back(timer);
    return timer.get();
}

bool Async::killTimer(void* handle)
{
    // Declared before the lock, so the function dies after this lock is released. The item stays
    // listed, marked as removed, until a pass erases it.
    std::function<void()> dropped;
    const std::lock_guard lock(mTimerMutex);
    for (auto* timers : {&mTimers, &mPendingTimers}) {
        if (const auto found = FindHandle(*timers, handle); found != timers->end()) {
            (*found)->removed = true;
            (*found)->func.swap(dropped);
            return true;
        }
    }
    return false;
}

void Async::onTick()
{
    ++mCurrentDepth;
    checkDepth();
    checkTimers();
    --mCurrentDepth;
}

void Async::checkDepth()
{
    // Depth 2 means that a callback runs an event loop which ticked again. The first tick at depth
    // 2 is reported, further ones at 2 are not, and the next at depth 1 is again.
    if (mCurrentDepth == mLastDepthReported)
        return;

    LogError(JVO_FUNCTION_NAME, FuncParam(FuncParam::toString(mCurrentDepth), "mCurrentDepth"),
             FuncParam(FuncParam::toString(mLastDepthReported), "mLastDepthReported"),
             FuncParam(mCurrentDebugInfo.functionName, "mCurrentDebugInfo.functionName"),
             FuncParam(FuncParam::toString(mCurrentDebugInfo.lineNumber), "mCurrentDebugInfo.lineNumber"));
    mLastDepthReported = mCurrentDepth;
}

bool Async::checkTimers()
{
    const std::lock_guard lock(mTimerMutex);
    // A pass can start inside another one's callback. Restoring the old flag at the end keeps new
    // timers pending until the outer pass is over too.
    const bool nested = std::exchange(mCheckingTimers, true);

    // A nested pass that changes the list, or a destroy(), changes the version. The loop then
    // stops, as `i` may no longer mark the same place; timers not reached wait for a later tick.
    const uint32_t version = mTimerListVersion;
    bool cleanUp = false;
    for (size_t i = 0; i < mTimers.size() && mTimerListVersion == version; ++i)
        cleanUp |= !checkOneTime(mTimers[i]);

    if (cleanUp) {
        // Removed timers have already given up their functions, so erasing them runs no captured
        // destructor that could change the list meanwhile.
        std::erase_if(mTimers, [](const auto& timer) { return timer->removed; });
        ++mTimerListVersion;
    }
    if (!mPendingTimers.empty()) {
        mTimers.insert(mTimers.end(), mPendingTimers.begin(), mPendingTimers.end());
        mPendingTimers.clear();
        ++mTimerListVersion;
    }

    mCheckingTimers = nested;
    return true;
}

// A copy, not a reference into mTimers: the callback may empty the list.
bool Async::checkOneTime(std::shared_ptr<TimerItem> timer) // NOLINT(performance-unnecessary-value-param)
{
    // False asks checkTimers() to clean up. A one-shot timer that has just run returns true, so it
    // does not ask until the next pass.
    if (timer->removed || !timer->func)
        return false;

    const int64_t now = NowMilliseconds();
    // A timer with a negative interval stays listed but never falls due.
    if (timer->interval < 0 || now - timer->lastTime < timer->interval)
        return true;

    const std::function<void()> func = timer->func; // It may kill its own timer.
    // Missed runs are not made up: with an interval of 1000 and a last run at 0, a check at 3500
    // runs the function once, and it is next due at 4500.
    timer->lastTime = now;
    // Ended before the call, or a nested pass could run it a second time.
    if (timer->oneShot) {
        timer->removed = true;
        timer->func = nullptr;
    }

    AsyncDebugInfo outer = std::exchange(mCurrentDebugInfo, timer->debugInfo);
    RunContained(func);
    mCurrentDebugInfo = std::move(outer);
    return true;
}

void* Async::asyncCall(std::function<void()> func, const AsyncDebugInfo& /*info*/)
{
    const auto call = std::make_shared<DispatchMainThreadItem>();
    call->func = std::move(func);

    // The delivery needs this lock too, so it cannot come before the call is listed.
    const std::lock_guard lock(mDispatchMutex);
    // On refusal the function is dropped without running; `call` was made before the lock, so it
    // dies after the unlock.
    if (!mPlatform || !mPlatform->dispatchMainThread(call.get()))
        return nullptr;
    mDispatchItems.push_back(call);
    return call.get();
}

void* Async::switchMainThread(std::function<void()> func, const AsyncDebugInfo& info)
{
    // Held only to ask the platform, so that func runs without it.
    std::unique_lock lock(mDispatchMutex);
    const bool onMainThread = mPlatform && mPlatform->verifyAccess();
    lock.unlock();

    if (!onMainThread)
        return asyncCall(std::move(func), info);
    // Runs at once and outside RunContained, so an exception reaches the caller. The null result
    // leaves nothing to cancel.
    if (func)
        func();
    return nullptr;
}

bool Async::asyncCancel(void* handle)
{
    std::function<void()> dropped;
    const std::lock_guard lock(mDispatchMutex);
    // A cancelled item stays listed until its delivery, so takeCall() still finds it and no error
    // is logged.
    const auto found = FindHandle(mDispatchItems, handle);
    if (found == mDispatchItems.end())
        return false;

    (*found)->cancelled = true;
    (*found)->func.swap(dropped);
    return true;
}

std::shared_ptr<Async::DispatchMainThreadItem> Async::takeCall(void* handle)
{
    const std::lock_guard lock(mDispatchMutex);
    const auto found = FindHandle(mDispatchItems, handle);
    if (found == mDispatchItems.end())
        return nullptr;

    // Once off the list, the item is out of asyncCancel()'s reach, so onDispatchMainThread() can
    // read it without the lock.
    auto call = std::move(*found);
    mDispatchItems.erase(found);
    return call;
}

void Async::onDispatchMainThread(void* item)
{
    if (!item)
        return;

    const auto call = takeCall(item);
    if (!call)
        LogError(FuncParam("kalrt>>messaging>>OnThreadService failed to find message item"));
    else if (!call->cancelled && call->func)
        RunContained(call->func);
}

} // namespace jvoutil
