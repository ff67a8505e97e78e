#pragma once

#include <vyxaudio/Records.h>

#include <cstdint>

// Bits of role words and other flag words.

constexpr void MMSetFlag(uint32_t& word, uint32_t mask)
{
    word |= mask;
}

constexpr void MMClearFlag(uint32_t& word, uint32_t mask)
{
    word &= ~mask;
}

constexpr void MMAssignFlag(uint32_t& word, uint32_t mask, bool on)
{
    on ? MMSetFlag(word, mask) : MMClearFlag(word, mask);
}

/// Some bit of the mask is set.
constexpr bool MMIsFlagSet(uint32_t word, uint32_t mask)
{
    return (word & mask) != 0;
}

/// Some bit of the mask differs.
constexpr bool MMTestFlagChange(uint32_t oldWord, uint32_t newWord, uint32_t mask)
{
    return MMIsFlagSet(oldWord ^ newWord, mask);
}

/// The role word against which a participant's is compared when the host first hears of it outside hybrid mode.
inline constexpr uint32_t kCodecRoles = MM_ROLE_SUPPORT_OPUS | MM_ROLE_SUPPORT_ISAC | MM_ROLE_SUPPORT_ILBC;

/// What every beep word starts as.
inline constexpr uint32_t kBeepWordBase = 0x80000000;

constexpr void SetBeepType(uint32_t& word, uint8_t beepType, bool flag1, bool flag2)
{
    constexpr uint32_t kTypeMask = 0xFF;
    constexpr uint32_t kFlag1 = 0x40000000;
    constexpr uint32_t kFlag2 = 0x100;

    word = (word & ~kTypeMask) | beepType;
    MMAssignFlag(word, kFlag1, flag1);
    MMAssignFlag(word, kFlag2, flag2);
}
