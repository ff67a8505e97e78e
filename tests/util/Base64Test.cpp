/*
 * Checks Base64 encoding, decoding and the tests that judge whether a text is Base64, with fixed
 * examples and round trips. The Encode helper asks for a buffer size and then fills exactly that
 * much, so the size calculation and the encoder are tested against each other. Further tests call
 * the pointer interfaces directly to pin down what happens to the buffer and the length on
 * failure.
 */
#include "util/Base64.h"

#include <gtest/gtest.h>

#include <climits>

using namespace jvoutil;
using namespace std::string_literals;

namespace {

// Into a buffer of exactly the demanded size, so that AddressSanitizer sees an overrun.
std::string Encode(const std::string& bytes, int flags)
{
    // The length goes in as the capacity and comes back as the number of characters written, which
    // may be smaller.
    int length = Base64Util::getEncodeLength(static_cast<int>(bytes.size()), flags);
    const auto text = std::make_unique<char[]>(length);
    EXPECT_TRUE(JVO_Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                                 text.get(), &length, flags));
    return std::string(text.get(), length);
}

TEST(Base64Test, MatchesTheVectorsOfRfc4648)
{
    // The s suffix on the last entry keeps its zero byte, where a plain literal would be cut
    // short. The three bytes before it give "////" and the zero gives "AA==".
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\x14\xfb\x9c\x03\xd9\x7e", "FPucA9l+"},
        {"\xff\xff\xff\0"s, "////AA=="},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(Base64Util::encode(bytes), text);
        EXPECT_EQ(Base64Util::decode(text), bytes);
        const auto decoded = Base64Util::decode(text.data(), static_cast<int>(text.size()));
        EXPECT_EQ(std::string(decoded.bytes.get(), decoded.bytes.get() + decoded.length), bytes);
    }
}

TEST(Base64Test, FlagsChoosePaddingAndLineBreaks)
{
    // 57 zero bytes fill a line of 76 characters. 54 bytes give 72 and no break, 57 give a break
    // even though nothing follows, and the 58th starts the next line.
    const std::string line(76, 'A');
    EXPECT_EQ(Encode(std::string(54, '\0'), 0), line.substr(4));
    EXPECT_EQ(Encode(std::string(57, '\0'), 0), line + "\r\n");
    EXPECT_EQ(Encode(std::string(58, '\0'), 0), line + "\r\nAA==");
    EXPECT_EQ(Encode(std::string(58, '\0'), kBase64NoPadding), line + "\r\nAA");
    EXPECT_EQ(Encode(std::string(58, '\0'), kBase64NoLineBreaks), line + "AA==");
}

TEST(Base64Test, DemandedCapacityHoldsEveryLengthAndRoundTrips)
{
    // Each row is length, flags and expected capacity. The capacity may exceed the text: 57 bytes
    // with flags 0 demand 80, while the test above gets 78 characters. Negative and overflowing
    // lengths demand 0.
    const int cases[][3] = {{0, 0, 2},   {0, 2, 0},   {1, 2, 4},  {3, 2, 4},
                            {57, 2, 76}, {57, 0, 80}, {-3, 0, 0}, {INT_MAX, 2, 0}};
    for (const auto& [length, flags, expected] : cases)
        EXPECT_EQ(Base64Util::getEncodeLength(length, flags), expected) << length;

    // Tries each length from 0 to 255, and so each remainder by three, with the four combinations
    // of the two lowest flag bits.
    for (std::string bytes; bytes.size() < 256; bytes += static_cast<char>(bytes.size() * 37)) {
        for (int flags = 0; flags < 4; ++flags)
            ASSERT_EQ(Base64Util::decode(Encode(bytes, flags)), bytes) << flags;
    }
}

TEST(Base64Test, BadArgumentsGiveNothing)
{
    const unsigned char source[] = "foo";
    char text[] = "....";
    // "foo" needs four characters, so a capacity of 3 is one short. Each failed call must leave
    // both the text and the length as they were.
    int length = 3;
    EXPECT_FALSE(JVO_Base64Encode(source, 3, text, &length, kBase64NoLineBreaks));
    EXPECT_FALSE(JVO_Base64Encode(source, -1, text, &length, kBase64NoLineBreaks));
    EXPECT_FALSE(JVO_Base64Encode(source, INT_MAX, text, &length, kBase64NoLineBreaks));
    EXPECT_FALSE(JVO_Base64Encode(nullptr, 0, text, &length, kBase64NoLineBreaks));
    EXPECT_STREQ(text, "....");
    EXPECT_EQ(length, 3);

    EXPECT_EQ(Base64Util::encode(nullptr, 3), "");
    EXPECT_EQ(Base64Util::encode("foo", -1), "");
    EXPECT_EQ(Base64Util::decode(nullptr, 4).length, 0);
    EXPECT_EQ(Base64Util::decode("Zm9v", -4).length, 0);
}

TEST(Base64Test, DecoderSkipsStrangersAndStopsAtAZeroBetweenGroups)
{
    // Strangers inside a group are skipped, even the zero after "Y". In the next line the zero
    // falls between two groups and ends the text.
    EXPECT_EQ(Base64Util::decode("Zm 9\xe4v\r\nY\0mFy"s), "foobar");
    EXPECT_EQ(Base64Util::decode("Zm9v\0YmFy"s), "foo");
    // A single leftover character carries six bits, too few for a byte, and is dropped.
    EXPECT_EQ(Base64Util::decode("Zm9vY"), "foo");
    EXPECT_EQ(CBase64Util_DecodeBase64Char('/'), 63);
    // Cut down to one byte this would be 'A', so the whole int has to be checked.
    EXPECT_EQ(CBase64Util_DecodeBase64Char(0x100 + 'A'), -1);
}

TEST(Base64Test, SmallDestinationGetsWholeGroupsAndTheFullCount)
{
    unsigned char bytes[] = ".......";
    // The text decodes to seven bytes in groups of 3, 3 and 1. Five bytes have room for the first
    // group only, yet the length reports all seven.
    int length = 5;
    EXPECT_FALSE(JVO_Base64Decode("Zm9vYmFyZg==", 12, bytes, &length));
    EXPECT_STREQ(reinterpret_cast<char*>(bytes), "foo....");
    EXPECT_EQ(length, 7);

    // A null destination asks for the size; the 7 it leaves in `length` is the capacity for the
    // next call.
    length = 0;
    EXPECT_FALSE(JVO_Base64Decode("Zm9vYmFyZg==", 12, nullptr, &length));
    EXPECT_TRUE(JVO_Base64Decode("Zm9vYmFyZg==", 12, bytes, &length));
    EXPECT_STREQ(reinterpret_cast<char*>(bytes), "foobarf");
}

TEST(Base64Test, StrictAndLooseShapeTestsDiffer)
{
    // Each row is text, strict result, loose result. Neither test includes the other: "ab=c"
    // passes only the strict one, and the unpadded "abc" only the loose one.
    const std::tuple<const char*, bool, bool> cases[] = {
        {"abcd", true, true}, {"a+/=", true, true},   {"ab==", true, true},       {"ab=c", true, false},
        {"abc", false, true}, {"a===", false, false}, {"ab=defgh", false, false}, {"abc-", false, false},
        {"==", false, false}, {"", false, false},
    };
    for (const auto& [text, strict, loose] : cases) {
        EXPECT_EQ(isValidBase64Charactor(text), strict) << text;
        EXPECT_EQ(Base64Util::isBase64(text), loose) << text;
    }
}

TEST(Base64Test, TryDecodeLeavesDoubtfulTextAlone)
{
    // "Zh==" and "Zm9vYmF=" have stray bits set after the last byte; encoding their bytes again
    // would give "Zg==" and "Zm9vYmE=". "Zm9vYg==" is proper Base64 for "foob" and still comes
    // back unchanged.
    for (const char* text : {"true", "Tolvings", "zeredevi", "Zm9vYg==", "Zm9vYmFyZg==", "Zh==", "Zm9vYmF=", "no way"})
        EXPECT_EQ(Base64Util::tryDecode(text), text);
    EXPECT_EQ(Base64Util::tryDecode("Zg=="), "f");
    EXPECT_EQ(Base64Util::tryDecode("Zm9vYmE="), "fooba");
    EXPECT_EQ(Base64Util::tryDecode("Zm9vYmFyZm9vYg=="), "foobarfoob");
}

} // namespace
