#include "util/Log.h"

#include "util/LoggerUtil.h"

namespace vyx {
namespace {

// MMSetLogger gives this handle the library's module name.
jvoutil::LoggerUtil* LibraryLog()
{
    return jvoutil::LoggerUtil::sharedInstance("UNKNOWN");
}

} // namespace

LogLine::LogLine(jvoutil::log_level level, const char* function, const char* signature)
    : m_level(level), m_function(LibraryLog()->getDetailedFuncName(function, signature))
{
    m_text << "[VYX-AUDIO]" << m_function << ' ';
}

LogLine::~LogLine() = default;

LogLine& LogLine::Failed(int line, const char* condition)
{
    m_text << m_function << ':' << line << " Failed: " << condition;
    return *this;
}

LogLine& LogLine::operator<<(const char* text)
{
    m_text << (text ? text : "(null)");
    return *this;
}

void LogLine::Write() noexcept
{
    try {
        LibraryLog()->writeLog(m_level, m_text.str());
    } catch (...) {
        // A logger that throws loses its line; the operation that wrote it goes on.
    }
}

} // namespace vyx
