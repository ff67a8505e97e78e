#include "util/FuncParam.h"

#include "util/Masking.h"
#include "util/StringUtils.h"

#include <array>
#include <locale>
#include <sstream>

namespace jvoutil {
namespace {

// The host's global locale must not change how numbers are logged.
std::ostringstream PlainStream()
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    return stream;
}

template <class T>
std::string Streamed(T value)
{
    std::ostringstream stream = PlainStream();
    stream << value;
    return stream.str();
}

} // namespace

FuncParam::FuncParam(const std::string& value, const std::string& name, int maskFlag)
    : m_name(name), m_value(maskFlag == kMasked ? addMask(value, 0, value.size()) : value)
{}

void FuncParam::appendString(std::string& out) const
{
    if (!out.empty())
        out += ", ";
    if (!m_name.empty())
        out.append(m_name).append("=");
    out += m_value;
}

std::string FuncParam::toString(const char* value)
{
    return value ? value : "";
}

std::string FuncParam::toString(const std::string& value)
{
    return value;
}

std::string FuncParam::toString(bool value)
{
    return value ? "TRUE" : "FALSE";
}

std::string FuncParam::toString(int value)
{
    return std::to_string(value);
}

std::string FuncParam::toString(unsigned int value)
{
    return std::to_string(value);
}

std::string FuncParam::toString(long value)
{
    return std::to_string(value);
}

std::string FuncParam::toString(unsigned long value)
{
    return std::to_string(value);
}

std::string FuncParam::toString(long long value)
{
    return std::to_string(value);
}

std::string FuncParam::toString(unsigned long long value)
{
    return std::to_string(value);
}

std::string FuncParam::toString(double value)
{
    return Streamed(value);
}

std::string FuncParam::toString(char value)
{
    return std::string(1, value);
}

std::string FuncParam::toString(unsigned char value)
{
    return std::to_string(value);
}

std::string FuncParam::toString(void* value)
{
    return Streamed(value);
}

std::string FuncParam::toString(const void* value)
{
    return Streamed(value);
}

std::string FuncParam::toString(unsigned char* bytes, int length)
{
    std::ostringstream stream = PlainStream();
    stream << std::hex;
    for (int i = 0; bytes && i < length; ++i)
        stream << "0x" << static_cast<unsigned>(bytes[i]) << ' ';
    return stream.str();
}

std::string FuncParam::errorCodetoString(const std::string& track, unsigned int code)
{
    constexpr std::array kSeverities{"debugcode>>", "infocode>>", "warncode>>", "errorcode>>"};
    constexpr int kSeverityShift = 30;
    return StringUtil::format("!track=%s,%s0x%.8X", track.c_str(), kSeverities[code >> kSeverityShift], code);
}

std::string FuncParam::formatFunctionName(const std::string& name)
{
    return name.substr(0, name.find("::<lambda_"));
}

std::string FuncParam::removeSensitiveInfo(const std::string& text)
{
    return MaskSensitiveText(text);
}

std::string FuncParam::removeSensitiveInfo(const char* text)
{
    return MaskSensitiveText(toString(text));
}

} // namespace jvoutil
