#pragma once

#include "engine/Types.h"

#include <cstddef>
#include <cstdint>

namespace qor {

/// One direction of the audio. Counters run from the start of the connection; rates cover the last second.
struct _tagAudioStatistics {
    QorCodecType eCodecType = QorCodec_Unknown; ///< Unknown until an answer was accepted.
    uint32_t uPackets = 0;                      ///< RTP packets sent, or accepted.
    uint64_t uBytes = 0;
    uint32_t uBitRate = 0;          ///< Bits per second, RTP headers included.
    uint32_t uDroppedPackets = 0;   ///< Malformed, failed in a cipher, or refused by the transport.
    uint32_t uConcealedPackets = 0; ///< Remote only: made up for by the decoder.
    uint32_t uJitterBufferMs = 0;   ///< Remote only: the deepest source's buffer.
    uint32_t uActiveSources = 0;    ///< Remote only.
    uint32_t uSpeechLevel = 0;      ///< 0 to 9, as IQorMediaTrackBase::GetSpeechLevel.
    float fNoise = 0;               ///< Local only: the microphone's noise floor in dBFS, -100 at the least.
    float fEcho = 0;                ///< Local only: 0 without echo, up to 5; above 3.99 it is audible.
};

struct _tagNetworkStatistics {
    uint32_t uRoundTripMs = 0;      ///< From RTCP reports; 0 until one has come back.
    uint32_t uUplinkJitterMs = 0;   ///< The uplink figure: jitter as the receivers report it.
    float fUplinkLossRate = 0;      ///< 0 to 1, as the receivers report it.
    uint32_t uDownlinkJitterMs = 0; ///< The downlink figure: the worst source's jitter (RFC 3550).
    float fDownlinkLossRate = 0;    ///< 0 to 1, over the last second.
};

struct _tagAudioConnectionStatistics {
    _tagAudioStatistics local;  ///< What is captured and sent. Its eCodecType is the codec in use.
    _tagAudioStatistics remote; ///< What is received and played.
    _tagNetworkStatistics network;
    uint8_t reserved[1284] = {};
};
static_assert(sizeof(_tagAudioConnectionStatistics) == 1400);

/// The quality of one stream since the previous QoE query, by the E-model of ITU-T G.107.
struct QorQoEStream {
    static constexpr uint32_t kEndOfStreams = 0xFFFFFFFF;

    uint32_t id = 0; ///< The entry's index; kEndOfStreams in the entries that are not valid.
    uint32_t ssrc = 0;
    uint32_t receivedPackets = 0;
    uint32_t lostPackets = 0;
    uint32_t reserved1[6] = {};
    uint32_t jitterMs = 0; ///< Reported as "i".
    uint32_t sourceId = 0; ///< The sender's CSI.
    uint32_t reserved2 = 0;
    float mosNetImpairment = 0; ///< What loss and delay took off the score.
    int32_t rFactor = 0;
    float mosScore = 0;
    uint32_t bitRate = 0; ///< Bits per second; reported as "b".
    uint32_t reserved3[8] = {};
};
static_assert(sizeof(QorQoEStream) == 100 && offsetof(QorQoEStream, sourceId) == 44 &&
              offsetof(QorQoEStream, mosScore) == 60);

/// The QoE record. The summary takes one sample for each second in which audio arrived. Loss is in
/// percent and jitter and depth in ms: "s2e" covers all sources together, "e2e" the worst of them.
struct _QorQoEMInfo {
    static constexpr int kMaxStreams = 10;

    QorQoEStream local;
    int32_t streamCount = 0;
    QorQoEStream streams[kMaxStreams];
    uint32_t maxLossSourceId = 0;
    uint32_t maxJitterSourceId = 0;
    uint32_t s2eLossSum = 0;
    uint32_t s2eLossMax = 0;
    uint32_t s2eJitterSum = 0;
    uint32_t s2eJitterMax = 0;
    int32_t e2eLossSum = 0;
    uint32_t e2eLossMax = 0;
    int32_t e2eJitterSum = 0;
    int32_t e2eJitterMax = 0;
    int32_t jitterBufferDepthSum = 0;
    int32_t jitterBufferDepthMax = 0;
    float playSpeedSum = 0;
    float playSpeedMax = 0;
    float netMosSum = 0;
    float netMosMin = 0;
    float jitterMosSum = 0;
    float jitterMosMin = 0;
    int32_t sampleCount = 0;
};
static_assert(sizeof(_QorQoEMInfo) == 1180 && offsetof(_QorQoEMInfo, maxLossSourceId) == 1104);

/// Percent of all processors together, since the previous query (at first: since the connection was made).
struct QorCpuUsage {
    float fSystemUsage = 0;
    float fProcessUsage = 0;
};

/// Sizes in KiB.
struct QorMemoryUsage {
    uint64_t uUsagePercent = 0;
    uint64_t uUsedMemory = 0;
    uint64_t uTotalMemory = 0;
    uint64_t uProcessMemory = 0; ///< Resident.
};

} // namespace qor
