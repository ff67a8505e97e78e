#pragma once

#include "conference/Wire.h"

#include <mutex>

namespace conference {

/// Takes media from the audio threads without allocating or waiting for the network. Over UDP the
/// caller's thread sends it itself; over TCP it waits in a ring for the network thread.
class MediaOutbox {
public:
    /// Throws when the process is out of descriptors.
    MediaOutbox();
    ~MediaOutbox();
    MediaOutbox(const MediaOutbox&) = delete;
    MediaOutbox& operator=(const MediaOutbox&) = delete;

    /// Any thread. A full ring loses its oldest packet.
    void Send(wire::ByteView packet);

    // The rest is the network thread's.

    /// Starts over for a new connection, whose media takes the ring. `udpSocket` is connected and
    /// stays open until the next call; -1 for none. Datagrams go out only with a `mac` to sign them.
    void Reset(int udpSocket, uint64_t token, std::optional<wire::DatagramMac> mac);
    void UseUdp(bool udp);
    void SendProbe(uint64_t sentAt);

    /// Becomes readable when the ring has something.
    int WakeDescriptor() const { return m_wake; }
    void Drain(const std::function<void(wire::ByteView)>& send);

    /// The media bytes since the last call.
    size_t TakeSentBytes();

private:
    struct Slot {
        size_t size = 0;
        std::array<uint8_t, wire::kMaxMediaSize> bytes{};
    };

    void SendDatagram(wire::DatagramType type, wire::ByteView payload);
    bool Pop(Slot& slot);

    const int m_wake;
    std::mutex m_mutex;
    int m_udpSocket = -1;
    bool m_useUdp = false;
    uint64_t m_token = 0;
    std::optional<wire::DatagramMac> m_mac;
    uint32_t m_sequence = 0;
    size_t m_sentBytes = 0;
    std::array<Slot, 32> m_ring;
    size_t m_oldest = 0;
    size_t m_waiting = 0;
};

} // namespace conference
