#include "client/ActiveSpeakerTable.h"

#include <utility>

void ActiveSpeakerTable::Add(uint32_t node, int level)
{
    if (node == 0)
        return;
    CCmMutexGuardT guard(m_ASNLock);
    for (Entry& entry : m_entries) {
        if (entry.node == node || entry.node == 0) {
            entry = {node, entry.count + 1, entry.sum + level};
            return;
        }
    }
}

ActiveSpeakerTable::Entries ActiveSpeakerTable::Drain()
{
    CCmMutexGuardT guard(m_ASNLock);
    return std::exchange(m_entries, Entries{});
}
