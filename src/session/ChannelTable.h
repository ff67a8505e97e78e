#pragma once

#include "conference/SessionRecords.h"

#include <array>
#include <cstdint>
#include <optional>

/// The session's channels of one kind, and the current one among them. Its owner does the locking.
class ChannelTable {
public:
    /// The kind as the log lines spell it.
    ChannelTable(const char* kind, const char* capitalisedKind) : m_kind(kind), m_capitalisedKind(capitalisedKind) {}

    /// A new channel becomes the current one; in a full table it takes the place of the first.
    void Add(const CMmChannelInfo& channel);

    /// When the current channel goes, the one in the highest or the lowest slot succeeds it, if there is any.
    void Remove(std::uint32_t channelId, bool preferHighest);

    /// Frees the slots; the current channel stays.
    void Clear() { m_slots = {}; }

    std::uint32_t CurrentId() const { return m_current.GetChannalId(); }

private:
    static constexpr std::size_t kSlots = 10;

    bool Holds(std::size_t slot, std::uint32_t channelId) const;

    const char* m_kind;
    const char* m_capitalisedKind;
    std::array<std::optional<CMmChannelInfo>, kSlots> m_slots;
    CMmChannelInfo m_current;
};
