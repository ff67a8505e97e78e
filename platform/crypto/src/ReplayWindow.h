#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crypto {

/// Remembers which counters each sender has had accepted, so that a relay cannot have an old payload played
/// again. For each stream it keeps the highest counter and which of the 63 below it came, as SRTP does: a
/// counter below that window is too old, whether it came or not.
///
/// A stream is a sender id that the payload authenticates together with counters near each other. Counters
/// start at random, so a sender that restarts under the same id starts a stream of its own far away from its
/// old one, and both stay guarded. Modular arithmetic takes a counter across the wrap. The table has a fixed
/// size and the stream heard least recently makes room; nothing allocates after construction.
class ReplayWindow {
public:
    static constexpr uint64_t kWindow = 64;

    /// True, and the counter is marked as seen, when the sender's stream has not had it and it is not too
    /// old. Call it only once the payload has authenticated, so that a forged one cannot move the window.
    bool Accept(uint64_t sender, uint64_t counter);

private:
    struct Stream {
        uint64_t sender;
        uint64_t highest;
        uint64_t seen; ///< Bit i: `highest - i` came.
        uint64_t lastHeard;
    };

    /// Far more than can be heard at once.
    static constexpr size_t kStreams = 256;
    /// Far more packets than one stream sends, and far less than two random starts lie apart.
    static constexpr uint64_t kReach = uint64_t{1} << 32;

    Stream* Find(uint64_t sender, uint64_t counter);
    Stream& MakeRoom();

    std::array<Stream, kStreams> m_streams{};
    size_t m_used = 0;
    uint64_t m_heard = 0;
};

} // namespace crypto
