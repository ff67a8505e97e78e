/*
 * Converts five kinds of client status message to bytes and back. For four of them, a constructor
 * with values encodes at once and a constructor with a block decodes. The trace message works in
 * steps instead: SetAudioInfoTrace stores the fields, GetLength tells the room they need, and
 * Encode writes them to the caller's block.
 */
#include "pdu/StatusMessages.h"

#include "framework/Trace.h"
#include "pdu/Codec.h"

namespace {

// Gives the wire order to both the writer and the reader, so a change here moves both. The members
// add up to 4 * 4 + 3 * 4 + 12 * 4 = 76 bytes, which is kWireSize.
constexpr auto kUserStatusFields = [](auto& status) {
    return std::tie(status.userId, status.param, status.sessionId, status.channelId, status.values, status.reserved);
};

// GetLength and Encode both run this, one with a counter and one with a byte stream, so the length
// can't drift from the bytes. It writes the type itself because this message bypasses
// WriteMessage.
template <class Stream, class Trace>
Stream& WriteTrace(Stream& out, const Trace& trace)
{
    out << uint8_t{MMMSG_TYPE_AUDIO_INFO_TRACE};
    return out << trace.type << trace.nodeId << trace.userId << trace.userName << trace.text;
}

} // namespace

CMmPduAudioStaticInfo::CMmPduAudioStaticInfo(uint16_t kind, const CCmString& text)
{
    // Only the bytes are made here: GetKind and GetText keep their defaults in an encoded message.
    WriteMessage(MMMSG_TYPE_AUDIO_STATIC_INFO, [&](auto& out) { out << kind << text; });
}

CMmPduAudioStaticInfo::CMmPduAudioStaticInfo(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) { in >> m_kind >> m_text; });
}

CMmPduVoIPUserStatus::CMmPduVoIPUserStatus(int count, const MM_USER_STATUS_INFO* list)
{
    // A negative count leaves the message without data. Cast to unsigned below, -1 would ask for
    // 4294967295 records.
    if (count < 0)
        return;
    WriteMessage(MMMSG_TYPE_VOIP_USER_STATUS,
                 [&](auto& out) { WriteList(out << count, list, static_cast<uint32_t>(count), kUserStatusFields); });
}

CMmPduVoIPUserStatus::CMmPduVoIPUserStatus(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) {
        // A negative count from the wire is read as an empty list.
        const int32_t count = std::max(ReadField<int32_t>(in), 0);
        ReadList(in, m_list, static_cast<uint32_t>(count), kUserStatusFields);
    });
}

bool CMmPduAudioInfoTrace::SetAudioInfoTrace(uint16_t type, uint32_t nodeId, uint32_t userId, const CCmString& userName,
                                             const CCmString& text)
{
    // Decode may have left another type here if the object is used again.
    m_type = MMMSG_TYPE_AUDIO_INFO_TRACE;
    // The limit is inclusive: 1023 passes, while 1024 in either string drops all the fields, the
    // ids included.
    const bool fits = userName.size() <= kMaxTextLength && text.size() <= kMaxTextLength;
    m_trace = fits ? Fields{type, nodeId, userId, userName, text} : Fields{};
    return fits;
}

uint32_t CMmPduAudioInfoTrace::GetLength() const
{
    CLengthCounter counter;
    return WriteTrace(counter, m_trace).GetLength();
}

bool CMmPduAudioInfoTrace::Encode(CCmMessageBlock& block) const
{
    CCmByteStreamNetwork out(block);
    return WriteTrace(out, m_trace).IsGood();
}

bool CMmPduAudioInfoTrace::Decode(CCmMessageBlock& block)
{
    // Clears the fields of an earlier use, so a short message can't mix old values with new ones.
    m_trace = {};
    const bool good = ReadMessage(block, kNoMarker, [&](auto& in) {
        in >> m_trace.type >> m_trace.nodeId >> m_trace.userId >> m_trace.userName >> m_trace.text;
    });
    if (!good)
        CM_INFO_TRACE("CMmPduAudioInfoTrace::Decode(), is not a good PDU this=" << this);
    return good;
}

CMmPduAudioE2EInfo::CMmPduAudioE2EInfo(uint32_t userId, uint32_t sessionId, int32_t first, int32_t second)
    : m_userId(userId), m_sessionId(sessionId), m_first(first), m_second(second)
{
    // The members are set as well as the bytes, so GetUserId also works on an encoded message.
    WriteMessage(MMMSG_TYPE_AUDIO_E2E_INFO, [&](auto& out) { out << userId << sessionId << first << second; });
}

CMmPduAudioE2EInfo::CMmPduAudioE2EInfo(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) { in >> m_userId >> m_sessionId >> m_first >> m_second; });
}

// Hands the type to the base, so GetType reports it in an encoded message too.
CMmAudioSimulInterpreterEventPdu::CMmAudioSimulInterpreterEventPdu(uint8_t event, uint32_t userId, uint32_t nodeId,
                                                                   uint32_t group, uint32_t last)
    : IStreamDataPacket(MMMSG_TYPE_AUDIO_SI_EVENT),
      m_event(event),
      m_userId(userId),
      m_nodeId(nodeId),
      m_group(group),
      m_last(last)
{
    WriteMessage(MMMSG_TYPE_AUDIO_SI_EVENT, [&](auto& out) { out << event << userId << nodeId << group << last; });
}

CMmAudioSimulInterpreterEventPdu::CMmAudioSimulInterpreterEventPdu(CCmMessageBlock& block)
{
    // With no marker, a message cut short keeps the type it came with.
    ReadMessage(block, kNoMarker, [&](auto& in) { in >> m_event >> m_userId >> m_nodeId >> m_group >> m_last; });
}
