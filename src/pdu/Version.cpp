/*
 * Unpacks a 32-bit version into four bytes and dotted text; 16909060, for example, gives 1.2.3.4.
 */
#include "pdu/Version.h"

#include "pdu/CmByteStream.h"

#include <string>

uint32_t CCmVersion::Decode(CCmMessageBlock& block)
{
    CCmByteStreamNetwork in(block);
    in >> m_raw;
    // Runs before the stream is checked, so the parts and the text match m_raw even when decoding
    // fails.
    IntToByteArr(m_raw, m_parts.data());
    ToStr();
    return in.IsGood() ? 0 : STREAM_RESULT_DECODE_FAILED;
}

const CCmString& CCmVersion::ToStr()
{
    m_text =
        IntToStr(m_parts[0]) + "." + IntToStr(m_parts[1]) + "." + IntToStr(m_parts[2]) + "." + IntToStr(m_parts[3]);
    return m_text;
}

CCmString CCmVersion::IntToStr(uint32_t value)
{
    return std::to_string(value);
}

void CCmVersion::IntToByteArr(uint32_t value, uint8_t* bytes)
{
    CCmHostNetworkConvertorNormal::Swap4(&value, bytes);
}
