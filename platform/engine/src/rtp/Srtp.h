#pragma once

#include "crypto/SrtpSuites.h"
#include "framework/Secret.h"
#include "rtp/Bytes.h"

#include <array>
#include <memory>
#include <optional>

struct srtp_ctx_t_;

namespace qor {

using crypto::kSrtpSuites;
using crypto::SrtpSuite;

struct SrtpKey {
    const SrtpSuite* suite = nullptr;
    SecretBytes bytes;

    bool operator==(const SrtpKey&) const = default;
};

/// A fresh key for each suite; none when the system has no random bytes to give.
std::vector<SrtpKey> MakeSrtpKeys();

enum class PacketKind { Rtp, Rtcp };

/// One direction of SRTP and SRTCP (RFC 3711, 7714), for any SSRC. One thread at a time.
class SrtpSession {
public:
    enum Direction { Outbound, Inbound };

    /// Null when the key cannot be used.
    static std::unique_ptr<SrtpSession> Create(const SrtpKey& key, Direction direction);
    ~SrtpSession();
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;

    const SrtpKey& Key() const { return m_key; }

    /// Protects or unprotects, in place, a packet of at most kMaxPacketSize bytes. Returns the new
    /// length, or nothing when the packet has to be dropped.
    std::optional<size_t> Apply(PacketKind kind, PacketBuffer& buffer, size_t length);

private:
    SrtpSession(SrtpKey key, Direction direction) : m_key(std::move(key)), m_direction(direction) {}

    SrtpKey m_key;
    const Direction m_direction;
    srtp_ctx_t_* m_context = nullptr;
};

} // namespace qor
