#pragma once

/// Marks the functions of these headers that libvyxaudio.so exports.
///
/// Besides them the library exports, as it must, its utility library: the classes of namespace jvoutil (the log front
/// end, the main-thread dispatcher, the string and Base64 utilities), and the bounds-checked functions with their
/// handlers, in C: memcpy_s, memset_s, memmove_s, memcmp_s, strcpy_s, strnlen_s, set_constraint_handler_s,
/// default_constraint_handler_s, safe_constraint_handler, invoke_safe_mem_constraint_handler,
/// invoke_safe_str_constraint_handler, safe_log, safe_log_backtrace, safe_init_logger and safe_enable_backtrace (and
/// Kalmemcpy_s and Kalstrcmp_s in C++), and GetSystemInfo() in C++, which does nothing and returns 0. Everything else
/// in it is hidden.
///
/// The C names carry no version and no prefix, so they may meet functions of the same names in the host or in another
/// library of the process (a C library with the bounds-checked interface, say). The dynamic linker binds every user,
/// the library included, to the first one that it finds: a host that has its own should make them static or hidden,
/// and should leave set_constraint_handler_s, which changes the handler of the library's own checks, alone.
#define VYX_EXPORT __attribute__((visibility("default")))
