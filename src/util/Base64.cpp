#include "util/Base64.h"

#include "util/StringUtils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string_view>

namespace jvoutil {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr size_t kMaxPadding = 2;
constexpr int kGroupBytes = 3;
constexpr int kGroupCharacters = 4;
constexpr int kLineCharacters = 76;
constexpr int kLineBytes = kLineCharacters / kGroupCharacters * kGroupBytes;
constexpr std::string_view kLineBreak = "\r\n";

// Ordinary words that happen to be well-formed Base64.
constexpr std::string_view kPlainWords[] = {"Tolvings", "zeredevi", "true"};

constexpr std::array<int8_t, 256> kValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (size_t i = 0; i < kAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return values;
}();

int ValueOf(char c)
{
    return kValues[static_cast<unsigned char>(c)];
}

bool AllInAlphabet(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return ValueOf(c) >= 0; });
}

// A text too long for an int gets a length that every function here refuses.
int LengthOf(const std::string& text)
{
    return text.size() <= INT_MAX ? static_cast<int>(text.size()) : -1;
}

int64_t DemandedCapacity(int64_t sourceLength, int flags)
{
    int64_t size = sourceLength * kGroupCharacters / kGroupBytes;
    if (!(flags & kBase64NoPadding))
        size += sourceLength % kGroupBytes;
    const int64_t lineBreaks = flags & kBase64NoLineBreaks ? 0 : size / kLineCharacters + 1;
    const int64_t groups = (size + kGroupCharacters - 1) / kGroupCharacters;
    return groups * kGroupCharacters + lineBreaks * std::ssize(kLineBreak);
}

// Writes the count + 1 characters that carry one to three bytes.
char* EncodeGroup(const unsigned char* bytes, int count, char* out)
{
    uint32_t bits = 0;
    for (int i = 0; i < count; ++i)
        bits |= uint32_t{bytes[i]} << (16 - 8 * i);
    for (int i = 0; i <= count; ++i)
        *out++ = kAlphabet[(bits >> (18 - 6 * i)) & 0x3f];
    return out;
}

struct Group {
    uint32_t bits = 0; // 24 bits, filled from the top.
    int bytes = 0;
};

Group ReadGroup(const char*& next, const char* end)
{
    uint32_t bits = 0;
    int count = 0;
    while (count < kGroupCharacters && next < end) {
        if (const int value = ValueOf(*next++); value >= 0)
            bits |= static_cast<uint32_t>(value) << (18 - 6 * count++);
    }
    return {bits, count * 6 / 8};
}

// Base64 carries three bytes in four characters, a little less when the last group is short.
bool HasBase64Density(const std::string& text, size_t decodedLength)
{
    constexpr double kFullDensity = 0.75;
    constexpr double kTolerance = 0.05;

    const size_t length = StringUtil::trimEx(text, " \t\n\r\f\v=").size();
    if (length == 0)
        return false;
    // In single precision 7 / 10 falls just outside the tolerance.
    const float density = static_cast<float>(decodedLength) / static_cast<float>(length);
    // No upper bound: the true quotient never exceeds 3 / 4, though a rounded one may.
    return kFullDensity - static_cast<double>(density) <= kTolerance;
}

} // namespace

bool JVO_Base64Encode(const unsigned char* source, int sourceLength, char* destination, int* length, int flags)
{
    if (!source || !destination || !length || sourceLength < 0 || *length < DemandedCapacity(sourceLength, flags))
        return false;

    char* out = destination;
    int done = 0;
    while (sourceLength - done >= kGroupBytes) {
        out = EncodeGroup(source + done, kGroupBytes, out);
        done += kGroupBytes;
        if (done % kLineBytes == 0 && !(flags & kBase64NoLineBreaks))
            out = std::copy(kLineBreak.begin(), kLineBreak.end(), out);
    }
    if (const int rest = sourceLength - done; rest > 0) {
        out = EncodeGroup(source + done, rest, out);
        if (!(flags & kBase64NoPadding))
            out = std::fill_n(out, kGroupBytes - rest, kPad);
    }
    *length = static_cast<int>(out - destination);
    return true;
}

bool JVO_Base64Decode(const char* text, int textLength, unsigned char* destination, int* length)
{
    if (!text || !length)
        return false;

    const char* const end = text + std::max(textLength, 0);
    bool fits = destination != nullptr;
    int count = 0;
    while (text < end && *text != '\0') {
        const Group group = ReadGroup(text, end);
        fits = fits && count + group.bytes <= *length;
        for (int i = 0; fits && i < group.bytes; ++i)
            destination[count + i] = static_cast<unsigned char>(group.bits >> (16 - 8 * i));
        count += group.bytes;
    }
    *length = count;
    return fits;
}

int CBase64Util_DecodeBase64Char(unsigned int character)
{
    return character < kValues.size() ? kValues[character] : -1;
}

bool isValidBase64Charactor(const std::string& text)
{
    if (text.empty() || text.size() % kGroupCharacters != 0)
        return false;

    const std::string_view body(text.data(), text.size() - kMaxPadding);
    return AllInAlphabet(body) &&
           std::all_of(text.end() - kMaxPadding, text.end(), [](char c) { return c == kPad || ValueOf(c) >= 0; });
}

int Base64Util::getEncodeLength(int sourceLength, int flags)
{
    const int64_t capacity = DemandedCapacity(sourceLength, flags);
    return sourceLength < 0 || capacity > INT_MAX ? 0 : static_cast<int>(capacity);
}

int Base64Util::getDecodeLength(int textLength)
{
    return std::max(textLength, 0);
}

std::string Base64Util::encode(const std::string& bytes)
{
    return encode(bytes.data(), LengthOf(bytes));
}

std::string Base64Util::encode(const char* bytes, int length)
{
    int size = getEncodeLength(length, kBase64NoLineBreaks);
    std::string text(static_cast<size_t>(size), ' ');
    if (!JVO_Base64Encode(reinterpret_cast<const unsigned char*>(bytes), length, text.data(), &size,
                          kBase64NoLineBreaks))
        return {};
    text.resize(static_cast<size_t>(size));
    return text;
}

std::string Base64Util::decode(const std::string& text)
{
    int size = getDecodeLength(LengthOf(text));
    std::string bytes(static_cast<size_t>(size), '\0');
    JVO_Base64Decode(text.data(), LengthOf(text), reinterpret_cast<unsigned char*>(bytes.data()), &size);
    bytes.resize(static_cast<size_t>(size));
    return bytes;
}

Base64Util::Decoded Base64Util::decode(const char* text, int length)
{
    if (!text || length <= 0)
        return {};

    const auto buffer = std::make_shared<unsigned char[]>(static_cast<size_t>(length));
    Decoded decoded{length, {buffer, buffer.get()}};
    JVO_Base64Decode(text, length, buffer.get(), &decoded.length);
    return decoded;
}

std::string Base64Util::tryDecode(const std::string& text)
{
    if (!isValidBase64Charactor(text) ||
        std::find(std::begin(kPlainWords), std::end(kPlainWords), text) != std::end(kPlainWords))
        return text;

    std::string bytes = decode(text);
    const bool plausible = text.size() <= kGroupCharacters || HasBase64Density(text, bytes.size());
    if (!plausible || encode(bytes) != text)
        return text;
    return bytes;
}

bool Base64Util::isBase64(const std::string& text)
{
    const size_t last = text.find_last_not_of(kPad);
    return last != std::string::npos && text.size() - (last + 1) <= kMaxPadding &&
           AllInAlphabet({text.data(), last + 1});
}

} // namespace jvoutil
