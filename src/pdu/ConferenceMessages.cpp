/*
 * Encodes and decodes the mute, presenter and option messages. A sending constructor's lambda runs
 * twice, first against a length counter and then against the real stream, so it must write the
 * same fields both times.
 */
#include "pdu/ConferenceMessages.h"

#include "pdu/Codec.h"

namespace {

// The sizes, 4 + 1 + 1, must add up to MM_MUTE_INFO::kWireSize, by which lists are measured and
// counts judged.
constexpr auto kMuteFields = [](auto& user) { return std::tie(user.userId, user.muted, user.mutedBySelf); };
constexpr auto kOptionFields = [](auto& option) { return std::tie(option.type, option.value); };

} // namespace

CMmPduMuteMic::CMmPduMuteMic(const MM_MUTE_INFO* list, uint8_t count, uint32_t value)
{
    WriteMessage(MMMSG_TYPE_AUDIO_MUTE_MIC, [&](auto& out) {
        // A null list with a nonzero count fails the measuring run, and the message gets no data.
        WriteList(out << count, list, count, kMuteFields);
        out << value;
    });
}

CMmPduMuteMic::CMmPduMuteMic(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) {
        ReadList(in, m_users, ReadField<uint8_t>(in), kMuteFields);
        in >> m_value;
    });
}

CMmPduMuteAllMic::CMmPduMuteAllMic(uint8_t mute, uint32_t sender) : m_mute(mute), m_sender(sender)
{
    WriteMessage(MMMSG_TYPE_AUDIO_MUTE_ALL_MIC, [&](auto& out) { out << mute << sender; });
}

CMmPduPresenter::CMmPduPresenter(uint32_t userId, uint32_t set, uint32_t value)
    : m_userId(userId), m_set(set), m_value(value)
{
    WriteMessage(MMMSG_TYPE_AUDIO_SET_PRESENTER, [&](auto& out) { out << userId << set << value; });
}

CMmPduPresenter::CMmPduPresenter(CCmMessageBlock& block)
{
    // If only the first number can be read, m_userId keeps it and the other two stay 0.
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) { in >> m_userId >> m_set >> m_value; });
}

CMmPduOptionV2::CMmPduOptionV2(uint8_t count, const tagOptionMode* list, uint32_t value)
{
    WriteMessage(MMMSG_TYPE_AUDIO_OPTION_V2, [&](auto& out) {
        WriteList(out << count, list, count, kOptionFields);
        out << value;
    });
}

CMmPduOptionV2::CMmPduOptionV2(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) {
        ReadList(in, m_options, ReadField<uint8_t>(in), kOptionFields);
        in >> m_value;
    });
}
