#include "pdu/MmSessionSelectChange.h"

#include "framework/Trace.h"
#include "pdu/Codec.h"

namespace {

constexpr uint16_t kMaxAsnTextLength = 1024;

// Kind, user and value; the extended list adds two more values.
constexpr uint32_t kPlainEntrySize = 12;
constexpr uint32_t kExtendedEntrySize = 20;

} // namespace

uint32_t CSelectChangeDecoder::Decode(CCmMessageBlock& block)
{
    if (!m_changeInfo) {
        CM_ASSERT_FAILED("m_changeInfo");
        return STREAM_RESULT_NULL_TARGET;
    }

    CCmByteStreamNetwork in(block);
    in >> m_count;
    const uint32_t entrySize = m_layout == Layout::Extended ? kExtendedEntrySize : kPlainEntrySize;

    // The count is not checked against the bytes, but room is made only for the entries that the bytes can hold, and
    // the one whose reading fails.
    m_changeInfo->reserve(m_changeInfo->size() + std::min<uint32_t>(m_count, in.GetUnreadLength() / entrySize + 1));
    for (uint32_t left = in.IsGood() ? m_count : 0; left > 0 && in.IsGood(); --left) {
        SelectChange& change = m_changeInfo->emplace_back();
        in >> change.kind >> change.user >> change.value;
        if (m_layout == Layout::Extended)
            in >> change.secondValue >> change.nodeId;
    }
    if (in.IsGood())
        return 0;

    const char* failure =
        m_layout == Layout::Extended ? "CSelectChangePduExt::Decode FALIED!" : "CSelectChangePdu2::Decode FALIED!";
    CM_ERROR_TRACE(failure << " this=" << this);
    return STREAM_RESULT_DECODE_FAILED;
}

bool CChangeListPdu::DecodeWith(CSelectChangeDecoder decoder, CCmMessageBlock& block)
{
    if (m_decoded)
        return true;
    m_changes.clear();
    CCmByteStreamNetwork(block) >> m_type;
    m_decoded = decoder.Decode(block) == 0;
    return m_decoded;
}

CMmNewASNPdu::CMmNewASNPdu(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) {
        const auto length = ReadField<uint16_t>(in);
        if (length <= kMaxAsnTextLength)
            m_text = ReadText(in, length);
    });
}
