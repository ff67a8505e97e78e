#pragma once

// One client connection, from its first bytes to its leaving. Its members are defined by topic:
// Admission.cpp   the cap on strangers, and a stranger from the end of its handshake to the ticket
// Frames.cpp      what arrives on the stream, and to which handler it goes
// Join.cpp        entering a room, leaving it, and being dropped
// Roster.cpp      the roster as each member hears it, and role changes
// Commands.cpp    the rules for control messages: relay, mute, recording, hybrid calls
// Offer.cpp       the SDP offer, its SSRC and CSI, and the SRTP keys of the answer
// Relay.cpp       media from one member to the others, and what a member may send
// Datagrams.cpp   media and probes over UDP

#include "Hub.h"
#include "Replies.h"
#include "Sdp.h"
#include "conference/Codes.h"
#include "conference/FrameStream.h"
#include "conference/OpenSsl.h"

#include <vyxaudio/Records.h>

#include <asio/steady_timer.hpp>

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace server {

constexpr uint32_t kRolePresenter = 0x40000000;
// Roster changes wait while a connection has this much to take still, so that what one member does costs the
// others no more than its latest entry; and a mute-all is answered only while its sender has less.
constexpr size_t kRosterBacklog = 2 * wire::kMaxFrameBody;

template <class T>
T RandomNumber()
{
    const SecretBytes bytes = wire::RandomBytes(sizeof(T));
    return wire::Load<T>(bytes.data());
}

/// One client connection.
class Peer final : public std::enable_shared_from_this<Peer>, wire::FrameStream::Listener {
public:
    Peer(Hub& hub, asio::ip::tcp::socket socket) : m_hub(hub), m_timer(hub.io), m_socket(std::move(socket)) {}

    /// Starts on a connection whose handshake the lobby did, which came `since` then.
    void Start(wire::ServerHandshake handshake, wire::FrameStream::Clock::time_point since);

    bool IsEntered() const { return m_entered; }
    const Participant& Self() const { return m_self; }
    uint32_t UserId() const { return m_self.entry.userId; }
    const SecretBytes& Instance() const { return m_instance; }

    void Send(const SecretBytes& frame)
    {
        if (m_stream && !frame.empty())
            m_stream->Send(frame);
    }

    /// Tells this participant of an addition or a change to the entry of member `userId`: at once, unless this turn
    /// of the thread has told enough of the roster already or its backlog is long; then later, as the latest entry.
    void TellRoster(uint8_t change, uint32_t userId);
    /// Tells this participant that member `userId` has left, by `frame`, unless it has not heard of that member yet.
    void TellRemoved(uint32_t userId, const SecretBytes& frame);

    void SendCommand(const SecretBytes& message)
    {
        if (!message.empty())
            Send(wire::Encode(wire::Command{MM_DATA_KIND_COMMAND, 0, {message}}));
    }

    /// Whether this participant's answered offer named `ssrc` as its source.
    bool SendsFrom(uint32_t ssrc) const { return m_answered && m_ssrc == ssrc; }

    /// Whether this participant's media are protected by SRTP.
    bool TakesSrtp() const { return static_cast<bool>(m_outbound); }

    /// Sends one media packet to this participant, the way it asked for; only once its offer was answered.
    void SendMedia(wire::ByteView packet, bool secure);

    void OnDatagram(const wire::Datagram& datagram, const asio::ip::udp::endpoint& from);

    /// Ends the session cleanly: the client hears why and does not come back.
    void Dismiss(uint32_t reason);

    /// Drops the connection. What was sent still goes out, for a short while.
    void Close();

private:
    // Admission
    void Watch();
    void On(const wire::Hello& hello);
    void LeaveStrangers();

    // Frames
    void OnFrame(wire::FrameType type, wire::ByteView body) override;
    void OnFailed(wire::FrameStream::Failure) override;
    void OnSent() override;
    void On(const wire::Ping& ping);

    // Joining and leaving
    void On(const wire::Enter& enter);
    void On(const wire::Leave& leave);
    /// Forgets the participant, once, and tells the others.
    void Gone(std::optional<uint32_t> reason);

    // The roster
    /// Sends the changes waiting for this participant, as far as this turn of the thread and the backlog allow.
    void SendRoster();
    /// Whether this turn of the thread may tell more of the roster.
    static bool MayTellRoster(Hub& hub);
    /// Puts this participant in line for the next turn.
    void WaitForNextTurn();
    /// A turn's roster frames: one for each participant in line, in turn, as far as the turn allows.
    static void TellWaitingRosters(Hub& hub);
    /// Sends the next frame of waiting changes, unless the backlog is long; the size of its body, or 0.
    size_t SendRosterFrame();
    /// This participant's roster entry as it stands, written as a frame carries it.
    const SecretBytes& EntryBytes();
    /// Tells the rest of the room of a change to this participant's entry.
    void TellRoom(uint8_t change);
    void On(const wire::Role& role);
    wire::RoomId RoomOf() const { return m_self.room; }
    Room& OwnRoom() { return m_hub.rooms.at(m_self.room); }

    // Commands
    void On(const wire::Command& command);
    void Broadcast(const SecretBytes& frame, bool includeSelf);
    void BroadcastCommand(const SecretBytes& message, bool includeSelf);
    void OnRecording(Handling handling, wire::ByteView message);
    void OnHybridCall(wire::ByteView message);
    void OnMuteList(wire::ByteView message);
    void OnMuteAll(wire::ByteView message);
    /// The presenter or the host, as the server knows them: by the join data, role words and presenter commands.
    bool IsChair() const { return m_presenter || (m_self.entry.role & MM_ROLE_HOST) != 0; }
    void Ignore(uint8_t type, const char* why) const;

    // The offer
    void On(const wire::Sdp& sdp);

    // The relay
    void On(const wire::Media& media);
    void OnMedia(wire::ByteView packet, bool overUdp);
    bool IsOwnSource(wire::ByteView packet) const;
    bool SpeaksOnlyForItself(wire::ByteView compound) const;
    void RunOnSequence(uint8_t* rtp);

    // Datagrams
    void On(const wire::UseUdp& use);
    void SendDatagram(wire::DatagramType type, wire::ByteView payload);

    Hub& m_hub;
    asio::steady_timer m_timer;
    asio::ip::tcp::socket m_socket; ///< until `Start`; then the stream's
    asio::ip::tcp::endpoint m_remote;
    std::optional<wire::FrameStream> m_stream;
    wire::FrameStream::Clock::time_point m_connectedAt;
    wire::FrameStream::Clock::time_point m_helloBy;
    std::optional<std::list<Peer*>::iterator> m_strangerAt;
    bool m_admitted = false;
    bool m_entered = false;
    bool m_gone = false;

    Participant m_self;
    SecretBytes m_instance;
    uint64_t m_token = 0;
    bool m_presenter = false;

    bool m_answered = false;
    uint32_t m_ssrc = 0;
    std::vector<uint32_t> m_ownSources; ///< every SSRC that an answer gave this connection, at most kMaxOwnSources
    std::unique_ptr<SrtpContext> m_inbound;
    std::unique_ptr<SrtpContext> m_outbound;
    std::optional<uint16_t> m_sequenceShift; ///< what this source's RTP sequence numbers gain, under SRTP

    bool m_useUdp = false;
    std::optional<wire::DatagramInbox> m_inbox; ///< proves the client's datagrams
    std::optional<wire::DatagramMac> m_downlinkMac;
    std::optional<asio::ip::udp::endpoint> m_udpPeer;
    uint32_t m_datagramsReceived = 0;
    uint32_t m_datagramsSent = 0;

    /// The change that each member waits to be told of, by user id; its entry is the one it has when it goes out.
    std::map<uint32_t, uint8_t> m_rosterWaiting;
    bool m_rosterInLine = false;      ///< in the hub's line for the next turn
    bool m_rosterBlocked = false;     ///< waits for its backlog to go
    SecretBytes m_entryBytes;         ///< the entry as last written, for everybody who hears of it
    wire::RosterEntry m_entryWritten; ///< its numbers
};

} // namespace server
