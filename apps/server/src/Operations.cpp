/*
 * Runs the program's calls on the server through OnThread, where the hub's peers are looked up and
 * used, and hands the result back to the caller. A call that names a user acts on the first
 * entered peer with that id and returns false when there is none; true says that the peer was
 * found, not that anything reached its client.
 */
#include "Peer.h"
#include "State.h"

#include <algorithm>

namespace server {

std::vector<Participant> Server::Participants()
{
    return m_state->OnThread([this] {
        std::vector<Participant> participants;
        for (const auto& peer : m_state->hub->peers)
            if (peer->IsEntered())
                participants.push_back(peer->Self());
        // Ordered by user id, so that the result does not depend on the order of the hub's list.
        std::sort(participants.begin(), participants.end(),
                  [](const Participant& a, const Participant& b) { return a.entry.userId < b.entry.userId; });
        return participants;
    });
}

bool Server::SendCommand(uint32_t userId, wire::ByteView message)
{
    const SecretBytes copy(message.begin(), message.end());
    return m_state->OnThread([this, userId, &copy] {
        for (const auto& peer : m_state->hub->peers)
            if (peer->IsEntered() && peer->UserId() == userId) {
                peer->SendCommand(copy);
                return true;
            }
        return false;
    });
}

uint64_t Server::DroppedDatagrams()
{
    return m_state->OnThread([this] { return m_state->hub->droppedDatagrams; });
}

bool Server::SendMedia(uint32_t userId, wire::ByteView packet)
{
    // Peer::SendMedia copies the packet into a buffer of fixed size without a check of its own, so
    // a longer one must stop here.
    if (packet.size() > wire::kMaxMediaSize)
        return false;
    const std::vector<uint8_t> copy(packet.begin(), packet.end());
    return m_state->OnThread([this, userId, &copy] {
        for (const auto& peer : m_state->hub->peers)
            if (peer->IsEntered() && peer->UserId() == userId) {
                // Passing the peer's own TakesSrtp makes the `secure` test in Peer::SendMedia
                // agree.
                peer->SendMedia(copy, peer->TakesSrtp());
                return true;
            }
        return false;
    });
}

bool Server::Dismiss(uint32_t userId, uint32_t reason)
{
    return m_state->OnThread([this, userId, reason] {
        for (const auto& peer : m_state->hub->peers)
            if (peer->IsEntered() && peer->UserId() == userId) {
                // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): holds the peer as it leaves the list.
                const auto keep = peer;
                keep->Dismiss(reason);
                return true;
            }
        return false;
    });
}

} // namespace server
