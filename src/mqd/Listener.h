// The microphone-quality listener: takes the captured audio from the engine and grades it once a second.
#pragma once

#include "contracts/MicQuality.h"

#include "engine/Track.h"
#include "engine/Types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <thread>
#include <vector>

class IAudioMediaQORChannel;
struct SpeexResamplerState_;

/// One queued second of captured audio.
struct KalMQDJob {
    qor::_tagAudioRawFormat format; ///< The format of `data`
    KalMQDQORStats stats;           ///< Sampled when the block was queued
    std::vector<char> data;         ///< Interleaved PCM
};

/// x mapped linearly from [inMin, inMax] onto [outMin, outMax], clamped to its ends; outMin when the input range is
/// empty. The product is formed in 64 bits and the division truncates toward zero.
int map_value(int x, int inMin, int inMax, int outMin, int outMax);

/// Grades the local microphone once per second while a call runs.
///
/// The engine pushes each captured buffer into RenderMediaData on its capture thread; the listener collects
/// one-second blocks, samples the channel's statistics for each and queues it (at most 21 wait) for its own grading
/// thread, which reports to the registered sinks. The capture thread never waits for the grading.
///
/// Owner's rules: the engine must have let go of the listener (the renderer removed, or the connection stopped)
/// before it is destroyed; sinks must outlive their registration.
class KalMQDListener : public qor::IQorExternalRenderer {
public:
    /// Builds both states and the resampler and starts the grading thread. When that fails the listener logs why
    /// and stays not running: every later buffer is refused with MQD_ERROR_NOT_RUNNING.
    KalMQDListener();
    /// Stops and joins the grading thread; a block being graded is finished, queued ones are dropped.
    ~KalMQDListener() override;

    KalMQDListener(const KalMQDListener&) = delete;
    KalMQDListener& operator=(const KalMQDListener&) = delete;

    /// Registering a sink twice keeps one entry. Not from inside a callback.
    void addStatsSink(IKalMQDStatsSink* sink);
    void removeStatsSink(IKalMQDStatsSink* sink);
    /// The channel whose statistics later blocks carry; null clears it.
    void setQORChannel(IAudioMediaQORChannel* channel);
    /// Returns once the grading thread has found its queue empty.
    void waitForGrading();
    /// False after a failed construction or a fatal grading error.
    bool IsRunning() const { return m_bRunning; }

    qor::QorResult IsPushModeSupport(bool& supported) override;
    qor::QorResult RenderMediaData(qor::IQorMediaPackage* package) override;
    /// One captured buffer: `format` points at a _tagAudioRawFormat and `length` counts bytes. 0 when taken,
    /// qor::kNoInterface for a refused buffer, qor::kOutOfMemory when it could not be buffered. Capture thread.
    qor::QorResult RenderMediaData(uint32_t timestamp, qor::QorMediaFormatType kind, void* format, unsigned char* data,
                                   uint32_t length) override;
    qor::QorResult IsPullModeSupport(bool& supported) override;
    qor::QorResult RegisterRequestAnswerer(qor::IQorExternalRenderAnswerer* answerer) override;
    qor::QorResult UnregisterRequestAnswerer() override;
    qor::QorMediaExternalRenderTypeConfig GetTypeExt() override;
    void SetTypeExt(qor::QorMediaExternalRenderTypeConfig type) override;

private:
    void gradeBuffer(qor::_tagAudioRawFormat& format, std::vector<char>& buffer);
    KalMQDQORStats getQORStats();
    void gradingThreadFunc();
    /// False when grading must stop.
    bool gradeJob(KalMQDJob& job);

    void notifyScoreData(KalMQDScore* score);
    void notifyVolumeMeasurement(KalMQDVolScore* volume);
    void notifySilence();
    void notifyRawStats(MQDState* state, VADState* vad, KalMQDQORStats* stats);
    void notifyError(KalMQDError code);

    std::atomic<IAudioMediaQORChannel*> m_pChannel = nullptr;
    qor::_tagAudioRawFormat m_format{.eRawType = 0};
    std::vector<char> m_buffer;
    std::set<IKalMQDStatsSink*> m_sinks;
    std::mutex m_sinkLock;
    const std::set<int> m_supportedBits{8, 16, 24, 32};
    const std::set<int> m_supportedRates{8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
    const std::set<int> m_supportedChannels{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    VADState* m_pVADState = nullptr;
    MQDState* m_pMQDState = nullptr;
    int m_nScoredSeconds = 0;
    bool m_bPrevSpeechFree = false;
    SpeexResamplerState_* m_pResampler = nullptr;
    std::thread m_gradingThread;
    int m_nSilentSeconds = 0;
    std::queue<KalMQDJob> m_jobs;
    std::mutex m_jobLock;
    std::condition_variable m_jobReady;
    std::condition_variable m_drained;
    std::atomic<bool> m_bRunning = false;
    std::atomic<qor::QorMediaExternalRenderTypeConfig> m_typeExt = qor::QorExternalRender_Default;
    int m_nMicVolume = -1;
    int m_nMicVolumeAge = 5;
    uint32_t m_nFloatSamples = 0;
    std::unique_ptr<int16_t[]> m_pFloatBuffer;
};
