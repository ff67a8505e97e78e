#pragma once

#include "engine/ConnectionSink.h"
#include "rtp/Reception.h"
#include "rtp/Rtp.h"
#include "rtp/Sdp.h"

#include <atomic>
#include <mutex>
#include <span>

namespace qor {

/// The packets of one direction.
struct Traffic {
    std::atomic<uint32_t> packets{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint32_t> dropped{0};

    void Count(size_t length)
    {
        ++packets;
        bytes += length;
    }
};

/// What a receiver has reported about our stream.
struct UplinkReport {
    float lossRate = 0;
    uint32_t jitterMs = 0;
    std::optional<uint32_t> roundTripMs;
};

/// This end of the RTP session: its identity, what offer and answer agreed on, SRTP and the transport.
/// Any thread may call it; the transport is called without a lock.
class Link {
public:
    Link();

    uint32_t Csi() const { return m_csi; }
    /// Resolves a collision as RFC 3550 (8.2) does: the next offer names a new random SSRC, none of `known`
    /// and neither the one sent from nor the one offered.
    void ChooseNewSsrc(std::span<const uint32_t> known);
    bool IsNegotiated() const { return m_negotiated; }
    uint8_t OpusPayloadType() const { return m_payloadType; }
    /// The suite that an accepted answer keyed; empty before that, and while SRTP is off.
    const char* SrtpSuiteName() const;

    void SetTransport(IQorMediaTransport* transport) { m_transport = transport; }
    QorTransportType TransportType() const;
    void RequireSrtp(bool required);

    /// Adds the identity and fresh keys to `offer`. Nothing when there are no keys to be had.
    std::optional<SecretText> MakeOffer(SdpOffer offer);
    /// kOk; kCipherFailed when SRTP is required and the answer's key is missing or unusable; kBadSdp for
    /// an answer that asks for SRTP when it is off. Nothing changes unless it is kOk.
    QorResult Accept(const SdpAnswer& answer);
    void DropKeys();

    /// Fills in the packet's payload type, sequence number and sources.
    void SendRtp(RtpPacket packet);
    void SendReport(std::vector<ReportBlock> blocks);

    /// A received packet in the clear: itself, or with SRTP its plain copy in `buffer`.
    std::optional<ByteView> Open(PacketKind kind, ByteView packet, PacketBuffer& buffer);

    void OnReport(const RtcpReport& report);

    /// The report with the least loss since the previous call: that receiver's own downlink adds the least
    /// to what it says about our uplink.
    std::optional<UplinkReport> TakeUplinkReport();

    Traffic sent;
    Traffic received;

private:
    using Clock = std::chrono::steady_clock;

    bool AcceptKey(const SrtpKey& key);
    std::optional<size_t> Seal(PacketKind kind, PacketBuffer& buffer, size_t length);
    uint64_t NtpTime(Clock::time_point time) const;

    std::atomic<uint32_t> m_ssrc; ///< sent from: the one that the last accepted answer's offer named
    const std::string m_cname;
    const Clock::duration m_ntpOffset; ///< Fixed, so that setting the wall clock does not bend round trips.
    std::atomic<uint32_t> m_csi;
    std::atomic<uint8_t> m_payloadType{kOpusPayloadType};
    std::atomic<bool> m_negotiated{false};
    std::atomic<IQorMediaTransport*> m_transport{nullptr};

    mutable std::mutex m_mutex;
    uint32_t m_offers = 0;
    uint32_t m_offeredSsrc;
    bool m_srtpRequired = false;
    std::vector<SrtpKey> m_offeredKeys;
    std::unique_ptr<SrtpSession> m_outbound;
    std::unique_ptr<SrtpSession> m_inbound;
    uint16_t m_sequence;
    SenderInfo m_sender;
    std::optional<Clock::time_point> m_lastSent; ///< Since the previous report.
    std::optional<UplinkReport> m_uplink;
};

uint32_t RandomWord();

} // namespace qor
