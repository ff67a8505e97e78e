/*
 * Encrypts and decrypts media frames with keys that change by epoch. Init picks the suite and must
 * succeed before AddEpoch can store a key, and Protect sends once UseEpoch names a stored epoch.
 * Unprotect finds the epoch by the low bits of the frame's key id and lets it open the frame with
 * that sender's key, which is derived when the sender is first heard. One mutex guards the suite,
 * the epochs and their contents.
 */
#include "crypto/SFrame.h"

#include "ReplayWindow.h"
#include "SFrameKey.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace crypto {

namespace {

constexpr unsigned kKeyIdBits = 64;

/// Far more than can be heard at once; the sender heard least recently makes room.
constexpr size_t kMaxSendersPerEpoch = 256;

uint64_t LowBits(uint64_t value, unsigned bits)
{
    // A shift by 64 is undefined, so the full width is a case of its own. With 4 bits, 21 becomes
    // 5.
    return bits >= kKeyIdBits ? value : value & ((uint64_t{1} << bits) - 1);
}

uint64_t KeyId(uint64_t epochId, unsigned epochBits, uint64_t senderId)
{
    // The sender sits above the epoch bits: epoch 21 with 4 epoch bits and sender 3 gives 3 * 16 +
    // 5 = 53.
    return (epochBits >= kKeyIdBits ? 0 : senderId << epochBits) | LowBits(epochId, epochBits);
}

class Epoch {
public:
    Epoch(const SFrameSuite& suite, Bytes baseKey, uint64_t ownKeyId)
        : m_suite(suite),
          m_baseKey(baseKey.begin(), baseKey.end()),
          m_sendingKey(suite, baseKey, ownKeyId, Direction::kEncrypt)
    {
        std::array<uint8_t, sizeof m_counter> random;
        FillRandom(random);
        m_counter = LoadBigEndian(random) >> 1; // Half the range lies ahead: it never wraps.
    }

    std::optional<size_t> Seal(Bytes plain, Bytes metadata, MutableBytes out)
    {
        // The counter moves on even when sealing fails, so a value is skipped rather than used
        // again.
        return m_sendingKey.Seal(m_counter++, plain, metadata, out);
    }

    std::optional<size_t> Open(const SFrameHeader& header, Bytes frame, Bytes metadata, MutableBytes out)
    {
        const auto known = m_senders.find(header.keyId);
        auto fresh = known == m_senders.end() ? DeriveKey(header.keyId) : nullptr;
        SFrameKey* key = known == m_senders.end() ? fresh.get() : known->second.key.get();
        auto length = key ? key->Open(header, frame, metadata, out) : std::nullopt;
        // Runs after the key has authenticated the frame. The window is apart from m_senders, so a
        // sender whose key was dropped and derived again still meets its old counters while its
        // stream is held.
        if (length && !m_replays.Accept(header.keyId, header.counter))
            length.reset();

        // Only a genuine frame earns a place, so forged key ids cannot push real senders out.
        if (length && fresh)
            Keep(header.keyId, std::move(fresh));
        else if (length)
            known->second.lastHeard = ++m_framesHeard;
        return length;
    }

private:
    struct Sender {
        std::unique_ptr<SFrameKey> key;
        uint64_t lastHeard;
    };

    std::unique_ptr<SFrameKey> DeriveKey(uint64_t keyId) const
    {
        try {
            return std::make_unique<SFrameKey>(m_suite, m_baseKey, keyId, Direction::kDecrypt);
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    void Keep(uint64_t keyId, std::unique_ptr<SFrameKey> key)
    {
        // Open calls this only for a key id that is not in the map, so making room first keeps the
        // size at 256 or less.
        if (m_senders.size() == kMaxSendersPerEpoch)
            m_senders.erase(
                std::ranges::min_element(m_senders, {}, [](auto& entry) { return entry.second.lastHeard; }));
        m_senders[keyId] = {std::move(key), ++m_framesHeard};
    }

    const SFrameSuite& m_suite;
    const SecretBytes m_baseKey;
    SFrameKey m_sendingKey;
    uint64_t m_counter = 0;
    std::map<uint64_t, Sender> m_senders;
    uint64_t m_framesHeard = 0;
    ReplayWindow m_replays; ///< A new epoch has keys of its own, and so a fresh window.
};

} // namespace

struct SFrame::State {
    std::mutex mutex;
    bool enabled = false;
    const SFrameSuite* suite = nullptr; ///< Null until a good Init.
    unsigned epochBits = 0;
    std::map<uint64_t, Epoch> epochs;
    std::optional<uint64_t> epochInUse;

    /// The epoch that shares its low bits with an epoch id or a key id; there is at most one.
    auto FindByLowBits(uint64_t id)
    {
        return std::ranges::find_if(
            epochs, [&](const auto& entry) { return LowBits(entry.first, epochBits) == LowBits(id, epochBits); });
    }
};

SFrame::SFrame() : m_state(std::make_unique<State>()) {}
SFrame::~SFrame() = default;

bool SFrame::Init(uint16_t cipherSuite, uint16_t epochBits)
{
    const std::lock_guard lock(m_state->mutex);
    // Set even when Init fails: SFrame then counts as enabled, but no epoch can be added and
    // Protect returns nothing.
    m_state->enabled = true;
    m_state->suite = epochBits <= kKeyIdBits ? SFrameSuite::Find(cipherSuite) : nullptr;
    m_state->epochBits = epochBits;
    m_state->epochs.clear();
    m_state->epochInUse.reset();
    return m_state->suite != nullptr;
}

bool SFrame::IsEnabled() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->enabled;
}

bool SFrame::AddEpoch(uint64_t epochId, Bytes key, uint32_t senderId, uint16_t senderIdBits)
{
    const std::lock_guard lock(m_state->mutex);
    if (!m_state->suite || key.empty() || m_state->epochBits + senderIdBits > kKeyIdBits)
        return false;

    // Ids 5 and 21 look alike under 4 epoch bits, so the older entry goes. With 0 epoch bits every
    // id matches and one epoch is held at a time.
    if (const auto replaced = m_state->FindByLowBits(epochId); replaced != m_state->epochs.end())
        m_state->epochs.erase(replaced);
    try {
        const uint64_t keyId = KeyId(epochId, m_state->epochBits, LowBits(senderId, senderIdBits));
        m_state->epochs.try_emplace(epochId, *m_state->suite, key, keyId);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool SFrame::RemoveEpoch(uint64_t epochId)
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->epochs.erase(epochId) != 0;
}

void SFrame::PurgeBefore(uint64_t epochId)
{
    const std::lock_guard lock(m_state->mutex);
    // The map is ordered by id and lower_bound keeps epochId itself: of 5, 6 and 7, purging before
    // 7 leaves 7.
    m_state->epochs.erase(m_state->epochs.begin(), m_state->epochs.lower_bound(epochId));
}

bool SFrame::UseEpoch(uint64_t epochId)
{
    const std::lock_guard lock(m_state->mutex);
    // Remembered even when the epoch is missing: the call returns false, and Protect starts to
    // work once AddEpoch supplies it.
    m_state->epochInUse = epochId;
    return m_state->epochs.contains(epochId);
}

std::optional<size_t> SFrame::Protect(Bytes plain, MutableBytes out, Bytes metadata)
{
    const std::lock_guard lock(m_state->mutex);
    const auto epoch = m_state->epochInUse ? m_state->epochs.find(*m_state->epochInUse) : m_state->epochs.end();
    if (epoch == m_state->epochs.end())
        return std::nullopt;
    return epoch->second.Seal(plain, metadata, out);
}

std::optional<size_t> SFrame::Unprotect(Bytes frame, MutableBytes out, Bytes metadata)
{
    const auto header = SFrameHeader::Parse(frame);
    if (!header)
        return std::nullopt;

    const std::lock_guard lock(m_state->mutex);
    const auto epoch = m_state->FindByLowBits(header->keyId);
    if (epoch == m_state->epochs.end())
        return std::nullopt;
    return epoch->second.Open(*header, frame, metadata, out);
}

} // namespace crypto
