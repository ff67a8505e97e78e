#pragma once

#include <functional>
#include <sstream>
#include <string>

// The framework's own trace, for the layers that lie below the library's log front end.

inline constexpr int CM_TRACE_LEVEL_NONE = -1;
inline constexpr int CM_TRACE_LEVEL_ERROR = 0;
inline constexpr int CM_TRACE_LEVEL_WARNING = 1;
inline constexpr int CM_TRACE_LEVEL_INFO = 2;

using CmTraceSink = std::function<void(int level, const std::string& text)>;

/// Sends the lines up to level `mask` to the sink, which is called on any thread. An empty sink ends the trace.
void set_external_trace_sink(CmTraceSink sink, int mask);
/// The highest level that is written; CM_TRACE_LEVEL_NONE without a sink.
int get_external_trace_mask();
void util_adapter_trace(int level, const std::string& text) noexcept;

/// Traces "file:line Assert failed: expression" as an error, and returns.
void cm_assertion_report(const char* file, int line, const char* expression);

// NOLINTBEGIN(bugprone-macro-parentheses): the text is a piece of a stream expression.
#define CM_TRACE(level, text)                                                                                          \
    do {                                                                                                               \
        if (get_external_trace_mask() >= (level)) {                                                                    \
            std::ostringstream cmTraceLine;                                                                            \
            cmTraceLine << text;                                                                                       \
            util_adapter_trace(level, cmTraceLine.str());                                                              \
        }                                                                                                              \
    } while (false)
// NOLINTEND(bugprone-macro-parentheses)

#define CM_ERROR_TRACE(text) CM_TRACE(CM_TRACE_LEVEL_ERROR, text)
#define CM_WARNING_TRACE(text) CM_TRACE(CM_TRACE_LEVEL_WARNING, text)
#define CM_INFO_TRACE(text) CM_TRACE(CM_TRACE_LEVEL_INFO, text)

#define CM_ASSERT_FAILED(expression) cm_assertion_report(__FILE_NAME__, __LINE__, expression)
