#pragma once

#include <memory>

namespace qor {

template <auto Destroy>
struct DestroyWith {
    template <class T>
    void operator()(T* object) const
    {
        Destroy(object);
    }
};

/// Owns an object of a C library.
template <class T, auto Destroy>
using Handle = std::unique_ptr<T, DestroyWith<Destroy>>;

} // namespace qor
