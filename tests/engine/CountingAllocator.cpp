// Every form of the global operators new and delete, replaced as one set on malloc's heap: a form left out would
// pair the library's own operator with one of these. They live apart from any code that allocates, so that the
// compiler never sees one inlined next to the allocation that it frees.
#include "CountingAllocator.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

thread_local int t_allocations = 0;

const bool kOpenSslCounted = CRYPTO_set_mem_functions(
    [](size_t size, const char*, int) { return ++t_allocations, std::malloc(size); },
    [](void* memory, size_t size, const char*, int) { return ++t_allocations, std::realloc(memory, size); },
    [](void* memory, const char*, int) { std::free(memory); });

void* Allocate(size_t size) noexcept
{
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(size_t size, std::align_val_t alignment) noexcept
{
    ++t_allocations;
    const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
    // aligned_alloc takes only whole multiples of the alignment.
    const size_t rounded = (std::max<size_t>(size, 1) + align - 1) / align * align;
    return std::aligned_alloc(align, rounded);
}

void* OrThrow(void* memory)
{
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

} // namespace

namespace test {

int AllocationsOnThisThread()
{
    return t_allocations;
}

bool CountsOpenSslAllocations()
{
    return kOpenSslCounted;
}

} // namespace test

void* operator new(size_t size)
{
    return OrThrow(Allocate(size));
}

void* operator new[](size_t size)
{
    return OrThrow(Allocate(size));
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return OrThrow(AllocateAligned(size, alignment));
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return OrThrow(AllocateAligned(size, alignment));
}

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
