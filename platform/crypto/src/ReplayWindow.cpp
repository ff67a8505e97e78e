/*
 * Finds the stream that a counter belongs to and moves its bitmap forward or tests one bit of it,
 * while a counter near no known stream opens a new one.
 */
#include "ReplayWindow.h"

#include <algorithm>

namespace crypto {

bool ReplayWindow::Accept(uint64_t sender, uint64_t counter)
{
    Stream* const stream = Find(sender, counter);
    if (!stream) {
        MakeRoom() = {sender, counter, 1, ++m_heard};
        return true;
    }

    const uint64_t ahead = counter - stream->highest;
    if (ahead != 0 && ahead < kReach) {
        // Counter 103 after 100 shifts the bitmap by 3; a shift by 64 or more is undefined, and no
        // older counter is still covered then.
        stream->seen = ahead >= kWindow ? 1 : stream->seen << ahead | 1;
        stream->highest = counter;
    } else {
        const uint64_t behind = stream->highest - counter;
        const uint64_t bit = behind < kWindow ? uint64_t{1} << behind : 0;
        if (bit == 0 || (stream->seen & bit) != 0)
            return false;
        stream->seen |= bit;
    }
    stream->lastHeard = ++m_heard;
    return true;
}

ReplayWindow::Stream* ReplayWindow::Find(uint64_t sender, uint64_t counter)
{
    for (size_t i = 0; i < m_used; ++i) {
        Stream& stream = m_streams[i];
        if (stream.sender == sender && (counter - stream.highest < kReach || stream.highest - counter < kReach))
            return &stream;
    }
    return nullptr;
}

ReplayWindow::Stream& ReplayWindow::MakeRoom()
{
    if (m_used < kStreams)
        return m_streams[m_used++];
    // Reached only with a full table, so min_element never sees an unused slot.
    return *std::ranges::min_element(m_streams, {}, &Stream::lastHeard);
}

} // namespace crypto
