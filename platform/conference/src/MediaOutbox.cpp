/*
 * Takes media to the network in one of two ways. Send signs and sends a datagram itself while UDP
 * is on; otherwise it copies the packet into a ring and signals an eventfd, on which the network
 * thread calls Drain. One mutex covers the ring, socket, MAC and counters, so Reset swaps them
 * between two packets.
 */
#include "MediaOutbox.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace conference {

MediaOutbox::MediaOutbox() : m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_wake < 0)
        throw std::system_error(errno, std::system_category(), "eventfd");
}

MediaOutbox::~MediaOutbox()
{
    close(m_wake);
}

void MediaOutbox::Send(wire::ByteView packet)
{
    const std::lock_guard lock(m_mutex);
    m_sentBytes += packet.size();
    if (m_useUdp)
        return SendDatagram(wire::DatagramType::Media, packet);

    // With all 32 slots waiting, (m_oldest + 32) % 32 is m_oldest itself, so the oldest packet is
    // overwritten and the start moves on.
    Slot& slot = m_ring[(m_oldest + m_waiting) % m_ring.size()];
    slot.size = packet.size();
    // The packet must not exceed kMaxMediaSize, the size of a slot.
    std::copy(packet.begin(), packet.end(), slot.bytes.begin());
    if (m_waiting == m_ring.size())
        m_oldest = (m_oldest + 1) % m_ring.size();
    else
        ++m_waiting;
    eventfd_write(m_wake, 1);
}

void MediaOutbox::Reset(int udpSocket, uint64_t token, std::optional<wire::DatagramMac> mac)
{
    // The old MAC is freed after the lock, so that an audio thread does not wait for that.
    const std::lock_guard lock(m_mutex);
    m_udpSocket = udpSocket;
    m_token = token;
    m_mac.swap(mac);
    // Probes can use the new socket at once; media waits for UseUdp.
    m_useUdp = false;
    m_sequence = 0;
    m_sentBytes = 0;
}

void MediaOutbox::UseUdp(bool udp)
{
    const std::lock_guard lock(m_mutex);
    m_useUdp = udp;
}

void MediaOutbox::SendProbe(uint64_t sentAt)
{
    std::array<uint8_t, sizeof sentAt> payload{};
    wire::Store(payload.data(), sentAt);
    const std::lock_guard lock(m_mutex);
    SendDatagram(wire::DatagramType::Probe, payload);
}

void MediaOutbox::Drain(const std::function<void(wire::ByteView)>& send)
{
    eventfd_t ignored = 0;
    // Cleared before popping, so a packet added meanwhile signals again.
    eventfd_read(m_wake, &ignored);
    // Pop copies under the lock and `send` runs outside it, so audio threads do not wait for the
    // stream.
    for (Slot slot; Pop(slot);)
        send({slot.bytes.data(), slot.size});
}

size_t MediaOutbox::TakeSentBytes()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_sentBytes, 0);
}

// A datagram that the socket refuses, or that cannot be signed, is one more lost datagram, and is measured as such.
void MediaOutbox::SendDatagram(wire::DatagramType type, wire::ByteView payload)
{
    if (!m_mac)
        return;
    wire::Datagram::Buffer buffer;
    const wire::ByteView bytes =
        wire::Datagram{.type = type, .token = m_token, .sequence = ++m_sequence, .payload = payload}.WriteTo(buffer,
                                                                                                             *m_mac);
    if (!bytes.empty())
        send(m_udpSocket, bytes.data(), bytes.size(), MSG_DONTWAIT);
}

bool MediaOutbox::Pop(Slot& slot)
{
    const std::lock_guard lock(m_mutex);
    if (m_waiting == 0)
        return false;
    slot = m_ring[m_oldest];
    m_oldest = (m_oldest + 1) % m_ring.size();
    --m_waiting;
    return true;
}

} // namespace conference
