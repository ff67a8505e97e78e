#pragma once

// The protocol between the session library and the server; docs/protocol.md tells the story.

#include "conference/Codec.h"
#include "conference/Codes.h"

#include <openssl/types.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace wire {

inline constexpr uint16_t kVersion = 3;
inline constexpr size_t kFrameHeaderSize = 5;
inline constexpr size_t kMaxFrameBody = 128 * 1024;
inline constexpr size_t kMaxMediaSize = 2048;

enum class FrameType : uint8_t {
    Hello = 1,
    Admitted,
    Refused,
    Enter,
    Entered,
    Leave,
    Roster,
    Role,
    Command,
    Sdp,
    UseUdp,
    Media,
    Ping,
};

struct Hello {
    static constexpr FrameType kType = FrameType::Hello;
    uint16_t version = kVersion;
    SecretBytes ticket;
    static void Fields(auto& self, auto& io) { io(self.version, self.ticket); }
};

struct Admitted {
    static constexpr FrameType kType = FrameType::Admitted;
    static void Fields(auto&, auto&) {}
};

struct Refused {
    static constexpr FrameType kType = FrameType::Refused;
    uint32_t error = 0; ///< an MM_SESSION_ERROR
    static void Fields(auto& self, auto& io) { io(self.error); }
};

struct RoomId {
    uint32_t siteId = 0;
    uint64_t conferenceId = 0;
    bool breakout = false;
    uint32_t breakoutId = 0;
    // NOLINTNEXTLINE(modernize-use-nullptr): the check takes the 0 that a defaulted <=> compares with for a null.
    auto operator<=>(const RoomId&) const = default;
    static void Fields(auto& self, auto& io) { io(self.siteId, self.conferenceId, self.breakout, self.breakoutId); }
};

/// What the owner of a session has set on it.
struct JoinOptions {
    uint8_t encryption = 0;
    bool hybrid = false;
    bool secureMedia = false;
    bool viewOnly = false;
    uint32_t serverType = 0;
    uint32_t serverVersion = 0;
    uint32_t capabilities = 0;
    uint32_t joinOptions = 0;
    std::string locationId;
    std::string mccUrls;
    std::string clientInfo;
    uint32_t tokenKind = 0;
    SecretBytes token;
    bool endToEnd = false; ///< the payload is encrypted with the host's own key
    static void Fields(auto& self, auto& io)
    {
        io(self.encryption, self.hybrid, self.secureMedia, self.viewOnly, self.serverType, self.serverVersion,
           self.capabilities, self.joinOptions, self.locationId, self.mccUrls, self.clientInfo, self.tokenKind,
           self.token, self.endToEnd);
    }
};

struct Enter {
    static constexpr FrameType kType = FrameType::Enter;
    RoomId room;
    SecretBytes instance; ///< random, the same in every join of one session: a re-join evicts its stale self
    bool presenter = false;
    JoinOptions options;
    Tail userInfo;
    static void Fields(auto& self, auto& io)
    {
        io(self.room, self.instance, self.presenter, self.options, self.userInfo);
    }
};

struct Entered {
    static constexpr FrameType kType = FrameType::Entered;
    uint32_t sessionId = 0;
    uint32_t userId = 0;
    uint32_t speakerChannel = 0;
    uint32_t listenerChannel = 0;
    uint64_t mediaToken = 0;
    std::string publicAddress;
    uint16_t publicPort = 0;
    uint16_t keyVersion = 0;
    SecretBytes random;
    SecretBytes iv;
    SecretBytes uplinkKey;   ///< signs the client's datagrams
    SecretBytes downlinkKey; ///< signs the server's datagrams
    static void Fields(auto& self, auto& io)
    {
        io(self.sessionId, self.userId, self.speakerChannel, self.listenerChannel, self.mediaToken, self.publicAddress,
           self.publicPort, self.keyVersion, self.random, self.iv, self.uplinkKey, self.downlinkKey);
    }
};

/// The last frame of whoever ends the session.
struct Leave {
    static constexpr FrameType kType = FrameType::Leave;
    uint32_t reason = 0;
    static void Fields(auto& self, auto& io) { io(self.reason); }
};

struct RosterEntry {
    uint32_t nodeId = 0;
    uint32_t userId = 0;
    uint32_t role = 0;
    uint32_t csi = 0;
    std::string name;
    static void Fields(auto& self, auto& io) { io(self.nodeId, self.userId, self.role, self.csi, self.name); }
};

/// A change to the roster. An add or a modify carries whole entries; a remove only the user ids, since the receiver
/// knows the rest from the add.
struct Roster {
    static constexpr FrameType kType = FrameType::Roster;
    uint8_t change = 0;               ///< an MM_SESSION_CHANGE_TYPE
    std::vector<RosterEntry> entries; ///< of any change but a remove
    std::vector<uint32_t> removed;    ///< the user ids of a remove
    static void Fields(auto& self, auto& io)
    {
        // The reader has the change before it chooses the list.
        io(self.change);
        if (self.change == MM_SESSION_CHANGE_REMOVE)
            io(self.removed);
        else
            io(self.entries);
    }
};

struct Role {
    static constexpr FrameType kType = FrameType::Role;
    uint32_t userId = 0;
    uint32_t role = 0;
    static void Fields(auto& self, auto& io) { io(self.userId, self.role); }
};

struct Command {
    static constexpr FrameType kType = FrameType::Command;
    uint8_t kind = 0; ///< an MM_DATA_KIND
    uint32_t flags = 0;
    Tail message;
    static void Fields(auto& self, auto& io) { io(self.kind, self.flags, self.message); }
};

/// The client's offer, or the server's answer.
struct Sdp {
    static constexpr FrameType kType = FrameType::Sdp;
    Tail text;
    static void Fields(auto& self, auto& io) { io(self.text); }
};

/// Tells the server which way to send media.
struct UseUdp {
    static constexpr FrameType kType = FrameType::UseUdp;
    bool udp = false;
    static void Fields(auto& self, auto& io) { io(self.udp); }
};

struct Media {
    static constexpr FrameType kType = FrameType::Media;
    Tail packet;
    static void Fields(auto& self, auto& io) { io(self.packet); }
};

/// The client's heartbeat, which the server sends back.
struct Ping {
    static constexpr FrameType kType = FrameType::Ping;
    uint64_t sentAt = 0;
    static void Fields(auto& self, auto& io) { io(self.sentAt); }
};

using ClientMessage = std::variant<Hello, Enter, Leave, Role, Command, Sdp, UseUdp, Media, Ping>;
using ServerMessage = std::variant<Admitted, Refused, Entered, Leave, Roster, Command, Sdp, Media, Ping>;

/// The whole frame; empty when the message does not fit into one.
template <class Message>
SecretBytes Encode(const Message& message)
{
    Writer writer;
    SecretBytes frame = writer(uint32_t{0}, Message::kType, message).Take();
    const size_t bodySize = frame.size() - kFrameHeaderSize;
    if (!writer.IsGood() || bodySize > kMaxFrameBody)
        return {};
    Store(frame.data(), static_cast<uint32_t>(bodySize));
    return frame;
}

// Nothing for a type that this sender never sends and for a body that is too short or too long.
// A `Tail` in the message points into `body`.
std::optional<ClientMessage> DecodeFromClient(FrameType type, ByteView body);
std::optional<ServerMessage> DecodeFromServer(FrameType type, ByteView body);

/// Cuts a byte stream into frames.
class FrameParser {
public:
    /// Calls `onFrame` for every frame that `bytes` completes. False as soon as a header announces
    /// too long a body; the stream is of no use after that.
    bool Feed(ByteView bytes, const std::function<void(FrameType, ByteView)>& onFrame);

private:
    SecretBytes m_incomplete;
};

enum class DatagramType : uint8_t { Media = 1, Probe = 2 };

/// Proves that a datagram comes from a holder of one direction's key: AES-128-CMAC over everything before the tag,
/// cut to `kTagSize` bytes. Signing and checking neither allocate nor block. One thread at a time.
class DatagramMac {
public:
    static constexpr size_t kKeySize = 16;
    static constexpr size_t kTagSize = 12;

    /// Nothing for a key of another size, or when the library has no AES.
    static std::optional<DatagramMac> Create(ByteView key);
    static SecretBytes NewKey();

    /// False when the MAC cannot be computed; then nothing is to be sent.
    bool Sign(ByteView bytes, uint8_t* tag);
    /// In constant time.
    bool Verify(ByteView bytes, ByteView tag);

private:
    struct Free {
        void operator()(EVP_MAC_CTX* context) const;
    };
    explicit DatagramMac(EVP_MAC_CTX* context) : m_context(context) {}
    bool Compute(ByteView bytes, std::array<uint8_t, 16>& full);

    std::unique_ptr<EVP_MAC_CTX, Free> m_context;
};

struct Datagram {
    static constexpr size_t kHeaderSize = 13;
    static constexpr size_t kTagSize = DatagramMac::kTagSize;
    static constexpr size_t kMaxSize = kHeaderSize + kMaxMediaSize + kTagSize;
    /// One byte more than any datagram, so that a longer one shows instead of being cut to size.
    using Buffer = std::array<uint8_t, kMaxSize + 1>;

    DatagramType type{};
    uint64_t token = 0;
    uint32_t sequence = 0; ///< counts the datagrams of one direction, from 1
    ByteView payload;      ///< at most kMaxMediaSize bytes
    ByteView signedBytes;  ///< of a parsed datagram: what its tag covers
    ByteView tag;          ///< of a parsed datagram

    /// The fields as they stand, not yet proven. Nothing for an unknown type, or a datagram too short or too long.
    static std::optional<Datagram> Parse(ByteView bytes);
    /// Writes the datagram and signs it; empty when it cannot be signed.
    ByteView WriteTo(Buffer& buffer, DatagramMac& mac) const;
};

/// Which sequence numbers of one direction have come: each counts once, and none older than the last `kSize`.
class ReplayWindow {
public:
    static constexpr uint32_t kSize = 64;

    bool IsFresh(uint32_t sequence) const;
    /// Marks a fresh sequence number as come; true when it is the highest so far.
    bool Take(uint32_t sequence);

private:
    uint32_t m_highest = 0;
    uint64_t m_seen = 0; ///< bit n: m_highest - n has come
};

/// Takes the other end's datagrams of one connection: those that its key proves, each once.
class DatagramInbox {
public:
    enum class Verdict {
        Rejected, ///< forged, altered, replayed or too old: to be dropped
        Late,     ///< genuine, but later ones have come already
        Newest,   ///< genuine, and the latest so far: it shows where the sender is now
    };

    explicit DatagramInbox(DatagramMac mac) : m_mac(std::move(mac)) {}

    /// Takes `datagram` as Parse found it.
    Verdict Take(const Datagram& datagram);

private:
    DatagramMac m_mac;
    ReplayWindow m_window;
};

/// The server's answer to a probe, whose own payload is `sentAt` alone.
struct ProbeAnswer {
    uint64_t sentAt = 0;
    uint32_t sequence = 0; ///< of the probe
    uint32_t received = 0; ///< datagrams from this client so far, the probe included
    static void Fields(auto& self, auto& io) { io(self.sentAt, self.sequence, self.received); }
};

/// RTCP and RTP share a path and are told apart by their second byte (RFC 5761).
inline bool IsRtcp(ByteView packet)
{
    return packet.size() >= 2 && packet[1] >= 192 && packet[1] <= 223;
}

} // namespace wire
