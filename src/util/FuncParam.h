#pragma once

#include <vyxaudio/Export.h>

#include <string>

namespace jvoutil {

/// A name and a value of a structured log line.
class VYX_EXPORT FuncParam {
public:
    static constexpr int kPlain = 0;
    static constexpr int kMasked = 1;

    /// The value comes first. With kMasked it is hidden as by addMask.
    FuncParam(const std::string& value, const std::string& name = {}, int maskFlag = kPlain);

    /// Appends "name=value", or the value alone when there is no name; after ", " unless out is empty.
    void appendString(std::string& out) const;

    const std::string& value() const { return m_value; }

    static std::string toString(const char* value);
    static std::string toString(const std::string& value);
    static std::string toString(bool value);
    static std::string toString(int value);
    static std::string toString(unsigned int value);
    static std::string toString(long value);
    static std::string toString(unsigned long value);
    static std::string toString(long long value);
    static std::string toString(unsigned long long value);
    static std::string toString(double value);
    static std::string toString(char value);
    static std::string toString(unsigned char value);
    static std::string toString(void* value);
    static std::string toString(const void* value);
    /// Each byte in hexadecimal, followed by a blank: "0x0 0xab ".
    static std::string toString(unsigned char* bytes, int length);

    /// For example "!track=audio,warncode>>0x80000005"; the code's top two bits are its severity.
    static std::string errorCodetoString(const std::string& track, unsigned int code);

    /// The name of the function that encloses a lambda; any other name unchanged.
    static std::string formatFunctionName(const std::string& name);

    /// Hides the query strings of links that carry credentials, e-mail names, home folders,
    /// blacklisted words and the values of sensitive keys. For text that comes from outside.
    static std::string removeSensitiveInfo(const std::string& text);
    static std::string removeSensitiveInfo(const char* text);

private:
    std::string m_name;
    std::string m_value;
};

/// Overwrites [start, end) with asterisks, sparing the first three characters of a longer range.
VYX_EXPORT std::string addMask(std::string text, size_t start, size_t end);

} // namespace jvoutil
