#include "util/Masking.h"

#include "util/FuncParam.h"
#include "util/ProcessWide.h"
#include "util/RankedSearch.h"
#include "util/StringUtils.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

namespace jvoutil {
namespace {

constexpr size_t kNone = std::string::npos;
constexpr size_t kVisibleCharacters = 3;

constexpr std::string_view kHomeMarker = "/users/";
constexpr std::string_view kCredentialWords[] = {"password", "username", "email", "ticket"};
constexpr std::string_view kQueryStarts[] = {"?", ","};
constexpr std::string_view kValueTerminators[] = {R"(\\)", ",", "&", "*", R"(\)"};
constexpr std::string_view kSensitiveKeys[] = {
    "/meeting=",     "bearer",         "username",      "user_name",
    "c:*users*",     R"(c:\\users\\)", "access_token",  "refresh_token",
    R"("topic")",    "telemetryinfo",  "metricsticket", "jointoken",
    "joinconftoken", "displayname",    "hostedlounge",  "recentphonenumberlist",
    "meetingkey",
};

void MaskRange(std::string& text, size_t start, size_t end)
{
    end = std::min(end, text.size());
    if (end <= start)
        return;
    if (end - start > kVisibleCharacters)
        start += kVisibleCharacters;
    std::fill_n(&text[start], end - start, '*');
}

class Blacklist {
public:
    bool add(const std::string& word)
    {
        const std::lock_guard lock(m_lock);
        if (word.empty() || std::find(m_words.begin(), m_words.end(), word) != m_words.end())
            return false;
        m_words.push_back(word);
        return true;
    }

    void mask(std::string& text)
    {
        const std::lock_guard lock(m_lock);
        for (const std::string& word : m_words) {
            for (size_t at = text.find(word); at != kNone; at = text.find(word, at + word.size()))
                MaskRange(text, at, at + word.size());
        }
    }

    void release()
    {
        const std::lock_guard lock(m_lock);
        m_words = std::vector<std::string>();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_words;
};

void CutQueryString(std::string& text)
{
    const std::string lower = StringUtil::toLower(text);
    const size_t link = lower.find("http");
    const auto occurs = [&](std::string_view word) { return lower.find(word) != kNone; };
    if (link == kNone || std::none_of(std::begin(kCredentialWords), std::end(kCredentialWords), occurs))
        return;

    if (const size_t query = RankedSearch(lower, kQueryStarts).next(link); query != kNone)
        text.resize(query);
}

bool IsNameCharacter(char c)
{
    return StringUtil::isAlphabetNum(c) || c == '.' || c == '\'';
}

void MaskEmailNames(std::string& text)
{
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '@' && !(text[at] == '%' && text.compare(at, 3, "%40") == 0))
            continue;
        size_t name = at;
        while (name > 0 && IsNameCharacter(text[name - 1]))
            --name;
        MaskRange(text, name, at);
    }
}

void MaskHomeFolders(std::string& text)
{
    const std::string lower = StringUtil::toLower(text);
    for (size_t at = lower.find(kHomeMarker); at != kNone; at = lower.find(kHomeMarker, at)) {
        at += kHomeMarker.size();
        if (const size_t end = lower.find('/', at); end != kNone)
            std::fill_n(&text[at], end - at, '*');
    }
}

void maskSensitiveValues(std::string& text)
{
    const std::string lower = StringUtil::toLower(text);
    for (const std::string_view key : kSensitiveKeys) {
        RankedSearch terminators(lower, kValueTerminators);
        for (size_t at = lower.find(key); at != kNone; at = lower.find(key, at)) {
            const size_t value = at + key.size() + 1; // After the "=" or ":".
            const size_t terminator = terminators.next(value);
            at = terminator == value ? kNone : terminator;
            MaskRange(text, value, at);
        }
    }
}

} // namespace

std::string addMask(std::string text, size_t start, size_t end)
{
    MaskRange(text, start, end);
    return text;
}

std::string MaskSensitiveText(std::string text)
{
    CutQueryString(text);
    MaskEmailNames(text);
    MaskHomeFolders(text);
    ProcessWide<Blacklist>().mask(text);
    maskSensitiveValues(text);
    return text;
}

bool AddToBlacklist(const std::string& word)
{
    return ProcessWide<Blacklist>().add(word);
}

} // namespace jvoutil
