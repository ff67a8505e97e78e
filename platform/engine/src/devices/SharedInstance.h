#pragma once

#include <memory>
#include <mutex>

namespace qor::devices {

/// The process's one T, which lives only while somebody holds it, so that an idle library has no
/// thread and can be unloaded.
template <class T>
std::shared_ptr<T> SharedInstance()
{
    static std::mutex mutex;
    static std::weak_ptr<T> instance;

    const std::lock_guard lock(mutex);
    std::shared_ptr<T> held = instance.lock();
    if (!held)
        instance = held = std::make_shared<T>();
    return held;
}

} // namespace qor::devices
