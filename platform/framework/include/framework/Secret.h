#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

/// Zeroes memory in a way that the optimiser may not leave out.
inline void WipeMemory(void* memory, size_t size)
{
    if (size != 0)
        explicit_bzero(memory, size);
}

/// Wipes each element as the container drops it: on clear, resize, reallocation and destruction.
template <typename T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&)
    {}

    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* memory, size_t count)
    {
        WipeMemory(memory, count * sizeof(T));
        std::allocator<T>().deallocate(memory, count);
    }
    void destroy(T* element)
    {
        // Inline, one byte at a time: a call for each element of a byte string would cost more than its bytes.
        auto* bytes = reinterpret_cast<volatile unsigned char*>(element);
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = 0;
    }

    bool operator==(const WipingAllocator&) const = default;
};

/// A key, ticket, token or password.
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

/// A text that holds a key, such as an SDP offer or answer with its SRTP key.
using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

/// A copy of the bytes; a null pointer gives no bytes, whatever the length.
inline SecretBytes MakeSecret(const void* bytes, size_t length)
{
    const auto* first = static_cast<const uint8_t*>(bytes);
    return first ? SecretBytes(first, first + length) : SecretBytes();
}
