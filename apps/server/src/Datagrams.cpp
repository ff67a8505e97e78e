#include "Peer.h"
#include "State.h"

namespace server {
namespace {

using asio::ip::udp;
using wire::ByteView;

} // namespace

void Server::State::Receive()
{
    udpSocket->async_receive_from(asio::buffer(datagram), from, [this](asio::error_code error, size_t size) {
        if (!udpSocket->is_open())
            return;
        if (!error) {
            // A stranger's datagram, or one with an unknown token, is counted and ignored.
            const auto parsed = wire::Datagram::Parse({datagram.data(), size});
            const auto peer = parsed ? hub->byToken.find(parsed->token) : hub->byToken.end();
            if (peer != hub->byToken.end())
                peer->second->OnDatagram(*parsed, from);
            else
                ++hub->droppedDatagrams;
        }
        Receive();
    });
}

void Peer::On(const wire::UseUdp& use)
{
    if (!m_entered)
        return Close();
    m_useUdp = use.udp;
}

void Peer::OnDatagram(const wire::Datagram& datagram, const udp::endpoint& from)
{
    // The token only finds the connection; the key proves the sender. Only the latest genuine datagram
    // moves the path, so that neither a replay nor a late one from before a rebinding can pull it away.
    const auto verdict = m_inbox->Take(datagram);
    if (verdict == wire::DatagramInbox::Verdict::Rejected) {
        ++m_hub.droppedDatagrams;
        return;
    }
    ++m_datagramsReceived;
    if (verdict == wire::DatagramInbox::Verdict::Newest)
        m_udpPeer = from;
    if (datagram.type == wire::DatagramType::Media)
        return OnMedia(datagram.payload, true);
    wire::Reader reader(datagram.payload);
    const auto sentAt = reader.Read<uint64_t>();
    if (!reader.IsGood())
        return;
    const SecretBytes answer = wire::Writer()(wire::ProbeAnswer{sentAt, datagram.sequence, m_datagramsReceived}).Take();
    SendDatagram(wire::DatagramType::Probe, answer);
}

void Peer::SendDatagram(wire::DatagramType type, ByteView payload)
{
    const wire::Datagram datagram{.type = type, .token = m_token, .sequence = ++m_datagramsSent, .payload = payload};
    if (m_hub.batch.IsOpen()) {
        const size_t length = datagram.WriteTo(m_hub.batch.Next(), *m_downlinkMac).size();
        if (length > 0)
            m_hub.batch.Add(*m_udpPeer, length);
        return;
    }
    wire::Datagram::Buffer buffer;
    const ByteView bytes = datagram.WriteTo(buffer, *m_downlinkMac);
    if (bytes.empty())
        return;
    asio::error_code ignored;
    m_hub.udpSocket.send_to(asio::buffer(bytes.data(), bytes.size()), *m_udpPeer, 0, ignored);
}

} // namespace server
