#include "pdu/MmNbrAppPdu.h"

#include "framework/Trace.h"
#include "pdu/Codec.h"

namespace {

// Each text and payload is shorter than its limit.
constexpr uint32_t kStartTextLimit = 1024;
constexpr uint32_t kInfoTextLimit = 512;
constexpr uint32_t kIndexPayloadLimit = 1024;

constexpr uint32_t kBytesBeforeStopToken = 12;

/// An index's size field counts itself, the kind, the payload length and the entry count.
constexpr uint32_t kIndexFixedSize = 10;

constexpr auto kIndexFields = [](auto& entry) { return std::tie(entry.first, entry.second, entry.flag); };

CCmString ReadInfoText(CCmByteStreamNetwork& in)
{
    const auto length = ReadField<uint16_t>(in);
    if (length < kInfoTextLimit)
        return ReadText(in, length);
    in.Skip(length);
    return {};
}

} // namespace

CMmPduNBRStart::CMmPduNBRStart(const tagNbrStartInfo* info)
{
    if (!info)
        return;
    const CCmString cbIp(info->chCBIP);
    if (cbIp.size() >= kStartTextLimit) {
        CM_ASSERT_FAILED("wLen < 1024");
        return;
    }

    WriteMessage(MMMSG_TYPE_NBR_APP_START, [&](auto& out) {
        out << info->sid << info->token << cbIp << info->locationLength;
        out.Write(info->location, info->locationLength) << info->flag;
    });
}

CMmPduNBRStart::CMmPduNBRStart(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_NBR_PDU, [&](auto& in) {
        const auto readText = [&](CCmString& text, uint32_t length) {
            if (length < kStartTextLimit)
                text = ReadText(in, length);
            else
                m_type = MMMSG_TYPE_BAD_NBR_PDU;
        };
        in >> m_sid >> m_token;
        readText(m_cbIp, ReadField<uint16_t>(in));
        in >> m_locationLength;
        readText(m_location, m_locationLength);
        in >> m_flag;
    });
}

CMmPduNBRStop::CMmPduNBRStop(CMmSID sid, uint32_t reason, uint32_t token)
{
    WriteMessage(MMMSG_TYPE_NBR_APP_STOP, [&](auto& out) { out << sid << reason << token; });
}

CMmPduNBRStop::CMmPduNBRStop(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_NBR_PDU, [&](auto& in) {
        in >> m_sid >> m_reason;
        if (in.GetUnreadLength() > kBytesBeforeStopToken)
            in >> m_token;
    });
}

CMmPduNBRStatusReport::CMmPduNBRStatusReport(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_NBR_PDU, [&](auto& in) { in >> m_sid >> m_reason; });
}

CMmPduNBRStatus::CMmPduNBRStatus(CMmSID sid, uint8_t status, uint32_t value)
{
    WriteMessage(MMMSG_TYPE_NBR_APP_STATUS, [&](auto& out) { out << sid << status << value; });
}

CMmPduNBRStatus::CMmPduNBRStatus(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_NBR_PDU, [&](auto& in) { in >> m_sid >> m_status >> m_value; });
}

CMmPduNBRInfo::CMmPduNBRInfo(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_NBR_PDU, [&](auto& in) {
        SkipFields<CMmSID>(in);
        in >> m_status;
        SkipFields<uint32_t>(in);
        m_cbIp = ReadInfoText(in);
        m_location = ReadInfoText(in);

        // The rest is the recorder's own business.
        ReadInfoText(in);
        ReadInfoText(in);
        SkipFields<CMmSID, CMmSID, uint8_t, uint32_t>(in);
    });
}

CMmPduNBRPauseReport::CMmPduNBRPauseReport(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_NBR_PDU, [&](auto& in) { in >> m_sid >> m_status >> m_value; });
}

CMmPduNBRStopByMCCReport::CMmPduNBRStopByMCCReport(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_NONE, SkipFields<uint32_t, uint32_t>);
}

CMmPduVoipIndex::CMmPduVoipIndex(uint8_t kind, uint32_t length, const char* payload, uint8_t count,
                                 const MM_INDEX_INFO* entries)
{
    const uint32_t size = kIndexFixedSize + length + count * MM_INDEX_INFO::kWireSize;
    WriteMessage<CCmByteStreamIntel>(MMMSG_TYPE_VOIP_INDEX, [&](auto& out) {
        out << uint32_t{0} << size << kind << length;
        out.Write(payload, length) << count;
        WriteList(out, entries, count, kIndexFields);
    });
}

CMmPduVoipIndex::CMmPduVoipIndex(CCmMessageBlock& block)
{
    ReadMessage<CCmByteStreamIntel>(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) {
        in.Skip(2 * sizeof(uint32_t)) >> m_kind >> m_payloadLength;
        if (m_payloadLength >= kIndexPayloadLimit)
            m_payloadLength = 0;
        m_payloadText = ReadText(in, m_payloadLength);
        ReadList(in, m_entries, ReadField<uint8_t>(in), kIndexFields);
    });
}
