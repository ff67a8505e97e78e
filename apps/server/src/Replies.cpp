/*
 * Reads control messages and join data from clients and builds the messages that the server writes
 * itself. RuleFor picks the handling by the type byte, and the readers then take out what that
 * handling needs, checking lengths before they load at an offset. Each message is written field by
 * field into a Writer and leaves through Bytes, which turns a failed write into an empty buffer;
 * Peer::Send and Peer::SendCommand skip an empty one, so a half-written message does not go out.
 * The functions keep no state between calls.
 */
#include "Replies.h"

#include "pdu/MessageTypes.h"
#include "pdu/MmNbrAppPdu.h"

#include <map>

namespace server {
namespace {

using wire::Writer;

constexpr size_t kMaxInfoText = 511; // a longer text of the recorder information is not read
constexpr uint16_t kRecordPresent = 1;
constexpr uint16_t kRecordAbsent = 0;

SecretBytes Bytes(Writer& writer)
{
    return writer.IsGood() ? writer.Take() : SecretBytes();
}

// Counts bytes, so a character of several bytes that crosses the limit is split.
std::string Cut(const std::string& text)
{
    return text.substr(0, kMaxInfoText);
}

} // namespace

// An offset of 5 for the user status lands on the first record's user id, behind the type byte and
// the four-byte count that StatusNamesOnly reads. A type outside the table gets a default rule,
// which drops it.
CommandRule RuleFor(uint8_t type)
{
    // What the clients send as commands, each with its rule; any other type is dropped. Offsets count the type byte.
    static const std::map<uint8_t, CommandRule> kRules = {
        {MMMSG_TYPE_NBR_APP_START, {Handling::RecordStart, 1}},
        {MMMSG_TYPE_NBR_APP_STOP, {Handling::RecordStop, 1}},
        {MMMSG_TYPE_NBR_APP_STATUS, {Handling::RecordPause, 1}},
        {MMMSG_TYPE_AUDIO_MUTE_MIC, {Handling::MuteList, {}}},
        {MMMSG_TYPE_AUDIO_SET_PRESENTER, {Handling::Presenter, 1}},
        {MMMSG_TYPE_AUDIO_OPTION_V2, {Handling::ChairRelay, {}}},
        {MMMSG_TYPE_AUDIO_STATIC_INFO, {Handling::Absorb, {}}},
        {MMMSG_TYPE_MEDIA_SRV_INFO, {Handling::CallResult, {}}},
        {MMMSG_TYPE_VOIP_USER_STATUS, {Handling::UserStatus, 5}},
        {MMMSG_TYPE_AUDIO_MUTE_ALL_MIC, {Handling::MuteAll, 2}},
        {MMMSG_TYPE_AUDIO_INFO_TRACE, {Handling::Absorb, 7}},
        {MMMSG_TYPE_AUDIO_E2E_INFO, {Handling::Absorb, 1}},
        {MMMSG_TYPE_AUDIO_SI_EVENT, {Handling::Absorb, 2}},
        {MMMSG_TYPE_PING_MCS, {Handling::Echo, 7}},
        {MMMSG_TYPE_VOIP_JITTER_STAT, {Handling::Absorb, 7}},
    };
    const auto found = kRules.find(type);
    return found != kRules.end() ? found->second : CommandRule{};
}

std::optional<uint32_t> ReadUserId(wire::ByteView message, size_t offset)
{
    // With offset 1 a message of 5 bytes just passes, as 1 + 4 = 5.
    if (message.size() < offset + sizeof(uint32_t))
        return std::nullopt;
    return wire::Load<uint32_t>(message.data() + offset);
}

std::optional<std::vector<MuteEntry>> ReadMuteList(wire::ByteView message)
{
    // As a client reads it: entries that do not fit count as none, and the trailing word must be there.
    constexpr size_t kEntrySize = 6;
    constexpr size_t kHead = 2;
    if (message.size() < kHead)
        return std::nullopt;
    const size_t count = message[1];
    // Two entries need 2 + 12 bytes and the trailing word 4 more, 18 in all. A message of 10 bytes
    // that claims two gives an empty list, since its entries do not fit; one of 15 bytes holds the
    // entries but not the word, and gives nothing.
    const bool fits = kHead + kEntrySize * count <= message.size();
    const size_t read = fits ? count : 0;
    if (kHead + kEntrySize * read + sizeof(uint32_t) > message.size())
        return std::nullopt;
    std::vector<MuteEntry> entries;
    for (size_t i = 0; i < read; ++i) {
        const uint8_t* entry = message.data() + kHead + kEntrySize * i;
        entries.push_back({wire::Load<uint32_t>(entry), entry[4] != 0, entry[5] != 0});
    }
    return entries;
}

bool StatusNamesOnly(wire::ByteView message, uint32_t userId)
{
    // A client reads the records only when all of them fit; each names the user whose status it is.
    constexpr size_t kHead = 5;
    constexpr size_t kRecordSize = 76;
    // A message too short for the first id gives an empty optional, which equals no user id. Past
    // this test the message has at least 9 bytes, so the subtraction of kHead below cannot wrap.
    if (ReadUserId(message, kHead) != userId)
        return false;
    const auto count = static_cast<int32_t>(ReadUserId(message, 1).value_or(0));
    // Two records need 5 + 152 = 157 bytes. With 156 the division gives 1, less than the count, so
    // the records go unread and the first id, checked above, decides alone. The count is signed,
    // so a negative one ends here too.
    if (count <= 0 || static_cast<size_t>(count) > (message.size() - kHead) / kRecordSize)
        return true;
    for (size_t i = 1; i < static_cast<size_t>(count); ++i)
        if (ReadUserId(message, kHead + kRecordSize * i) != userId)
            return false;
    return true;
}

JoinIdentity ReadJoinData(wire::ByteView joinData)
{
    JoinIdentity identity;
    wire::Reader reader(joinData);
    const auto type = reader.Read<uint8_t>();
    reader(identity.name, identity.nodeId);
    // Returns a fresh identity, so that a name read before the failure is not kept.
    if (!reader.IsGood())
        return {};

    // The role word stands behind the fields, before the id list of the forms that have one.
    const size_t end = joinData.size() - std::min(joinData.size(), sizeof(uint32_t)); // the user id
    // Loads the word that starts `back` bytes before the user id. `back` must be at least 4 for
    // the word to end before that id; a start before the data gives nothing.
    const auto wordAt = [&](size_t back) -> std::optional<uint32_t> {
        return end >= back ? std::optional(wire::Load<uint32_t>(joinData.data() + end - back)) : std::nullopt;
    };
    if (type == MMMSG_TYPE_USER_INFO_WITH_ROLE) {
        identity.role = wordAt(4).value_or(0);
    } else if (type == MMMSG_TYPE_USER_INFO_EX_WITH_ROLE || type == MMMSG_TYPE_USER_INFO_BO_EX_WITH_ROLE) {
        constexpr uint32_t kMaxIds = 6;
        // The length of the id list is not known from the end, so each count is tried at the place
        // where it would stand. With two ids the count is 12 bytes back and the role 16. The
        // smallest count that matches wins; when none does, the role stays 0.
        for (uint32_t count = 0; count <= kMaxIds; ++count) {
            const size_t countAt = 4 * count + 4;
            if (wordAt(countAt) == count) {
                identity.role = wordAt(countAt + 4).value_or(0);
                break;
            }
        }
    }
    return identity;
}

std::optional<HybridSession> ReadHybridCall(wire::ByteView message)
{
    wire::Reader reader(message);
    HybridSession session;
    reader.Read<uint8_t>(); // the type
    if (reader.Read<uint16_t>() != kRecordPresent)
        return std::nullopt;
    // The breakout's telephony id follows; this server keeps no telephony conference of its own for it.
    reader(session);
    return reader.IsGood() ? std::optional(std::move(session)) : std::nullopt;
}

SecretBytes CallResultMessage(uint32_t result, const std::optional<HybridSession>& session)
{
    Writer writer;
    writer(uint8_t{MMMSG_TYPE_CALL_APP_SVR_RESULT});
    // The marker tells the reader whether a session record follows. HybridSession::Fields gives
    // the order for both reading and writing, so the record goes back as it came.
    if (session)
        writer(kRecordPresent, *session);
    else
        writer(kRecordAbsent);
    writer(result, kRecordAbsent); // no breakout record
    return Bytes(writer);
}

SecretBytes RecordingInfoMessage(uint32_t sid, uint8_t status, const std::string& cbIp, const std::string& location)
{
    Writer writer;
    // Fields are told apart by position alone, so their order and the width that each braced type
    // gives must stay.
    writer(uint8_t{MMMSG_TYPE_NBR_APP_INFO}, sid, status, uint32_t{0}, Cut(cbIp), Cut(location), std::string(),
           std::string(), sid, sid, uint8_t{0}, uint32_t{0});
    return Bytes(writer);
}

SecretBytes RecordingStatusReport(uint32_t sid, uint32_t reason)
{
    Writer writer;
    writer(uint8_t{MMMSG_TYPE_NBR_APP_STATUS_REPORT}, sid, reason);
    return Bytes(writer);
}

SecretBytes RecordingPauseReport(uint32_t sid, uint8_t status)
{
    Writer writer;
    writer(uint8_t{MMMSG_TYPE_NBR_APP_PAUSE_REPORT}, sid, status, uint32_t{0});
    return Bytes(writer);
}

SecretBytes MuteListMessage(const std::vector<MuteEntry>& entries)
{
    // Without the limit, 300 entries would be announced as 44 in the one-byte count, and a reader
    // would take the entries behind them for something else.
    const size_t count = std::min(entries.size(), kMaxMuteEntries);
    Writer writer;
    writer(uint8_t{MMMSG_TYPE_AUDIO_MUTE_MIC}, static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i)
        writer(entries[i].userId, uint8_t{entries[i].muted}, uint8_t{entries[i].bySelf});
    // The trailing word that ReadMuteList insists on, even behind an empty list.
    writer(uint32_t{0});
    return Bytes(writer);
}

std::optional<RecordingStart> ReadRecordingStart(wire::ByteView message)
{
    CCmMessageBlock block(static_cast<uint32_t>(message.size()));
    block.Write(message.data(), static_cast<uint32_t>(message.size()), nullptr);
    const CMmPduNBRStart start(block);
    // The constructor that decodes the block returns no result, so the type is what tells a start
    // message here.
    if (start.GetType() != MMMSG_TYPE_NBR_APP_START)
        return std::nullopt;
    return RecordingStart{start.GetCbIp(), start.GetRecordLocation()};
}

} // namespace server
