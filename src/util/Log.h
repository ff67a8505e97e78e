#pragma once

#include <vyxaudio/Logger.h>

#include <atomic>
#include <sstream>
#include <type_traits>

// The library's log lines: "[VYX-AUDIO]Class::Function(...) text". The argument is a chain for operator<<.
// The _THIS forms append ", this = " and the object's address. A line names the function that it stands in, so
// write it outside lambdas.

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are pieces of a stream expression.
#define VYX_LOG_DEBUG(text) VYX_LOG(debug, text)
#define VYX_LOG_INFO(text) VYX_LOG(info, text)
#define VYX_LOG_WARNING(text) VYX_LOG(warning, text)
#define VYX_LOG_ERROR(text) VYX_LOG(error, text)

#define VYX_LOG_DEBUG_THIS(text) VYX_LOG(debug, text << VYX_THIS_SUFFIX)
#define VYX_LOG_INFO_THIS(text) VYX_LOG(info, text << VYX_THIS_SUFFIX)
#define VYX_LOG_WARNING_THIS(text) VYX_LOG(warning, text << VYX_THIS_SUFFIX)
#define VYX_LOG_ERROR_THIS(text) VYX_LOG(error, text << VYX_THIS_SUFFIX)

/// VYX_CHECK(condition[, result]): unless the condition holds, logs "Function(...):line Failed: condition" as an
/// error and returns the result.
#define VYX_CHECK(condition, ...) VYX_CHECK_IMPL(condition, #condition, "", __VA_ARGS__)
#define VYX_CHECK_THIS(condition, ...) VYX_CHECK_IMPL(condition, #condition, VYX_THIS_SUFFIX, __VA_ARGS__)

/// As VYX_CHECK, for a check whose logged wording differs from the code that makes it.
#define VYX_CHECK_AS(condition, wording, ...) VYX_CHECK_IMPL(condition, wording, "", __VA_ARGS__)
#define VYX_CHECK_AS_THIS(condition, wording, ...) VYX_CHECK_IMPL(condition, wording, VYX_THIS_SUFFIX, __VA_ARGS__)

/// Only the line of a failed check, for a caller that goes on or has more to do before it returns.
#define VYX_LOG_FAILED(wording) (VYX_LOG_LINE(error).Failed(__LINE__, wording)).Write()
#define VYX_LOG_FAILED_THIS(wording) (VYX_LOG_LINE(error).Failed(__LINE__, wording) << VYX_THIS_SUFFIX).Write()

#define VYX_THIS_SUFFIX ", this = " << static_cast<const void*>(this)
#define VYX_LOG_LINE(level) ::vyx::LogLine(::jvoutil::log_level::level, __func__, __PRETTY_FUNCTION__)
#define VYX_LOG(level, text) (VYX_LOG_LINE(level) << text).Write()
#define VYX_CHECK_IMPL(condition, wording, suffix, ...)                                                                \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            (VYX_LOG_LINE(error).Failed(__LINE__, wording) << suffix).Write();                                         \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (false)
// NOLINTEND(bugprone-macro-parentheses)

namespace vyx {

/// One line under construction. Unlike a plain stream it takes a null text, shows bytes and enums as numbers, and
/// shows a byte buffer by its address, so that no argument is read beyond its end.
class LogLine {
public:
    LogLine(jvoutil::log_level level, const char* function, const char* signature);
    ~LogLine();

    LogLine& Failed(int line, const char* condition);
    void Write() noexcept;

    LogLine& operator<<(const char* text);
    LogLine& operator<<(char* text) { return *this << static_cast<const char*>(text); }

    template <typename T>
    LogLine& operator<<(const std::atomic<T>& value)
    {
        return *this << value.load();
    }

    template <typename T>
    LogLine& operator<<(const T& value)
    {
        if constexpr (std::is_enum_v<T>)
            m_text << +static_cast<std::underlying_type_t<T>>(value);
        else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, signed char>)
            m_text << +value;
        else if constexpr (std::is_convertible_v<T, const unsigned char*>)
            m_text << static_cast<const void*>(value);
        else
            m_text << value;
        return *this;
    }

private:
    jvoutil::log_level m_level;
    std::string m_function;
    std::ostringstream m_text;
};

} // namespace vyx
