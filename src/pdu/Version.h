#pragma once

#include "framework/CmString.h"
#include "framework/MessageBlock.h"

#include <array>
#include <cstdint>

/// A four-part version, packed into 32 bits with the major part on top.
class CCmVersion {
public:
    /// Reads the packed value at the block's position. Returns 0 or STREAM_RESULT_DECODE_FAILED.
    uint32_t Decode(CCmMessageBlock& block);

    /// Builds the text of the parts, in decimal and joined by dots, keeps it and returns it.
    const CCmString& ToStr();

    uint32_t GetValue() const { return m_raw; }
    const std::array<uint8_t, 4>& GetParts() const { return m_parts; }
    const CCmString& GetText() const { return m_text; }

    static CCmString IntToStr(uint32_t value);

    /// Stores the four bytes of `value`, most significant first.
    static void IntToByteArr(uint32_t value, uint8_t* bytes);

private:
    std::array<uint8_t, 4> m_parts = {};
    uint32_t m_raw = 0;
    CCmString m_text = "0.0.0.0";
};
