/*
 * Keeps channels in a fixed set of slots and tracks the current one. m_current is a copy, not a
 * pointer to a slot, so it stays usable when its slot is freed or overwritten.
 */
#include "session/ChannelTable.h"

#include "util/Log.h"

#include <algorithm>

bool ChannelTable::Holds(std::size_t slot, std::uint32_t channelId) const
{
    return m_slots[slot] && m_slots[slot]->GetChannalId() == channelId;
}

void ChannelTable::Add(const CMmChannelInfo& channel)
{
    const std::uint32_t id = channel.GetChannalId();
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        // A known id returns early, so adding it again neither updates its slot nor makes it
        // current.
        if (Holds(slot, id)) {
            VYX_LOG_INFO("find a duplicate " << m_kind << " channel " << id);
            return;
        }
    }

    auto slot = std::find(m_slots.begin(), m_slots.end(), std::nullopt);
    if (slot == m_slots.end()) {
        VYX_LOG_ERROR("can not find valid buffer to save channel " << id);
        slot = m_slots.begin();
    }
    VYX_LOG_INFO(m_kind << " channel ADD channelID " << id << " save to " << slot - m_slots.begin());
    *slot = channel;
    m_current = channel;
}

void ChannelTable::Remove(std::uint32_t channelId, bool preferHighest)
{
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        if (Holds(slot, channelId)) {
            VYX_LOG_INFO("remove " << m_capitalisedKind << " channelID " << channelId << " save ID " << slot);
            m_slots[slot].reset();
        }
    }
    // Removing any other channel leaves the current one as it is.
    if (channelId != CurrentId())
        return;

    VYX_LOG_INFO(m_kind << " channel remove " << channelId << ", try to find a valid speaker Channel ");
    // Walks from the last slot down. With slots 1, 4 and 7 in use, stopping at the first hit picks
    // 7; running on overwrites the choice until 1 remains. With no slot in use, m_current keeps
    // the removed channel.
    for (auto slot = m_slots.rbegin(); slot != m_slots.rend(); ++slot) {
        if (!*slot)
            continue;
        m_current = **slot;
        if (preferHighest)
            break;
    }
}
