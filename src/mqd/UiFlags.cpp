/*
 * Turns one set of figures per second into four sticky warnings. onMQDRawStats runs the steps
 * under one lock. Echo looks at a short history of results, while noise, speech level and
 * microphone quality share one pattern: a counter climbs to a limit to raise the flag and must
 * come down to 0 to lower it, and a window that runs out puts the counter back to the end it
 * started from. getNotifications copies the flags out under the same lock.
 */
#include "mqd/UiFlags.h"

#include "mqd/Scoring.h"
#include "mqd/Vad.h"

#include <algorithm>

namespace {

constexpr size_t kEchoTests = 6;
constexpr int kEchoTestsToRaise = 3;
constexpr double kEchoThreshold = 3.99;
constexpr std::time_t kEchoRecheckSeconds = 9;

constexpr std::time_t kNoiseWindowSeconds = 180;
constexpr int kNoiseCountToRaise = 30;
constexpr double kNoiseSpeechShare = 0.25;
constexpr double kNoisyFloor = -60.0;
constexpr double kQuietFloor = -85.0;

constexpr std::time_t kSpeechWindowSeconds = 90;
constexpr int kSpeechCountToRaise = 6;
constexpr double kSpeechShare = 0.85;
constexpr double kSpeechQuietFloor = -90.0;
constexpr double kLowSpeechDb = -42.0;

constexpr std::time_t kQualityWindowSeconds = 300;
constexpr int kQualityCountToRaise = 30;
constexpr double kPoorProbability = 0.32;

// A second too short to score carries no level and no probability.
bool IsScored(const MQDState* state)
{
    return state->probability >= 0;
}

} // namespace

KalMQDUIManager::KalMQDUIManager(Clock clock) : m_clock(std::move(clock))
{
    // The echo time can stay 0: it is read only while the echo flag is up, and raising that flag
    // sets it.
    m_noiseTime = m_speechTime = m_qualityTime = now();
}

std::time_t KalMQDUIManager::now() const
{
    return m_clock ? m_clock() : std::time(nullptr);
}

int KalMQDUIManager::onMQDScore(KalMQDScore*)
{
    return 0;
}
int KalMQDUIManager::onMQDVolumeScore(KalMQDVolScore*)
{
    return 0;
}
int KalMQDUIManager::onMQDSilence()
{
    return 0;
}
int KalMQDUIManager::onMQDError(KalMQDError)
{
    return 0;
}

int KalMQDUIManager::onMQDRawStats(MQDState* state, VADState* vad, KalMQDQORStats* stats)
{
    // The steps take no lock themselves and the mutex is not recursive, so a step called from
    // elsewhere needs the lock held by its caller.
    std::lock_guard lock(m_lock);
    processEcho(state, vad, stats);
    processNoise(state, vad, stats);
    processSpeechVol(state, vad, stats);
    processMQD(state, vad, stats);
    processMute(state, vad, stats);
    return 0;
}

// Three hits among the last six results raise the flag, whatever the gaps between them. Once up it
// holds for more than 9 seconds; then three hits still in the history renew the hold, and fewer
// lower it. Muting has no effect here.
int KalMQDUIManager::processEcho(MQDState*, VADState*, KalMQDQORStats* stats)
{
    const std::time_t t = now();
    m_echoHistory.push_back(static_cast<double>(stats->fEcho) > kEchoThreshold);
    while (m_echoHistory.size() > kEchoTests)
        m_echoHistory.pop_front();
    const auto count = std::count(m_echoHistory.begin(), m_echoHistory.end(), true);
    if (m_bEcho) {
        if (t - m_echoTime > kEchoRecheckSeconds) {
            if (count >= kEchoTestsToRaise)
                m_echoTime = t;
            else
                m_bEcho = false;
        }
    } else if (count >= kEchoTestsToRaise) {
        m_bEcho = true;
        m_echoTime = t;
    }
    return 0;
}

int KalMQDUIManager::processNoise(MQDState*, VADState* vad, KalMQDQORStats* stats)
{
    const std::time_t t = now();
    // Expiry discards partial progress in both directions: 29 noisy seconds fall back to 0, and
    // with the flag up 5 quiet ones are undone by a return to 30.
    if (t - m_noiseTime > kNoiseWindowSeconds) {
        m_nNoiseCount = m_bNoise ? kNoiseCountToRaise : 0;
        m_noiseTime = t;
    }
    const bool counting = !m_bNoise && !m_bMuted;
    // Levels from -85 to -60 change nothing, which keeps the flag from flickering. Seconds with a
    // speech share of 0.25 or more are left out, among them blocks without a VAD frame, which
    // report 1.0.
    if (vad->speechShare < kNoiseSpeechShare) {
        if (stats->fNoise > kNoisyFloor && m_nNoiseCount < kNoiseCountToRaise && counting)
            ++m_nNoiseCount;
        else if (stats->fNoise < kQuietFloor && m_nNoiseCount > 0 && m_bNoise)
            --m_nNoiseCount;
    }
    if (m_nNoiseCount > kNoiseCountToRaise - 1 && !m_bNoise) {
        m_bNoise = true;
        m_noiseTime = t;
    } else if (m_nNoiseCount <= 0 && m_bNoise) {
        m_bNoise = false;
        m_noiseTime = t;
    }
    return 0;
}

int KalMQDUIManager::processSpeechVol(MQDState* state, VADState* vad, KalMQDQORStats* stats)
{
    const std::time_t t = now();
    if (t - m_speechTime > kSpeechWindowSeconds) {
        m_nSpeechCount = m_bLowSpeech ? kSpeechCountToRaise : 0;
        m_speechTime = t;
    }
    const bool counting = !m_bLowSpeech && !m_bMuted;
    // Judges the level when over 85% of the frames are speech above a very low floor, so levelDb
    // mostly measures the voice. IsScored also keeps the placeholder level of -100 from counting
    // as low speech.
    if (IsScored(state) && vad->speechShare > kSpeechShare && stats->fNoise < kSpeechQuietFloor) {
        if (state->levelDb < kLowSpeechDb && m_nSpeechCount < kSpeechCountToRaise && counting)
            ++m_nSpeechCount;
        else if (state->levelDb >= kLowSpeechDb && m_nSpeechCount > 0 && m_bLowSpeech)
            --m_nSpeechCount;
    }
    if (m_nSpeechCount > kSpeechCountToRaise - 1 && !m_bLowSpeech) {
        m_bLowSpeech = true;
        m_speechTime = t;
    } else if (m_nSpeechCount <= 0 && m_bLowSpeech) {
        m_bLowSpeech = false;
        m_speechTime = t;
    }
    return 0;
}

int KalMQDUIManager::processMQD(MQDState* state, VADState* vad, KalMQDQORStats* stats)
{
    const std::time_t t = now();
    if (t - m_qualityTime > kQualityWindowSeconds) {
        m_nQualityCount = m_bPoorMic ? kQualityCountToRaise : 0;
        m_qualityTime = t;
    }
    const bool counting = !m_bPoorMic && !m_bMuted;
    // The exact comparison with 0 works because the share is a whole count divided by the number
    // of frames. Without IsScored, a probability of -1 would count as poor.
    if (IsScored(state) && vad->speechShare == 0 && stats->fNoise < kQuietFloor && stats->fEcho == 0) {
        // Unlike the other counters, a good second also lowers a count that has not raised the flag yet.
        if (state->probability < kPoorProbability && m_nQualityCount < kQualityCountToRaise && counting)
            ++m_nQualityCount;
        else if (state->probability >= kPoorProbability && m_nQualityCount > 0)
            --m_nQualityCount;
    }
    if (m_nQualityCount > kQualityCountToRaise - 1 && !m_bPoorMic) {
        m_bPoorMic = true;
        m_qualityTime = t;
    } else if (m_nQualityCount <= 0 && m_bPoorMic) {
        m_bPoorMic = false;
        m_qualityTime = t;
    }
    return 0;
}

int KalMQDUIManager::processMute(MQDState*, VADState*, KalMQDQORStats*)
{
    return 0;
}

int KalMQDUIManager::getNotifications(bool& echo, bool& noise, bool& lowSpeech, bool& poorMic)
{
    if (m_bMuted) {
        echo = noise = lowSpeech = poorMic = false;
        return 0;
    }
    std::lock_guard lock(m_lock);
    echo = m_bEcho;
    noise = m_bNoise;
    lowSpeech = m_bLowSpeech;
    poorMic = m_bPoorMic;
    return 0;
}

void KalMQDUIManager::onMute(bool muted)
{
    m_bMuted = muted;
}

void KalMQDUIManager::onDeviceChange()
{
    std::lock_guard lock(m_lock);
    m_bEcho = m_bNoise = m_bLowSpeech = m_bPoorMic = false;
    m_nNoiseCount = m_nSpeechCount = m_nQualityCount = 0;
    m_echoHistory.clear();
    m_echoTime = m_noiseTime = m_speechTime = m_qualityTime = now();
}
