/*
 * Moves raw bytes, counted strings and identifiers between callers and a message block, with one
 * lasting result for reading and one for writing. Strings go through Read and Write, which leave
 * the block alone once their result is nonzero. Identifiers bypass both and use their own codec,
 * so the operators check the result themselves.
 */
#include "pdu/CmByteStream.h"

#include "framework/Trace.h"

template <class Block, class Convertor>
auto CCmByteStreamT<Block, Convertor>::Write(const void* bytes, uint32_t count) -> CCmByteStreamT&
{
    if (m_ResultWrite == 0) {
        uint32_t written = 0;
        m_ResultWrite = static_cast<uint32_t>(m_block.Write(bytes, count, &written));
        if (m_ResultWrite == 0 && written != count)
            CM_ASSERT_FAILED("ulWritten == aCount");
    }
    // Runs for skipped writes too, so after one failure each later Write of a chain logs the first
    // result again.
    if (m_ResultWrite != 0)
        CM_ERROR_TRACE("CCmByteStreamT::Write, can't write. m_ResultWrite=" << m_ResultWrite << " this=" << this);
    return *this;
}

template <class Block, class Convertor>
auto CCmByteStreamT<Block, Convertor>::Read(void* bytes, uint32_t count) -> CCmByteStreamT&
{
    if (m_ResultRead == 0) {
        uint32_t read = 0;
        m_ResultRead = static_cast<uint32_t>(m_block.Read(bytes, count, &read, /*advance=*/true));
        if (m_ResultRead == 0 && read != count)
            CM_ASSERT_FAILED("ulRead == aCount");
    }
    if (m_ResultRead != 0)
        CM_ERROR_TRACE("CCmByteStreamT::Read, can't read. m_ResultRead=" << m_ResultRead << " this=" << this);
    return *this;
}

template <class Block, class Convertor>
auto CCmByteStreamT<Block, Convertor>::ReadBytes(CCmString& text, uint32_t count) -> CCmByteStreamT&
{
    // From here on a failure leaves the text empty, not at its former value.
    text.clear();
    if (m_ResultRead != 0 || count > GetUnreadLength())
        return Skip(count); // Fails as the read would.
    text.resize(count);
    return Read(text.data(), count);
}

template <class Block, class Convertor>
auto CCmByteStreamT<Block, Convertor>::WriteString(const char* text, uint32_t length) -> CCmByteStreamT&
{
    // Tested before the length goes out, so a refused string puts no byte into the block. The
    // longest accepted is 65534.
    if (length >= STRING_LEN_MAX) {
        CM_ASSERT_FAILED("ll < STRING_LEN_MAX");
        CM_ERROR_TRACE("CCmByteStreamT::WriteString, too long, len=" << length << " this=" << this);
        m_ResultWrite = STREAM_RESULT_STRING_TOO_LONG;
        return *this;
    }
    *this << static_cast<uint16_t>(length);
    return length == 0 ? *this : Write(text, length);
}

template <class Block, class Convertor>
auto CCmByteStreamT<Block, Convertor>::operator<<(const CCmString& text) -> CCmByteStreamT&
{
    // Narrowing alone would turn a size of 2^32 + 5 into 5; clamped, it is refused as too long.
    return WriteString(text.c_str(), static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX)));
}

template <class Block, class Convertor>
auto CCmByteStreamT<Block, Convertor>::operator>>(CCmString& text) -> CCmByteStreamT&
{
    // Stays 0 when the length cannot be read, which then ends in the empty case below with the
    // target untouched.
    uint16_t length = 0;
    *this >> length;
    if (length >= STRING_LEN_MAX) {
        CM_ASSERT_FAILED("len < STRING_LEN_MAX");
        CM_ERROR_TRACE("CCmByteStreamT::operator>>CCmString, too long, len=" << length << " this=" << this);
        m_ResultRead = STREAM_RESULT_STRING_TOO_LONG;
        return *this;
    }
    return length == 0 ? *this : ReadBytes(text, length);
}

template <class Block, class Convertor>
auto CCmByteStreamT<Block, Convertor>::operator<<(CMmSID id) -> CCmByteStreamT&
{
    if (m_ResultWrite == 0)
        id.Encode(m_block);
    return *this;
}

template <class Block, class Convertor>
auto CCmByteStreamT<Block, Convertor>::operator>>(CMmSID& id) -> CCmByteStreamT&
{
    if (m_ResultRead == 0)
        id.Decode(m_block);
    return *this;
}

// The header declares these two as extern templates and the bodies live here, so another block or
// byte order needs its own line.
template class CCmByteStreamT<CCmMessageBlock, CCmHostNetworkConvertorNormal>;
template class CCmByteStreamT<CCmMessageBlock, CCmHostNetworkConvertorIntel>;
