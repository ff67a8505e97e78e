#pragma once

#include <array>
#include <bit>
#include <cstdint>

/// Shows how the host lays an integer out in memory.
struct uEndianTest {
    constexpr explicit uEndianTest(int64_t initial) : value(initial) {}
    constexpr uint8_t FirstByte() const { return std::bit_cast<std::array<uint8_t, sizeof value>>(value)[0]; }

    int64_t value;
};

inline constexpr bool kLittleEndianHost = uEndianTest(1).FirstByte() == 1;
