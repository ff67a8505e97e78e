// Counts what operator new hands out, for programs that check how much a decoder allocates. This header replaces
// the global operator new and delete, so exactly one source file of a program may include it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace test {

/// Counts what operator new hands out on this thread while it lives.
class AllocationCount {
public:
    AllocationCount() { t_current = this; }
    ~AllocationCount() { t_current = nullptr; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    size_t bytes() const { return m_bytes; }

    static void Add(size_t size)
    {
        if (t_current)
            t_current->m_bytes += size;
    }

private:
    static inline thread_local AllocationCount* t_current = nullptr;
    size_t m_bytes = 0;
};

} // namespace test

// Both forms of new and both of delete are replaced, on malloc's heap: a fuzzing driver frees what the no-throw
// form gives it with the plain delete. The compiler cannot see through the replacement, hence the pragma.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    test::AllocationCount::Add(size);
    return std::malloc(size == 0 ? 1 : size);
}

[[gnu::noinline]] void* operator new(size_t size)
{
    if (void* memory = operator new(size, std::nothrow))
        return memory;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory) noexcept
{
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
