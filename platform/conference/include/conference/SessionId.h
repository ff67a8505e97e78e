#pragma once

#include "framework/MessageBlock.h"

#include <cstdint>

/// Identifies a session, a user or a channel. On the wire it is four bytes, big-endian.
class CMmSID {
public:
    constexpr CMmSID() = default;
    constexpr CMmSID(uint32_t value) : m_value(value) {}

    constexpr uint32_t GetBuffer() const { return m_value; }
    constexpr operator uint32_t() const { return m_value; }

    constexpr bool operator==(const CMmSID& other) const { return m_value == other.m_value; }
    constexpr bool operator==(uint32_t value) const { return m_value == value; }

    /// Appends the identifier at the block's write position; a full block takes nothing.
    void Encode(CCmMessageBlock& block) const
    {
        const uint8_t bytes[] = {static_cast<uint8_t>(m_value >> 24), static_cast<uint8_t>(m_value >> 16),
                                 static_cast<uint8_t>(m_value >> 8), static_cast<uint8_t>(m_value)};
        block.Write(bytes, sizeof bytes, nullptr);
    }

    /// Takes the identifier from the block's read position; a short block leaves the value as it is.
    void Decode(CCmMessageBlock& block)
    {
        uint8_t bytes[4] = {};
        if (block.Read(bytes, sizeof bytes, nullptr, true) == 0)
            m_value = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    }

private:
    uint32_t m_value = 0;
};
