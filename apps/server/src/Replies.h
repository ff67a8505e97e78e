#pragma once

// The control messages that the server writes itself, and what it reads of those it receives.

#include "conference/Wire.h"

#include <optional>
#include <string>
#include <vector>

namespace server {

/// What the server does with a control message of one type.
enum class Handling {
    ChairRelay, ///< to everybody else in the room, from the presenter or the host alone
    Echo,       ///< back to the sender
    Absorb,     ///< a report for the server alone
    Drop,       ///< nothing that a participant sends as a command
    CallResult,
    RecordStart,
    RecordStop,
    RecordPause,
    MuteList,
    MuteAll,
    Presenter,
    UserStatus,
};

struct CommandRule {
    Handling handling = Handling::Drop;
    /// Where the sender's own user id stands in the message, type byte included; nothing when it names none.
    std::optional<size_t> senderAt;
};

CommandRule RuleFor(uint8_t type);

/// The user id at `offset`; nothing when the message is too short.
std::optional<uint32_t> ReadUserId(wire::ByteView message, size_t offset);

/// Name, node id and role word of the join data: a user-information message and the user id behind it.
struct JoinIdentity {
    std::string name;
    uint32_t nodeId = 0;
    uint32_t role = 0;
};
JoinIdentity ReadJoinData(wire::ByteView joinData);

struct MuteEntry {
    uint32_t userId = 0;
    bool muted = false;
    bool bySelf = false;
};

/// The entries of a mute list; nothing for a message whose entries do not fit it, which a client reads as empty.
std::optional<std::vector<MuteEntry>> ReadMuteList(wire::ByteView message);

/// Whether every user-status record that the message holds names `userId`; the first is always looked at.
bool StatusNamesOnly(wire::ByteView message, uint32_t userId);

/// The session record of a hybrid call (the media-server message), as the call result returns it.
struct HybridSession {
    uint32_t version = 0;
    uint32_t hybridEnabled = 0;
    uint32_t callModel = 0;
    std::string appServerAddress;
    std::string conferenceId;
    std::string voipId;

    static void Fields(auto& self, auto& io)
    {
        io(self.version, self.hybridEnabled, self.callModel, self.appServerAddress, self.conferenceId, self.voipId);
    }
};
/// The record of a media-server message; nothing when the message carries none or is cut short.
std::optional<HybridSession> ReadHybridCall(wire::ByteView message);

/// The answer to a hybrid call. A client accepts a success only with a session record whose call model is its own.
SecretBytes CallResultMessage(uint32_t result, const std::optional<HybridSession>& session);
SecretBytes RecordingInfoMessage(uint32_t sid, uint8_t status, const std::string& cbIp, const std::string& location);
SecretBytes RecordingStatusReport(uint32_t sid, uint32_t reason);
SecretBytes RecordingPauseReport(uint32_t sid, uint8_t status);
/// A mute list counts its entries in one byte.
inline constexpr size_t kMaxMuteEntries = 255;
/// At most kMaxMuteEntries entries fit; the rest are left out.
SecretBytes MuteListMessage(const std::vector<MuteEntry>& entries);

/// The start message's recorder address and location; nothing for a message that does not decode.
struct RecordingStart {
    std::string cbIp;
    std::string location;
};
std::optional<RecordingStart> ReadRecordingStart(wire::ByteView message);

} // namespace server
