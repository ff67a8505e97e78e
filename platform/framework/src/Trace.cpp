/*
 * Passes trace lines to one replaceable sink, after comparing their level with a mask that is read
 * without the lock.
 */
#include "framework/Trace.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> g_mask{CM_TRACE_LEVEL_NONE};

struct Output {
    // Once the output is gone at exit, a late trace stops at the mask and does not reach the
    // destroyed mutex.
    ~Output() { g_mask = CM_TRACE_LEVEL_NONE; }

    std::mutex mutex;
    CmTraceSink sink;
};

Output& TheOutput()
{
    static Output output;
    return output;
}

CmTraceSink CurrentSink()
{
    // The sink is copied under the lock and called after it, so it may trace or be replaced
    // meanwhile.
    std::lock_guard lock(TheOutput().mutex);
    return TheOutput().sink;
}

} // namespace

void set_external_trace_sink(CmTraceSink sink, int mask)
{
    std::lock_guard lock(TheOutput().mutex);
    g_mask = sink ? mask : CM_TRACE_LEVEL_NONE;
    // The earlier sink ends up in the parameter, which is destroyed after the lock is released.
    TheOutput().sink.swap(sink);
}

int get_external_trace_mask()
{
    return g_mask;
}

void util_adapter_trace(int level, const std::string& text) noexcept
{
    // The mask is a threshold, not a set of bits: with 2, level 2 passes and level 3 is dropped.
    if (level > g_mask)
        return;
    try {
        if (const CmTraceSink sink = CurrentSink())
            sink(level, text);
    } catch (...) {
        // There is nowhere left to report a failing trace.
    }
}

void cm_assertion_report(const char* file, int line, const char* expression)
{
    CM_ERROR_TRACE(file << ':' << line << " Assert failed: " << expression);
}
