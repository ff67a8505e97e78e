// What the microphone-quality listener reports, and to whom: the records and the sink interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The scorer's and the detector's states; a sink that reads them includes mqd/Scoring.h or mqd/Vad.h.
struct MQDState;
struct VADState;

/// The media channel's statistics, sampled when a one-second block was queued.
struct KalMQDQORStats {
    bool bValid = false;         ///< Read from a media channel; false when none was set (the rest is then empty)
    std::string sMic;            ///< Friendly name of the capture device in use
    float fEcho = 0;             ///< Echo figure of the connection's audio statistics
    float fNoise = 0;            ///< Noise figure of the connection's audio statistics
    uint32_t nSpeechLevel = 0;   ///< Input speech level of the local track
    int32_t nHardwareVolume = 0; ///< Microphone volume in percent, refreshed every sixth block
};

/// A quality score for one second.
struct KalMQDScore {
    std::string sMic;
    double dQuality = 0;          ///< The quality model's probability of a good microphone
    double dMOS = 0;              ///< The first regression score, 1 to 5
    std::vector<double> features; ///< The fourteen averaged and normalised features, in their fixed order
};

/// A speech level for one second.
struct KalMQDVolScore {
    std::string sMic;
    double dSpeechLevel = 0; ///< A-weighted level in dB relative to full scale
};

enum KalMQDError : int32_t {
    MQD_ERROR_NOT_RUNNING = 10,
    MQD_ERROR_INVALID_INPUT = 11,
    MQD_ERROR_UNSUPPORTED_BITS = 12,
    MQD_ERROR_UNSUPPORTED_RATE = 13,
    MQD_ERROR_UNSUPPORTED_CHANNELS = 14,
    MQD_ERROR_BUFFER_ALLOC = 15,
    MQD_ERROR_QUEUE_FULL = 20,
    MQD_ERROR_QUEUE_ALLOC = 21,
    MQD_ERROR_SPLIT_ALLOC = 30,
    MQD_ERROR_MIX_ALLOC = 31,
    MQD_ERROR_DETECTION_FAILED = 32,
    MQD_ERROR_SCORING_FAILED = 33,
};

/// Receives the microphone-quality listener's results. Every operation returns 0; the listener ignores the result.
///
/// Called one at a time with the listener's sink lock held, on its grading thread, except errors 10 to 15, 20 and
/// 21, which arrive on the engine's capture thread. The record pointers are valid only during the call. A sink must
/// not add or remove sinks from inside a callback.
class IKalMQDStatsSink {
public:
    /// A quality score for a second without speech that follows another such second.
    virtual int onMQDScore(KalMQDScore* score) = 0;
    /// The speech level of a second that is mostly speech.
    virtual int onMQDVolumeScore(KalMQDVolScore* volume) = 0;
    /// Five consecutive silent seconds.
    virtual int onMQDSilence() = 0;
    /// The raw figures of every second that is not silent.
    virtual int onMQDRawStats(MQDState* state, VADState* vad, KalMQDQORStats* stats) = 0;
    virtual int onMQDError(KalMQDError code) = 0;

protected:
    ~IKalMQDStatsSink() = default;
};
