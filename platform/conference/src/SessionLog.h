#pragma once

#include <sstream>
#include <string>

namespace jvoutil {
class ILogger;
}

namespace conference {

enum class LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

/// Hands one line to the logger of the session library, when one is set. Any thread.
void WriteLog(LogLevel level, const std::string& text);

/// Replaces the logger; when it returns, the earlier one is not being called and never will be again.
void SetLogger(jvoutil::ILogger* logger);

} // namespace conference

// NOLINTBEGIN(bugprone-macro-parentheses): the text is a piece of a stream expression.
#define VYX_SESSION_LOG(level, text)                                                                                   \
    do {                                                                                                               \
        std::ostringstream sessionLogLine;                                                                             \
        sessionLogLine << __func__ << ' ' << text;                                                                     \
        ::conference::WriteLog(level, sessionLogLine.str());                                                           \
    } while (false)
// NOLINTEND(bugprone-macro-parentheses)

#define SESSION_INFO(text) VYX_SESSION_LOG(::conference::LogLevel::Info, text)
#define SESSION_WARNING(text) VYX_SESSION_LOG(::conference::LogLevel::Warning, text)
#define SESSION_ERROR(text) VYX_SESSION_LOG(::conference::LogLevel::Error, text)
