/*
 * Reserves the SSRCs of lost members for their sessions. Keep and KeptFromOthers drop expired
 * holds before they look, so no timer is needed.
 */
#include "SourceHolds.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace server {
namespace {

bool SameInstance(const SecretBytes& a, const SecretBytes& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

void SourceHolds::Keep(uint32_t ssrc, const SecretBytes& instance, Clock::time_point now)
{
    if (instance.size() < kShortestInstance)
        return;
    Expire(now);
    // Renewing an SSRC already held evicts nothing, even at 256 holds. Each hold lasts equally
    // long, so the earliest `until` marks the oldest.
    if (m_holds.size() >= kMostHolds && !m_holds.contains(ssrc))
        m_holds.erase(std::ranges::min_element(m_holds, {}, [](const auto& hold) { return hold.second.until; }));
    m_holds.insert_or_assign(ssrc, Hold{instance, now + kHeldFor});
}

bool SourceHolds::KeptFromOthers(uint32_t ssrc, const SecretBytes& instance, Clock::time_point now)
{
    Expire(now);
    const auto hold = m_holds.find(ssrc);
    // An SSRC without a hold is free to all.
    return hold != m_holds.end() && !SameInstance(hold->second.instance, instance);
}

void SourceHolds::Release(const SecretBytes& instance)
{
    std::erase_if(m_holds, [&](const auto& hold) { return SameInstance(hold.second.instance, instance); });
}

void SourceHolds::Expire(Clock::time_point now)
{
    std::erase_if(m_holds, [&](const auto& hold) { return hold.second.until <= now; });
}

} // namespace server
