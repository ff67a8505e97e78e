/*
 * Checks the StringUtil helpers by example: trimming, comparing, case mapping, replacing,
 * formatting, splitting, e-mail checking and conversion between UTF-8 and wide text. Most tests
 * are independent pairs of input and expected output. The e-mail test instead compares the helper
 * with a regular expression over generated addresses. The log is read only by the two conversion
 * tests, where a cut-off sequence passes silently and invalid text is reported.
 */
#include "LoggingFixture.h"

#include "util/StringUtils.h"

#include <random>
#include <regex>

using namespace jvoutil;
using namespace testing;

namespace {

using StringUtilTest = LoggingFixture;

bool CompareBounded(const char* a, const char* b, unsigned n)
{
    return StringUtil::compare(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b), n);
}

TEST_F(StringUtilTest, TrimmingTouchesOnlyTheEnds)
{
    EXPECT_EQ(StringUtil::trim("--a-b-", '-'), "a-b");
    EXPECT_EQ(StringUtil::trim("---", '-'), "");
    // Unlike trim, truncate gives text made up solely of the character back whole.
    EXPECT_EQ(StringUtil::truncate("--a-b-", '-'), "a-b");
    EXPECT_EQ(StringUtil::truncate("---", '-'), "---");
    // The second argument is a set of characters, stripped from the ends in any order; the inner "
    // = " stays.
    EXPECT_EQ(StringUtil::trimEx(" =a = b= ", " ="), "a = b");
    EXPECT_EQ(StringUtil::trimEx(" a ", ""), " a ");
}

TEST_F(StringUtilTest, ComparisonsCoverLengthAndBound)
{
    EXPECT_FALSE(StringUtil::compare("abc", "Abc"));
    EXPECT_TRUE(StringUtil::compareIgnoreCase("aB\xe4", "Ab\xe4"));
    EXPECT_FALSE(StringUtil::compareIgnoreCase("ab", "ABC"));

    EXPECT_TRUE(CompareBounded("abc", "abc", 4096));
    // The bound is the last index compared, not a count: 2 covers a, b and c, while 3 also reaches
    // X against Y.
    EXPECT_TRUE(CompareBounded("abcX", "abcY", 2));
    EXPECT_FALSE(CompareBounded("abcX", "abcY", 3));
    EXPECT_FALSE(CompareBounded("abc", "ab", 9));
    // Bounds of 0 and 4097 fail even for equal text; 4096 is still accepted.
    EXPECT_FALSE(CompareBounded("abc", "abc", 0));
    EXPECT_FALSE(CompareBounded("abc", "abc", 4097));
    EXPECT_FALSE(CompareBounded("abc", nullptr, 3));
}

TEST_F(StringUtilTest, CaseMappingLeavesAllButAsciiLetters)
{
    // @ and [ are the ASCII neighbours of A and Z, so a range that is off by one shows up here.
    EXPECT_EQ(StringUtil::toLower("@AZ[Ä"), "@az[Ä");
    EXPECT_EQ(StringUtil::toUpper("`az{ä"), "`AZ{ä");
    // The low byte of U+0141 is 0x41, the code of A, so mapping by the low byte alone would change
    // it.
    EXPECT_EQ(StringUtil::toLower(L"@AZ[\u0141\u4e2d"), L"@az[\u0141\u4e2d");
    EXPECT_EQ(StringUtil::toUpper(L"`az{\u0161\u4e2d"), L"`AZ{\u0161\u4e2d");
}

TEST_F(StringUtilTest, DigitsMayFollowAMinusSign)
{
    for (const char* text : {"0129", "-12", "-"})
        EXPECT_TRUE(StringUtil::isDigits(text)) << text;
    for (const char* text : {"", "+12", "1-2", "--1", "1.0"})
        EXPECT_FALSE(StringUtil::isDigits(text)) << text;
}

TEST_F(StringUtilTest, ReplacingIgnoresCaseAndDoesNotSearchWhatItInserted)
{
    // The inserted BobCat itself matches caT, so the search has to go on behind it or it would
    // never end.
    EXPECT_EQ(StringUtil::replaceStr("Cat cAT dog", "caT", "BobCat"), "BobCat BobCat dog");
    EXPECT_EQ(StringUtil::replaceStr("aabb", "ab", ""), "ab");
    EXPECT_EQ(StringUtil::replaceStr("abc", "", "x"), "abc");
    EXPECT_EQ(StringUtil::removeCharactor("banana", 'a'), "bnn");
}

TEST_F(StringUtilTest, FormattingFailureGivesTheEmptyText)
{
    EXPECT_EQ(StringUtil::format("%s-%03d", "a", 7), "a-007");
    // A lone surrogate cannot be converted, and the failure discards the leading x too.
    EXPECT_EQ(StringUtil::format("x%ls", L"\xd800"), "");
}

TEST_F(StringUtilTest, SplitPrefersEarlierDelimitersAndKeepsEmptyPieces)
{
    // The semicolon is used up first, giving "a,b"; only the rest, " c ,d", is split at the comma,
    // and pieces are trimmed.
    EXPECT_THAT(StringUtil::split("a,b; c ,d", ";,"), ElementsAre("a,b", "c", "d"));
    EXPECT_THAT(StringUtil::split(",a,,", ","), ElementsAre("", "a", "", ""));
    EXPECT_THAT(StringUtil::split(" a,b ", ""), ElementsAre("a,b"));
    EXPECT_THAT(StringUtil::split("", ","), IsEmpty());
}

TEST_F(StringUtilTest, SplitByStringDropsEmptyPieces)
{
    EXPECT_THAT(StringUtil::splitByString(":: a ::::b:c", "::"), ElementsAre("a", "b:c"));
    // The middle piece is a single space, which is dropped because trimming empties it.
    EXPECT_THAT(StringUtil::splitByString(":: ::", "::"), IsEmpty());
    EXPECT_THAT(StringUtil::splitByString(" a ", ""), ElementsAre(" a "));
}

TEST_F(StringUtilTest, EmailCheckAgreesWithItsGrammar)
{
    const std::regex grammar(R"(^[a-zA-Z0-9!#$%&'*+\-/=?^_`{|}~]+(\.[a-zA-Z0-9!#$%&'*+\-/=?^_`{|}~]+)*)"
                             R"(@[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?)"
                             R"((\.[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?)*\.[a-zA-Z]{2,253}$)");
    // The long runs sit one below the limits of 63 and 253 characters: adding "a" reaches the
    // limit, adding "Zz" exceeds it.
    const std::string fragments[] = {"a",
                                     "Zz",
                                     "org",
                                     "7",
                                     ".",
                                     ".",
                                     "-",
                                     "@",
                                     "+'",
                                     "!#$%&*/=?^_`{|}~",
                                     " ",
                                     "\xe4",
                                     std::string(62, 'x'),
                                     std::string(252, 'y')};
    // The fixed seed repeats the same addresses on each run of a build, so a mismatch can be
    // reproduced.
    std::mt19937 random(1);
    const auto some = [&] {
        std::string text;
        for (size_t count = random() % 4; count > 0; --count)
            text += fragments[random() % std::size(fragments)];
        return text;
    };

    int valid = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::string text = some() + "@" + some() + "." + some();
        ASSERT_EQ(StringUtil::isValidEmail(text), std::regex_match(text, grammar)) << text;
        valid += StringUtil::isValidEmail(text);
    }
    // Guards against a run in which both sides agree merely because nearly everything is rejected.
    EXPECT_GT(valid, 50);
    // Shapes the loop cannot produce, as it always puts in an @ with a dot somewhere after it.
    for (const char* text : {"", "a.org", "a@org", "a.b@org"})
        EXPECT_FALSE(StringUtil::isValidEmail(text)) << text;
}

TEST_F(StringUtilTest, Utf8ConvertsBothWaysAndDropsACutOffSequence)
{
    const char* narrow = "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x8e\xa7";
    const wchar_t* wide = L"a\u00e4\u20ac\U0001f3a7";
    EXPECT_EQ(StringUtil::utf8toUnicode(narrow), wide);
    EXPECT_EQ(StringUtil::unicodetoUtf8(wide), narrow);
    EXPECT_EQ(StringUtil::utf8toUnicode("ab\xc3"), L"ab");
    EXPECT_EQ(StringUtil::utf8toUnicode(nullptr), L"");
    EXPECT_EQ(StringUtil::unicodetoUtf8(nullptr), "");
    EXPECT_THAT(Texts(), IsEmpty());
}

TEST_F(StringUtilTest, InvalidTextIsLoggedAndGivesNothing)
{
    EXPECT_EQ(StringUtil::utf8toUnicode("ab\x80"), L"");
    // 0x110000 is one above the highest Unicode code point.
    EXPECT_EQ(StringUtil::unicodetoUtf8(L"ab\x110000"), "");
    EXPECT_THAT(log->Lines(), ElementsAre(IsLine(log_level::error, "JVOUtility",
                                                 "jvoutil::StringUtil::utf8toUnicode(...), failed to cast utf8"),
                                          IsLine(log_level::error, "JVOUtility",
                                                 "jvoutil::StringUtil::unicodetoUtf8(...), failed to cast utf8")));
}

} // namespace
