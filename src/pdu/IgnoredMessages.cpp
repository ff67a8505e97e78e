/*
 * Steps through messages whose contents are mostly dropped. Each constructor gives ReadMessage a
 * body that names the field types in wire order, and the skip helpers advance the block past them.
 * The order and width of those types are therefore the whole description of a layout.
 */
#include "pdu/IgnoredMessages.h"

#include "pdu/Codec.h"

namespace {

/// Passes over `count` entries that each consist of `Fields`.
template <class... Fields>
void SkipEntries(CCmByteStreamNetwork& in, uint8_t count)
{
    // Adds the sizes one by one, so padding plays no part: uint32_t and uint8_t give 5. This
    // equals the wire size for plain integers only; strings and identifiers must go through
    // SkipFields.
    constexpr uint32_t kEntrySize = (sizeof(Fields) + ...);
    in.Skip(GuardCount(in, count, kEntrySize) * kEntrySize);
}

/// Passes over a one-byte count and its entries.
template <class... Fields>
void SkipList(CCmByteStreamNetwork& in)
{
    // A count that cannot be read arrives as 0, so no entries are skipped for it.
    SkipEntries<Fields...>(in, ReadField<uint8_t>(in));
}

// Two speakers take 1 + 2 * 7 + 4 = 19 bytes.
void SkipSpeakers(CCmByteStreamNetwork& in)
{
    SkipList<uint32_t, uint8_t, uint8_t, uint8_t>(in);
    SkipFields<uint32_t>(in);
}

} // namespace

CMmPduGrabMic::CMmPduGrabMic(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, SkipFields<uint32_t>);
}

CMmPduGiveUpMic::CMmPduGiveUpMic(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, SkipFields<uint32_t>);
}

CMmPduRequestMic::CMmPduRequestMic(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, SkipFields<uint32_t>);
}

CMmPduPassMic::CMmPduPassMic(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, SkipList<uint64_t>);
}

CMmPduPassBackMic::CMmPduPassBackMic(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, SkipList<uint64_t>);
}

CMmPduNewSpeaker::CMmPduNewSpeaker(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [](auto& in) {
        SkipFields<uint8_t>(in);
        SkipList<uint32_t, uint8_t>(in);
    });
}

CMmPduOption::CMmPduOption(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, SkipList<uint16_t, uint16_t>);
}

CMmPduSpeaker::CMmPduSpeaker(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, SkipSpeakers);
}

CMmPduVoIPVersion::CMmPduVoIPVersion(CCmMessageBlock& block)
{
    // The values are dropped, so 28 bytes go in one step without any byte swapping.
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [](auto& in) { in.Skip(7 * sizeof(uint32_t)); });
}

CMmPduVoIPClientInfoEx::CMmPduVoIPClientInfoEx(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) {
        // The versions decode straight from the block. The stream holds a reference to that same
        // block and no position of its own, so the value is read right behind them.
        m_info.firstVersion.Decode(block);
        m_info.secondVersion.Decode(block);
        in >> m_info.value;
    });
}

CMmPduSessionInfo::CMmPduSessionInfo(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [](auto& in) {
        // Both counts precede both lists, so they are held until their entries come. Counts of 2
        // and 3 skip 2 * 4 + 3 * 5 = 23 bytes.
        const auto firstCount = ReadField<uint8_t>(in);
        const auto secondCount = ReadField<uint8_t>(in);
        SkipEntries<uint16_t, uint16_t>(in, firstCount);
        SkipEntries<uint32_t, uint8_t>(in, secondCount);
        SkipFields<uint32_t, uint8_t>(in);
    });
}

CMmPduVoipMicStatus::CMmPduVoipMicStatus(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [](auto& in) {
        SkipList<uint32_t, uint32_t, uint8_t>(in);
        SkipFields<CMmSID>(in);
    });
}

CMmPduSpeakerFind::CMmPduSpeakerFind(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [](auto& in) {
        SkipSpeakers(in);
        SkipFields<uint32_t>(in);
    });
}

CMmPduPlayToneInfo::CMmPduPlayToneInfo(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, SkipFields<CMmSID, uint8_t, uint32_t>);
}

CMmPduCallAppSvrInfo::CMmPduCallAppSvrInfo(CCmMessageBlock& block)
{
    // Each string carries its own length, so the four must be read in turn; an empty one still
    // takes two bytes.
    ReadMessage(block, kNoMarker, SkipFields<uint16_t, CCmString, CCmString, CCmString, CCmString>);
}

CMmPduQueryCallAppResult::CMmPduQueryCallAppResult(CCmMessageBlock& block)
{
    ReadMessage(block, kNoMarker, SkipFields<CMmSID, uint32_t>);
}

CMmPduFilterPrimarySelected::CMmPduFilterPrimarySelected(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) {
        // Reads the array element by element, 16 bytes, before the text.
        ReadMember(in, m_info.values);
        in >> m_info.text;
    });
}
