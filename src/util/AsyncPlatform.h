#pragma once

#include <vyxaudio/Export.h>

#include <functional>
#include <memory>

namespace jvoutil {

/// What the dispatcher needs of the host's event loop.
class VYX_EXPORT IAsyncPlatform : public std::enable_shared_from_this<IAsyncPlatform> {
public:
    /// Makes the calling thread the main thread. Null when the process has no QApplication.
    static std::shared_ptr<IAsyncPlatform> createInstance();

    /// Both functions are called on the main thread: tick periodically, deliver for each item.
    virtual bool initialize(std::function<void()> tick, std::function<void(void*)> deliver) = 0;
    /// Stops the tick.
    virtual bool destroy() = 0;
    /// Queues the item for delivery, from any thread. Never delivers before it returns.
    virtual bool dispatchMainThread(void* item) = 0;
    /// For a platform with timers of its own; null and false on any other.
    virtual void* setupTimer(int seconds, std::function<void()> func) = 0;
    virtual bool killTimer(void* handle) = 0;
    /// Whether the caller is on the main thread.
    virtual bool verifyAccess() = 0;

protected:
    ~IAsyncPlatform() = default; // The owning shared pointer knows the concrete class.
};

} // namespace jvoutil
