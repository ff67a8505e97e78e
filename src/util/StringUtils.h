#pragma once

#include <vyxaudio/Export.h>

#include <string>
#include <vector>

namespace jvoutil {

/// Text functions without state. Narrow strings are bytes; a wide element is one code point.
class VYX_EXPORT StringUtil {
public:
    /// Removes leading and trailing runs of c.
    static std::string trim(const std::string& s, char c);
    /// Like trim, but a text of which nothing would remain comes back unchanged.
    static std::string truncate(const std::string& s, char c);
    /// Removes leading and trailing characters that occur in chars.
    static std::string trimEx(const std::string& s, const std::string& chars);

    static bool compare(const std::string& a, const std::string& b);
    static bool compareIgnoreCase(const std::string& a, const std::string& b);
    /// Whether two zero-terminated texts agree up to and including index n, which is 1 to 4096.
    static bool compare(const unsigned char* a, const unsigned char* b, unsigned int n);

    static std::string toLower(const std::string& s);
    static std::string toUpper(const std::string& s);
    /// The wide forms change ASCII letters only.
    static std::wstring toLower(const std::wstring& s);
    static std::wstring toUpper(const std::wstring& s);

    static bool isAlphabetNum(char c);
    static bool contains(const std::string& s, char c);
    /// Decimal digits after an optional minus sign; a lone minus sign passes too.
    static bool isDigits(const std::string& s);
    static bool isValidEmail(const std::string& s);

    static std::string removeCharactor(const std::string& s, char c);
    /// Finds from without regard to case. What was inserted is not searched again.
    static std::string replaceStr(const std::string& s, const std::string& from, const std::string& to);

    /// Always empty.
    static std::string getUUID();
    /// printf into a string; empty when formatting fails.
    static std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    /// Cuts at the first character of delims for as long as it occurs, then at the second, and so
    /// on. Pieces are trimmed of blanks; empty ones are kept.
    static std::vector<std::string> split(const std::string& s, const std::string& delims);
    /// Cuts at each sep. Pieces are trimmed of blanks; empty ones are dropped.
    static std::vector<std::string> splitByString(const std::string& s, const std::string& sep);

    /// Invalid input is logged and gives an empty result. A UTF-8 sequence that the end of the
    /// input cuts short is dropped.
    static std::string unicodetoUtf8(const std::wstring& w);
    static std::string unicodetoUtf8(const wchar_t* w);
    static std::wstring utf8toUnicode(const std::string& s);
    static std::wstring utf8toUnicode(const char* s);
};

} // namespace jvoutil
