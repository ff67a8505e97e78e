/*
 * Fixes how values are turned into text and which parts of a text removeSensitiveInfo() hides. The
 * masking tests feed it pairs of input and expected output, one test for each kind of content:
 * links, email names, home folders and values of known keys. Hidden characters are replaced one
 * for one by stars, except in links, whose tail is cut off.
 */
#include "util/FuncParam.h"

#include <gtest/gtest.h>

#include <climits>

using namespace jvoutil;

namespace {

void ExpectMasked(std::initializer_list<std::pair<const char*, const char*>> cases)
{
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(FuncParam::removeSensitiveInfo(text), expected) << text;
}

TEST(FuncParamTest, ValuesBecomeText)
{
    unsigned char bytes[] = {0x00, 0xab, 0x10};
    // An unsigned char counts as a number, so 'A' gives 65, while a plain char stays a letter.
    // LLONG_MIN has no positive counterpart, so it cannot be printed by negating it first. Doubles
    // keep six significant digits. A name from inside a lambda is cut back to the enclosing
    // function.
    const std::pair<std::string, const char*> cases[] = {
        {FuncParam::toString(true), "TRUE"},
        {FuncParam::toString(false), "FALSE"},
        {FuncParam::toString('A'), "A"},
        {FuncParam::toString(static_cast<unsigned char>('A')), "65"},
        {FuncParam::toString(static_cast<const char*>(nullptr)), ""},
        {FuncParam::toString(LLONG_MIN), "-9223372036854775808"},
        {FuncParam::toString(ULONG_MAX), "18446744073709551615"},
        {FuncParam::toString(3.14159265), "3.14159"},
        {FuncParam::toString(1e20), "1e+20"},
        {FuncParam::toString(reinterpret_cast<void*>(0xbeef)), "0xbeef"},
        {FuncParam::toString(static_cast<const void*>(nullptr)), "0"},
        {FuncParam::toString(bytes, 3), "0x0 0xab 0x10 "},
        {FuncParam::toString(bytes, -1), ""},
        {FuncParam::errorCodetoString("audio", 5), "!track=audio,debugcode>>0x00000005"},
        {FuncParam::errorCodetoString("audio", 0x800000AB), "!track=audio,warncode>>0x800000AB"},
        {FuncParam::formatFunctionName("A::b::<lambda_1>::operator ()"), "A::b"},
        {FuncParam::formatFunctionName("A::b"), "A::b"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(text, expected);
}

TEST(MaskingTest, MaskSparesThreeCharactersOfALongerRange)
{
    // The end is exclusive. Four characters or more keep their first three, so 1 to 5 of "<abcd>"
    // hides only 'd', while a range of three is hidden whole. An end past the text is cut back,
    // and a reversed range or a start past the text changes nothing.
    EXPECT_EQ(addMask("Headset", 0, std::string::npos), "Hea****");
    EXPECT_EQ(addMask("<abcd>", 1, 5), "<abc*>");
    EXPECT_EQ(addMask("<abc>", 1, 4), "<***>");
    EXPECT_EQ(addMask("abc", 2, 1), "abc");
    EXPECT_EQ(addMask("abc", 1, 99), "a**");
    EXPECT_EQ(addMask("abc", 7, 99), "abc");
}

TEST(MaskingTest, LinkWithCredentialsLosesItsQuery)
{
    // A link is cut only if the text also holds a telling word, in any case. The cut is at the '?'
    // after the link starts, or at a comma if there is none, and takes the whole rest of the text,
    // even a second link.
    ExpectMasked({
        {"get HTTP://h/p?PassWord=1 done", "get HTTP://h/p"},
        {"why? ticket https://h/p,a=1", "why? ticket https://h/p"},
        {"email http://h/a,b?c", "email http://h/a,b"},
        {"http://h/p?password=1 then https://h/q?x", "http://h/p"},
        {"https://h/p?page=1", "https://h/p?page=1"},
        {"password?", "password?"},
    });
}

TEST(MaskingTest, EmailNamesAreHidden)
{
    // The name ends at '@' or at its encoded form "%40". "bob" has only three letters and vanishes
    // entirely; a sign with no name before it stays as it is.
    ExpectMasked({
        {"o'neil.jr@x.org", "o'n******@x.org"},
        {"to bob@x.org", "to ***@x.org"},
        {"alice%40x.org and carol@y.org", "ali**%40x.org and car**@y.org"},
        {"@x 100%", "@x 100%"},
    });
}

TEST(MaskingTest, HomeFoldersAreHidden)
{
    // Here the whole folder name is hidden, with no letters spared. It must be closed by a slash,
    // so the last case is left alone.
    ExpectMasked({
        {"path /Users/someone/Documents", "path /Users/*******/Documents"},
        {"/users/al/users/bob/x", "/users/**/users/***/x"},
        {"/Users/someone", "/Users/someone"},
    });
}

TEST(MaskingTest, ValuesOfSensitiveKeysAreHidden)
{
    // Where a value ends depends on the key. After "bearer" both ',' and '&' end it, but after
    // "meetingkey" the '&' belongs to it: "12345&x=1" has nine characters and becomes "123" with
    // six stars. The topic value includes its quotes, so one of the three spared characters is the
    // opening quote. After "jointoken=" the value is "&a=1", of which only the '1' is hidden.
    ExpectMasked({
        {"DisplayName=Guest User&x=1", "DisplayName=Gue*******&x=1"},
        {"bearer abcdef,x,bearer ghijkl&y", "bearer abc***,x,bearer ghi***&y"},
        {"meetingkey=12345&x=1,y", "meetingkey=123******,y"},
        {R"({"topic":"Budget","n":1})", R"({"topic":"Bu*****,"n":1})"},
        {R"(C:\\Users\\someone\\a)", R"(C:\\Users\\some***\\a)"},
        {"access_token=abcdef", "access_token=abc***"},
        {"jointoken=&a=1", "jointoken=&a=*"},
        {"jointoken", "jointoken"},
        {"", ""},
    });
    EXPECT_EQ(FuncParam::removeSensitiveInfo(nullptr), "");
}

} // namespace
