#pragma once

#include "framework/Secret.h"

#include <chrono>
#include <cstdint>
#include <map>

namespace server {

/// The SSRCs of the members of one room whose connection was lost, each kept for a while for the session that sent
/// from it: its re-join sends from it again, and nobody else takes it meanwhile. A session is known by the instance
/// that each of its joins carries, which is random and which only the server sees; a node id or a name, which anybody
/// with a ticket may claim, would let a squatter in.
class SourceHolds {
public:
    using Clock = std::chrono::steady_clock;
    /// As long as a client goes on trying to join again after a loss, unless its host chose otherwise.
    static constexpr Clock::duration kHeldFor = std::chrono::seconds(60);
    /// Once a room keeps so many, the oldest goes first.
    static constexpr size_t kMostHolds = 256;
    /// Shorter instances are a hand-made client's, and too easily guessed to keep anything for.
    static constexpr size_t kShortestInstance = 16;

    /// Keeps `ssrc` for the session `instance`, from `now` on.
    void Keep(uint32_t ssrc, const SecretBytes& instance, Clock::time_point now);
    /// Whether `ssrc` is kept for a session other than `instance`.
    bool KeptFromOthers(uint32_t ssrc, const SecretBytes& instance, Clock::time_point now);
    /// Ends the holds of the session `instance`, which sends again.
    void Release(const SecretBytes& instance);

private:
    struct Hold {
        SecretBytes instance;
        Clock::time_point until;
    };
    void Expire(Clock::time_point now);

    std::map<uint32_t, Hold> m_holds; ///< by SSRC
};

} // namespace server
