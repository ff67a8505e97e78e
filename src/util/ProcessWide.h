#pragma once

#include <cstddef>
#include <new>

namespace jvoutil {

/// The one T of the process, made on first use.
///
/// At exit, or when the library is unloaded, T::release() frees what the object owns. The object
/// itself stays in its static storage, so a later destructor or a thread that is still running
/// finds it empty rather than destroyed.
template <class T>
T& ProcessWide()
{
    struct Releaser {
        T* object;
        ~Releaser() { object->release(); }
    };
    alignas(T) static std::byte storage[sizeof(T)];
    static T* const object = [] {
        static const Releaser releaser{new (storage) T};
        return releaser.object;
    }();
    return *object;
}

} // namespace jvoutil
