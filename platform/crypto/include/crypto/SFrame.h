#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace crypto {

/// End-to-end frame encryption by epochs (RFC 9605, cipher suites 1 to 5).
///
/// The key id is the sender id above the low `epochBits` bits of the epoch id (section 5.2). The
/// counter starts at a random value, so a sender that restarts under the same key does not repeat
/// one. Unprotect opens each key id's counter once: a frame that opened before, or whose counter is
/// 64 or more behind the newest of its sender, is dropped. Any thread may call any operation; none
/// calls out or waits for more than a short lock.
class SFrame {
public:
    /// The most that Protect adds to a frame: the longest header and the longest tag.
    static constexpr size_t kMaxOverhead = 17 + 16;

    SFrame();
    ~SFrame();

    /// Forgets all epochs and turns SFrame on. False for an unknown suite or more than 64 epoch
    /// bits; SFrame is then on all the same and refuses everything, so that nothing leaks.
    bool Init(uint16_t cipherSuite, uint16_t epochBits);

    /// Whether Init has been called: from then on every frame must pass through this object.
    bool IsEnabled() const;

    /// Keeps an epoch's key, in place of any epoch with the same low bits. We send as the low
    /// `senderIdBits` bits of `senderId`. False before a good Init, for an empty key, or when
    /// the two widths exceed 64 bits.
    bool AddEpoch(uint64_t epochId, std::span<const uint8_t> key, uint32_t senderId, uint16_t senderIdBits);

    /// False when there is no such epoch.
    bool RemoveEpoch(uint64_t epochId);

    /// Forgets every epoch below `epochId`, the one in use too.
    void PurgeBefore(uint64_t epochId);

    /// Sends under this epoch from now on. False when it has no key: nothing is sent until the key
    /// arrives, since the previous epoch's key may be known to somebody who has left.
    bool UseEpoch(uint64_t epochId);

    /// Each writes its result to `out`, which must not overlap the input, and returns its length;
    /// nothing when the frame has to be dropped. `metadata` is authenticated but not carried.
    /// Neither allocates, except that Unprotect derives a key on a sender's first frame.
    std::optional<size_t> Protect(std::span<const uint8_t> plain, std::span<uint8_t> out,
                                  std::span<const uint8_t> metadata = {});
    std::optional<size_t> Unprotect(std::span<const uint8_t> frame, std::span<uint8_t> out,
                                    std::span<const uint8_t> metadata = {});

private:
    struct State;
    const std::unique_ptr<State> m_state;
};

} // namespace crypto
