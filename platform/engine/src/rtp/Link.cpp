/*
 * Turns outgoing RTP and RTCP into packets for the transport, opens incoming ones, and carries
 * identity and keys from offer to answer. MakeOffer names an SSRC and keys; Accept makes them
 * current and sets m_negotiated, before which Seal lets nothing out. SendRtp and SendReport write
 * and seal a packet under m_mutex, then unlock and call the transport. In the other direction Open
 * yields the plain packet, and OnReport turns a peer's block about our stream into the figures
 * that TakeUplinkReport hands out.
 */
#include "rtp/Link.h"

#include "audio/Frame.h"
#include "framework/Clock.h"

#include <algorithm>
#include <random>
#include <utility>

namespace qor {
namespace {

using namespace std::chrono;

constexpr seconds kNtpEpochToUnixEpoch{2'208'988'800};

/// Far from the wrap, which an SRTP receiver could miss among its first packets.
uint16_t FirstSequenceNumber()
{
    // At most 16,383, which leaves more than 49,000 packets before the 16-bit number wraps.
    return RandomWord() & 0x3FFF;
}

// Lends the transport a view of the sender's stack buffer. Neither the package nor its pointer may
// be kept after the send call returns.
class Package final : public IQorMediaPackage {
public:
    Package(uint8_t* data, size_t length) : m_data(data), m_length(static_cast<uint32_t>(length)) {}

    QorResult GetDataLength(uint32_t& length) override
    {
        length = m_length;
        return kOk;
    }

    QorResult GetDataPointer(unsigned char** data) override
    {
        if (!data)
            return kInvalidArgument;
        *data = m_data;
        return kOk;
    }

private:
    uint8_t* const m_data;
    const uint32_t m_length;
};

} // namespace

uint32_t RandomWord()
{
    return std::random_device()();
}

// m_offeredSsrc and m_sequence come after m_ssrc in the class, and m_offeredSsrc relies on that,
// since members are initialised in declaration order. m_ntpOffset is what turns a steady-clock
// time into NTP time.
Link::Link()
    : m_ssrc(RandomWord()),
      m_cname(std::to_string(RandomWord())),
      m_ntpOffset(kNtpEpochToUnixEpoch + microseconds(timer_policy::now()) - Clock::now().time_since_epoch()),
      m_csi(std::max(RandomWord(), 1u)),
      m_offeredSsrc(m_ssrc),
      m_sequence(FirstSequenceNumber())
{}

// Changes just the offered SSRC. Packets keep going out under m_ssrc until Accept switches over.
void Link::ChooseNewSsrc(std::span<const uint32_t> known)
{
    std::lock_guard lock(m_mutex);
    uint32_t ssrc = 0;
    do
        ssrc = RandomWord();
    while (ssrc == 0 || ssrc == m_ssrc || ssrc == m_offeredSsrc || std::ranges::find(known, ssrc) != known.end());
    m_offeredSsrc = ssrc;
}

const char* Link::SrtpSuiteName() const
{
    std::lock_guard lock(m_mutex);
    return m_srtpRequired && m_outbound ? m_outbound->Key().suite->name : "";
}

QorTransportType Link::TransportType() const
{
    QorTransportType type = QorTransport_None;
    if (IQorMediaTransport* transport = m_transport)
        transport->GetTransportType(type);
    return type;
}

void Link::RequireSrtp(bool required)
{
    std::lock_guard lock(m_mutex);
    m_srtpRequired = required;
}

std::optional<SecretText> Link::MakeOffer(SdpOffer offer)
{
    std::lock_guard lock(m_mutex);
    // New keys replace those of an unanswered offer, while running sessions stay in use until an
    // answer is accepted.
    m_offeredKeys = m_srtpRequired ? MakeSrtpKeys() : std::vector<SrtpKey>();
    if (m_srtpRequired && m_offeredKeys.empty())
        return std::nullopt;
    offer.version = ++m_offers;
    offer.ssrc = m_offeredSsrc;
    offer.cname = m_cname;
    offer.csi = m_csi;
    offer.keys = m_offeredKeys;
    return WriteOffer(offer);
}

QorResult Link::Accept(const SdpAnswer& answer)
{
    std::lock_guard lock(m_mutex);
    // AcceptKey changes members just when it succeeds, so a refused renegotiation leaves the
    // running sessions as they were.
    if (m_srtpRequired && (!answer.key || !AcceptKey(*answer.key)))
        return kCipherFailed;
    if (!m_srtpRequired && answer.secure)
        return kBadSdp;
    m_payloadType = answer.opusPayloadType;
    m_ssrc = m_offeredSsrc;
    if (answer.csi)
        m_csi = *answer.csi;
    m_negotiated = true;
    return kOk;
}

// An offered key starts one session only: a second one could repeat a packet index under it.
bool Link::AcceptKey(const SrtpKey& key)
{
    std::unique_ptr<SrtpSession> inbound;
    // An answer that repeats the current key keeps the inbound session and its state. A new
    // session waits in a local until nothing can fail any more.
    if (!m_inbound || m_inbound->Key() != key) {
        inbound = SrtpSession::Create(key, SrtpSession::Inbound);
        if (!inbound)
            return false;
    }
    const auto offered = std::find_if(m_offeredKeys.begin(), m_offeredKeys.end(),
                                      [&](const SrtpKey& candidate) { return candidate.suite == key.suite; });
    // The first answer to an offer starts the outbound session with our own key for the suite it
    // picked, and clearing the list keeps that key from being used again. A repeated answer finds
    // the list empty and keeps the running session, provided that the suite is the same.
    if (offered != m_offeredKeys.end()) {
        auto outbound = SrtpSession::Create(*offered, SrtpSession::Outbound);
        if (!outbound)
            return false;
        m_outbound = std::move(outbound);
        m_sequence = FirstSequenceNumber();
        m_offeredKeys.clear();
    } else if (!m_outbound || m_outbound->Key().suite != key.suite) {
        return false;
    }
    if (inbound)
        m_inbound = std::move(inbound);
    return true;
}

void Link::DropKeys()
{
    std::lock_guard lock(m_mutex);
    m_offeredKeys.clear();
    m_outbound.reset();
    m_inbound.reset();
}

// Called with m_mutex held. Returns the length to send, or nothing when the packet must not go
// out: before negotiation, above kMaxPacketSize, or when SRTP is required and has no session or
// fails.
std::optional<size_t> Link::Seal(PacketKind kind, PacketBuffer& buffer, size_t length)
{
    if (!m_negotiated || length > kMaxPacketSize)
        return std::nullopt;
    if (!m_srtpRequired)
        return length;
    return m_outbound ? m_outbound->Apply(kind, buffer, length) : std::nullopt;
}

void Link::SendRtp(RtpPacket packet)
{
    IQorMediaTransport* transport = m_transport;
    if (!transport)
        return;
    packet.payloadType = m_payloadType;
    packet.ssrc = m_ssrc;
    packet.csi = m_csi;

    PacketBuffer buffer;
    std::unique_lock lock(m_mutex);
    // Numbering and sealing share one lock, so packets from several threads are sealed in sequence
    // order. The number is used up even if Seal refuses the packet.
    packet.sequence = m_sequence++;
    const auto length = Seal(PacketKind::Rtp, buffer, WriteRtp(packet, buffer));
    if (length) {
        // These totals feed the sender report and include packets that the transport then refuses;
        // sent counts the ones it took.
        m_sender.timestamp = packet.timestamp;
        m_sender.packets += 1;
        m_sender.payloadBytes += static_cast<uint32_t>(packet.payload.size());
        m_lastSent = Clock::now();
    }
    lock.unlock();

    Package package(buffer.data(), length.value_or(0));
    if (length && transport->SendRTPPacket(&package) == kOk)
        sent.Count(*length);
    else
        ++sent.dropped;
}

void Link::SendReport(std::vector<ReportBlock> blocks)
{
    IQorMediaTransport* transport = m_transport;
    if (!transport)
        return;
    RtcpReport report{m_ssrc, std::nullopt, std::move(blocks)};

    PacketBuffer buffer;
    std::unique_lock lock(m_mutex);
    // Taking m_lastSent also clears it, so a report has a sender part only if RTP was sealed since
    // the previous one.
    if (const auto lastSent = std::exchange(m_lastSent, std::nullopt)) {
        const auto now = Clock::now();
        report.sender = m_sender;
        report.sender->ntpTime = NtpTime(now);
        // Moves the last packet's timestamp on by the time since, so that it names the same
        // instant as ntpTime.
        report.sender->timestamp += static_cast<uint32_t>(SamplesIn(now - *lastSent));
    }
    const auto length = Seal(PacketKind::Rtcp, buffer, WriteRtcp(report, m_cname, buffer));
    lock.unlock();

    Package package(buffer.data(), length.value_or(0));
    if (length)
        transport->SendRTCPPacket(&package);
}

std::optional<ByteView> Link::Open(PacketKind kind, ByteView packet, PacketBuffer& buffer)
{
    // Also keeps the copy below within the buffer, which is larger than kMaxPacketSize.
    if (packet.size() > kMaxPacketSize)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    if (!m_srtpRequired)
        return packet;
    std::copy(packet.begin(), packet.end(), buffer.begin());
    const auto length = m_inbound ? m_inbound->Apply(kind, buffer, packet.size()) : std::nullopt;
    return length ? std::optional(ByteView(buffer.data(), *length)) : std::nullopt;
}

void Link::OnReport(const RtcpReport& report)
{
    const auto block = std::find_if(report.blocks.begin(), report.blocks.end(),
                                    [this](const ReportBlock& candidate) { return candidate.ssrc == m_ssrc; });
    if (block == report.blocks.end())
        return;

    // The loss byte counts 256ths, so 64 gives 0.25.
    UplinkReport uplink{block->fractionLost / 256.0f, block->jitter / kSamplesPerMs, std::nullopt};
    const auto now = static_cast<uint32_t>(NtpTime(Clock::now()) >> 16);
    // All three values are in 1/65536 s, and the subtraction wraps as they do. With now
    // 0x00050000, last report 0x00030000 and delay 0x00018000 the result is 0x8000, or 500 ms. The
    // signed cast lets rounding show as a value just below zero, which is then taken as 1 ms.
    const NtpShort roundTrip(static_cast<int32_t>(now - block->lastSenderReport - block->delaySinceReport));
    // Rounded up, since 0 stands for "not measured".
    if (block->lastSenderReport != 0 && roundTrip > -1ms && roundTrip < 1min)
        uplink.roundTripMs = static_cast<uint32_t>(std::max(ceil<milliseconds>(roundTrip), 1ms).count());

    std::lock_guard lock(m_mutex);
    // Ties go to the newer report. Losses of 0.10, 0.02 and 0.05 leave the one with 0.02.
    if (!m_uplink || uplink.lossRate <= m_uplink->lossRate)
        m_uplink = uplink;
}

std::optional<UplinkReport> Link::TakeUplinkReport()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_uplink, std::nullopt);
}

uint64_t Link::NtpTime(Clock::time_point time) const
{
    const auto sinceEpoch = time.time_since_epoch() + m_ntpOffset;
    const auto whole = floor<seconds>(sinceEpoch);
    const auto fraction = static_cast<uint64_t>(nanoseconds(sinceEpoch - whole).count());
    // Seconds fill the upper half and 2^-32 fractions the lower: 500,000,000 ns becomes
    // 0x80000000. The nanoseconds stay below 2^30, so the shift by 32 fits in 64 bits.
    return static_cast<uint64_t>(whole.count()) << 32 | (fraction << 32) / std::nano::den;
}

} // namespace qor
