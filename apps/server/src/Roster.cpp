#include "Peer.h"

#include <asio/post.hpp>

namespace server {
namespace {

// A change and an entry count.
constexpr size_t kRosterHead = 3;
// What one turn of the server's thread tells of the roster, beyond the frame that it has begun, in bytes and in time:
// the media that waits behind it is held up by well under a frame of audio, however long the names, however large the
// room and however slow the machine.
constexpr size_t kRosterTurn = wire::kMaxFrameBody;
constexpr auto kRosterTurnTime = std::chrono::milliseconds(2);

} // namespace

void Peer::TellRoster(uint8_t change, uint32_t userId)
{
    // A change of one still waiting to be added is part of its addition, and any change waits as the latest entry.
    m_rosterWaiting.try_emplace(userId, change);
    SendRoster();
}

void Peer::TellRemoved(uint32_t userId, const SecretBytes& frame)
{
    // One that this participant has not heard of yet goes unannounced.
    bool heardOf = true;
    const auto waiting = m_rosterWaiting.find(userId);
    if (waiting != m_rosterWaiting.end()) {
        heardOf = waiting->second != MM_SESSION_CHANGE_ADD;
        m_rosterWaiting.erase(waiting);
    }
    if (heardOf)
        Send(frame);
}

void Peer::SendRoster()
{
    while (m_entered && m_stream && !m_rosterWaiting.empty() && !m_rosterBlocked) {
        // What this turn may not tell any more waits for the next.
        if (!MayTellRoster(m_hub))
            return WaitForNextTurn();
        SendRosterFrame();
    }
}

bool Peer::MayTellRoster(Hub& hub)
{
    // The first to ask in a turn has the next one start afresh, behind whatever is ready by then.
    if (!std::exchange(hub.rosterTurnPosted, true)) {
        hub.rosterTurnStart = std::chrono::steady_clock::now();
        asio::post(hub.io, [&hub] {
            hub.rosterTurnPosted = false;
            hub.rosterTold = 0;
            TellWaitingRosters(hub);
        });
    }
    return hub.rosterTold < kRosterTurn && std::chrono::steady_clock::now() - hub.rosterTurnStart < kRosterTurnTime;
}

void Peer::WaitForNextTurn()
{
    if (!std::exchange(m_rosterInLine, true))
        m_hub.rosterLine.push_back(weak_from_this());
}

void Peer::TellWaitingRosters(Hub& hub)
{
    // A frame for each in turn, so that a newcomer's whole roster does not keep the others waiting.
    while (!hub.rosterLine.empty() && MayTellRoster(hub)) {
        const std::shared_ptr<Peer> peer = hub.rosterLine.front().lock();
        hub.rosterLine.pop_front();
        if (!peer)
            continue;
        peer->m_rosterInLine = false;
        peer->SendRosterFrame();
        if (peer->m_entered && !peer->m_rosterWaiting.empty() && !peer->m_rosterBlocked)
            peer->WaitForNextTurn();
    }
}

size_t Peer::SendRosterFrame()
{
    if (!m_entered || !m_stream || m_rosterWaiting.empty())
        return 0;
    // A connection that has not taken what it has gets more once it has.
    if (m_stream->Backlog() >= kRosterBacklog) {
        m_rosterBlocked = true;
        m_stream->AskWhenSent();
        return 0;
    }
    // The entries of one change go together, in as few frames as hold them. Each member's entry is written once
    // for all who hear of it, and each frame is put together from those bytes.
    const auto& members = OwnRoom().members;
    const uint8_t change = m_rosterWaiting.begin()->second;
    std::vector<const SecretBytes*> entries;
    size_t size = kRosterHead;
    for (auto next = m_rosterWaiting.begin(); next != m_rosterWaiting.end() && next->second == change;
         next = m_rosterWaiting.erase(next)) {
        const auto member = members.find(next->first);
        if (member == members.end())
            continue;
        const SecretBytes& entry = member->second->EntryBytes();
        if (size + entry.size() > wire::kMaxFrameBody)
            break;
        size += entry.size();
        entries.push_back(&entry);
    }
    if (entries.empty())
        return 0;
    SecretBytes frame =
        wire::Writer()(static_cast<uint32_t>(size), wire::Roster::kType, change, static_cast<uint16_t>(entries.size()))
            .Take();
    frame.reserve(wire::kFrameHeaderSize + size);
    for (const SecretBytes* entry : entries)
        frame.insert(frame.end(), entry->begin(), entry->end());
    Send(frame);
    m_hub.rosterTold += size;
    return size;
}

const SecretBytes& Peer::EntryBytes()
{
    const wire::RosterEntry& entry = m_self.entry;
    const bool changed = m_entryBytes.empty() || m_entryWritten.nodeId != entry.nodeId ||
                         m_entryWritten.userId != entry.userId || m_entryWritten.role != entry.role ||
                         m_entryWritten.csi != entry.csi;
    if (changed) {
        // The name stays what the join gave.
        m_entryBytes = wire::Writer()(entry).Take();
        m_entryWritten = {entry.nodeId, entry.userId, entry.role, entry.csi, {}};
    }
    return m_entryBytes;
}

void Peer::OnSent()
{
    if (std::exchange(m_rosterBlocked, false))
        SendRoster();
}

void Peer::TellRoom(uint8_t change)
{
    for (const auto& [userId, member] : OwnRoom().members)
        if (member != this)
            member->TellRoster(change, UserId());
}

void Peer::On(const wire::Role& role)
{
    if (!m_entered)
        return Close();
    // Nobody announces a role for somebody else.
    if (role.userId != UserId())
        return;
    // As the clients read a role word: only a change of the presenter bit makes or unmakes a presenter, so that a
    // word announced for a mute does not take away what a presenter command gave.
    if ((m_self.entry.role ^ role.role) & kRolePresenter)
        m_presenter = (role.role & kRolePresenter) != 0;
    m_self.entry.role = role.role;
    TellRoom(MM_SESSION_CHANGE_MODIFY);
}

} // namespace server
