#include "util/SafeFunctions.h"

#include <execinfo.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

constraint_handler_t safe_constraint_handler = default_constraint_handler_s;

namespace {

constexpr unsigned kViolationLevel = 1;
constexpr int kMaxFrames = 128;

std::atomic<unsigned> safe_log_level{kViolationLevel};
std::atomic<safe_log_sink_t> safe_log_sink{nullptr};
std::atomic<int> safe_backtrace_enabled{0};

__attribute__((format(printf, 1, 0))) void WriteList(const char* format, va_list arguments)
{
    if (const safe_log_sink_t sink = safe_log_sink) {
        sink(format, arguments);
        return;
    }
    flockfile(stderr);
    std::vfprintf(stderr, format, arguments);
    std::fflush(stderr);
    funlockfile(stderr);
}

__attribute__((format(printf, 1, 2))) void Write(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WriteList(format, arguments);
    va_end(arguments);
}

void InvokeHandler(const char* message, void* pointer, int error)
{
    errno = error;
    safe_constraint_handler(message, pointer, error);
    errno = error; // The handler's own output may have changed it.
}

} // namespace

constraint_handler_t set_constraint_handler_s(constraint_handler_t handler)
{
    const constraint_handler_t previous = safe_constraint_handler;
    safe_constraint_handler = handler ? handler : default_constraint_handler_s;
    return previous;
}

void default_constraint_handler_s(const char* message, void* /*pointer*/, int error)
{
    safe_log(kViolationLevel, "CONSTRAINT VIOLATION: (%u) %s\n", static_cast<unsigned>(error), message ? message : "");
}

void invoke_safe_mem_constraint_handler(const char* message, void* pointer, int error)
{
    InvokeHandler(message, pointer, error);
}

void invoke_safe_str_constraint_handler(const char* message, void* pointer, int error)
{
    InvokeHandler(message, pointer, error);
}

void safe_log(unsigned level, const char* format, ...)
{
    if (level > safe_log_level)
        return;

    va_list arguments;
    va_start(arguments, format);
    WriteList(format, arguments);
    va_end(arguments);
    safe_log_backtrace();
}

void safe_log_backtrace()
{
    if (!safe_backtrace_enabled)
        return;

    std::array<void*, kMaxFrames> frames{};
    const int count = backtrace(frames.data(), kMaxFrames);
    const std::unique_ptr<char*[], void (*)(void*)> symbols(backtrace_symbols(frames.data(), count), std::free);
    if (!symbols)
        return;

    for (size_t i = 0; i < static_cast<size_t>(count); ++i)
        Write("\n%s", symbols[i]);
    Write("\n\n");
}

int safe_init_logger(unsigned level, safe_log_sink_t sink)
{
    safe_log_sink = sink;
    safe_log_level = level;
    return 0;
}

void safe_enable_backtrace(int flag)
{
    safe_backtrace_enabled = flag;
}
