/*
 * Forwards the static AsyncUtil operations to one shared Async, which initAsync() creates when
 * there is none and the last destroyAsync() destroys. Each forwarded operation copies the shared
 * pointer under the Dispatcher's lock and makes its call after releasing it, so the instance
 * outlives the call even if it is taken out meanwhile. An operation that finds no instance logs
 * this at debug level and does nothing more.
 */
#include "util/AsyncUtil.h"

#include "util/Async.h"
#include "util/LogInstanceManager.h"
#include "util/ProcessWide.h"
#include "util/UtilityLog.h"

#include <algorithm>
#include <utility>

namespace jvoutil {
namespace {

struct Dispatcher {
    // Hands the old instance back to the caller, so that its destructor does not run under the
    // lock.
    std::shared_ptr<Async> exchange(std::shared_ptr<Async> instance)
    {
        const std::lock_guard guard(lock);
        return std::exchange(sInstance, std::move(instance));
    }

    void release() { exchange(nullptr); }

    std::mutex lock;
    std::shared_ptr<Async> sInstance;
};

// Main thread only.
int sInitCount = 0;
// Counts the initModule() calls, which together hold a single initAsync().
int sModuleCount = 0;

// A surplus call must not use up a later initialisation.
bool ReleaseLast(int& count)
{
    // A count of 2 becomes 1 and gives false; 1 becomes 0 and gives true; 0 stays 0 and gives true
    // as well.
    count = std::max(count - 1, 0);
    return count == 0;
}

std::shared_ptr<Async> RequireInstance()
{
    std::shared_ptr<Async> instance = Async::getInstance();
    if (!instance)
        UtilityLog().writeLog(log_level::debug, "sInstance expression failed");
    return instance;
}

} // namespace

std::shared_ptr<Async> Async::getInstance()
{
    auto& dispatcher = ProcessWide<Dispatcher>();
    const std::lock_guard guard(dispatcher.lock);
    return dispatcher.sInstance;
}

bool AsyncUtil::initAsync()
{
    // Counted even if initialize() fails below, so a failed call needs its destroyAsync() too.
    ++sInitCount;
    std::shared_ptr<Async> instance = Async::getInstance();
    if (!instance) {
        instance = std::make_shared<Async>();
        ProcessWide<Dispatcher>().exchange(instance);
    }
    // True at once if the platform is already there; after an earlier failure this tries again.
    return instance->initialize();
}

void AsyncUtil::destroyAsync()
{
    if (!ReleaseLast(sInitCount))
        return;
    // Taken out before it is destroyed, so a captured destructor that calls AsyncUtil finds no
    // instance. If none is left, there is nothing to do.
    if (const auto instance = ProcessWide<Dispatcher>().exchange(nullptr))
        instance->destroy();
}

void* AsyncUtil::setupTimer(int seconds, std::function<void()> func)
{
    return setupTimer(seconds, std::move(func), {});
}

void* AsyncUtil::setupTimer(int seconds, std::function<void()> func, const AsyncDebugInfo& info)
{
    const auto instance = RequireInstance();
    return instance ? instance->setupTimer(seconds, std::move(func), info) : nullptr;
}

void* AsyncUtil::delayCall(int milliseconds, std::function<void()> func)
{
    return delayCall(milliseconds, std::move(func), {});
}

void* AsyncUtil::delayCall(int milliseconds, std::function<void()> func, const AsyncDebugInfo& info)
{
    const auto instance = RequireInstance();
    return instance ? instance->delayCall(milliseconds, std::move(func), info) : nullptr;
}

void* AsyncUtil::asyncCall(std::function<void()> func)
{
    return asyncCall(std::move(func), {});
}

void* AsyncUtil::asyncCall(std::function<void()> func, const AsyncDebugInfo& info)
{
    const auto instance = RequireInstance();
    return instance ? instance->asyncCall(std::move(func), info) : nullptr;
}

void* AsyncUtil::switchMainThread(std::function<void()> func)
{
    return switchMainThread(std::move(func), {});
}

void* AsyncUtil::switchMainThread(std::function<void()> func, const AsyncDebugInfo& info)
{
    const auto instance = RequireInstance();
    return instance ? instance->switchMainThread(std::move(func), info) : nullptr;
}

void AsyncUtil::killTimer(void* handle)
{
    if (const auto instance = RequireInstance())
        instance->killTimer(handle);
}

bool AsyncUtil::asyncCancel(void* handle)
{
    const auto instance = RequireInstance();
    return instance && instance->asyncCancel(handle);
}

bool initModule()
{
    // The result of initAsync() is not passed on: the function returns true even if the dispatcher
    // could not start.
    if (sModuleCount++ == 0)
        AsyncUtil::initAsync();
    return true;
}

bool unInitModule()
{
    if (ReleaseLast(sModuleCount)) {
        // Comes before the module is marked as unloaded, since Async::destroy() still writes to
        // the log.
        AsyncUtil::destroyAsync();
        MarkModuleUnloaded();
    }
    return true;
}

} // namespace jvoutil
