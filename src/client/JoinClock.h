#pragma once

#include "pdu/ClientRecords.h"

#include <cstdint>

// Times the two stages of a join for the metrics.

/// Forgets the last join's result and durations, and times the next attempt from now.
void RestartJoinClock(tagAudioCCMetrics& metrics);

/// Takes an MM_SESSION_STATUS; one that begins or ends no stage changes nothing.
void TimeJoinStage(tagAudioCCMetrics& metrics, uint32_t status);
