#pragma once

#include "framework/Clock.h"

#include <cstdint>

/// The time of day in milliseconds, cut to the 32 bits that the messages carry. It wraps every 49 days.
inline std::uint32_t TimeOfDayMs32()
{
    return static_cast<std::uint32_t>(CCmTimeValue::GetTimeOfDay().GetTotalInMsec());
}
