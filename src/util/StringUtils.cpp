#include "util/StringUtils.h"

#include "util/RankedSearch.h"
#include "util/UtilityLog.h"

#include <algorithm>
#include <cctype>
#include <codecvt>
#include <cstdarg>
#include <cstdio>
#include <locale>
#include <stdexcept>
#include <string_view>

namespace jvoutil {
namespace {

constexpr size_t kNone = std::string::npos;
constexpr unsigned kMaxCompareLength = 4096;
constexpr size_t kMaxDomainLabel = 63;
constexpr size_t kMinTopLevelLabel = 2;
constexpr size_t kMaxTopLevelLabel = 253;
constexpr std::string_view kLocalPartSymbols = "!#$%&'*+-/=?^_`{|}~";
constexpr const char* kConversionFailed = "failed to cast utf8";

using Utf8Converter = std::wstring_convert<std::codecvt_utf8<wchar_t>>;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

char Upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

template <class String, class Map>
String Mapped(String text, Map map)
{
    std::transform(text.begin(), text.end(), text.begin(), map);
    return text;
}

template <class Test>
bool AllOf(std::string_view text, Test test)
{
    return std::all_of(text.begin(), text.end(), test);
}

std::string_view Trimmed(std::string_view text, std::string_view chars)
{
    const size_t first = text.find_first_not_of(chars);
    if (first == kNone)
        return {};
    return text.substr(first, text.find_last_not_of(chars) + 1 - first);
}

bool AllDottedParts(std::string_view text, bool (*isValid)(std::string_view))
{
    for (size_t dot = text.find('.'); dot != kNone; dot = text.find('.')) {
        if (!isValid(text.substr(0, dot)))
            return false;
        text.remove_prefix(dot + 1);
    }
    return isValid(text);
}

bool IsLocalAtom(std::string_view atom)
{
    return !atom.empty() &&
           AllOf(atom, [](char c) { return StringUtil::isAlphabetNum(c) || kLocalPartSymbols.find(c) != kNone; });
}

bool IsDomainLabel(std::string_view label)
{
    return !label.empty() && label.size() <= kMaxDomainLabel && label.front() != '-' && label.back() != '-' &&
           AllOf(label, [](char c) { return StringUtil::isAlphabetNum(c) || c == '-'; });
}

bool IsTopLevelLabel(std::string_view label)
{
    return label.size() >= kMinTopLevelLabel && label.size() <= kMaxTopLevelLabel && AllOf(label, IsLetter);
}

} // namespace

std::string StringUtil::trim(const std::string& s, char c)
{
    return std::string(Trimmed(s, {&c, 1}));
}

std::string StringUtil::truncate(const std::string& s, char c)
{
    const std::string_view trimmed = Trimmed(s, {&c, 1});
    return trimmed.empty() ? s : std::string(trimmed);
}

std::string StringUtil::trimEx(const std::string& s, const std::string& chars)
{
    return std::string(Trimmed(s, chars));
}

bool StringUtil::compare(const std::string& a, const std::string& b)
{
    return a == b;
}

bool StringUtil::compareIgnoreCase(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StringUtil::compare(const unsigned char* a, const unsigned char* b, unsigned int n)
{
    if (!a || !b || n == 0 || n > kMaxCompareLength)
        return false;

    unsigned i = 0;
    while (i < n && a[i] != 0 && a[i] == b[i])
        ++i;
    return a[i] == b[i];
}

std::string StringUtil::toLower(const std::string& s)
{
    return Mapped(s, Lower);
}

std::string StringUtil::toUpper(const std::string& s)
{
    return Mapped(s, Upper);
}

std::wstring StringUtil::toLower(const std::wstring& s)
{
    return Mapped(s, [](wchar_t c) -> wchar_t { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; });
}

std::wstring StringUtil::toUpper(const std::wstring& s)
{
    return Mapped(s, [](wchar_t c) -> wchar_t { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; });
}

bool StringUtil::isAlphabetNum(char c)
{
    return IsLetter(c) || IsDigit(c);
}

bool StringUtil::contains(const std::string& s, char c)
{
    return s.find(c) != kNone;
}

bool StringUtil::isDigits(const std::string& s)
{
    return !s.empty() && AllOf(std::string_view(s).substr(s[0] == '-' ? 1 : 0), IsDigit);
}

bool StringUtil::isValidEmail(const std::string& s)
{
    const std::string_view address = s;
    const size_t at = address.find('@');
    const size_t lastDot = address.rfind('.');
    if (at == kNone || lastDot == kNone || lastDot < at)
        return false;

    return AllDottedParts(address.substr(0, at), IsLocalAtom) &&
           AllDottedParts(address.substr(at + 1, lastDot - at - 1), IsDomainLabel) &&
           IsTopLevelLabel(address.substr(lastDot + 1));
}

std::string StringUtil::removeCharactor(const std::string& s, char c)
{
    std::string result = s;
    std::erase(result, c);
    return result;
}

std::string StringUtil::replaceStr(const std::string& s, const std::string& from, const std::string& to)
{
    if (from.empty())
        return s;

    const std::string lower = toLower(s);
    const std::string key = toLower(from);
    std::string result;
    size_t start = 0;
    for (size_t at = lower.find(key); at != kNone; at = lower.find(key, start)) {
        result.append(s, start, at - start).append(to);
        start = at + key.size();
    }
    result.append(s, start);
    return result;
}

std::string StringUtil::getUUID()
{
    return {};
}

std::string StringUtil::format(const char* fmt, ...)
{
    if (!fmt)
        return {};

    va_list arguments;
    va_start(arguments, fmt);
    const int length = std::vsnprintf(nullptr, 0, fmt, arguments);
    va_end(arguments);
    if (length <= 0)
        return {};

    std::string result(static_cast<size_t>(length), '\0');
    va_start(arguments, fmt);
    std::vsnprintf(result.data(), result.size() + 1, fmt, arguments);
    va_end(arguments);
    return result;
}

std::vector<std::string> StringUtil::split(const std::string& s, const std::string& delims)
{
    if (s.empty())
        return {};

    std::vector<std::string_view> marks;
    for (const char& delimiter : delims)
        marks.emplace_back(&delimiter, 1);

    const std::string_view text = s;
    RankedSearch cuts(text, marks);
    std::vector<std::string> pieces;
    for (size_t start = 0; start <= text.size();) {
        const size_t cut = std::min(cuts.next(start), text.size());
        pieces.emplace_back(Trimmed(text.substr(start, cut - start), " "));
        start = cut + 1;
    }
    return pieces;
}

std::vector<std::string> StringUtil::splitByString(const std::string& s, const std::string& sep)
{
    if (s.empty())
        return {};
    if (sep.empty())
        return {s};

    const std::string_view text = s;
    std::vector<std::string> pieces;
    for (size_t start = 0; start < text.size();) {
        const size_t cut = std::min(text.find(sep, start), text.size());
        if (const auto piece = Trimmed(text.substr(start, cut - start), " "); !piece.empty())
            pieces.emplace_back(piece);
        start = cut + sep.size();
    }
    return pieces;
}

std::string StringUtil::unicodetoUtf8(const std::wstring& w)
{
    try {
        return Utf8Converter().to_bytes(w);
    } catch (const std::range_error&) {
        UtilityLog().writeErrorLog(JVO_FUNCTION_NAME, FuncParam(kConversionFailed));
        return {};
    }
}

std::string StringUtil::unicodetoUtf8(const wchar_t* w)
{
    return w ? unicodetoUtf8(std::wstring(w)) : std::string();
}

std::wstring StringUtil::utf8toUnicode(const std::string& s)
{
    try {
        return Utf8Converter().from_bytes(s);
    } catch (const std::range_error&) {
        UtilityLog().writeErrorLog(JVO_FUNCTION_NAME, FuncParam(kConversionFailed));
        return {};
    }
}

std::wstring StringUtil::utf8toUnicode(const char* s)
{
    return s ? utf8toUnicode(std::string(s)) : std::wstring();
}

} // namespace jvoutil
