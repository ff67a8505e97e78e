#pragma once

#include "util/AsyncPlatform.h"
#include "util/AsyncUtil.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace jvoutil {

/// The timers and posted calls behind AsyncUtil, which documents the operations. Always owned by a
/// shared pointer.
class VYX_EXPORT Async : public std::enable_shared_from_this<Async> {
public:
    using AsyncDebugInfo = AsyncUtil::AsyncDebugInfo;
    using PlatformFactory = std::function<std::shared_ptr<IAsyncPlatform>()>;

    explicit Async(PlatformFactory createPlatform = IAsyncPlatform::createInstance);

    /// The instance behind AsyncUtil, or null.
    static std::shared_ptr<Async> getInstance();

    /// Main thread. True when the tick runs.
    bool initialize();
    /// Main thread, also from inside a callback. What is dropped never runs.
    bool destroy();

    void* setupTimer(int seconds, std::function<void()> func, const AsyncDebugInfo& info);
    void* delayCall(int milliseconds, std::function<void()> func, const AsyncDebugInfo& info);
    /// True while the timer is listed, which lasts until the pass after its end.
    bool killTimer(void* handle);

    void* asyncCall(std::function<void()> func, const AsyncDebugInfo& info);
    void* switchMainThread(std::function<void()> func, const AsyncDebugInfo& info);
    bool asyncCancel(void* handle);

private:
    struct TimerItem {
        int64_t interval = 0; // Milliseconds, like lastTime.
        int64_t lastTime = 0;
        bool removed = false;
        bool oneShot = false;
        std::function<void()> func;
        AsyncDebugInfo debugInfo;
    };

    struct DispatchMainThreadItem {
        bool cancelled = false;
        std::function<void()> func;
    };

    void* addTimer(int64_t interval, bool oneShot, std::function<void()> func, const AsyncDebugInfo& info);
    void onTick();
    void checkDepth();
    bool checkTimers();
    bool checkOneTime(std::shared_ptr<TimerItem> timer);
    void dropTimers();

    void onDispatchMainThread(void* item);
    std::shared_ptr<DispatchMainThreadItem> takeCall(void* handle);
    void dropPlatformAndCalls();

    const PlatformFactory mCreatePlatform;

    // Held for a whole pass, callbacks included. Taken before mDispatchMutex.
    std::recursive_mutex mTimerMutex;
    std::vector<std::shared_ptr<TimerItem>> mTimers;
    bool mCheckingTimers = false;
    std::vector<std::shared_ptr<TimerItem>> mPendingTimers; // Made during the pass.
    uint32_t mTimerListVersion = 0; // Tells a pass that a callback has changed mTimers under it.

    // Other threads use the platform only under this lock, so the main thread is its last owner.
    std::recursive_mutex mDispatchMutex;
    std::shared_ptr<IAsyncPlatform> mPlatform;
    std::deque<std::shared_ptr<DispatchMainThreadItem>> mDispatchItems;

    // Main thread only.
    AsyncDebugInfo mCurrentDebugInfo;
    int mCurrentDepth = 0;
    int mLastDepthReported = 1;
};

} // namespace jvoutil
