#include "Peer.h"
#include "util/Log.h"

#include <algorithm>
#include <string>

namespace server {
namespace {

// The SSRCs that one connection may send from, one after another. A client keeps its SSRC for the whole join; each new
// one takes room at every listener (its SRTP state, a playback slot), which a member that offered SSRC after SSRC
// would take without end.
constexpr size_t kMaxOwnSources = 4;

/// `text` as a test's observer changes it through `change`. The observer takes a plain string: once read back, its
/// buffer is wiped whole, since an offer and an answer carry SRTP keys.
template <typename Change>
SecretText Observed(std::string_view text, Change change)
{
    std::string copy(text);
    change(copy);
    SecretText changed(copy.begin(), copy.end());
    WipeMemory(copy.data(), copy.capacity());
    return changed;
}

} // namespace

// A refusal says why in "a=refused:": "offer" for one that cannot be used (no Opus at 48 kHz, no SRTP suite in
// common), "ssrc-taken" and "ssrc-limit" for its SSRC, which "a=ssrc:" names. Only the SSRC is worth a new offer.
void Peer::On(const wire::Sdp& sdp)
{
    if (!m_entered)
        return Close();
    std::string_view text(reinterpret_cast<const char*>(sdp.text.bytes.data()), sdp.text.bytes.size());
    SecretText changed; // only by a test's observer
    if (m_hub.config.observer) {
        changed = Observed(text, [this](std::string& copy) { m_hub.config.observer->OnOffered(m_self, copy); });
        text = changed;
    }
    const auto offer = ParseOffer(text);
    const auto refuse = [this](bool secure, const char* reason, std::optional<uint32_t> ssrc) {
        std::string refusal = secure ? "v=0\r\nm=audio 0 RTP/SAVP 0\r\n" : "v=0\r\nm=audio 0 RTP/AVP 0\r\n";
        refusal += std::string("a=refused:") + reason + "\r\n";
        if (ssrc)
            refusal += "a=ssrc:" + std::to_string(*ssrc) + "\r\n";
        Send(wire::Encode(wire::Sdp{{wire::AsBytes(refusal)}}));
    };
    if (!offer)
        return refuse(false, "offer", std::nullopt);
    const OfferedKey* chosen = offer->secure ? ChooseKey(*offer) : nullptr;
    if (offer->secure && !chosen)
        return refuse(true, "offer", offer->ssrc);
    // A listener tells the sources apart by their SSRC, which every member sees in what is relayed to it: an
    // SSRC that another member sends from, or keeps for its re-join, would pass one's packets off as the other's.
    Room& room = OwnRoom();
    if (std::ranges::any_of(room.members,
                            [&](const auto& m) { return m.second != this && m.second->SendsFrom(offer->ssrc); }) ||
        room.heldSources.KeptFromOthers(offer->ssrc, m_instance, SourceHolds::Clock::now())) {
        VYX_LOG_DEBUG("the offer of user " << UserId() << " refused: another member sends from its SSRC or keeps it");
        return refuse(offer->secure, "ssrc-taken", offer->ssrc);
    }
    if (std::ranges::find(m_ownSources, offer->ssrc) == m_ownSources.end()) {
        if (m_ownSources.size() == kMaxOwnSources) {
            VYX_LOG_DEBUG("the offer of user " << UserId() << " refused: it has sent from " << kMaxOwnSources
                                               << " SSRCs already");
            return refuse(offer->secure, "ssrc-limit", offer->ssrc);
        }
        m_ownSources.push_back(offer->ssrc);
    }
    room.heldSources.Release(m_instance);

    // A CSI that somebody else in the room sends already is replaced.
    const auto taken = [&](uint32_t csi) {
        for (const auto& [userId, member] : OwnRoom().members)
            if (member != this && member->Self().entry.csi == csi)
                return true;
        return false;
    };
    uint32_t csi = offer->csi;
    while (csi == 0 || taken(csi))
        csi = RandomNumber<uint32_t>();

    SecretBytes ownKey;
    m_inbound.reset();
    m_outbound.reset();
    m_sequenceShift.reset();
    if (chosen) {
        ownKey = wire::RandomBytes(chosen->suite->keyLength);
        m_inbound = SrtpContext::Create(*chosen->suite, chosen->key, SrtpContext::Inbound);
        m_outbound = SrtpContext::Create(*chosen->suite, ownKey, SrtpContext::Outbound);
        if (!m_inbound || !m_outbound)
            return Close();
    }
    m_ssrc = offer->ssrc;
    m_self.entry.csi = csi;
    m_self.srtp = chosen != nullptr;
    SecretText answer = WriteAnswer(*offer, csi, chosen, ownKey);
    if (m_hub.config.observer)
        answer = Observed(answer, [this](std::string& copy) { m_hub.config.observer->OnAnswering(m_self, copy); });
    Send(wire::Encode(wire::Sdp{{wire::AsBytes(answer)}}));
    m_answered = true;
    TellRoom(MM_SESSION_CHANGE_MODIFY);
}

} // namespace server
