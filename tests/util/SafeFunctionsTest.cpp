/*
 * Checks the bounded memory and string functions by their result, errno, the bytes they leave and
 * the message they report. Check() runs a table of calls on the buffer b of the fixture and resets
 * buffer, record and errno before each one. Violations come in through Record() and log lines
 * through Sink(); both append to g_reported. The handler, the logger and the backtrace switch
 * belong to the process, so the destructor sets them back.
 */
#include "util/SafeFunctions.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstdint>
#include <functional>

using namespace testing;

namespace {

// The top bit of a 64-bit size, which a negative count also has once it is converted to size_t.
constexpr size_t kHuge = size_t{1} << 63;

std::string g_reported;

void Record(const char* message, void*, int error)
{
    // Appending, not assigning, makes a violation that is reported twice show up as a doubled
    // message.
    g_reported += message;
    EXPECT_EQ(error, 22);
}

void Sink(const char* format, va_list arguments)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    g_reported += text;
}

class SafeFunctionsTest : public Test {
protected:
    struct Case {
        std::function<int()> call;
        std::string buffer; // Afterwards, with '_' for a zero byte. It starts as "abcdefgh".
        // Also decides the expected result: 0 if this is empty, 22 otherwise.
        std::string violation;
    };

    SafeFunctionsTest() { g_reported.clear(); }

    ~SafeFunctionsTest() override
    {
        // A null handler brings back the default one.
        set_constraint_handler_s(nullptr);
        safe_init_logger(1, nullptr);
        safe_enable_backtrace(0);
    }

    void Check(std::initializer_list<Case> cases)
    {
        set_constraint_handler_s(Record);
        for (const Case& expected : cases) {
            // Adds the index of the case to a failure message, as all cases share the same checks.
            SCOPED_TRACE(&expected - cases.begin());
            // Copies nine characters, the closing zero included, so nothing of the previous case
            // remains.
            std::copy_n("abcdefgh", sizeof b, b);
            g_reported.clear();
            // A successful call need not touch errno, so an old value would be mistaken for its
            // outcome.
            errno = 0;
            const int result = expected.call();
            EXPECT_EQ(errno, result);
            EXPECT_EQ(result, expected.violation.empty() ? 0 : 22);
            EXPECT_EQ(g_reported, expected.violation);
            // Makes zero bytes visible, but only in the first eight places; the ninth stays zero
            // and ends the text for the comparison.
            std::replace(b, b + 8, '\0', '_');
            EXPECT_EQ(b, expected.buffer);
        }
    }

    char b[9] = {};
};

TEST_F(SafeFunctionsTest, MemsetFillsNoMoreThanTheBuffer)
{
    // A count that is too large is reported, yet the buffer is still filled up to its size, and
    // not beyond. With a null pointer or an impossible size nothing is written.
    Check({
        {[&] { return memset_s(b, 4, 'x', 2); }, "xxcdefgh", ""},
        {[&] { return memset_s(b, 4, 'x', 4); }, "xxxxefgh", ""},
        {[&] { return memset_s(b, 0, 'x', 0); }, "abcdefgh", ""},
        {[&] { return memset_s(nullptr, 4, 'x', 4); }, "abcdefgh", "memset_s: s is null"},
        {[&] { return memset_s(b, kHuge, 'x', 4); }, "abcdefgh", "memset_s: smax exceeds max"},
        {[&] { return memset_s(b, 4, 'x', kHuge); }, "xxxxefgh", "memset_s: n exceeds max"},
        {[&] { return memset_s(b, 4, 'x', 5); }, "xxxxefgh", "memset_s: n exceeds smax"},
    });
}

TEST_F(SafeFunctionsTest, MemcpyCopiesAllOrClearsTheDestination)
{
    // A refusal clears all of the destination's stated size, unless that size is itself refused.
    // The overlap check uses this size and not the count: one byte from b + 4 is refused for a
    // destination of five bytes. Copying a buffer onto itself is allowed. The outcome of
    // Kalmemcpy_s() is read from errno, and its -1 arrives as a huge size.
    Check({
        {[&] { return memcpy_s(b, 4, "XYZ", 2); }, "XYcdefgh", ""},
        {[&] { return memcpy_s(b, 4, b, 4); }, "abcdefgh", ""},
        {[&] { return memcpy_s(b, 4, b + 4, 4); }, "efghefgh", ""},
        {[&] { return memcpy_s(b + 2, 6, b, 2); }, "ababefgh", ""},
        {[&] { return memcpy_s(nullptr, 4, b, 1); }, "abcdefgh", "memcpy_s: dest is NULL"},
        {[&] { return memcpy_s(b, 2, "XYZ", 3); }, "__cdefgh", "memcpy_s: n exceeds dmax"},
        {[&] { return memcpy_s(b, 4, nullptr, 0); }, "____efgh", "memcpy_s: src is NULL"},
        {[&] { return memcpy_s(b, 5, b + 4, 1); }, "_____fgh", "memcpy_s: overlap undefined"},
        {[&] { return memcpy_s(b + 2, 4, b, 3); }, "ab____gh", "memcpy_s: overlap undefined"},
        {[&] { return Kalmemcpy_s(b, 4, "XYZ", 3), errno; }, "XYZdefgh", ""},
        {[&] { return Kalmemcpy_s(b, -1, "XYZ", 3), errno; }, "abcdefgh", "memcpy_s: dmax exceeds max"},
        {[&] { return Kalmemcpy_s(b, 4, "XYZ", -1), errno; }, "____efgh", "memcpy_s: n exceeds max"},
    });
}

TEST_F(SafeFunctionsTest, MemmoveAllowsOverlap)
{
    // The first two cases overlap in opposite directions, so a copy that ran in one fixed
    // direction would spoil one of them.
    Check({
        {[&] { return memmove_s(b, 8, b + 2, 5); }, "cdefgfgh", ""},
        {[&] { return memmove_s(b + 2, 5, b, 5); }, "ababcdeh", ""},
        {[&] { return memmove_s(nullptr, 4, b, 1); }, "abcdefgh", "memmove_s: dest is null"},
        {[&] { return memmove_s(b, kHuge, b, 1); }, "abcdefgh", "memmove_s: dmax exceeds max"},
        {[&] { return memmove_s(b, 2, "XYZ", 3); }, "__cdefgh", "memmove_s: n exceeds max"},
        {[&] { return memmove_s(b, 2, nullptr, 1); }, "__cdefgh", "memmove_s: src is null"},
    });
}

TEST_F(SafeFunctionsTest, StrcpyNeverCutsAText)
{
    // The closing zero needs room as well: "XYZ" fits into 4 but not into 3. A refusal zeroes only
    // the first byte, unlike memcpy_s(). Copying "gh" from b + 6 to b + 2 ends before it reaches
    // its source, while "efgh" from b + 4 to b would run into its own start.
    Check({
        {[&] { return strcpy_s(b, 4, "XYZ"); }, "XYZ_efgh", ""},
        {[&] { return strcpy_s(b + 2, 6, b + 6); }, "abgh_fgh", ""},
        {[&] { return strcpy_s(nullptr, 4, "X"); }, "abcdefgh", "strcpy_s: dest is null"},
        {[&] { return strcpy_s(b, 0, ""); }, "abcdefgh", "strcpy_s: dmax is 0"},
        {[&] { return strcpy_s(b, kHuge, ""); }, "abcdefgh", "strcpy_s: dmax exceeds max"},
        {[&] { return strcpy_s(b, 4, nullptr); }, "_bcdefgh", "strcpy_s: src is null"},
        {[&] { return strcpy_s(b, 3, "XYZ"); }, "_bcdefgh", "strcpy_s: not enough space for src"},
        {[&] { return strcpy_s(b, 9, b); }, "_bcdefgh", "strcpy_s: overlap undefined"},
        {[&] { return strcpy_s(b, 9, b + 4); }, "_bcdefgh", "strcpy_s: overlap undefined"},
    });
}

TEST_F(SafeFunctionsTest, MemcmpOrdersUnsignedBytesAndNeverCallsARefusalEqual)
{
    int diff = 0;
    // As a signed char 0x80 would be negative and sort first; a positive difference needs unsigned
    // bytes.
    EXPECT_EQ(memcmp_s("a\x80", 2, "a\x01", 2, &diff), 0);
    EXPECT_GT(diff, 0);
    // Only two bytes are compared, so the differing third one does not count.
    EXPECT_EQ(memcmp_s("abc", 3, "abd", 2, &diff), 0);
    EXPECT_EQ(diff, 0);

    const auto refused = [&](const void* s1, size_t s1max, const void* s2, size_t n) {
        // Starts from "equal", so the -1 must come from the call. A caller that looks only at the
        // difference then does not take a refusal for a match.
        diff = 0;
        const int result = memcmp_s(s1, s1max, s2, n, &diff);
        EXPECT_EQ(diff, -1);
        return result;
    };
    Check({
        {[&] { return memcmp_s(b, 1, b, 1, nullptr); }, "abcdefgh", "memcmp_s: diff is null"},
        {[&] { return refused(nullptr, 1, b, 1); }, "abcdefgh", "memcmp_s: s1 is null"},
        {[&] { return refused(b, 1, nullptr, 1); }, "abcdefgh", "memcmp_s: s2 is null"},
        {[&] { return refused(b, 0, b, 0); }, "abcdefgh", "memcmp_s: s1max is 0"},
        {[&] { return refused(b, kHuge, b, 1); }, "abcdefgh", "memcmp_s: s1max exceeds max"},
        {[&] { return refused(b, 1, b, 0); }, "abcdefgh", "memcmp_s: n is 0"},
        {[&] { return refused(b, 1, b, 2); }, "abcdefgh", "memcmp_s: n exceeds max"},
    });
}

TEST_F(SafeFunctionsTest, LengthAndOrderStopAtTheBound)
{
    // Has no closing zero, so only the bound can end the count.
    const char unterminated[] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(strnlen_s(unterminated, 4), 4u);
    EXPECT_EQ(strnlen_s("ab", 4), 2u);
    EXPECT_EQ(strnlen_s(nullptr, 4), 0u);

    EXPECT_EQ(Kalstrcmp_s("abc", "abd", 2), 0);
    EXPECT_LT(Kalstrcmp_s("abc", "ab\xe4", 3), 0);
    // The texts agree up to the end of the shorter one, so their lengths decide: 3 - 5 = -2.
    EXPECT_EQ(Kalstrcmp_s("abc", "abcde", 10), -2);
    EXPECT_GT(Kalstrcmp_s("abcde", "abc", 10), 0);
    EXPECT_EQ(Kalstrcmp_s(nullptr, "", 10), 0);
}

TEST_F(SafeFunctionsTest, DefaultHandlerWritesToStandardErrorUnlessSilenced)
{
    // The call returns the handler it replaces. That it is the default one here relies on earlier
    // tests having put it back.
    EXPECT_EQ(set_constraint_handler_s(Record), default_constraint_handler_s);
    EXPECT_EQ(set_constraint_handler_s(nullptr), Record);

    internal::CaptureStderr();
    memset_s(nullptr, 0, 0, 0);
    // Level 0 silences the default handler, so the violation after it adds nothing to the captured
    // output.
    safe_init_logger(0, nullptr);
    strcpy_s(nullptr, 0, "");
    EXPECT_EQ(internal::GetCapturedStderr(), "CONSTRAINT VIOLATION: (22) memset_s: s is null\n");
}

TEST_F(SafeFunctionsTest, SinkReceivesTheLineAndItsBacktrace)
{
    safe_init_logger(2, Sink);
    safe_enable_backtrace(1);
    safe_log(3, "too detailed");
    safe_log(2, "value %d", 7);
    // The level is 2, so the line of level 3 is dropped. The other is followed by at least one
    // backtrace line with a hexadecimal address, and then by an empty line.
    EXPECT_THAT(g_reported, MatchesRegex("value 7(\n[^\n]*0x[^\n]+)+\n\n"));
}

} // namespace
