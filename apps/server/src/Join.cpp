#include "Peer.h"

#include <vyxaudio/Transport.h>

#include <asio/post.hpp>

#include <algorithm>

namespace server {
namespace {

constexpr size_t kRandomSize = 32;
constexpr size_t kIvSize = 16;

} // namespace

void Peer::On(const wire::Enter& enter)
{
    if (!m_admitted || m_entered)
        return Close();

    // Keys of this connection alone, one for each direction of its datagrams.
    const SecretBytes uplinkKey = wire::DatagramMac::NewKey();
    const SecretBytes downlinkKey = wire::DatagramMac::NewKey();
    auto uplinkMac = wire::DatagramMac::Create(uplinkKey);
    m_downlinkMac = wire::DatagramMac::Create(downlinkKey);
    if (!uplinkMac || !m_downlinkMac)
        return Close();
    m_inbox.emplace(std::move(*uplinkMac));

    // A re-join evicts the stale connection of the same session, and keeps its user id.
    uint32_t userId = 0;
    const auto stale = std::find_if(m_hub.peers.begin(), m_hub.peers.end(), [&](const auto& other) {
        return other.get() != this && other->IsEntered() && other->Instance() == enter.instance;
    });
    if (stale != m_hub.peers.end()) {
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): holds the peer as it leaves the list.
        const std::shared_ptr<Peer> evicted = *stale;
        userId = evicted->UserId();
        evicted->Close();
    }
    // Checked once the stale self is gone, so that it does not hold the room to what the session used before.
    const MediaProtection protection = ProtectionOf(enter.options);
    const auto existing = m_hub.rooms.find(enter.room);
    if (existing != m_hub.rooms.end() && existing->second.protection != protection) {
        Send(wire::Encode(wire::Refused{static_cast<uint32_t>(MM_SESSION_ERROR_MEDIA_PROTECTION)}));
        return Close();
    }
    if (userId == 0)
        userId = m_hub.nextUserId++;

    auto [found, created] = m_hub.rooms.try_emplace(enter.room);
    Room& room = found->second;
    if (created) {
        room.sessionId = m_hub.nextSessionId++;
        room.random = wire::RandomBytes(kRandomSize);
        room.iv = wire::RandomBytes(kIvSize);
        room.protection = protection;
    }
    const JoinIdentity identity = ReadJoinData(enter.userInfo.bytes);
    m_instance = enter.instance;
    m_presenter = enter.presenter || (identity.role & kRolePresenter) != 0;
    m_self.room = enter.room;
    m_self.sessionId = room.sessionId;
    m_self.entry.nodeId = identity.nodeId;
    m_self.entry.userId = userId;
    m_self.entry.role = identity.role;
    m_self.entry.name = identity.name;
    m_self.options = enter.options;
    do
        m_token = RandomNumber<uint64_t>();
    while (m_token == 0 || m_hub.byToken.contains(m_token));

    if (m_hub.config.observer)
        m_hub.config.observer->OnEntered(m_self, enter.userInfo.bytes);

    for (const auto& [id, member] : room.members)
        m_rosterWaiting.emplace(id, MM_SESSION_CHANGE_ADD);
    room.members[userId] = this;
    m_hub.byToken[m_token] = this;
    m_entered = true;

    SecretBytes random = room.random;
    SecretBytes iv = room.iv;
    if (m_hub.config.observer)
        m_hub.config.observer->OnHandingOutKeys(m_self, random, iv);
    const uint32_t speaker = m_hub.nextChannel++;
    const uint32_t listener = m_hub.nextChannel++;
    asio::error_code ignored;
    Send(wire::Encode(wire::Entered{.sessionId = room.sessionId,
                                    .userId = userId,
                                    .speakerChannel = speaker,
                                    .listenerChannel = listener,
                                    .mediaToken = m_token,
                                    .publicAddress = m_remote.address().to_string(ignored),
                                    .publicPort = m_remote.port(),
                                    .keyVersion = KeyVersionFor(enter.options.capabilities),
                                    .random = std::move(random),
                                    .iv = std::move(iv),
                                    .uplinkKey = uplinkKey,
                                    .downlinkKey = downlinkKey}));
    SendRoster();
    TellRoom(MM_SESSION_CHANGE_ADD);
}

void Peer::On(const wire::Leave& leave)
{
    if (m_stream)
        m_stream->Close();
    Gone(leave.reason);
}

void Peer::Dismiss(uint32_t reason)
{
    Send(wire::Encode(wire::Leave{reason}));
    Close();
}

void Peer::Close()
{
    if (m_stream)
        m_stream->Close();
    Gone(std::nullopt);
}

void Peer::Gone(std::optional<uint32_t> reason)
{
    if (std::exchange(m_gone, true))
        return;
    m_timer.cancel();
    LeaveStrangers();
    asio::error_code ignored;
    m_socket.close(ignored);
    const auto self = shared_from_this();
    // The handler that called this still runs on the connection: it goes only after the handler.
    asio::post(m_hub.io, [self] {});
    if (m_entered) {
        m_entered = false;
        m_hub.byToken.erase(m_token);
        const auto room = m_hub.rooms.find(m_self.room);
        if (room != m_hub.rooms.end()) {
            // A session that did not say it was leaving may be back soon, under the SSRC that it sent from.
            if (m_answered && !reason)
                room->second.heldSources.Keep(m_ssrc, m_instance, SourceHolds::Clock::now());
            room->second.members.erase(UserId());
            // The others know the rest of the entry: the user id alone, in one frame for all of them.
            const SecretBytes removed =
                wire::Encode(wire::Roster{.change = MM_SESSION_CHANGE_REMOVE, .removed = {UserId()}});
            for (const auto& [userId, member] : room->second.members)
                member->TellRemoved(UserId(), removed);
            if (room->second.members.empty())
                m_hub.rooms.erase(room);
        }
        if (m_hub.config.observer)
            m_hub.config.observer->OnLeft(m_self, reason);
    }
    m_hub.peers.erase(self);
}

} // namespace server
