// Reading a line of text word by word, as session descriptions are written.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace words {

/// Removes and returns what precedes the next separator; the rest of the text when there is none.
inline std::string_view NextWord(std::string_view& text, char separator = ' ')
{
    const std::string_view word = text.substr(0, text.find(separator));
    text.remove_prefix(std::min(text.size(), word.size() + 1));
    return word;
}

/// Removes `prefix` when the text starts with it, and tells whether it did.
inline bool Skip(std::string_view& text, std::string_view prefix)
{
    const bool found = text.starts_with(prefix);
    text.remove_prefix(found ? prefix.size() : 0);
    return found;
}

/// The whole text as a decimal number; none when anything else stands in it or it does not fit.
inline std::optional<uint32_t> ToNumber(std::string_view text)
{
    uint32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

/// How many Base64 characters, padding included, `bytes` bytes take.
constexpr size_t Base64Length(size_t bytes)
{
    return (bytes + 2) / 3 * 4;
}

} // namespace words
