/*
 * Collects captured audio into one-second blocks on the capture thread and grades them on a thread
 * of its own. RenderMediaData checks and converts a buffer, gradeBuffer attaches the channel's
 * statistics and queues the block, and gradingThreadFunc hands it to gradeJob, which mixes,
 * resamples, detects and scores. Results reach the sinks through the notify methods. m_jobLock
 * guards the queue and m_sinkLock the sinks. The states and the resampler are used by the grading
 * thread alone between the constructor and the join in the destructor.
 */
#include "mqd/Listener.h"

#include "contracts/MediaChannel.h"
#include "mqd/Samples.h"
#include "mqd/Scoring.h"
#include "mqd/Vad.h"
#include "util/Log.h"

#include <speex/speex_resampler.h>

#include <cstring>
#include <exception>
#include <new>

namespace {

constexpr int kGradedRate = 44100;
constexpr int kCaptureRate = 48000;
constexpr int kResamplerQuality = 10;
// Compared with > before a push, so a block still enters when 20 are waiting and is dropped when
// 21 are.
constexpr size_t kMaxWaitingJobs = 20;
constexpr int kSilentSecondsPerNotice = 4;
constexpr int kUnscoredSeconds = 2;
constexpr int kMicVolumeMaxAge = 4;
constexpr double kVolumeSpeechShare = 0.85;

} // namespace

// With x = 5, [0, 10] and [0, 255] the result is 0 + 255 * 5 / 10 = 127. Both ends are handled
// before the division, and the test for equal input ends keeps the divisor from being zero.
int map_value(int x, int inMin, int inMax, int outMin, int outMax)
{
    if (x < inMin)
        return outMin;
    if (x > inMax)
        return outMax;
    if (inMin == inMax)
        return outMin;
    return static_cast<int>(outMin + static_cast<int64_t>(outMax - outMin) * (static_cast<int64_t>(x) - inMin) /
                                         (static_cast<int64_t>(inMax) - inMin));
}

KalMQDListener::KalMQDListener()
{
    // An early return leaves m_bRunning false and no thread started. The object still counts as
    // constructed, so the destructor runs and has to cope with members that were never set.
    try {
        m_pVADState = InitVADState();
        m_pMQDState = InitMQDState();
    } catch (const std::exception& e) {
        VYX_LOG_ERROR_THIS(
            "Failed to initialize MQD SVM. Cannot allocate more memory! Exception message: " << e.what());
        return;
    }
    int error = 0;
    m_pResampler = speex_resampler_init(1, kCaptureRate, kGradedRate, kResamplerQuality, &error);
    if (!m_pResampler) {
        VYX_LOG_ERROR_THIS("Failed to initialize resampler. Cannot allocate more memory!");
        return;
    }
    spx_uint32_t in = 0, out = 0;
    speex_resampler_get_rate(m_pResampler, &in, &out);
    VYX_LOG_INFO_THIS("Resampler will convert from " << in << "Hz to " << out << "Hz");
    // Drops the filter's start-up delay, so the first resampled block does not begin with padding
    // zeros.
    speex_resampler_skip_zeros(m_pResampler);
    // Must be set before the thread starts: gradingThreadFunc tests it first and would return at
    // once.
    m_bRunning = true;
    m_gradingThread = std::thread(&KalMQDListener::gradingThreadFunc, this);
    VYX_LOG_INFO_THIS("Started grading thread");
}

KalMQDListener::~KalMQDListener()
{
    {
        // The flag changes under the job lock so that the grading thread cannot test it, miss the
        // notification and then wait for ever.
        std::lock_guard lock(m_jobLock);
        m_bRunning = false;
    }
    m_jobReady.notify_all();
    if (m_gradingThread.joinable()) {
        // The join comes before the resampler and the states are released, because gradeJob may
        // still be using them.
        m_gradingThread.join();
        VYX_LOG_INFO_THIS("Terminated grading thread");
    }
    if (m_pResampler)
        speex_resampler_destroy(m_pResampler);
    FreeVADState(&m_pVADState);
    FreeMQDState(&m_pMQDState);
}

void KalMQDListener::addStatsSink(IKalMQDStatsSink* sink)
{
    std::lock_guard lock(m_sinkLock);
    m_sinks.insert(sink);
}

// The notify methods hold the same lock while they call the sinks, so this waits for a callback in
// progress, and once it returns the sink is not called again.
void KalMQDListener::removeStatsSink(IKalMQDStatsSink* sink)
{
    std::lock_guard lock(m_sinkLock);
    m_sinks.erase(sink);
}

void KalMQDListener::setQORChannel(IAudioMediaQORChannel* channel)
{
    m_pChannel = channel;
}

void KalMQDListener::waitForGrading()
{
    std::unique_lock lock(m_jobLock);
    if (m_jobs.empty())
        return;
    m_drained.wait(lock);
}

qor::QorResult KalMQDListener::IsPushModeSupport(bool&)
{
    return qor::kOk;
}
// Packages given to this overload are accepted and ignored; audio is graded only through the
// overload that takes a raw buffer.
qor::QorResult KalMQDListener::RenderMediaData(qor::IQorMediaPackage*)
{
    return qor::kOk;
}
qor::QorResult KalMQDListener::IsPullModeSupport(bool&)
{
    return qor::kOk;
}
qor::QorResult KalMQDListener::RegisterRequestAnswerer(qor::IQorExternalRenderAnswerer*)
{
    return qor::kOk;
}
qor::QorResult KalMQDListener::UnregisterRequestAnswerer()
{
    return qor::kOk;
}
qor::QorMediaExternalRenderTypeConfig KalMQDListener::GetTypeExt()
{
    return m_typeExt;
}
void KalMQDListener::SetTypeExt(qor::QorMediaExternalRenderTypeConfig type)
{
    m_typeExt = type;
}

// Runs on the capture thread: converts, copies and queues, and never waits for the grading.
qor::QorResult KalMQDListener::RenderMediaData(uint32_t, qor::QorMediaFormatType, void* format, unsigned char* data,
                                               uint32_t length)
{
    if (!m_bRunning) {
        notifyError(MQD_ERROR_NOT_RUNNING);
        return qor::kNoInterface;
    }
    if (!format || !data || length == 0) {
        notifyError(MQD_ERROR_INVALID_INPUT);
        return qor::kNoInterface;
    }
    // The engine's record stays as it is: a float buffer is described as 16-bit in a copy only.
    qor::_tagAudioRawFormat current;
    std::memcpy(&current, format, sizeof current);
    if (!m_supportedBits.contains(static_cast<int>(current.iBitsPerSample))) {
        notifyError(MQD_ERROR_UNSUPPORTED_BITS);
        return qor::kNoInterface;
    }
    if (!m_supportedRates.contains(static_cast<int>(current.iSampleRate))) {
        notifyError(MQD_ERROR_UNSUPPORTED_RATE);
        return qor::kNoInterface;
    }
    if (!m_supportedChannels.contains(static_cast<int>(current.iChannels))) {
        notifyError(MQD_ERROR_UNSUPPORTED_CHANNELS);
        return qor::kNoInterface;
    }

    try {
        const char* bytes = reinterpret_cast<const char*>(data);
        if (current.iBitsPerSample == 32) {
            const uint32_t count = length / 4;
            // The conversion buffer is kept while the sample count stays the same. The count is
            // zeroed before the allocation, so if that throws, the next buffer does not mistake
            // the missing array for one of the right size.
            if (count != m_nFloatSamples) {
                m_pFloatBuffer.reset();
                m_nFloatSamples = 0;
                m_pFloatBuffer.reset(new int16_t[count]);
                m_nFloatSamples = count;
            }
            ConvertFloatSamples(data, length, m_pFloatBuffer.get());
            bytes = reinterpret_cast<const char*>(m_pFloatBuffer.get());
            // From here on length counts 16-bit bytes: 4096 bytes of float are 1024 samples and
            // become 2048 bytes.
            length = 2 * count;
            current.iBitsPerSample = 16;
        }
        // Only whole frames: a trailing part of one would be read past its end when the channels are split.
        const uint32_t frame = current.iChannels * (current.iBitsPerSample / 8);
        // Two 16-bit channels make a 4-byte frame, so 1023 bytes are cut to 1020. This also keeps
        // m_buffer aligned to frames from one call to the next.
        length -= length % frame;

        if (!(current == m_format)) {
            VYX_LOG_INFO_THIS("Audio format is now " << current.iChannels << "ch " << current.iBitsPerSample << "bit "
                                                     << current.iSampleRate << "Hz");
            // The bytes collected so far can only be read in the old format, so they are graded as
            // a block shorter than a second before m_format changes.
            if (!m_buffer.empty()) {
                gradeBuffer(m_format, m_buffer);
                m_buffer.clear();
            }
            m_format = current;
        }

        // Bytes in one second: 48000 Hz with two 16-bit channels gives 4 * 48000 = 192000.
        const size_t second = static_cast<size_t>(frame) * current.iSampleRate;
        m_buffer.reserve(second);
        size_t offset = 0;
        // m_buffer is shorter than a second at the top of each round, so need is above zero and
        // the loop advances. With 192000 bytes to a second, 150000 held and 100000 arriving, 42000
        // complete a block and the other 58000 wait for the next call.
        while (offset < length) {
            const size_t need = second - m_buffer.size();
            const size_t remaining = length - offset;
            if (remaining < need) {
                m_buffer.insert(m_buffer.end(), bytes + offset, bytes + length);
                break;
            }
            m_buffer.insert(m_buffer.end(), bytes + offset, bytes + offset + need);
            offset += need;
            gradeBuffer(m_format, m_buffer);
            m_buffer.clear();
        }
    } catch (const std::bad_alloc& e) {
        VYX_LOG_INFO_THIS("Failed to buffer incoming audio data from QOR. Cannot allocate more memory! Ignoring audio "
                          "packets. Exception message: "
                          << e.what());
        notifyError(MQD_ERROR_BUFFER_ALLOC);
        return qor::kOutOfMemory;
    }
    return qor::kOk;
}

void KalMQDListener::gradeBuffer(qor::_tagAudioRawFormat& format, std::vector<char>& buffer)
{
    // Only this thread adds jobs, so a queue with room keeps it while the channel is asked for its figures outside
    // the job lock: its queries may take the channel's locks, and the grading thread waits on the job lock.
    bool full = false;
    {
        std::lock_guard lock(m_jobLock);
        full = m_jobs.size() > kMaxWaitingJobs;
        if (full) {
            VYX_LOG_INFO_THIS("Failed to add to grading buffer. Grading queue is full!");
            // The new block is the one lost; those waiting stay. m_sinkLock is taken here inside
            // m_jobLock, so nothing that holds m_sinkLock may take m_jobLock: a sink must not call
            // waitForGrading from a callback.
            notifyError(MQD_ERROR_QUEUE_FULL);
        }
    }
    if (!full) {
        try {
            // The job gets its own copy of the audio, since the caller clears and refills its
            // buffer. Copying before the lock is taken keeps the grading thread from waiting for
            // it.
            KalMQDJob job{format, getQORStats(), buffer};
            std::lock_guard lock(m_jobLock);
            m_jobs.push(std::move(job));
        } catch (const std::bad_alloc& e) {
            VYX_LOG_INFO_THIS(
                "Failed to add to grading buffer. Cannot allocate more memory! Exception message: " << e.what());
            notifyError(MQD_ERROR_QUEUE_ALLOC);
        }
    }
    m_jobReady.notify_all();
}

KalMQDQORStats KalMQDListener::getQORStats()
{
    KalMQDQORStats stats;
    // Read once, so that a setQORChannel call on another thread cannot change the pointer between
    // the null test and the queries. Without a channel the default record is returned and bValid
    // is not set here.
    IAudioMediaQORChannel* channel = m_pChannel;
    if (!channel)
        return stats;
    const qor::_tagAudioConnectionStatistics statistics = channel->GetAudioStatistics();
    stats.fEcho = statistics.local.fEcho;
    stats.fNoise = statistics.local.fNoise;
    channel->GetInputSpeechLevel(stats.nSpeechLevel);
    // The microphone volume is cached between queries. The age starts at 5, so the first block
    // asks; the next five raise the age from 0 to 5 and reuse the value, and the one after them
    // asks again.
    if (m_nMicVolumeAge > kMicVolumeMaxAge) {
        m_nMicVolume = channel->GetMicVolume();
        m_nMicVolumeAge = 0;
    } else {
        ++m_nMicVolumeAge;
    }
    stats.nHardwareVolume = m_nMicVolume;
    tagAudioQORDeviceID device{};
    channel->GetUsingMicrophone(device);
    // strnlen stops at the end of the array, so a name that fills it without a terminator is not
    // read past its end.
    stats.sMic.assign(device.sFriendlyName, strnlen(device.sFriendlyName, sizeof device.sFriendlyName));
    stats.bValid = true;
    return stats;
}

void KalMQDListener::gradingThreadFunc()
{
    while (m_bRunning) {
        KalMQDJob job;
        {
            std::unique_lock lock(m_jobLock);
            // A loop rather than a single test, as a wait can end without a job. The queue is
            // tested under the lock, so a job pushed before the wait is not missed.
            while (m_jobs.empty()) {
                m_drained.notify_all();
                if (m_bRunning)
                    m_jobReady.wait(lock);
                if (!m_bRunning)
                    return;
            }
            // The job is moved out under the lock and graded without it, so the capture thread can
            // queue further blocks in the meantime.
            job = std::move(m_jobs.front());
            m_jobs.pop();
        }
        bool goOn = false;
        try {
            goOn = gradeJob(job);
        } catch (const std::exception& e) {
            // Nothing may leave the thread: a sink that throws ends the grading as a fatal error would.
            VYX_LOG_ERROR_THIS("Grading stopped: " << e.what());
        }
        if (!goOn) {
            // With the flag cleared, RenderMediaData refuses later buffers. A caller in
            // waitForGrading is woken even if jobs are left, because this thread will not take
            // them any more.
            m_bRunning = false;
            std::lock_guard lock(m_jobLock);
            m_drained.notify_all();
            return;
        }
    }
}

// Returns true when a block is merely lost, as when splitting or mixing runs out of memory, and
// false when detection or scoring does, which ends the grading for good. The steps depend on their
// order: both detectors and the scoring expect mono samples at kGradedRate, and the scoring takes
// the mean found by the silence detection.
bool KalMQDListener::gradeJob(KalMQDJob& job)
{
    const int bytesPerSample = static_cast<int>(job.format.iBitsPerSample / 8);
    const int channels = static_cast<int>(job.format.iChannels);
    const int rate = static_cast<int>(job.format.iSampleRate);

    std::vector<std::vector<char>> split;
    try {
        // The last argument is one channel's bytes in a full second, such as 48000 * 2 = 96000.
        split = SplitChannels(job.data, channels, bytesPerSample, rate * bytesPerSample);
    } catch (const std::bad_alloc&) {
        notifyError(MQD_ERROR_SPLIT_ALLOC);
        return true;
    }

    std::vector<int16_t> samples;
    try {
        samples = MixDown(split, bytesPerSample, rate);
        split.clear();
        if (rate != kGradedRate) {
            std::vector<int16_t> resampled(kGradedRate, 0);
            spx_uint32_t in = 0, out = 0;
            speex_resampler_get_rate(m_pResampler, &in, &out);
            // The rate is set only when it differs from that of the last resampled block. Blocks
            // already at 44100 Hz skip the resampler and leave its setting alone.
            if (in != static_cast<spx_uint32_t>(rate)) {
                speex_resampler_set_rate(m_pResampler, rate, kGradedRate);
                speex_resampler_get_rate(m_pResampler, &in, &out);
                VYX_LOG_INFO_THIS("Resampling is now going from " << in << "Hz to " << out << "Hz");
            }
            // Both counts go in as the room available and come back as the samples used and
            // written, so the output is then cut to outCount.
            spx_uint32_t inCount = static_cast<spx_uint32_t>(samples.size());
            spx_uint32_t outCount = static_cast<spx_uint32_t>(resampled.size());
            speex_resampler_process_int(m_pResampler, 0, samples.data(), &inCount, resampled.data(), &outCount);
            resampled.resize(outCount);
            samples = std::move(resampled);
        }
    } catch (const std::bad_alloc&) {
        notifyError(MQD_ERROR_MIX_ALLOC);
        return true;
    }

    const int count = static_cast<int>(samples.size());
    double mean = 0;
    bool silent = true;
    try {
        MQDListenerSilenceDetection(samples.data(), count, &mean, &silent);
        // Runs before the silence test, so silent blocks pass through the voice detector too.
        MQDListenerVAD(samples.data(), count, kGradedRate, m_pVADState);
    } catch (const std::bad_alloc&) {
        notifyError(MQD_ERROR_DETECTION_FAILED);
        return false;
    }

    if (silent) {
        // The counter reaches 5 on the fifth silent second in a row, which exceeds 4, so unbroken
        // silence is reported every five seconds.
        if (++m_nSilentSeconds > kSilentSecondsPerNotice) {
            notifySilence();
            m_nSilentSeconds = 0;
        }
        return true;
    }
    m_nSilentSeconds = 0;
    bool scored = false;
    try {
        scored = MQDListenerScore(samples.data(), count, kGradedRate, mean, m_pMQDState) == 0;
    } catch (const std::bad_alloc&) {
        notifyError(MQD_ERROR_SCORING_FAILED);
        return false;
    }
    // Sent ahead of the warm-up test below, so sinks get raw statistics for the first seconds as
    // well, though not for silent ones.
    notifyRawStats(m_pMQDState, m_pVADState, &job.stats);

    // The first two seconds that are not silent yield neither a score nor a volume. The counter is
    // not reset, so this happens once in a listener's life.
    if (m_nScoredSeconds < kUnscoredSeconds) {
        ++m_nScoredSeconds;
        return true;
    }
    if (m_pVADState->speechShare > 0) {
        m_bPrevSpeechFree = false;
    } else {
        // A score needs two speech-free seconds in succession: after the two warm-up seconds, the
        // third can only set the flag and the fourth is the first that may score. Silent seconds
        // return earlier and leave the flag as it was, so one between two speech-free seconds does
        // not part them.
        if (m_pMQDState->probability >= 0 && m_bPrevSpeechFree) {
            KalMQDScore score{job.stats.sMic, m_pMQDState->probability, m_pMQDState->score1,
                              std::vector<double>(m_pMQDState->features, m_pMQDState->features + kMqdFeatureCount)};
            notifyScoreData(&score);
        }
        m_bPrevSpeechFree = true;
    }
    // A block too short to score has no level (its -100 dB is no measurement) and no probability, so no score.
    if (scored && m_pVADState->speechShare >= kVolumeSpeechShare) {
        // Needs a speech share of at least 0.85, while a score needs one of zero, so a single
        // block never reports both.
        KalMQDVolScore volume{job.stats.sMic, m_pMQDState->levelDb};
        notifyVolumeMeasurement(&volume);
    }
    return true;
}

// The record lives on gradeJob's stack and is valid only during the call, so a sink must copy what
// it keeps. The lock is held across the callbacks, which keeps calls from the two threads apart.
void KalMQDListener::notifyScoreData(KalMQDScore* score)
{
    std::lock_guard lock(m_sinkLock);
    for (IKalMQDStatsSink* sink : m_sinks)
        sink->onMQDScore(score);
}

void KalMQDListener::notifyVolumeMeasurement(KalMQDVolScore* volume)
{
    std::lock_guard lock(m_sinkLock);
    for (IKalMQDStatsSink* sink : m_sinks)
        sink->onMQDVolumeScore(volume);
}

void KalMQDListener::notifySilence()
{
    std::lock_guard lock(m_sinkLock);
    for (IKalMQDStatsSink* sink : m_sinks)
        sink->onMQDSilence();
}

// state and vad are the listener's own working states, which later blocks update, so a sink may
// read them only during the callback.
void KalMQDListener::notifyRawStats(MQDState* state, VADState* vad, KalMQDQORStats* stats)
{
    std::lock_guard lock(m_sinkLock);
    for (IKalMQDStatsSink* sink : m_sinks)
        sink->onMQDRawStats(state, vad, stats);
}

// Called from both the capture and the grading thread, so a sink must not count on errors arriving
// on one particular thread.
void KalMQDListener::notifyError(KalMQDError code)
{
    std::lock_guard lock(m_sinkLock);
    for (IKalMQDStatsSink* sink : m_sinks)
        sink->onMQDError(code);
}
