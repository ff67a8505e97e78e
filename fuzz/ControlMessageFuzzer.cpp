// Any bytes as a received control message: nothing may crash, claim another type or allocate out of proportion.

#include "pdu/Messages.h"

#include <cstdlib>
#include <new>

namespace {

// The worst honest cases are a change list, whose entries take twice their wire size, and a text, which is read and
// then cut at its first zero byte.
constexpr size_t kAllocationFactor = 4;
constexpr size_t kAllocationAllowance = 512;

thread_local size_t allocatedBytes = 0;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

// libFuzzer frees what this form gives it with the plain delete below, so both must use the same heap.
[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    allocatedBytes += size;
    return std::malloc(size);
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    allocatedBytes = 0;
    const auto message = DecodeMessage(std::span(data, size));
    Require(allocatedBytes <= kAllocationFactor * size + kAllocationAllowance);

    // The dispatch casts by type, so a type that is not the received one must be a marker.
    const uint8_t type = message->GetType();
    Require(type == MMMSG_TYPE_NONE || type == MMMSG_TYPE_BAD_NBR_PDU || type == MMMSG_TYPE_BAD_PDU || type == data[0]);
    return 0;
}
