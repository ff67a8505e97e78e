#include "server/Server.h"

#include "Certificate.h"
#include "Replies.h"
#include "Sdp.h"
#include "conference/Codes.h"
#include "conference/FrameStream.h"
#include "conference/OpenSsl.h"
#include "util/Log.h"

#include <vyxaudio/Records.h>
#include <vyxaudio/Transport.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <list>
#include <malloc.h>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace server {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using wire::ByteView;
using wire::FrameStream;

constexpr uint32_t kRolePresenter = 0x40000000;
constexpr uint32_t kCapabilityGcm = MM_CAPABILITY_AES256_GCM;
constexpr uint32_t kCapabilityCbc = MM_CAPABILITY_AES256_CBC;
constexpr size_t kRandomSize = 32;
constexpr size_t kIvSize = 16;
constexpr auto kLongestWatch = 1000ms;
constexpr auto kFirstAcceptPause = 10ms;
constexpr auto kLongestAcceptPause = 1000ms;
// So many strangers at once were a flood, whose memory goes back to the system once it is over.
constexpr size_t kFloodOfStrangers = 64;
constexpr uint8_t kPause = 2;
constexpr uint8_t kResume = 6;
constexpr uint32_t kFirstUserId = 1001;
// The SSRCs that one connection may send from, one after another. A client keeps its SSRC for the whole join; each new
// one takes room at every listener (its SRTP state, a playback slot), which a member that offered SSRC after SSRC
// would take without end.
constexpr size_t kMaxOwnSources = 4;
// Roster changes wait while a connection has this much to take still, so that what one member does costs the
// others no more than its latest entry; and a mute-all is answered only while its sender has less.
constexpr size_t kRosterBacklog = 2 * wire::kMaxFrameBody;
// A change and an entry count; an entry's four numbers and its name's length.
constexpr size_t kRosterHead = 3;
constexpr size_t kRosterEntryHead = 18;

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

uint16_t KeyVersionFor(uint32_t capabilities)
{
    if (capabilities & kCapabilityGcm)
        return 3;
    return (capabilities & kCapabilityCbc) ? 2 : 1;
}

/// How a participant's media are protected, as its join tells it. A room holds one: a listener with another would
/// play what it cannot open as noise, or hear nothing.
struct MediaProtection {
    enum class Payload : uint8_t { Plain, Srtp, MeetingCipher, EndToEnd };
    Payload payload = Payload::Plain;
    uint16_t keyVersion = 0; ///< of the meeting cipher alone
    bool epochKeys = false;
    bool operator==(const MediaProtection&) const = default;
};

MediaProtection ProtectionOf(const wire::JoinOptions& options)
{
    // The channel's own order: the end-to-end key first; SRTP stands in for the meeting cipher.
    constexpr uint8_t kCipherModes[] = {2, 6};
    using Payload = MediaProtection::Payload;
    MediaProtection protection{.epochKeys = (options.capabilities & MM_CAPABILITY_MODERN_E2EE) != 0};
    if (options.endToEnd)
        protection.payload = Payload::EndToEnd;
    else if (options.secureMedia)
        protection.payload = Payload::Srtp;
    else if (std::ranges::count(kCipherModes, options.encryption) != 0)
        protection = {Payload::MeetingCipher, KeyVersionFor(options.capabilities), protection.epochKeys};
    return protection;
}

template <class T>
T RandomNumber()
{
    const SecretBytes bytes = wire::RandomBytes(sizeof(T));
    return wire::Load<T>(bytes.data());
}

enum class RecordingState { Idle, Recording, Paused };

class Peer;

/// The datagrams that one relayed packet makes, which leave in one system call.
class DatagramBatch {
public:
    bool IsOpen() const { return m_open; }
    void Open() { m_open = true; }

    /// The buffer for the next datagram, which `Add` then counts in.
    wire::Datagram::Buffer& Next()
    {
        if (m_count == m_entries.size())
            m_entries.emplace_back();
        return m_entries[m_count].buffer;
    }

    void Add(const udp::endpoint& to, size_t length)
    {
        m_entries[m_count].to = to;
        m_entries[m_count].length = length;
        ++m_count;
    }

    /// Sends what was added, and closes the batch. An error costs only its datagram.
    void Send(udp::socket& socket)
    {
        m_open = false;
        m_headers.resize(m_count);
        m_pieces.resize(m_count);
        for (size_t i = 0; i < m_count; ++i) {
            Entry& entry = m_entries[i];
            m_pieces[i] = {entry.buffer.data(), entry.length};
            m_headers[i] = {};
            m_headers[i].msg_hdr.msg_name = entry.to.data();
            m_headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(entry.to.size());
            m_headers[i].msg_hdr.msg_iov = &m_pieces[i];
            m_headers[i].msg_hdr.msg_iovlen = 1;
        }
        for (size_t sent = 0; sent < m_count;) {
            const int count = sendmmsg(socket.native_handle(), m_headers.data() + sent,
                                       static_cast<unsigned>(m_count - sent), MSG_DONTWAIT);
            if (count > 0) {
                sent += static_cast<size_t>(count);
                continue;
            }
            // A full send buffer, or a datagram that the system refused: that one goes alone, as it did before.
            asio::error_code ignored;
            const Entry& entry = m_entries[sent++];
            socket.send_to(asio::buffer(entry.buffer.data(), entry.length), entry.to, 0, ignored);
        }
        m_count = 0;
    }

private:
    struct Entry {
        wire::Datagram::Buffer buffer;
        udp::endpoint to;
        size_t length = 0;
    };

    bool m_open = false;
    std::deque<Entry> m_entries; ///< kept from packet to packet, so that relaying allocates nothing
    size_t m_count = 0;
    std::vector<mmsghdr> m_headers;
    std::vector<iovec> m_pieces;
};

struct Room {
    uint32_t sessionId = 0;
    SecretBytes random;
    SecretBytes iv;
    MediaProtection protection;        ///< the first member's
    std::map<uint32_t, Peer*> members; ///< by user id
    /// By SSRC: the last RTP sequence number relayed under SRTP, which the listeners' contexts have taken.
    std::map<uint32_t, uint16_t> lastSequence;
    RecordingState recording = RecordingState::Idle;
};

/// Everything of one running server; lives on its thread.
struct Hub {
    const Config& config;
    asio::io_context& io;
    asio::ssl::context& tls;
    udp::socket& udpSocket;
    DatagramBatch batch;
    std::set<std::shared_ptr<Peer>> peers;
    std::map<wire::RoomId, Room> rooms;
    std::map<uint64_t, Peer*> byToken;
    uint64_t droppedDatagrams = 0;
    std::list<Peer*> strangers; ///< the connections that have not shown the ticket, oldest first
    size_t mostStrangers = 0;   ///< since there were none
    uint32_t nextUserId = kFirstUserId;
    uint32_t nextSessionId = 1;
    uint32_t nextChannel = 1;
};

/// One client connection.
class Peer final : public std::enable_shared_from_this<Peer>, FrameStream::Listener {
public:
    Peer(Hub& hub, tcp::socket socket) : m_hub(hub), m_timer(hub.io), m_socket(std::move(socket)) {}

    void Start()
    {
        asio::error_code ignored;
        m_remote = m_socket.remote_endpoint(ignored);
        m_connectedAt = FrameStream::Clock::now();
        m_helloBy = m_connectedAt + m_hub.config.helloTimeout;
        m_strangerAt = m_hub.strangers.insert(m_hub.strangers.end(), this);
        m_hub.mostStrangers = std::max(m_hub.mostStrangers, m_hub.strangers.size());
        AwaitFirstBytes();
        Watch();
    }

    bool IsEntered() const { return m_entered; }
    const Participant& Self() const { return m_self; }
    uint32_t UserId() const { return m_self.entry.userId; }
    const SecretBytes& Instance() const { return m_instance; }

    void Send(const SecretBytes& frame)
    {
        if (m_stream && !frame.empty())
            m_stream->Send(frame);
    }

    /// Tells this participant of a change to another's entry. What it has yet to hear of waits while its backlog is
    /// long, as the latest entry of each member.
    void TellRoster(uint8_t change, const wire::RosterEntry& entry);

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
    void SendMedia(ByteView packet, bool secure)
    {
        if (!m_answered || secure != static_cast<bool>(m_outbound))
            return;
        // Each listener's own key protects its copy; plain media goes out as it came.
        std::array<uint8_t, wire::kMaxMediaSize + kSrtpOverhead> buffer;
        ByteView ready = packet;
        if (m_outbound) {
            std::copy(packet.begin(), packet.end(), buffer.begin());
            const auto protectedLength =
                m_outbound->Apply(buffer.data(), packet.size(), buffer.size(), wire::IsRtcp(packet));
            if (!protectedLength || *protectedLength > wire::kMaxMediaSize)
                return;
            ready = ByteView(buffer.data(), *protectedLength);
        }
        if (m_useUdp && m_udpPeer)
            return SendDatagram(wire::DatagramType::Media, ready);
        if (m_stream)
            m_stream->SendMedia(ready);
    }

    void OnDatagram(const wire::Datagram& datagram, const udp::endpoint& from)
    {
        // The token only finds the connection; the key proves the sender. Only the latest genuine datagram
        // moves the path, so that neither a replay nor a late one from before a rebinding can pull it away.
        const auto verdict = m_inbox->Take(datagram);
        if (verdict == wire::DatagramInbox::Verdict::Rejected) {
            ++m_hub.droppedDatagrams;
            return;
        }
        ++m_datagramsReceived;
        if (verdict == wire::DatagramInbox::Verdict::Newest)
            m_udpPeer = from;
        if (datagram.type == wire::DatagramType::Media)
            return OnMedia(datagram.payload, true);
        wire::Reader reader(datagram.payload);
        const auto sentAt = reader.Read<uint64_t>();
        if (!reader.IsGood())
            return;
        const SecretBytes answer =
            wire::Writer()(wire::ProbeAnswer{sentAt, datagram.sequence, m_datagramsReceived}).Take();
        SendDatagram(wire::DatagramType::Probe, answer);
    }

    /// Ends the session cleanly: the client hears why and does not come back.
    void Dismiss(uint32_t reason)
    {
        Send(wire::Encode(wire::Leave{reason}));
        Close();
    }

    /// Drops the connection. What was sent still goes out, for a short while.
    void Close()
    {
        if (m_stream)
            m_stream->Close();
        Gone(std::nullopt);
    }

private:
    /// TLS and its buffers come with the first bytes: until then a connection costs its socket and this.
    void AwaitFirstBytes()
    {
        m_socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](asio::error_code error) {
            if (self->m_gone)
                return;
            uint8_t first = 0;
            const ssize_t peeked =
                error ? -1 : recv(self->m_socket.native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
            if (peeked < 0 && !error && (errno == EAGAIN || errno == EWOULDBLOCK))
                return self->AwaitFirstBytes();
            // One that closes unheard needs no TLS to go.
            if (peeked <= 0)
                return self->Close();
            self->m_stream.emplace(std::move(self->m_socket), self->m_hub.tls, FrameStream::Side::Server, std::string(),
                                   static_cast<FrameStream::Listener&>(*self));
        });
    }

    void Watch()
    {
        const auto interval = std::min<std::chrono::milliseconds>(kLongestWatch, m_hub.config.silenceTimeout / 4 + 1ms);
        // A stranger goes when its time is up, however its bytes trickle in.
        const auto next = FrameStream::Clock::now() + interval;
        m_timer.expires_at(m_admitted ? next : std::min(next, m_helloBy));
        m_timer.async_wait([self = shared_from_this()](asio::error_code error) {
            if (error || self->m_gone)
                return;
            const bool lateStranger = !self->m_admitted && FrameStream::Clock::now() >= self->m_helloBy;
            const auto silence = self->m_hub.config.silenceTimeout;
            const bool stalled = self->m_stream ? self->m_stream->IsStalled(silence)
                                                : FrameStream::Clock::now() - self->m_connectedAt > silence;
            if (lateStranger || stalled)
                return self->Close();
            self->Watch();
        });
    }

    void OnFrame(wire::FrameType type, ByteView body) override
    {
        const auto message = wire::DecodeFromClient(type, body);
        if (!message)
            return Close();
        std::visit([this](const auto& received) { On(received); }, *message);
    }

    void OnFailed(FrameStream::Failure) override { Gone(std::nullopt); }
    void OnSent() override { SendRoster(); }
    void SendRoster();

    void On(const wire::Hello& hello)
    {
        if (m_admitted)
            return Close();
        const std::string& ticket = m_hub.config.ticket;
        const bool good = hello.ticket.size() == ticket.size() &&
                          CRYPTO_memcmp(hello.ticket.data(), ticket.data(), ticket.size()) == 0;
        if (hello.version != wire::kVersion || !good) {
            Send(wire::Encode(
                wire::Refused{static_cast<uint32_t>(good ? MM_SESSION_ERROR_PROTOCOL : MM_SESSION_ERROR_TICKET)}));
            return Close();
        }
        m_admitted = true;
        LeaveStrangers();
        Send(wire::Encode(wire::Admitted{}));
    }

    void On(const wire::Enter& enter);
    void On(const wire::Leave& leave)
    {
        if (m_stream)
            m_stream->Close();
        Gone(leave.reason);
    }
    void On(const wire::Role& role);
    void On(const wire::Command& command);
    void On(const wire::Sdp& sdp);

    void On(const wire::UseUdp& use)
    {
        if (!m_entered)
            return Close();
        m_useUdp = use.udp;
    }

    void On(const wire::Media& media)
    {
        if (!m_entered)
            return Close();
        OnMedia(media.packet.bytes, false);
    }

    void On(const wire::Ping& ping) { Send(wire::Encode(ping)); }

    void OnMedia(ByteView packet, bool overUdp);
    bool IsOwnSource(ByteView packet) const;
    bool SpeaksOnlyForItself(ByteView compound) const;
    void RunOnSequence(uint8_t* rtp);
    void Broadcast(const SecretBytes& frame, bool includeSelf);
    void BroadcastCommand(const SecretBytes& message, bool includeSelf);
    /// Tells the rest of the room of a change to this participant's entry.
    void TellRoom(uint8_t change)
    {
        for (const auto& [userId, member] : OwnRoom().members)
            if (member != this)
                member->TellRoster(change, m_self.entry);
    }
    wire::RoomId RoomOf() const { return m_self.room; }
    Room& OwnRoom() { return m_hub.rooms.at(m_self.room); }
    void OnRecording(Handling handling, ByteView message);
    void OnHybridCall(ByteView message);
    void OnMuteList(ByteView message);
    void OnMuteAll(ByteView message);
    /// The presenter or the host, as the server knows them: by the join data, role words and presenter commands.
    bool IsChair() const { return m_presenter || (m_self.entry.role & MM_ROLE_HOST) != 0; }
    void Ignore(uint8_t type, const char* why) const
    {
        VYX_LOG_DEBUG("type " << static_cast<int>(type) << " from user " << UserId() << " dropped: " << why);
    }

    void SendDatagram(wire::DatagramType type, ByteView payload)
    {
        const wire::Datagram datagram{
            .type = type, .token = m_token, .sequence = ++m_datagramsSent, .payload = payload};
        if (m_hub.batch.IsOpen()) {
            const size_t length = datagram.WriteTo(m_hub.batch.Next(), *m_downlinkMac).size();
            if (length > 0)
                m_hub.batch.Add(*m_udpPeer, length);
            return;
        }
        wire::Datagram::Buffer buffer;
        const ByteView bytes = datagram.WriteTo(buffer, *m_downlinkMac);
        if (bytes.empty())
            return;
        asio::error_code ignored;
        m_hub.udpSocket.send_to(asio::buffer(bytes.data(), bytes.size()), *m_udpPeer, 0, ignored);
    }

    /// Forgets the participant, once, and tells the others.
    void Gone(std::optional<uint32_t> reason);

    void LeaveStrangers()
    {
        if (!m_strangerAt)
            return;
        m_hub.strangers.erase(*std::exchange(m_strangerAt, std::nullopt));
        // The heap would keep what their TLS state took, for the next flood. The last of them go after the
        // handlers that are queued now.
        if (m_hub.strangers.empty() && std::exchange(m_hub.mostStrangers, 0) >= kFloodOfStrangers)
            asio::post(m_hub.io, [] { malloc_trim(0); });
    }

    Hub& m_hub;
    asio::steady_timer m_timer;
    tcp::socket m_socket; ///< until the first bytes come; then the stream's
    tcp::endpoint m_remote;
    std::optional<FrameStream> m_stream;
    FrameStream::Clock::time_point m_connectedAt;
    FrameStream::Clock::time_point m_helloBy;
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
    std::optional<udp::endpoint> m_udpPeer;
    uint32_t m_datagramsReceived = 0;
    uint32_t m_datagramsSent = 0;

    /// The change that each member waits to be told of, by user id; its entry is the one it has when it goes out.
    std::map<uint32_t, uint8_t> m_rosterWaiting;
};

void Peer::TellRoster(uint8_t change, const wire::RosterEntry& entry)
{
    const auto waiting = m_rosterWaiting.find(entry.userId);
    if (change != MM_SESSION_CHANGE_REMOVE) {
        // A change of one still waiting to be added is part of its addition.
        if (waiting == m_rosterWaiting.end())
            m_rosterWaiting.emplace(entry.userId, change);
        return SendRoster();
    }
    // One that this participant has not heard of yet goes unannounced.
    bool heardOf = true;
    if (waiting != m_rosterWaiting.end()) {
        heardOf = waiting->second != MM_SESSION_CHANGE_ADD;
        m_rosterWaiting.erase(waiting);
    }
    if (heardOf)
        Send(wire::Encode(wire::Roster{change, {entry}}));
}

void Peer::SendRoster()
{
    if (!m_entered)
        return;
    const auto& members = OwnRoom().members;
    while (m_stream && !m_rosterWaiting.empty() && m_stream->Backlog() < kRosterBacklog) {
        // The entries of one change go together, in as few frames as hold them.
        wire::Roster roster{m_rosterWaiting.begin()->second, {}};
        size_t size = kRosterHead;
        for (auto next = m_rosterWaiting.begin(); next != m_rosterWaiting.end() && next->second == roster.change;
             next = m_rosterWaiting.erase(next)) {
            const auto member = members.find(next->first);
            if (member == members.end())
                continue;
            const wire::RosterEntry& entry = member->second->Self().entry;
            size += kRosterEntryHead + entry.name.size();
            if (size > wire::kMaxFrameBody)
                break;
            roster.entries.push_back(entry);
        }
        if (!roster.entries.empty())
            Send(wire::Encode(roster));
    }
    if (m_stream && !m_rosterWaiting.empty())
        m_stream->AskWhenSent();
}

void Peer::Broadcast(const SecretBytes& frame, bool includeSelf)
{
    if (!m_entered || frame.empty())
        return;
    for (const auto& [userId, member] : OwnRoom().members)
        if (includeSelf || member != this)
            member->Send(frame);
}

void Peer::BroadcastCommand(const SecretBytes& message, bool includeSelf)
{
    if (!message.empty())
        Broadcast(wire::Encode(wire::Command{MM_DATA_KIND_COMMAND, 0, {message}}), includeSelf);
}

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

void Peer::On(const wire::Command& command)
{
    if (!m_entered)
        return Close();
    if (m_hub.config.observer)
        m_hub.config.observer->OnCommand(m_self, command);
    const ByteView message = command.message.bytes;
    // The recording index tells the recorder how the media are encrypted; this server records nothing.
    if (command.kind != MM_DATA_KIND_COMMAND || message.empty())
        return;

    const CommandRule rule = RuleFor(message[0]);
    if (rule.handling == Handling::Drop)
        return Ignore(message[0], "not a participant's command");
    if (rule.senderAt && ReadUserId(message, *rule.senderAt) != UserId())
        return Ignore(message[0], "names another sender");
    const SecretBytes copy(message.begin(), message.end());
    switch (rule.handling) {
    case Handling::ChairRelay:
        if (!IsChair())
            return Ignore(message[0], "neither presenter nor host");
        return BroadcastCommand(copy, false);
    case Handling::UserStatus:
        if (!StatusNamesOnly(message, UserId()))
            return Ignore(message[0], "names another sender");
        return BroadcastCommand(copy, false);
    case Handling::Echo:
        return SendCommand(copy);
    case Handling::Absorb:
    case Handling::Drop:
        return;
    case Handling::CallResult:
        return OnHybridCall(message);
    case Handling::RecordStart:
    case Handling::RecordStop:
    case Handling::RecordPause:
        return OnRecording(rule.handling, message);
    case Handling::MuteList:
        return OnMuteList(message);
    case Handling::MuteAll:
        return OnMuteAll(message);
    case Handling::Presenter: {
        // As the clients read it: one that they drop as cut short would make a presenter whom nobody sees.
        const auto set = ReadUserId(message, 5);
        if (!set || !ReadUserId(message, 9))
            return Ignore(message[0], "cut short");
        m_presenter = *set != 0;
        return BroadcastCommand(copy, false);
    }
    }
}

void Peer::OnHybridCall(ByteView message)
{
    // The answer carries the caller's session back, with the id of its telephony leg: here the user id.
    std::optional<HybridSession> session = ReadHybridCall(message);
    if (session)
        session->voipId = std::to_string(UserId());
    SendCommand(CallResultMessage(m_hub.config.callResult, session));
}

void Peer::OnRecording(Handling handling, ByteView message)
{
    // Only the presenter's commands count.
    if (!m_presenter)
        return;
    Room& room = OwnRoom();
    const uint32_t sid = UserId();
    if (handling == Handling::RecordStart) {
        const auto start = ReadRecordingStart(message);
        if (!start || room.recording != RecordingState::Idle)
            return;
        room.recording = RecordingState::Recording;
        return BroadcastCommand(RecordingInfoMessage(sid, 1, start->cbIp, start->location), true);
    }
    if (handling == Handling::RecordStop) {
        if (room.recording == RecordingState::Idle)
            return;
        room.recording = RecordingState::Idle;
        return BroadcastCommand(RecordingStatusReport(sid, 0), true);
    }
    if (message.size() < 6)
        return;
    const uint8_t status = message[5];
    const bool pause = status == kPause && room.recording == RecordingState::Recording;
    const bool resume = status == kResume && room.recording == RecordingState::Paused;
    if (!pause && !resume)
        return;
    room.recording = pause ? RecordingState::Paused : RecordingState::Recording;
    BroadcastCommand(RecordingPauseReport(sid, status), true);
}

void Peer::OnMuteList(ByteView message)
{
    const auto entries = ReadMuteList(message);
    if (!entries || entries->empty())
        return Ignore(message[0], "no entry");
    if (IsChair())
        return BroadcastCommand(SecretBytes(message.begin(), message.end()), false);
    // Anybody mutes and unmutes itself; only the presenter or the host anybody else.
    std::vector<MuteEntry> own;
    std::ranges::copy_if(*entries, std::back_inserter(own), [&](const MuteEntry& e) { return e.userId == UserId(); });
    if (own.empty())
        return Ignore(message[0], "names others only, and the sender is neither presenter nor host");
    if (own.size() != entries->size())
        Ignore(message[0], "the entries of others, as the sender is neither presenter nor host");
    BroadcastCommand(own.size() == entries->size() ? SecretBytes(message.begin(), message.end()) : MuteListMessage(own),
                     false);
}

void Peer::OnMuteAll(ByteView message)
{
    if (!IsChair())
        return Ignore(message[0], "neither presenter nor host");
    if (message.size() < 2)
        return;
    // Each costs everybody a list of the room, the sender too: one that has not taken its last ones gets no more, so
    // that a few bytes from it cannot bury the others' connections.
    if (m_stream && m_stream->Backlog() >= kRosterBacklog)
        return Ignore(message[0], "the sender has not taken the last lists yet");
    // A room of more than one list holds gets several.
    std::vector<MuteEntry> entries;
    for (const auto& [userId, member] : OwnRoom().members) {
        if (member != this)
            entries.push_back({userId, message[1] != 0});
        if (entries.size() == kMaxMuteEntries)
            BroadcastCommand(MuteListMessage(std::exchange(entries, {})), true);
    }
    if (!entries.empty())
        BroadcastCommand(MuteListMessage(entries), true);
}

void Peer::On(const wire::Sdp& sdp)
{
    if (!m_entered)
        return Close();
    const std::string_view text(reinterpret_cast<const char*>(sdp.text.bytes.data()), sdp.text.bytes.size());
    const auto offer = ParseOffer(text);
    const auto refuse = [this](bool secure) {
        Send(wire::Encode(
            wire::Sdp{{wire::AsBytes(secure ? "v=0\r\nm=audio 0 RTP/SAVP 0\r\n" : "v=0\r\nm=audio 0 RTP/AVP 0\r\n")}}));
    };
    if (!offer)
        return refuse(false);
    const OfferedKey* chosen = offer->secure ? ChooseKey(*offer) : nullptr;
    if (offer->secure && !chosen)
        return refuse(true);
    // A listener tells the sources apart by their SSRC, which every member sees in what is relayed to it: an
    // SSRC that another member sends from would pass one's packets off as the other's.
    const auto& members = OwnRoom().members;
    if (std::ranges::any_of(members,
                            [&](const auto& m) { return m.second != this && m.second->SendsFrom(offer->ssrc); })) {
        VYX_LOG_DEBUG("the offer of user " << UserId() << " refused: another member sends from its SSRC");
        return refuse(offer->secure);
    }
    if (std::ranges::find(m_ownSources, offer->ssrc) == m_ownSources.end()) {
        if (m_ownSources.size() == kMaxOwnSources) {
            VYX_LOG_DEBUG("the offer of user " << UserId() << " refused: it has sent from " << kMaxOwnSources
                                               << " SSRCs already");
            return refuse(offer->secure);
        }
        m_ownSources.push_back(offer->ssrc);
    }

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
    std::string answer = WriteAnswer(*offer, csi, chosen, ownKey);
    if (m_hub.config.observer)
        m_hub.config.observer->OnAnswering(m_self, answer);
    Send(wire::Encode(wire::Sdp{{wire::AsBytes(answer)}}));
    m_answered = true;
    TellRoom(MM_SESSION_CHANGE_MODIFY);
}

bool Peer::IsOwnSource(ByteView packet) const
{
    constexpr size_t kRtpHeader = 12;
    constexpr size_t kRtcpSender = 4;
    if (wire::IsRtcp(packet))
        return packet.size() >= kRtcpSender + 4 && wire::Load<uint32_t>(packet.data() + kRtcpSender) == m_ssrc;
    const size_t sources = packet.empty() ? 0 : packet[0] & 0x0f;
    return packet.size() >= kRtpHeader + 4 * sources && sources >= 1 &&
           wire::Load<uint32_t>(packet.data() + 8) == m_ssrc &&
           wire::Load<uint32_t>(packet.data() + kRtpHeader) == m_self.entry.csi;
}

// A listener's SRTP takes each source's packet index from its RTP sequence numbers and refuses an index that it has
// had. A source that starts again lower under a new key (the engine does at each answer, so at a re-join too), or a
// newcomer with the SSRC of one who left, would be refused by every listener who heard it before, until its numbers
// passed the old ones: so from its first packet under a new key on, its numbers run on from the last one relayed.
void Peer::RunOnSequence(uint8_t* rtp)
{
    constexpr size_t kSequenceAt = 2;
    const auto sequence = wire::Load<uint16_t>(rtp + kSequenceAt);
    auto& last = OwnRoom().lastSequence.try_emplace(m_ssrc, static_cast<uint16_t>(sequence - 1)).first->second;
    if (!m_sequenceShift)
        m_sequenceShift = static_cast<uint16_t>(last + 1 - sequence);
    const auto relayed = static_cast<uint16_t>(sequence + *m_sequenceShift);
    wire::Store(rtp + kSequenceAt, relayed);
    if (static_cast<int16_t>(relayed - last) > 0)
        last = relayed;
}

// A listener takes each packet of a compound by the SSRC that it names: a sender report, a goodbye or a description
// in another member's name, behind a header of the sender's own, would speak for that member. Under SRTP only the
// first header is in the clear, so this looks at what was opened.
bool Peer::SpeaksOnlyForItself(ByteView compound) const
{
    constexpr size_t kHeader = 4;
    constexpr uint8_t kDescription = 202;
    constexpr uint8_t kGoodbye = 203;
    for (size_t at = 0; at < compound.size();) {
        const ByteView rest = compound.subspan(at);
        if (rest.size() < kHeader + 4 || wire::Load<uint32_t>(rest.data() + kHeader) != m_ssrc)
            return false;
        const uint8_t type = rest[1];
        const size_t sources = rest[0] & 0x1f;
        if ((type == kDescription || type == kGoodbye) && sources > 1)
            return false;
        at += kHeader * (size_t{wire::Load<uint16_t>(rest.data() + 2)} + 1);
    }
    return true;
}

void Peer::OnMedia(ByteView packet, bool overUdp)
{
    // Nobody sends as somebody else, and nothing flows before the answer.
    if (!m_answered || !IsOwnSource(packet))
        return;
    if (m_hub.config.observer)
        m_hub.config.observer->OnMedia(m_self, packet, overUdp);

    std::array<uint8_t, wire::kMaxMediaSize + kSrtpOverhead> buffer;
    ByteView plain = packet;
    if (m_inbound) {
        std::copy(packet.begin(), packet.end(), buffer.begin());
        const auto opened = m_inbound->Apply(buffer.data(), packet.size(), buffer.size(), wire::IsRtcp(packet));
        if (!opened)
            return;
        plain = ByteView(buffer.data(), *opened);
        if (!wire::IsRtcp(plain))
            RunOnSequence(buffer.data());
    }
    if (wire::IsRtcp(plain) && !SpeaksOnlyForItself(plain))
        return;
    m_hub.batch.Open();
    for (const auto& [userId, member] : OwnRoom().members)
        if (member != this)
            member->SendMedia(plain, static_cast<bool>(m_inbound));
    m_hub.batch.Send(m_hub.udpSocket);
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
            room->second.members.erase(UserId());
            for (const auto& [userId, member] : room->second.members)
                member->TellRoster(MM_SESSION_CHANGE_REMOVE, m_self.entry);
            if (room->second.members.empty())
                m_hub.rooms.erase(room);
        }
        if (m_hub.config.observer)
            m_hub.config.observer->OnLeft(m_self, reason);
    }
    m_hub.peers.erase(self);
}

/// Loads or makes the server's certificate, and fills the TLS context with it.
std::string LoadIdentity(const Config& config, asio::ssl::context& tls)
{
    Identity identity;
    if (config.certificateFile.empty() != config.keyFile.empty())
        throw std::runtime_error("--cert and --key go together");
    if (config.certificateFile.empty()) {
        identity = MakeThrowAwayIdentity(config.address);
    } else {
        identity.certificate = ReadFile(config.certificateFile);
        identity.key = ReadFile(config.keyFile);
    }
    asio::error_code error;
    tls.use_certificate_chain(asio::buffer(identity.certificate), error);
    if (!error)
        tls.use_private_key(asio::buffer(identity.key), asio::ssl::context::pem, error);
    OPENSSL_cleanse(identity.key.data(), identity.key.size());
    if (error)
        throw std::runtime_error("the certificate or the key cannot be used: " + error.message());
    return identity.certificate;
}

} // namespace

struct Server::State {
    explicit State(Config given) : config(std::move(given)) {}

    /// Runs `work` on the server's thread and waits for it; at once when the server is stopped.
    template <class Work>
    auto OnThread(Work work) -> decltype(work())
    {
        using Result = decltype(work());
        if (!running)
            return Result{};
        std::packaged_task<Result()> task(std::move(work));
        auto result = task.get_future();
        asio::post(*io, [&task] { task(); });
        return result.get();
    }

    void Accept()
    {
        acceptor->async_accept([this](asio::error_code error, tcp::socket socket) {
            if (!acceptor->is_open())
                return;
            if (IsOutOfResources(error))
                return PauseAccepting();
            acceptPause = kFirstAcceptPause;
            if (!error) {
                // At the cap the oldest stranger makes room, so that a flood pushes out its own connections and a
                // client that comes after it gets in.
                while (!hub->strangers.empty() && hub->strangers.size() >= maxStrangers)
                    hub->strangers.front()->Close();
                auto peer = std::make_shared<Peer>(*hub, std::move(socket));
                hub->peers.insert(peer);
                peer->Start();
            }
            Accept();
        });
    }

    static bool IsOutOfResources(const asio::error_code& error)
    {
        return error == asio::error::no_descriptors || error == std::errc::too_many_files_open_in_system ||
               error == asio::error::no_buffer_space || error == asio::error::no_memory;
    }

    /// Accepting again at once would fail again at once: the connection waits in the backlog meanwhile.
    void PauseAccepting()
    {
        acceptTimer->expires_after(acceptPause);
        acceptPause = std::min<std::chrono::milliseconds>(acceptPause * 2, kLongestAcceptPause);
        acceptTimer->async_wait([this](asio::error_code error) {
            if (!error && acceptor->is_open())
                Accept();
        });
    }

    void Receive()
    {
        udpSocket->async_receive_from(asio::buffer(datagram), from, [this](asio::error_code error, size_t size) {
            if (!udpSocket->is_open())
                return;
            if (!error) {
                // A stranger's datagram, or one with an unknown token, is counted and ignored.
                const auto parsed = wire::Datagram::Parse({datagram.data(), size});
                const auto peer = parsed ? hub->byToken.find(parsed->token) : hub->byToken.end();
                if (peer != hub->byToken.end())
                    peer->second->OnDatagram(*parsed, from);
                else
                    ++hub->droppedDatagrams;
            }
            Receive();
        });
    }

    Config config;
    std::string certificate;
    uint16_t port = 0;
    bool running = false;
    size_t maxStrangers = 0;
    std::chrono::milliseconds acceptPause = kFirstAcceptPause;
    std::unique_ptr<asio::io_context> io;
    std::optional<asio::ssl::context> tls;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> acceptTimer;
    std::optional<udp::socket> udpSocket;
    std::unique_ptr<Hub> hub;
    wire::Datagram::Buffer datagram{};
    udp::endpoint from;
    std::thread thread;
};

Server::Server(Config config) : m_state(std::make_unique<State>(std::move(config)))
{
    State& state = *m_state;
    asio::error_code error;
    asio::ip::make_address(state.config.address, error);
    if (error)
        throw std::runtime_error("not an address: " + state.config.address);
    if (state.config.ticket.empty())
        throw std::runtime_error("no ticket is set");
    if (state.config.maxStrangers == 0)
        throw std::runtime_error("at least one connection must be let in to show the ticket");
    state.port = state.config.port;
    state.tls.emplace(wire::MakeTlsContext(FrameStream::Side::Server));
    state.certificate = LoadIdentity(state.config, *state.tls);
}

Server::~Server()
{
    Stop();
}

void Server::Start()
{
    State& state = *m_state;
    if (state.running)
        return;
    state.io = std::make_unique<asio::io_context>(1);
    const auto address = asio::ip::make_address(state.config.address);
    // Media and control share one port number. Any free TCP port may be taken for UDP already, so with port 0
    // a few other free ports are tried before giving up.
    constexpr int kAnyPortTries = 16;
    const bool anyPort = state.port == 0;
    try {
        for (int attempt = 1;; ++attempt) {
            state.acceptor.emplace(*state.io);
            tcp::endpoint endpoint(address, state.port);
            state.acceptor->open(endpoint.protocol());
            state.acceptor->set_option(tcp::acceptor::reuse_address(true));
            state.acceptor->bind(endpoint);
            state.acceptor->listen();
            const uint16_t port = state.acceptor->local_endpoint().port();
            asio::error_code taken;
            state.udpSocket.emplace(*state.io);
            state.udpSocket->open(udp::endpoint(address, port).protocol());
            state.udpSocket->bind(udp::endpoint(address, port), taken);
            if (!taken) {
                state.port = port;
                break;
            }
            state.udpSocket.reset();
            state.acceptor.reset();
            if (!anyPort || taken != asio::error::address_in_use || attempt == kAnyPortTries)
                throw std::system_error(taken);
        }
    } catch (const std::system_error& error) {
        state.acceptor.reset();
        state.udpSocket.reset();
        state.io.reset();
        throw std::runtime_error("cannot listen on " + state.config.address + ':' + std::to_string(state.port) + ": " +
                                 error.code().message());
    }
    state.hub = std::make_unique<Hub>(Hub{state.config, *state.io, *state.tls, *state.udpSocket});
    // Strangers may take half the descriptors at most; the rest are for those who showed the ticket.
    rlimit descriptors{};
    getrlimit(RLIMIT_NOFILE, &descriptors);
    const size_t half = descriptors.rlim_cur == RLIM_INFINITY ? SIZE_MAX : descriptors.rlim_cur / 2;
    state.maxStrangers = std::max<size_t>(1, std::min(state.config.maxStrangers, half));
    state.acceptPause = kFirstAcceptPause;
    state.acceptTimer.emplace(*state.io);
    state.Accept();
    state.Receive();
    state.running = true;
    state.thread = std::thread([&io = *state.io] {
        pthread_setname_np(pthread_self(), "vyx-server");
        const auto work = asio::make_work_guard(io);
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception&) {
                // A fault in one connection's handler costs no other connection.
            }
        }
    });
}

void Server::Stop()
{
    State& state = *m_state;
    if (!state.running)
        return;
    state.running = false;
    asio::post(*state.io, [&state] {
        asio::error_code ignored;
        state.acceptor->close(ignored);
        state.acceptTimer->cancel();
        state.udpSocket->close(ignored);
        state.hub->strangers.clear();
        state.hub->peers.clear();
        state.hub->rooms.clear();
        state.hub->byToken.clear();
        state.io->stop();
    });
    state.thread.join();
    // Connections still referred to by pending handlers go with the context.
    state.hub.reset();
    state.acceptTimer.reset();
    state.acceptor.reset();
    state.udpSocket.reset();
    state.io.reset();
}

const std::string& Server::Address() const
{
    return m_state->config.address;
}

uint16_t Server::Port() const
{
    return m_state->port;
}

std::string Server::Certificate() const
{
    return m_state->certificate;
}

std::vector<Participant> Server::Participants()
{
    return m_state->OnThread([this] {
        std::vector<Participant> participants;
        for (const auto& peer : m_state->hub->peers)
            if (peer->IsEntered())
                participants.push_back(peer->Self());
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
    if (packet.size() > wire::kMaxMediaSize)
        return false;
    const std::vector<uint8_t> copy(packet.begin(), packet.end());
    return m_state->OnThread([this, userId, &copy] {
        for (const auto& peer : m_state->hub->peers)
            if (peer->IsEntered() && peer->UserId() == userId) {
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
