#pragma once

#include "SourceHolds.h"
#include "conference/Wire.h"

#include <map>

namespace server {

class Peer;

/// How a participant's media are protected, as its join tells it. A room holds one: a listener with another would
/// play what it cannot open as noise, or hear nothing.
struct MediaProtection {
    enum class Payload : uint8_t { Plain, Srtp, MeetingCipher, EndToEnd };
    Payload payload = Payload::Plain;
    uint16_t keyVersion = 0; ///< of the meeting cipher alone
    bool epochKeys = false;
    bool operator==(const MediaProtection&) const = default;
};

/// The meeting cipher's key version that a join's capabilities ask for.
uint16_t KeyVersionFor(uint32_t capabilities);
MediaProtection ProtectionOf(const wire::JoinOptions& options);

enum class RecordingState { Idle, Recording, Paused };

struct Room {
    uint32_t sessionId = 0;
    SecretBytes random;
    SecretBytes iv;
    MediaProtection protection;        ///< the first member's
    std::map<uint32_t, Peer*> members; ///< by user id
    /// By SSRC: the last RTP sequence number relayed under SRTP, which the listeners' contexts have taken.
    std::map<uint32_t, uint16_t> lastSequence;
    SourceHolds heldSources; ///< of members whose connection was lost, for their re-join
    RecordingState recording = RecordingState::Idle;
};

} // namespace server
