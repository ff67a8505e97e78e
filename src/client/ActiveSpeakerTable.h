#pragma once

#include "framework/Mutex.h"

#include <vyxaudio/Records.h>

#include <array>
#include <cstdint>

/// Counts the audio packets of each participant between two reports to the host.
class ActiveSpeakerTable {
public:
    struct Entry {
        uint32_t node = 0; ///< 0 marks a free entry; the used ones come first
        int count = 0;
        int sum = 0;
    };
    using Entries = std::array<Entry, kMaxActiveSpeakers>;

    /// Runs for every packet. Node 0, and a new node while the table is full, are not counted.
    void Add(uint32_t node, int level);

    /// Empties the table. The caller reports from the copy, so the capture thread never waits for the host.
    Entries Drain();

private:
    CCmMutexThreadRecursive m_ASNLock;
    Entries m_entries;
};
