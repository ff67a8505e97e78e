#pragma once

#include "engine/Types.h"
#include "rtp/Srtp.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qor {

struct SdpOffer {
    uint32_t sessionId = 0;
    uint32_t version = 0;
    QorDirection direction = QorDirection_SendReceive;
    uint32_t ssrc = 0;
    std::string cname;
    uint32_t csi = 0;
    int packetMs = 20;
    bool fec = false;
    std::span<const SrtpKey> keys; ///< Empty for plain RTP.
};

/// What the engine takes from the first audio line of an answer.
struct SdpAnswer {
    uint8_t opusPayloadType = 0;
    std::optional<uint32_t> csi;
    bool secure = false;        ///< The profile calls for SRTP.
    std::optional<SrtpKey> key; ///< The first that is of a known suite and well formed.
};

/// Why the server refused an offer, as far as this end acts on it.
enum class SdpRefusal {
    Unstated,    ///< a server that gives no reason: it may be any of them
    SourceTaken, ///< "ssrc-taken": another member sends from the SSRC, or keeps it for its re-join
    Final,       ///< any other: a new SSRC would be refused as well
};

SecretText WriteOffer(const SdpOffer& offer);

/// Nothing when the text is malformed, or when it has no accepted audio line with Opus on it.
std::optional<SdpAnswer> ParseAnswer(std::string_view text);

/// Nothing unless the text's first audio line is refused ("m=audio 0", RFC 3264); then the reason that its
/// "a=refused:" line gives.
std::optional<SdpRefusal> ParseRefusal(std::string_view text);

} // namespace qor
