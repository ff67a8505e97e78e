/*
 * Holds the buffers that pass audio and packets between threads. SampleRing keeps the newest
 * samples for one reader to empty, and FarEnd keeps what was played, addressed by time.
 * InboundQueue hands packets from several producers to one consumer, which takes no lock.
 * ReceiveTurn lets one thread at a time process received packets: the others leave theirs in its
 * slots, and the holder fetches them with Next until there are none.
 */
#include "connection/Core.h"

#include <algorithm>

namespace qor {

// With room for 10, 8 samples held from index 0 and 5 pushed, overflow is 3: the start moves to 3,
// two samples go to 8 and 9, and three wrap to 0 to 2.
void SampleRing::Push(SampleView samples)
{
    const std::lock_guard lock(m_mutex);
    const size_t capacity = m_samples.size();
    // Only the last `capacity` samples could survive, so the old content is dropped at once. The
    // overflow below is then 0.
    if (samples.size() >= capacity) {
        samples = samples.last(capacity);
        m_start = m_size = 0;
    }
    // The oldest are overwritten rather than the newest lost.
    const size_t overflow = m_size + samples.size() > capacity ? m_size + samples.size() - capacity : 0;
    m_start = (m_start + overflow) % capacity;
    m_size -= overflow;
    const size_t end = (m_start + m_size) % capacity;
    const size_t first = std::min(samples.size(), capacity - end);
    std::copy_n(samples.begin(), first, m_samples.begin() + static_cast<std::ptrdiff_t>(end));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), m_samples.begin());
    m_size += samples.size();
}

// Appends to `out`, oldest first, without clearing it. The content may wrap, so it is copied as
// two runs.
void SampleRing::PopAll(std::vector<int16_t>& out)
{
    const std::lock_guard lock(m_mutex);
    const size_t first = std::min(m_size, m_samples.size() - m_start);
    const auto start = m_samples.begin() + static_cast<std::ptrdiff_t>(m_start);
    out.insert(out.end(), start, start + static_cast<std::ptrdiff_t>(first));
    out.insert(out.end(), m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(m_size - first));
    m_start = m_size = 0;
}

void SampleRing::Clear()
{
    const std::lock_guard lock(m_mutex);
    m_start = m_size = 0;
}

bool SampleRing::Empty()
{
    const std::lock_guard lock(m_mutex);
    return m_size == 0;
}

// m_end counts samples on a running scale, and a sample's place in the ring is its position modulo
// the size. m_endTime is the moment at which position m_end is due.
void FarEnd::Played(SampleView samples, TimePoint time)
{
    const std::lock_guard lock(m_mutex);
    // Taken before the view is shortened below, since the end time must cover the skipped samples
    // too.
    const auto played = std::ssize(samples);
    m_active = PeakOf(samples) > 0;
    const size_t size = m_samples.size();
    if (samples.size() > size) {
        // Skipped samples still advance the position, so that positions and times stay in step.
        m_end += static_cast<int64_t>(samples.size() - size);
        samples = samples.last(size);
    }
    const auto at = static_cast<size_t>(m_end % static_cast<int64_t>(size));
    const size_t first = std::min(samples.size(), size - at);
    std::copy_n(samples.begin(), first, m_samples.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), m_samples.begin());
    m_end += std::ssize(samples);
    m_endTime = time + std::chrono::microseconds(1'000'000 * played / kSampleRate);
    m_known = true;
}

// Finds the position for `time` by counting back or forward from the end: 10 ms before m_endTime
// is kFrameSamples before m_end. Positions not yet played, or already overwritten, read as
// silence.
void FarEnd::Fetch(TimePoint time, std::span<int16_t> out)
{
    const std::lock_guard lock(m_mutex);
    const auto size = static_cast<int64_t>(m_samples.size());
    const int64_t first = m_end + (m_known ? SamplesIn(time - m_endTime) : -size);
    for (size_t i = 0; i < out.size(); ++i) {
        const int64_t index = first + static_cast<int64_t>(i);
        out[i] =
            index >= 0 && index < m_end && index >= m_end - size ? m_samples[static_cast<size_t>(index % size)] : 0;
    }
}

// True while sound was being played and its record stops short of `end` by no more than
// `patience`. With 20 ms missing, a patience of 30 ms gives true and one of 10 ms false, so a far
// end that has stopped is not waited for.
bool FarEnd::IsLate(TimePoint end, std::chrono::nanoseconds patience)
{
    const std::lock_guard lock(m_mutex);
    return m_known && m_active && m_endTime < end && end - m_endTime <= patience;
}

// The mutex orders the producers among themselves; the consumer is kept apart by the two counters.
// These count up without wrapping at kSlots, so their difference is the number of filled slots.
bool InboundQueue::Push(const InboundPacket& packet)
{
    const std::lock_guard lock(m_producers);
    const size_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail - m_head.load(std::memory_order_acquire) >= kSlots)
        return false;
    InboundPacket& slot = m_slots[tail % kSlots];
    slot = packet;
    // Published after the copy, with release, so that a consumer that sees the new tail also sees
    // the whole packet.
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

// For the single consumer. The packet stays in its slot, and the pointer holds until PopFront lets
// a producer reuse it.
const InboundPacket* InboundQueue::Front()
{
    const size_t head = m_head.load(std::memory_order_relaxed);
    return head == m_tail.load(std::memory_order_acquire) ? nullptr : &m_slots[head % kSlots];
}

// Call only after Front has returned a packet: there is no check for an empty queue.
void InboundQueue::PopFront()
{
    m_head.store(m_head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// After Taken the caller must process its packet and then call Next until it returns nothing, or
// the turn stays taken. A holder that enters again from within its own processing gets Left, so
// processing does not nest.
ReceiveTurn::Entry ReceiveTurn::Enter(const ReceivedPacket& packet)
{
    const std::lock_guard lock(m_mutex);
    if (m_closed)
        return Entry::Closed;
    if (!m_taken) {
        m_taken = true;
        m_holder = std::this_thread::get_id();
        return Entry::Taken;
    }
    if (m_size == m_slots.size() || packet.bytes.size() > kMaxPacketSize)
        return Entry::Full;
    Slot& slot = m_slots[(m_start + m_size++) % m_slots.size()];
    slot.arrival = packet.arrival;
    slot.wireLength = packet.wireLength;
    slot.length = packet.bytes.size();
    std::copy(packet.bytes.begin(), packet.bytes.end(), slot.bytes.begin());
    return Entry::Left;
}

std::optional<ReceivedPacket> ReceiveTurn::Next(PacketBuffer& buffer)
{
    const std::lock_guard lock(m_mutex);
    // Finding no packet and giving up the turn happen under one lock, so none can be left behind
    // between the two. Once closed, waiting packets are discarded.
    if (m_size == 0 || m_closed) {
        m_size = 0;
        m_taken = false;
        m_holder = {};
        m_released.notify_all();
        return std::nullopt;
    }
    const Slot& slot = m_slots[m_start];
    m_start = (m_start + 1) % m_slots.size();
    --m_size;
    // Copied out because the slot may be filled again as soon as the lock is released. The
    // returned view points into `buffer`.
    std::copy_n(slot.bytes.begin(), slot.length, buffer.begin());
    return ReceivedPacket{ByteView(buffer.data(), slot.length), slot.arrival, slot.wireLength};
}

void ReceiveTurn::Close()
{
    std::unique_lock lock(m_mutex);
    m_closed = true;
    // The holder may be the very thread that stops the connection, from inside the cipher: it cannot wait for
    // itself, and takes no further packet once it leaves the cipher.
    m_released.wait(lock, [this] { return !m_taken || m_holder == std::this_thread::get_id(); });
}

} // namespace qor
