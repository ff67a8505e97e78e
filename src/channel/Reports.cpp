// The engine's figures and reports.
#include "channel/Channel.h"

namespace {

constexpr int kQoeReportKind = 4;

/// The codec ids that the client reports to the server.
enum ClientCodec { kUnknownCodec = 0, kIlbcCodec = 11, kOpusCodec = 13, kG711Codec = 14 };

} // namespace

qor::_tagAudioConnectionStatistics CAudioQORChannel::GetAudioStatistics()
{
    // Zeroed first, so a caller without a connection reads zeros and not leftover memory.
    qor::_tagAudioConnectionStatistics statistics{};
    if (const auto connection = Connection())
        connection->GetAudioStatistics(m_mid, statistics);
    return statistics;
}

const char* CAudioQORChannel::GetMediaSessionMetrics()
{
    const auto connection = Connection();
    return connection ? connection->GetMediaSessionMetrics() : nullptr;
}

const char* CAudioQORChannel::GetQORVersion()
{
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    qor::QorGetVersion(major, minor, patch);
    // Covers the empty test and the assignment together, so two first callers cannot both write.
    // Version numbers 3, 12 and 0 become "3.12.0".
    CCmMutexGuardT guard(m_trackLock);
    // Written once, so that one thread's call does not spoil the text that another is reading.
    if (m_strQorVersion.empty())
        m_strQorVersion = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    return m_strQorVersion.c_str();
}

// Only places the request. The result is kOk with or without a connection, so it does not tell
// whether a report will come.
int CAudioQORChannel::GetEventReport(uint32_t type)
{
    if (const auto connection = Connection())
        connection->RequestEventReport(type);
    return qor::kOk;
}

// Without an engine the record stays as the caller passed it, and the result is still kOk.
int CAudioQORChannel::GetQoeReport(qor::_QorQoEMInfo& record)
{
    if (const auto engine = Engine())
        engine->GetQoEReport(&record, sizeof record, kQoeReportKind);
    return qor::kOk;
}

// Reads the codec from the local side of fresh statistics and translates the engine's id to the
// client's; a codec outside the three cases is reported as unknown.
int CAudioQORChannel::GetCodec()
{
    switch (GetAudioStatistics().local.eCodecType) {
    case qor::QorCodec_Pcmu:
        return kG711Codec;
    case qor::QorCodec_Ilbc:
        return kIlbcCodec;
    case qor::QorCodec_Opus:
        return kOpusCodec;
    default:
        return kUnknownCodec;
    }
}
