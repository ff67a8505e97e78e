// The periodic work of a call. It runs on the session's thread, which schedules it.

#include "client/AudioClient.h"

using namespace std::chrono_literals;

void CMMAudioClientCtrlComm::StartPeriodicWork()
{
    m_DataStat.SetRestart(1);
    if (m_pQORChannel)
        m_QoeReport.SetConfInfo(m_ullConfID, m_nodeId, m_UserID);

    // The exchange returns the former value, so only the first call after CancelTimers schedules
    // the statistics timer. The timers below are scheduled on every call.
    if (!m_bTimersScheduled.exchange(true))
        m_VoIPStatisticTimer.Schedule(this, 1s);
    m_ASNTimer.Schedule(this, 1500ms);
    m_UserStatusTimer.Schedule(this, 5s);
    m_VoiceLevelTimer.Schedule(this, 200ms);
    m_QoEReportTimer.Schedule(this, 60s);
    m_QoEMetricsTimer.Schedule(this, 20s);
    if (WatchesMicQuality()) {
        m_MQDReportTimer.Schedule(this, 60s);
        m_MQDNotifyTimer.Schedule(this, 1s);
    }
}

void CMMAudioClientCtrlComm::CancelTimers()
{
    // Covers the two microphone timers even if StartPeriodicWork did not schedule them. Clearing
    // the flag afterwards lets the next start schedule the statistics timer again.
    for (CCmTimerWrapperID* timer : {&m_VoIPStatisticTimer, &m_ASNTimer, &m_UserStatusTimer, &m_VoiceLevelTimer,
                                     &m_QoEReportTimer, &m_QoEMetricsTimer, &m_MQDReportTimer, &m_MQDNotifyTimer})
        timer->Cancel();
    m_bTimersScheduled = false;
}

// One callback serves all the timers, told apart by address. The microphone condition is tested
// again here because it may have changed since the timers were scheduled.
void CMMAudioClientCtrlComm::OnTimer(CCmTimerWrapperID* timer)
{
    if (timer == &m_VoIPStatisticTimer)
        UpdatedVoIPStatistic();
    else if (timer == &m_ASNTimer)
        UpdateASN();
    else if (timer == &m_UserStatusTimer)
        UpdateUserStatus();
    else if (timer == &m_VoiceLevelTimer)
        UpdateVoiceLevelFlash();
    else if (timer == &m_QoEReportTimer)
        SendQoeReports();
    else if (timer == &m_QoEMetricsTimer)
        SampleQoe();
    else if (timer == &m_MQDReportTimer && WatchesMicQuality())
        onMQDSendReport();
    else if (timer == &m_MQDNotifyTimer && WatchesMicQuality())
        onMQDNotify();
}

// Sends the streams and the summary as two messages; OnQoEReport skips whichever is empty.
void CMMAudioClientCtrlComm::SendQoeReports()
{
    std::string streams;
    m_QoeReport.GetQoeReport(streams);
    OnQoEReport(streams.c_str(), static_cast<int>(streams.size()), false);

    std::string summary;
    m_QoeReport.GetAvgMaxQoeStat(summary);
    OnQoEReport(summary.c_str(), static_cast<int>(summary.size()), false);
}

// Runs every 20 seconds against 60 for SendQoeReports, so about three samples feed each report.
// Without an engine channel the codec is reported as 0.
void CMMAudioClientCtrlComm::SampleQoe()
{
    qor::_QorQoEMInfo record{};
    if (m_pQORChannel)
        m_pQORChannel->GetQoeReport(record);
    UpdateQoEReport(&record, 0);
    ReportCodec(m_pQORChannel ? m_pQORChannel->GetCodec() : 0);
}
