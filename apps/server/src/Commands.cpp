#include "Peer.h"
#include "util/Log.h"

#include <algorithm>
#include <iterator>

namespace server {
namespace {

using wire::ByteView;

constexpr uint8_t kPause = 2;
constexpr uint8_t kResume = 6;

} // namespace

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

void Peer::Ignore(uint8_t type, const char* why) const
{
    VYX_LOG_DEBUG("type " << static_cast<int>(type) << " from user " << UserId() << " dropped: " << why);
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

} // namespace server
