/*
 * Turns the session's status changes into the durations of the two join stages, kept in the
 * metrics record between calls. RestartJoinClock sets the start, and TimeJoinStage measures from
 * it.
 */
#include "client/JoinClock.h"

#include "conference/Codes.h"
#include "framework/Clock.h"

namespace {

// Ticks are divided by 1000 to give milliseconds. A now below start means that the counter
// wrapped: with a maximum of 1000000, start 998000 and now 3000, the result is 5.
int64_t ElapsedMs(int64_t start, int64_t now)
{
    return (now >= start ? now - start : tick_policy::max_time_value() - start + now) / 1000;
}

} // namespace

void RestartJoinClock(tagAudioCCMetrics& metrics)
{
    metrics.m_bJoinResult = false;
    metrics.m_bDurationReported = false;
    metrics.m_ullJoinMCCDuration = 0;
    metrics.m_ullJoinMCSDuration = 0;
    metrics.m_ullJoinSessionDuration = 0;
    metrics.m_ullJoinStartTick = tick_policy::now();
}

void TimeJoinStage(tagAudioCCMetrics& metrics, uint32_t status)
{
    const int64_t now = tick_policy::now();
    switch (status) {
    case MM_SESSION_STATUS_FAILOVER:
        metrics.m_ullJoinStartTick = now;
        break;
    case MM_SESSION_STATUS_MCC_DONE:
        metrics.m_ullJoinMCCDuration = ElapsedMs(metrics.m_ullJoinStartTick, now);
        break;
    case MM_SESSION_STATUS_MCS_BEGIN:
        metrics.m_ullMCSStartTick = now;
        break;
    case MM_SESSION_STATUS_DATA_READY:
        metrics.m_ullJoinMCSDuration = ElapsedMs(metrics.m_ullMCSStartTick, now);
        // Adds the MCC time stored earlier, so time between the stages is not counted.
        metrics.m_ullJoinSessionDuration = metrics.m_ullJoinMCCDuration + metrics.m_ullJoinMCSDuration;
        metrics.m_bJoinResult = true;
        metrics.m_iErrorCode = 0;
        break;
    default:
        break;
    }
}
