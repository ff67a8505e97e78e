#include "util/SafeFunctions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t kMaxSize = SIZE_MAX >> 1;

int RefuseMemory(const char* message)
{
    invoke_safe_mem_constraint_handler(message, nullptr, EINVAL);
    return EINVAL;
}

int FillAndRefuse(void* dest, size_t size, int fill, const char* message)
{
    std::memset(dest, fill, size);
    return RefuseMemory(message);
}

int RefuseString(const char* message)
{
    invoke_safe_str_constraint_handler(message, nullptr, EINVAL);
    return EINVAL;
}

int EmptyAndRefuse(char* dest, const char* message)
{
    dest[0] = '\0';
    return RefuseString(message);
}

// Whether pointer lies in the size bytes at begin. One below begin wraps to a huge distance.
bool LiesWithin(const void* pointer, const void* begin, size_t size)
{
    return reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(begin) < size;
}

const char* ComparisonViolation(const void* s1, size_t s1max, const void* s2, size_t n)
{
    if (!s1)
        return "memcmp_s: s1 is null";
    if (!s2)
        return "memcmp_s: s2 is null";
    if (s1max == 0)
        return "memcmp_s: s1max is 0";
    if (s1max > kMaxSize)
        return "memcmp_s: s1max exceeds max";
    if (n == 0)
        return "memcmp_s: n is 0";
    if (n > s1max)
        return "memcmp_s: n exceeds max";
    return nullptr;
}

} // namespace

int memset_s(void* s, size_t smax, int c, size_t n)
{
    if (!s)
        return RefuseMemory("memset_s: s is null");
    if (smax > kMaxSize)
        return RefuseMemory("memset_s: smax exceeds max");
    if (n > kMaxSize)
        return FillAndRefuse(s, smax, c, "memset_s: n exceeds max");
    if (n > smax)
        return FillAndRefuse(s, smax, c, "memset_s: n exceeds smax");

    std::memset(s, c, n);
    // Callers wipe secrets with this: the optimiser must not drop it as a dead store.
    asm volatile("" : : "r"(s) : "memory");
    return 0;
}

int memcpy_s(void* dest, size_t dmax, const void* src, size_t n)
{
    if (!dest)
        return RefuseMemory("memcpy_s: dest is NULL");
    if (dmax > kMaxSize)
        return RefuseMemory("memcpy_s: dmax exceeds max");
    if (n > kMaxSize)
        return FillAndRefuse(dest, dmax, 0, "memcpy_s: n exceeds max");
    if (n > dmax)
        return FillAndRefuse(dest, dmax, 0, "memcpy_s: n exceeds dmax");
    if (!src)
        return FillAndRefuse(dest, dmax, 0, "memcpy_s: src is NULL");
    if (dest == src)
        return 0;
    if (LiesWithin(dest, src, n) || LiesWithin(src, dest, dmax))
        return FillAndRefuse(dest, dmax, 0, "memcpy_s: overlap undefined");

    std::memcpy(dest, src, n);
    return 0;
}

int memmove_s(void* dest, size_t dmax, const void* src, size_t n)
{
    if (!dest)
        return RefuseMemory("memmove_s: dest is null");
    if (dmax > kMaxSize)
        return RefuseMemory("memmove_s: dmax exceeds max");
    if (n > dmax)
        return FillAndRefuse(dest, dmax, 0, "memmove_s: n exceeds max");
    if (!src)
        return FillAndRefuse(dest, dmax, 0, "memmove_s: src is null");

    if (dest != src)
        std::memmove(dest, src, n);
    return 0;
}

int memcmp_s(const void* s1, size_t s1max, const void* s2, size_t n, int* diff)
{
    if (!diff)
        return RefuseMemory("memcmp_s: diff is null");
    if (const char* violation = ComparisonViolation(s1, s1max, s2, n)) {
        const int result = RefuseMemory(violation);
        *diff = -1;
        return result;
    }

    *diff = s1 == s2 ? 0 : std::memcmp(s1, s2, n);
    return 0;
}

int strcpy_s(char* dest, size_t dmax, const char* src)
{
    if (!dest)
        return RefuseString("strcpy_s: dest is null");
    if (dmax == 0)
        return RefuseString("strcpy_s: dmax is 0");
    if (dmax > kMaxSize)
        return RefuseString("strcpy_s: dmax exceeds max");
    if (!src)
        return EmptyAndRefuse(dest, "strcpy_s: src is null");

    const size_t size = strnlen_s(src, dmax) + 1;
    if (size > dmax)
        return EmptyAndRefuse(dest, "strcpy_s: not enough space for src");
    if (LiesWithin(dest, src, size) || LiesWithin(src, dest, size))
        return EmptyAndRefuse(dest, "strcpy_s: overlap undefined");

    std::memcpy(dest, src, size);
    return 0;
}

size_t strnlen_s(const char* s, size_t maxsize)
{
    return s ? strnlen(s, maxsize) : 0;
}

void Kalmemcpy_s(void* dest, int dmax, const void* src, int n)
{
    memcpy_s(dest, static_cast<size_t>(dmax), src, static_cast<size_t>(n));
}

int Kalstrcmp_s(const char* s1, const char* s2, unsigned long n)
{
    const std::string_view first(s1, strnlen_s(s1, n));
    const std::string_view second(s2, strnlen_s(s2, n));
    if (first.size() < second.size() && second.starts_with(first))
        return -static_cast<int>(std::min<size_t>(second.size() - first.size(), INT32_MAX));
    return first.compare(second);
}
