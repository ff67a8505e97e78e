#include "pdu/ProbeMessages.h"

#include "pdu/Codec.h"

namespace {

/// A received count of extension entries that is not below this counts as 0.
constexpr uint32_t kExtensionLimit = 1024;

uint32_t ResultOf(const CCmByteStreamNetwork& stream)
{
    return stream.IsGood() ? 0 : STREAM_RESULT_DECODE_FAILED;
}

tagParaMap WithTerminatedKey(tagParaMap entry)
{
    entry.key[sizeof entry.key - 1] = '\0';
    return entry;
}

template <class Record>
std::unique_ptr<Record> DecodeRecord(CCmMessageBlock& block, uint8_t& type)
{
    CCmByteStreamNetwork(block) >> type;
    auto record = std::make_unique<Record>();
    if (record->Decode(block) == 0)
        return record;
    type = MMMSG_TYPE_BAD_PDU;
    return nullptr;
}

} // namespace

CPingMcsInfo::CPingMcsInfo(uint32_t confId, uint8_t sessionType, uint32_t userId)
    : m_sessionType(sessionType), m_confId(confId), m_userId(userId)
{}

CPingMcsInfo::CPingMcsInfo(uint32_t confId, uint8_t sessionType, uint32_t /*sessionId*/, uint32_t userId)
    : CPingMcsInfo(confId, sessionType, userId)
{}

uint32_t CPingMcsInfo::Encode(CCmMessageBlock& block) const
{
    CCmByteStreamNetwork out(block);
    out << m_reserved << m_sessionType << m_confId << m_userId << m_sendTime << m_sequence;
    WriteMember(out, m_reservedWords);
    return ResultOf(out);
}

uint32_t CPingMcsInfo::Decode(CCmMessageBlock& block)
{
    CCmByteStreamNetwork in(block);
    in >> m_reserved >> m_sessionType >> m_confId >> m_userId >> m_sendTime >> m_sequence;
    ReadMember(in, m_reservedWords);
    return ResultOf(in);
}

CJitterStatusInfo::CJitterStatusInfo(uint32_t confId, uint8_t sessionType, uint32_t sessionId, uint32_t userId,
                                     const CCmString& userName)
    : m_sessionType(sessionType), m_confId(confId), m_sessionId(sessionId), m_userId(userId), m_userName(userName)
{}

template <class Stream>
Stream& CJitterStatusInfo::WriteTo(Stream& out) const
{
    out << m_reserved << m_sessionType << m_confId << m_sessionId << m_reservedWord << m_userId << m_userName;
    out << m_totalSend << m_lost;
    for (const Spread* spread : {&m_delay, &m_jitter, &m_cpu})
        out << spread->average << spread->maximum << spread->minimum;
    out << GetResvCount();
    for (const tagParaMap& entry : m_extensions)
        out.Write(entry.key, sizeof entry.key) << entry.value;
    return out;
}

uint32_t CJitterStatusInfo::GetLength() const
{
    CLengthCounter counter;
    return WriteTo(counter).GetLength();
}

uint32_t CJitterStatusInfo::Encode(CCmMessageBlock& block) const
{
    CCmByteStreamNetwork out(block);
    return ResultOf(WriteTo(out));
}

uint32_t CJitterStatusInfo::Decode(CCmMessageBlock& block)
{
    CCmByteStreamNetwork in(block);
    m_userName.clear();
    in >> m_reserved >> m_sessionType >> m_confId >> m_sessionId >> m_reservedWord >> m_userId >> m_userName;
    in >> m_totalSend >> m_lost;
    for (Spread* spread : {&m_delay, &m_jitter, &m_cpu})
        in >> spread->average >> spread->maximum >> spread->minimum;

    m_extensions.clear();
    const auto count = ReadField<uint32_t>(in);
    while (count < kExtensionLimit && m_extensions.size() < count) {
        tagParaMap entry;
        if (!(in.Read(entry.key, sizeof entry.key) >> entry.value).IsGood())
            break;
        m_extensions.push_back(WithTerminatedKey(entry));
    }
    return ResultOf(in);
}

void CJitterStatusInfo::SetResv(const tagParaMap* entries, uint32_t count)
{
    if (!entries || count == 0)
        return;
    std::vector<tagParaMap> copy(count); // `entries` may be our own.
    std::transform(entries, entries + count, copy.begin(), WithTerminatedKey);
    m_extensions = std::move(copy);
}

CMmPduPingMcs::CMmPduPingMcs(const CPingMcsInfo* ping)
{
    WriteRecordMessage(MMMSG_TYPE_PING_MCS, ping);
}

CMmPduPingMcs::CMmPduPingMcs(CCmMessageBlock& block) : m_ping(DecodeRecord<CPingMcsInfo>(block, m_type)) {}

CMmPduVoipJitterStat::CMmPduVoipJitterStat(const CJitterStatusInfo* statistics)
{
    WriteRecordMessage(MMMSG_TYPE_VOIP_JITTER_STAT, statistics);
}

CMmPduVoipJitterStat::CMmPduVoipJitterStat(CCmMessageBlock& block)
    : m_statistics(DecodeRecord<CJitterStatusInfo>(block, m_type))
{}
