#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

/// Truncates toward zero and stops at the limits of 16 bits; NaN becomes silence.
inline int16_t SaturateToInt16(float value)
{
    return std::isnan(value) ? int16_t{0} : static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}
