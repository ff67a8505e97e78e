#include "Peer.h"

#include <algorithm>
#include <array>

namespace server {
namespace {

using wire::ByteView;

} // namespace

void Peer::On(const wire::Media& media)
{
    if (!m_entered)
        return Close();
    OnMedia(media.packet.bytes, false);
}

void Peer::OnMedia(ByteView packet, bool overUdp)
{
    // Nobody sends as somebody else, and nothing flows before the answer.
    if (!m_answered || !IsOwnSource(packet))
        return;
    if (m_hub.config.observer)
        m_hub.config.observer->OnMedia(m_self, packet, overUdp);

    std::array<uint8_t, wire::kMaxMediaSize + kSrtpOverhead> buffer;
    ByteView plain = packet;
    if (m_inbound) {
        std::copy(packet.begin(), packet.end(), buffer.begin());
        const auto opened = m_inbound->Apply(buffer.data(), packet.size(), buffer.size(), wire::IsRtcp(packet));
        if (!opened)
            return;
        plain = ByteView(buffer.data(), *opened);
        if (!wire::IsRtcp(plain))
            RunOnSequence(buffer.data());
    }
    if (wire::IsRtcp(plain) && !SpeaksOnlyForItself(plain))
        return;
    m_hub.batch.Open();
    for (const auto& [userId, member] : OwnRoom().members)
        if (member != this)
            member->SendMedia(plain, static_cast<bool>(m_inbound));
    m_hub.batch.Send(m_hub.udpSocket);
}

bool Peer::IsOwnSource(ByteView packet) const
{
    constexpr size_t kRtpHeader = 12;
    constexpr size_t kRtcpSender = 4;
    if (wire::IsRtcp(packet))
        return packet.size() >= kRtcpSender + 4 && wire::Load<uint32_t>(packet.data() + kRtcpSender) == m_ssrc;
    const size_t sources = packet.empty() ? 0 : packet[0] & 0x0f;
    return packet.size() >= kRtpHeader + 4 * sources && sources >= 1 &&
           wire::Load<uint32_t>(packet.data() + 8) == m_ssrc &&
           wire::Load<uint32_t>(packet.data() + kRtpHeader) == m_self.entry.csi;
}

// A listener takes each packet of a compound by the SSRC that it names: a sender report, a goodbye or a description
// in another member's name, behind a header of the sender's own, would speak for that member. Under SRTP only the
// first header is in the clear, so this looks at what was opened.
bool Peer::SpeaksOnlyForItself(ByteView compound) const
{
    constexpr size_t kHeader = 4;
    constexpr uint8_t kDescription = 202;
    constexpr uint8_t kGoodbye = 203;
    for (size_t at = 0; at < compound.size();) {
        const ByteView rest = compound.subspan(at);
        if (rest.size() < kHeader + 4 || wire::Load<uint32_t>(rest.data() + kHeader) != m_ssrc)
            return false;
        const uint8_t type = rest[1];
        const size_t sources = rest[0] & 0x1f;
        if ((type == kDescription || type == kGoodbye) && sources > 1)
            return false;
        at += kHeader * (size_t{wire::Load<uint16_t>(rest.data() + 2)} + 1);
    }
    return true;
}

// A listener's SRTP takes each source's packet index from its RTP sequence numbers and refuses an index that it has
// had. A source that starts again lower under a new key (the engine does at each answer, so at a re-join too), or a
// newcomer with the SSRC of one who left, would be refused by every listener who heard it before, until its numbers
// passed the old ones: so from its first packet under a new key on, its numbers run on from the last one relayed.
void Peer::RunOnSequence(uint8_t* rtp)
{
    constexpr size_t kSequenceAt = 2;
    const auto sequence = wire::Load<uint16_t>(rtp + kSequenceAt);
    auto& last = OwnRoom().lastSequence.try_emplace(m_ssrc, static_cast<uint16_t>(sequence - 1)).first->second;
    if (!m_sequenceShift)
        m_sequenceShift = static_cast<uint16_t>(last + 1 - sequence);
    const auto relayed = static_cast<uint16_t>(sequence + *m_sequenceShift);
    wire::Store(rtp + kSequenceAt, relayed);
    if (static_cast<int16_t>(relayed - last) > 0)
        last = relayed;
}

void Peer::SendMedia(ByteView packet, bool secure)
{
    if (!m_answered || secure != static_cast<bool>(m_outbound))
        return;
    // Each listener's own key protects its copy; plain media goes out as it came.
    std::array<uint8_t, wire::kMaxMediaSize + kSrtpOverhead> buffer;
    ByteView ready = packet;
    if (m_outbound) {
        std::copy(packet.begin(), packet.end(), buffer.begin());
        const auto protectedLength =
            m_outbound->Apply(buffer.data(), packet.size(), buffer.size(), wire::IsRtcp(packet));
        if (!protectedLength || *protectedLength > wire::kMaxMediaSize)
            return;
        ready = ByteView(buffer.data(), *protectedLength);
    }
    if (m_useUdp && m_udpPeer)
        return SendDatagram(wire::DatagramType::Media, ready);
    if (m_stream)
        m_stream->SendMedia(ready);
}

} // namespace server
