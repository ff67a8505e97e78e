#pragma once

#include "conference/SessionId.h"
#include "framework/CmString.h"
#include "framework/MessageBlock.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr uint32_t STREAM_RESULT_DECODE_FAILED = 30000001;
inline constexpr uint32_t STREAM_RESULT_NULL_TARGET = 30000005;
inline constexpr uint32_t STREAM_RESULT_STRING_TOO_LONG = 30000006;

/// A string on the wire is shorter than this.
inline constexpr uint32_t STRING_LEN_MAX = 65535;

/// Converts numbers between the host's byte order and `WireOrder`, in either direction.
template <std::endian WireOrder>
class CCmByteOrderConvertor {
public:
    static void Swap(uint16_t& value) { Swap2(&value, &value); }
    static void Swap(uint32_t& value) { Swap4(&value, &value); }
    static void Swap(uint64_t& value) { Swap8(&value, &value); }

    static void Swap2(const void* source, void* target) { Convert<2>(source, target); }
    static void Swap4(const void* source, void* target) { Convert<4>(source, target); }
    static void Swap8(const void* source, void* target) { Convert<8>(source, target); }

private:
    template <size_t Size>
    static void Convert(const void* source, void* target)
    {
        uint8_t bytes[Size];
        std::memcpy(bytes, source, Size);
        if constexpr (WireOrder != std::endian::native)
            std::reverse(bytes, bytes + Size);
        std::memcpy(target, bytes, Size);
    }
};

using CCmHostNetworkConvertorNormal = CCmByteOrderConvertor<std::endian::big>;
using CCmHostNetworkConvertorIntel = CCmByteOrderConvertor<std::endian::little>;

/// Reads and writes fields at the positions of a message block, which it does not own.
///
/// After a failed read no read moves a byte any more, and likewise for writes, so a caller chains its fields and asks
/// IsGood() once. A field that cannot be read keeps its value.
template <class Block, class Convertor>
class CCmByteStreamT {
public:
    explicit CCmByteStreamT(Block& block) : m_block(block) {}

    CCmByteStreamT& operator<<(uint8_t value) { return Write(&value, sizeof value); }
    CCmByteStreamT& operator<<(uint16_t value) { return WriteNumber(value); }
    CCmByteStreamT& operator<<(uint32_t value) { return WriteNumber(value); }
    CCmByteStreamT& operator<<(int32_t value) { return WriteNumber(static_cast<uint32_t>(value)); }

    CCmByteStreamT& operator>>(uint8_t& value) { return Read(&value, sizeof value); }
    CCmByteStreamT& operator>>(uint16_t& value) { return ReadNumber<uint16_t>(value); }
    CCmByteStreamT& operator>>(uint32_t& value) { return ReadNumber<uint32_t>(value); }
    CCmByteStreamT& operator>>(int32_t& value) { return ReadNumber<uint32_t>(value); }
    CCmByteStreamT& operator>>(uint64_t& value) { return ReadNumber<uint64_t>(value); }

    /// A string is a 16-bit length and that many bytes. Reading an empty one leaves the target as it is.
    CCmByteStreamT& operator<<(const CCmString& text);
    CCmByteStreamT& operator>>(CCmString& text);
    CCmByteStreamT& WriteString(const char* text, uint32_t length);

    /// An identifier has a codec of its own, which reports nothing: a missing one shows in the field after it.
    CCmByteStreamT& operator<<(CMmSID id);
    CCmByteStreamT& operator>>(CMmSID& id);

    CCmByteStreamT& Write(const void* bytes, uint32_t count);
    CCmByteStreamT& Read(void* bytes, uint32_t count);

    /// Replaces `text` with the next `count` bytes. Allocates nothing for bytes that are not there.
    CCmByteStreamT& ReadBytes(CCmString& text, uint32_t count);
    CCmByteStreamT& Skip(uint32_t count) { return Read(nullptr, count); }

    uint32_t GetUnreadLength() const { return m_block.GetChainedLength(); }

    bool IsGood() const { return m_ResultRead == 0 && m_ResultWrite == 0; }
    uint32_t GetReadResult() const { return m_ResultRead; }
    uint32_t GetWriteResult() const { return m_ResultWrite; }

private:
    template <class Number>
    CCmByteStreamT& WriteNumber(Number value)
    {
        Convertor::Swap(value);
        return Write(&value, sizeof value);
    }

    template <class Wire, class Number>
    CCmByteStreamT& ReadNumber(Number& value)
    {
        Wire wire = 0;
        if (Read(&wire, sizeof wire).m_ResultRead == 0) {
            Convertor::Swap(wire);
            value = static_cast<Number>(wire);
        }
        return *this;
    }

    Block& m_block;
    uint32_t m_ResultRead = 0;
    uint32_t m_ResultWrite = 0;
};

extern template class CCmByteStreamT<CCmMessageBlock, CCmHostNetworkConvertorNormal>;
extern template class CCmByteStreamT<CCmMessageBlock, CCmHostNetworkConvertorIntel>;

/// Big-endian: every message but the recording index.
using CCmByteStreamNetwork = CCmByteStreamT<CCmMessageBlock, CCmHostNetworkConvertorNormal>;
using CCmByteStreamIntel = CCmByteStreamT<CCmMessageBlock, CCmHostNetworkConvertorIntel>;
