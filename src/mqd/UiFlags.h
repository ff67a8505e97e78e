// The four microphone conditions that the user interface shows: echo, background noise, low speech, poor microphone.
#pragma once

#include "contracts/MicQuality.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>

/// Turns the listener's raw per-second figures into four flags. Each rises only after its condition held often
/// enough within a time window, and falls again with hysteresis.
///
/// onMQDRawStats runs on the listener's grading thread, getNotifications on the client's timer thread,
/// onDeviceChange on the channel's device callback; all take the manager's lock, which is never held while calling
/// out. onMute may come from any thread.
class KalMQDUIManager : public IKalMQDStatsSink {
public:
    /// Whole seconds; the system clock unless a test gives its own.
    using Clock = std::function<std::time_t()>;

    explicit KalMQDUIManager(Clock clock = {});

    int onMQDScore(KalMQDScore* score) override;
    int onMQDVolumeScore(KalMQDVolScore* volume) override;
    int onMQDSilence() override;
    /// Runs the five steps below, in this order, under the lock.
    int onMQDRawStats(MQDState* state, VADState* vad, KalMQDQORStats* stats) override;
    int onMQDError(KalMQDError code) override;

    virtual int processEcho(MQDState* state, VADState* vad, KalMQDQORStats* stats);
    virtual int processNoise(MQDState* state, VADState* vad, KalMQDQORStats* stats);
    virtual int processSpeechVol(MQDState* state, VADState* vad, KalMQDQORStats* stats);
    virtual int processMQD(MQDState* state, VADState* vad, KalMQDQORStats* stats);
    virtual int processMute(MQDState* state, VADState* vad, KalMQDQORStats* stats);
    /// The four flags; all false while the microphone is muted. Returns 0.
    virtual int getNotifications(bool& echo, bool& noise, bool& lowSpeech, bool& poorMic);

    /// While muted no counter grows and no flag is reported; the flags keep their values.
    void onMute(bool muted);
    /// Lowers the flags, clears the counters and the echo history, and restarts every window.
    void onDeviceChange();

private:
    std::time_t now() const;

    const Clock m_clock;
    std::mutex m_lock;
    bool m_bEcho = false;
    bool m_bNoise = false;
    bool m_bLowSpeech = false;
    bool m_bPoorMic = false;
    std::time_t m_echoTime = 0;
    std::time_t m_noiseTime = 0;
    std::time_t m_speechTime = 0;
    std::time_t m_qualityTime = 0;
    int m_nNoiseCount = 0;
    int m_nSpeechCount = 0;
    int m_nQualityCount = 0;
    std::list<bool> m_echoHistory;
    std::atomic<bool> m_bMuted = false;
};
