// The prober's messages, the periodic statistics and levels, the QoE reports and the host's status queries.

#include "client/AudioClient.h"

#include "util/Log.h"

#include <algorithm>
#include <cmath>

namespace {

/// What the engine reports while it has not measured a round trip.
constexpr uint32_t kUnknownRoundTrip = 0xFFFFFFFF;

// Turns a fraction into a whole percentage, rounding halves up: 0.126 gives 12.6, then 13.1, then
// 13. A negative rate or a NaN fails the comparison and gives 0, which also keeps a negative value
// away from the unsigned cast. There is no upper limit, so 1.2 gives 120.
uint64_t LossPercent(float rate)
{
    const float percent = 100.0f * rate;
    const double rounded = static_cast<double>(percent) + 0.5;
    return rounded > 0 ? static_cast<uint64_t>(rounded) : 0;
}

} // namespace

// Returns 1 once the message has been handed to SendCommand, and 0 when the client has not joined
// or there is no ping data.
uint32_t CMMAudioClientCtrlComm::Ping(CPingMcsInfo* ping)
{
    if (!IsJoined()) {
        const void* session = m_pSessionClientCtrl.Acquire().Get(); // only printed, after the lease has ended
        VYX_LOG_INFO("error,m_pSessionClientCtrl==" << session << ",m_bEnrool=" << m_bEnrool.load());
        return 0;
    }
    if (!ping) {
        VYX_LOG_INFO("error,pPingInfo==0");
        return 0;
    }
    const CMmPduPingMcs pdu(ping);
    SendCommand(pdu);
    // The prober takes the totals before ClearPingInfo runs; in the other order the reset could
    // take them away first.
    m_pJitterProber->SetVoiceStatistic(m_DataStat.GetAllVoicePackNum(), m_DataStat.GetAllPackNum(),
                                       m_DataStat.GetAllVoiceLevel());
    m_DataStat.ClearPingInfo();
    return 1;
}

uint32_t CMMAudioClientCtrlComm::Report(CJitterStatusInfo* report)
{
    if (!IsJoined()) {
        const void* session = m_pSessionClientCtrl.Acquire().Get(); // only printed, after the lease has ended
        VYX_LOG_INFO("error,m_pSessionClientCtrl==" << session << ",m_bEnrool=" << m_bEnrool.load());
        return 0;
    }
    if (!report)
        VYX_LOG_INFO("error,pReportPdu=" << static_cast<const void*>(report));
    const CMmPduVoipJitterStat pdu(report);
    // A message that produced no bytes is not sent, and the caller gets 0 as it does when not
    // joined.
    if (pdu.GetBytes().empty()) {
        VYX_LOG_INFO("error,pdu.GetPDUData()=" << static_cast<const void*>(pdu.GetPDUData()));
        return 0;
    }
    SendCommand(pdu);
    return 1;
}

// The object stays owned by m_pSessionInfo: the caller must not delete it and may use the pointer
// only while that member holds it.
tagAudioSessionInfo* CMMAudioClientCtrlComm::MMGetSessionInfo()
{
    return m_pSessionInfo.get();
}

int CMMAudioClientCtrlComm::MMGetLastError()
{
    return m_iErrorInfo;
}

// The record handed out is the member m_NotifyInfo, so the next statistics query overwrites what
// an earlier caller still points to. Any other query leaves the pointer untouched and returns 0 as
// well, so callers should set it to null beforehand.
int CMMAudioClientCtrlComm::MMGetAudioNotify(uint32_t query, void*& record)
{
    if (query == MM_NOTIFY_VOIP_STATISTIC) {
        m_NotifyInfo = m_Monitor.GetMonitorInfo();
        record = &m_NotifyInfo;
    }
    return 0;
}

int CMMAudioClientCtrlComm::MMGetEventReport(AudioEventMetricsType type)
{
    return m_pQORChannel ? m_pQORChannel->GetEventReport(type) : 0;
}

void CMMAudioClientCtrlComm::PlayMuteTone(unsigned int mute)
{
    if (m_bPlayBack)
        m_SoundPlay.StartPlay(mute ? 0 : 1);
}

void CMMAudioClientCtrlComm::UpdatedVoIPStatistic()
{
    m_Monitor.UpdatedVoIPStatistic();
    // A local copy: the engine's network figures below are laid over it without altering what the
    // monitor holds.
    StdVoIPQualityInfo quality = m_Monitor.GetMonitorInfo();
    // Zeroed first, so that without an engine channel the round trip, jitter and loss fields are
    // reported as 0.
    qor::_tagAudioConnectionStatistics statistics{};
    if (m_pQORChannel)
        statistics = m_pQORChannel->GetAudioStatistics();
    const qor::_tagNetworkStatistics& network = statistics.network;
    quality.dwUpLinkRTT = network.uRoundTripMs;
    quality.dwUpLinkFigure = network.uUplinkJitterMs;
    quality.dwUpLinkLossPercent = LossPercent(network.fUplinkLossRate);
    quality.dwDownLinkFigure2 = network.uDownlinkJitterMs;
    quality.dwDownLinkLossPercent = LossPercent(network.fDownlinkLossRate);
    if (m_pAudioClientSink)
        m_pAudioClientSink->OnVDINotify(MM_NOTIFY_VOIP_STATISTIC, &quality);
    // The prober gets the same merged figures as the sink, and gets them even when no sink is set.
    m_pJitterProber->SetAuditInfo(quality);
}

void CMMAudioClientCtrlComm::UpdateUserStatus()
{
    if (!m_bEnrool || m_bMuted)
        return;
    const uint32_t roundTrip = m_Monitor.GetUpLinkRTT();
    // Both values mean that there is nothing to report. The second would also turn into -1 in the
    // cast to int below.
    if (roundTrip == 0 || roundTrip == kUnknownRoundTrip)
        return;
    m_SessionComm.UpdateUserStatus(static_cast<int>(roundTrip), m_SessionComm.GetChannelID_Speaker(), 0);
}

void CMMAudioClientCtrlComm::UpdateVoiceLevelFlash()
{
    if (!m_pQORChannel || !m_pAudioClientSink)
        return;
    unsigned int microphone = 0;
    m_pQORChannel->GetInputSpeechLevel(microphone);
    // The level is set to 0 instead of skipping the callback, so the host's meter drops at once
    // and does not stay at the last value.
    if (!m_bSpeaker || m_bMuted || m_bWizardRunning)
        microphone = 0;
    m_pAudioClientSink->OnMicLevelNotify(static_cast<int>(microphone));

    unsigned int speaker = 0;
    m_pQORChannel->GetOutputSpeechLevel(speaker);
    // Read once, so that the test for zero and the scaling work on the same volume.
    const int volume = m_nSpeakerVolume;
    // Volume 40 scales by 60 percent, so a level of 50 is shown as 30. From volume 67 on the scale
    // stays at 100, and volume 0 uses a fixed 10 percent, so the meter still moves.
    const double scale = volume == 0 ? 10.0 : std::min(1.5 * volume, 100.0);
    m_pAudioClientSink->OnSpeakerLevelNotify(static_cast<int>(speaker * scale / 100.0));
}

void CMMAudioClientCtrlComm::UpdateQoEReport(const qor::_QorQoEMInfo* record, unsigned long)
{
    if (!record) {
        VYX_LOG_WARNING("qoeParam == NULL");
        return;
    }
    // A record without streams is dropped whole, its local figures included.
    if (record->streamCount <= 0)
        return;
    m_QoeReport.UpdateLocalQoe({record->local.mosScore, record->local.mosNetImpairment, 0, 0, 0});

    // Looks the source ID up among the CSIs of a roster snapshot. The first match wins, and a
    // source that is not in the roster gives an empty name.
    const auto nameOf = [this](uint32_t source) {
        for (const PUserInfo& user : m_UserInfoMap.Snapshot()) {
            if (user->media_csi == source)
                return user->user_name;
        }
        return std::string();
    };
    // The reported count is limited before it becomes the length of the span. The end marker can
    // stop the loop sooner: with a count of 5 and the marker at index 2, two streams are used.
    const int count = std::min(record->streamCount, qor::_QorQoEMInfo::kMaxStreams);
    for (const qor::QorQoEStream& stream : std::span(record->streams, static_cast<size_t>(count))) {
        if (stream.id == qor::QorQoEStream::kEndOfStreams)
            break;
        m_QoeReport.UpdateSpeakerQoe(stream.sourceId,
                                     {stream.mosScore, stream.mosNetImpairment, static_cast<float>(stream.rFactor),
                                      static_cast<int32_t>(stream.bitRate), static_cast<int32_t>(stream.jitterMs)});
        m_QoeReport.UpdateAvgMaxQoeStat(
            record->s2eLossSum, record->s2eLossMax, record->s2eJitterSum, record->s2eJitterMax, record->e2eLossSum,
            record->e2eLossMax, record->e2eJitterSum, record->e2eJitterMax, record->jitterBufferDepthSum,
            record->jitterBufferDepthMax, record->playSpeedSum, record->playSpeedMax, record->netMosSum,
            record->netMosMin, record->jitterMosSum, record->jitterMosMin, record->sampleCount, record->maxLossSourceId,
            nameOf(record->maxLossSourceId), record->maxJitterSourceId, nameOf(record->maxJitterSourceId));
    }
}

// The text must end in a zero byte, because the string is built without the length. The length
// serves only to turn away an empty report, which SendQoeReports relies on when it has nothing to
// send.
void CMMAudioClientCtrlComm::OnQoEReport(const char* text, int length, bool flag)
{
    if (!text || length < 1)
        return;
    const CMmPduAudioStaticInfo pdu(flag ? CMmPduAudioStaticInfo::kFlaggedQoeReport : CMmPduAudioStaticInfo::kQoeReport,
                                    CCmString(text));
    if (pdu.GetBytes().empty()) {
        VYX_LOG_INFO("error,pdu.GetPDUData()=" << static_cast<const void*>(pdu.GetPDUData()));
        return;
    }
    SendCommand(pdu);
}
