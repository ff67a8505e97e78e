/*
 * Checks how the byte streams write and read numbers and strings over a message block: byte order,
 * length prefixes, limits and failures. A stream stays failed after its first error, so a whole
 * chain of operators can be checked once at its end.
 */
#include "Wire.h"

namespace {

TEST(ByteStream, WritesInTheOrderOfItsConvertor)
{
    CCmMessageBlock block(64);
    CCmByteStreamNetwork(block) << uint8_t{9} << uint16_t{0x0102} << 0x01020304u << -2 << CMmSID(0x0A0B0C0D)
                                << CCmString("abc") << CCmString();
    CCmByteStreamIntel(block) << 0x01020304u;
    EXPECT_EQ(unread(block), hex("09 0102 01020304 FFFFFFFE 0A0B0C0D 0003616263 0000 04030201"));
}

TEST(ByteStream, ReadsWideAndSignedNumbersAndKeepsTheTargetOfAnEmptyString)
{
    auto block = blockOf("0102030405060708 FFFFFFFE 0003610062 0000");
    uint64_t wide = 0;
    int32_t negative = 0;
    CCmString text = "old";
    CCmString kept = "x";
    EXPECT_TRUE((CCmByteStreamNetwork(block) >> wide >> negative >> text >> kept).IsGood());
    EXPECT_EQ(wide, 0x0102030405060708u);
    EXPECT_EQ(negative, -2);
    EXPECT_EQ(text, std::string("a\0b", 3));
    EXPECT_EQ(kept, "x");
}

TEST(ByteStream, MovesNoByteAfterAFailure)
{
    TraceCapture trace;
    auto source = blockOf("010203");
    CCmByteStreamNetwork in(source);
    uint32_t number = 0x11223344;
    uint8_t byte = 7;
    // Three bytes cannot fill the number. The single byte would fit but is refused as well, so
    // both targets keep their values and each attempt leaves a trace line.
    EXPECT_FALSE((in >> number >> byte).IsGood());
    EXPECT_EQ(number, 0x11223344u);
    EXPECT_EQ(byte, 7);
    EXPECT_EQ(in.GetUnreadLength(), 3u);
    EXPECT_EQ(trace.count("CCmByteStreamT::Read, can't read. m_ResultRead="), 2);

    CCmMessageBlock target(3);
    EXPECT_FALSE((CCmByteStreamNetwork(target) << number << byte).IsGood());
    EXPECT_EQ(target.GetChainedLength(), 0u);
    EXPECT_EQ(trace.count("CCmByteStreamT::Write, can't write. m_ResultWrite="), 2);
}

TEST(ByteStream, StringsEndAt65534Bytes)
{
    CCmMessageBlock block(200000);
    CCmByteStreamNetwork out(block);
    EXPECT_TRUE((out << CCmString(std::string(65534, 'a'))).IsGood());
    // A 16-bit length could express 65535, yet it is refused. The writer then adds nothing, not
    // even the length; the reader consumes the length and leaves the text.
    EXPECT_EQ((out << CCmString(std::string(65535, 'b'))).GetWriteResult(), 30000006u);
    EXPECT_EQ(unread(block), hex("FFFE" + repeat("61", 65534)));

    auto tooLong = blockOf("FFFF 6162");
    CCmString text;
    EXPECT_EQ((CCmByteStreamNetwork(tooLong) >> text).GetReadResult(), 30000006u);
    EXPECT_EQ(unread(tooLong), hex("6162"));
}

} // namespace
