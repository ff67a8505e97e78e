/*
 * Runs the string, masking and Base64 functions on texts of about ten million characters or more
 * and compares the full results. Most texts repeat one short unit, so the expected text can be
 * made by repeating the expected form of that unit. Fill() chooses the number of repeats from the
 * length of the unit, which matters wherever two filled texts are compared.
 */
#include "util/Base64.h"
#include "util/FuncParam.h"
#include "util/LoggerUtil.h"
#include "util/StringUtils.h"

#include <gtest/gtest.h>

// Each text is shaped to make a recursive matcher overflow its stack, or a search that starts over
// take hours. So no clock is read: the test run's time limit is the judge. Results are compared with
// == because a failing EXPECT_EQ would print them.

using namespace jvoutil;

namespace {

constexpr size_t kSize = 10'000'000;

std::string Repeat(const std::string& unit, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

std::string Fill(const std::string& unit)
{
    // Rounds down to whole units: one of 11 characters is repeated 909,090 times and gives
    // 9,999,990 characters.
    return Repeat(unit, kSize / unit.size());
}

TEST(LongTextTest, PassesThroughTheStringFunctions)
{
    const std::string lower(kSize, 'a'), upper(kSize, 'A');
    const auto* bytes = reinterpret_cast<const unsigned char*>(lower.c_str());
    EXPECT_TRUE(StringUtil::trim(lower, 'a').empty());
    EXPECT_TRUE(StringUtil::truncate(lower, 'a') == lower);
    EXPECT_TRUE(StringUtil::trimEx(lower + "b", "xa") == "b");
    EXPECT_TRUE(StringUtil::compare(StringUtil::toUpper(lower), upper));
    // The second pointer is one further on but finds the same letters, so the contents have to be
    // compared and not the addresses.
    EXPECT_TRUE(StringUtil::compare(bytes, bytes + 1, 4096));
    EXPECT_TRUE(StringUtil::toLower(upper) == lower);
    EXPECT_TRUE(StringUtil::compareIgnoreCase(lower, upper));
    EXPECT_TRUE(StringUtil::contains(lower + "b", 'b'));
    EXPECT_TRUE(StringUtil::isDigits(std::string(kSize, '7')));
    EXPECT_TRUE(StringUtil::removeCharactor(lower, 'a').empty());
    // Ten million letters hold 2,500,000 groups of four; at two letters each, half the length
    // remains.
    EXPECT_TRUE(StringUtil::replaceStr(upper, "aaaa", "bb") == std::string(kSize / 2, 'b'));
    EXPECT_TRUE(StringUtil::format("%s", lower.c_str()) == lower);
}

TEST(LongTextTest, IsSplitAndCheckedAsAnAddress)
{
    const std::string list = Fill("abcdefghi,");
    // The list ends with a separator. split() takes either character as one and counts the empty
    // rest, hence one more; splitByString() looks for the whole "i," and leaves the rest out.
    EXPECT_EQ(StringUtil::split(list, ";,").size(), kSize / 10 + 1);
    EXPECT_EQ(StringUtil::splitByString(list, "i,").size(), kSize / 10);

    const std::string labels = Fill("abcdefghi.");
    EXPECT_TRUE(StringUtil::isValidEmail(labels + "x@" + labels + "org"));
    // The labels end with a dot, so this domain lacks its last label.
    EXPECT_FALSE(StringUtil::isValidEmail(labels + "x@" + labels));
}

TEST(LongTextTest, IsConvertedToWideAndBack)
{
    const std::string text = Fill("aB€");
    const std::wstring wide = StringUtil::utf8toUnicode(text);
    // The unit has five bytes, as the euro sign takes three, but only three wide characters.
    EXPECT_EQ(wide.size(), kSize / 5 * 3);
    EXPECT_TRUE(StringUtil::utf8toUnicode(text.c_str()) == wide);
    EXPECT_TRUE(StringUtil::unicodetoUtf8(wide.c_str()) == text);
    EXPECT_TRUE(StringUtil::unicodetoUtf8(StringUtil::toUpper(wide)) == Fill("AB€"));
    EXPECT_TRUE(StringUtil::unicodetoUtf8(StringUtil::toLower(wide)) == Fill("ab€"));
}

TEST(LongTextTest, IsMasked)
{
    // Has to come before the loop, since the Quokka case relies on this word.
    LoggerUtil::addBlacklist("Quokka");
    const std::pair<std::string, std::string> cases[] = {
        {"alice%40x ", "ali**%40x "}, {"alice@x.y ", "ali**@x.y "},       {"/users/bob/", "/users/***/"},
        {"Quokka    ", "Quo***    "}, {"bearer 12345&", "bearer 123**&"}, {"http email ", "http email "},
    };
    // A unit and its masked form must have the same length, or Fill() would repeat them a
    // different number of times.
    for (const auto& [unit, masked] : cases)
        EXPECT_TRUE(FuncParam::removeSensitiveInfo(Fill(unit)) == Fill(masked)) << unit;

    const std::string name(kSize, 'z'), hidden = "zzz" + std::string(kSize - 3, '*');
    EXPECT_TRUE(FuncParam::removeSensitiveInfo((name + "@").c_str()) == hidden + "@");
    // The end lies beyond the text and is cut back to it.
    EXPECT_TRUE(addMask(name, 0, std::string::npos) == hidden);
}

TEST(LongTextTest, PassesThroughBase64)
{
    // Enough groups for a length that single precision cannot hold exactly.
    const std::string bytes = Repeat("foo", 5'592'409), text = Repeat("Zm9v", 5'592'409);
    EXPECT_TRUE(Base64Util::encode(bytes) == text);
    EXPECT_TRUE(Base64Util::tryDecode(text) == bytes);
    // The groups make 16,777,227 bytes, an odd number just above 2^24, where single precision
    // steps by two.
    EXPECT_EQ(Base64Util::decode(text.data(), static_cast<int>(text.size())).length, std::ssize(bytes));
    EXPECT_TRUE(Base64Util::isBase64(text));
    EXPECT_FALSE(Base64Util::isBase64(text + "-"));
    EXPECT_TRUE(Base64Util::decode(std::string(kSize, '=')).empty());
}

} // namespace
