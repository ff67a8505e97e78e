#pragma once

#include "crypto/SrtpSuites.h"
#include "framework/Secret.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server {

using crypto::kSrtpSuites;
using crypto::SrtpSuite;

struct OfferedKey {
    std::string tag;
    const SrtpSuite* suite = nullptr;
    SecretBytes key;
};

/// What the server reads from a client's offer.
struct Offer {
    uint32_t opusPayloadType = 0;
    uint32_t ssrc = 0;
    uint32_t csi = 0;
    bool secure = false;
    std::vector<OfferedKey> keys;
};

/// Nothing for a text without an audio line that offers Opus at 48 kHz.
std::optional<Offer> ParseOffer(std::string_view text);

/// The answer to `offer`. `key`, when the offer is secure, is the server's own key for what it sends,
/// in the suite of `chosen`.
SecretText WriteAnswer(const Offer& offer, uint32_t csi, const OfferedKey* chosen, const SecretBytes& key);

/// The offered key of the most preferred suite; null when there is none.
const OfferedKey* ChooseKey(const Offer& offer);

/// One direction of SRTP for every source of one participant.
class SrtpContext {
public:
    enum Direction { Inbound, Outbound };
    /// Null when the key does not fit the suite or libsrtp refuses it.
    static std::unique_ptr<SrtpContext> Create(const SrtpSuite& suite, const SecretBytes& key, Direction direction);
    ~SrtpContext();
    SrtpContext(const SrtpContext&) = delete;
    SrtpContext& operator=(const SrtpContext&) = delete;

    /// Protects or unprotects `packet` in place, within `capacity`; its new length, or nothing.
    std::optional<size_t> Apply(uint8_t* packet, size_t length, size_t capacity, bool rtcp);

private:
    SrtpContext() = default;
    void* m_context = nullptr;
    Direction m_direction = Inbound;
    SecretBytes m_key;
};

/// What SRTP adds to a packet at most.
inline constexpr size_t kSrtpOverhead = 16 + 4 + 16;

} // namespace server
