#pragma once

// Records that the audio client keeps for itself.

#include "framework/Secret.h"

#include <cstdint>
#include <map>
#include <string>

/// The call-control figures of the metrics reports. Ticks are clock microseconds, durations milliseconds.
struct tagAudioCCMetrics {
    std::string m_strVersion;
    std::string m_strNodeId;
    int64_t m_ullJoinStartTick = 0; ///< When the join, or a re-join after a failover, started.
    int64_t m_ullJoinMCCDuration = 0;
    int64_t m_ullMCSStartTick = 0;
    int64_t m_ullJoinMCSDuration = 0;
    int64_t m_ullJoinSessionDuration = 0; ///< Both stages together.
    bool m_bDurationReported = false;
    bool m_bJoinResult = false; ///< The join's data transport is ready.
    std::string m_strJoinSessionTime;
    std::string m_strLeaveSessionTime;
    uint32_t m_dwMaxUserNumbers = 0;
    bool m_bMutedOnce = false;
    uint32_t m_dwMutedTimes = 0;
    bool m_bNBRStarted = false;
    std::string m_strFirstStartNBRTime;
    std::string m_strLastStopNBRTime;
    uint8_t m_byConnectionType = 0;
    bool m_bGoProxy = false;
    bool m_bProxyConnected = false;
    int32_t m_iErrorCode = 0; ///< Of the last join.
    bool m_bAES256GCM = false;
};

/// The key of one epoch.
struct tagEpochIdRelatedInfo {
    SecretBytes key;
    uint16_t senderIdBits = 0;
};

/// The state of end-to-end encryption.
struct tagEpochInfo {
    static constexpr uint64_t kNoEpoch = UINT64_MAX;
    static constexpr int32_t kNoSender = -1;
    static constexpr uint16_t kNoCipherSuite = UINT16_MAX;

    uint64_t useEpochId = kNoEpoch; ///< The epoch used for sending.
    std::map<uint64_t, tagEpochIdRelatedInfo> epochKeys;
    int32_t senderId = kNoSender;
    uint16_t cipherSuite = kNoCipherSuite;
    uint16_t epochBits = 0;
};
