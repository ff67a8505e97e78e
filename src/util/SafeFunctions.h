#pragma once

#include <vyxaudio/Export.h>

#include <cstdarg>
#include <cstddef>

// Bounds-checked memory and string functions, callable from any thread.
//
// A failed check is a constraint violation: the destination is cleared where it can be written,
// errno becomes EINVAL (22), the constraint handler is called and the result is EINVAL. Success is
// 0. A size with its top bit set is taken for a negative number and refused.

extern "C" {

using constraint_handler_t = void (*)(const char* message, void* pointer, int error);
using safe_log_sink_t = void (*)(const char* format, va_list arguments);

/// Sets n bytes of s to c. When n is too large, all smax bytes are set and the call fails.
VYX_EXPORT int memset_s(void* s, size_t smax, int c, size_t n);

/// Copies n bytes. A source that starts anywhere inside the dmax bytes of dest counts as overlap.
VYX_EXPORT int memcpy_s(void* dest, size_t dmax, const void* src, size_t n);

/// Copies n bytes between ranges that may overlap.
VYX_EXPORT int memmove_s(void* dest, size_t dmax, const void* src, size_t n);

/// Compares n bytes (not 0) and stores the order in *diff; -1 after a violation.
VYX_EXPORT int memcmp_s(const void* s1, size_t s1max, const void* s2, size_t n, int* diff);

/// Copies src with its terminator. A text that does not fit is not cut: dest becomes empty.
VYX_EXPORT int strcpy_s(char* dest, size_t dmax, const char* src);

/// The length of s, at most maxsize; 0 for a null pointer.
VYX_EXPORT size_t strnlen_s(const char* s, size_t maxsize);

/// The current handler, never null. It and the logger settings are meant to be set at start-up.
VYX_EXPORT extern constraint_handler_t safe_constraint_handler;

/// Installs a handler (null: the default one) and returns the previous one.
VYX_EXPORT constraint_handler_t set_constraint_handler_s(constraint_handler_t handler);

/// Reports the violation through safe_log at level 1.
VYX_EXPORT void default_constraint_handler_s(const char* message, void* pointer, int error);

/// Both set errno and call the current handler.
VYX_EXPORT void invoke_safe_mem_constraint_handler(const char* message, void* pointer, int error);
VYX_EXPORT void invoke_safe_str_constraint_handler(const char* message, void* pointer, int error);

/// Writes to the sink, or else to standard error, unless level is above the threshold (at first 1).
VYX_EXPORT void safe_log(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Writes the calling thread's stack, if backtraces are enabled.
VYX_EXPORT void safe_log_backtrace();

/// Sets the threshold and the sink (null: standard error). Returns 0.
VYX_EXPORT int safe_init_logger(unsigned level, safe_log_sink_t sink);

/// Nonzero makes a backtrace follow every line.
VYX_EXPORT void safe_enable_backtrace(int flag);

} // extern "C"

/// memcpy_s for signed sizes, without a result: a refused copy shows as a cleared destination.
VYX_EXPORT void Kalmemcpy_s(void* dest, int dmax, const void* src, int n);

/// Orders two texts by their first n bytes, like strncmp. A null pointer is the empty text.
VYX_EXPORT int Kalstrcmp_s(const char* s1, const char* s2, unsigned long n);
