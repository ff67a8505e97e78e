// The microphone-quality listener's results: buffered, summarised for the server every minute, and turned into the
// host's notice every second.

#include "client/AudioClient.h"

#include "settings/Globals.h"
#include "util/Log.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <numeric>
#include <sstream>

namespace {

constexpr std::time_t kMQDErrorRepeat = 15; // seconds

template <class Value>
struct Spread {
    Value minimum;
    double mean;
    Value maximum;
};

// The values must not be empty, since the ends are dereferenced and the sum is divided by their
// number; the callers check this. For 1, 2 and 6 it gives 1, 3 and 6.
template <class Value>
Spread<Value> SpreadOf(const std::vector<Value>& values)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const Value sum = std::accumulate(values.begin(), values.end(), Value{});
    return {*low, static_cast<double>(sum) / static_cast<double>(values.size()), *high};
}

/// Appends under the lock; false when memory ran short, which is logged with `what`.
template <class Buffer, class Value>
bool Append(Buffer& buffer, Value&& value, const char* what)
{
    try {
        buffer.push_back(std::forward<Value>(value));
        return true;
    } catch (const std::bad_alloc& error) {
        VYX_LOG_ERROR(what << error.what());
        return false;
    }
}

} // namespace

// Starting from code 0, any other code is reported at once, whatever came before the reset.
void CMMAudioClientCtrlComm::ResetMQDError()
{
    m_nMQDLastError = 0;
    m_tMQDLastErrorTime = std::time(nullptr);
}

// Returns 1 only if the entry could not be stored. A null score or a VDI client is ignored and
// counts as success.
int CMMAudioClientCtrlComm::onMQDScore(KalMQDScore* score)
{
    if (g_bVdiClient || !score)
        return 0;
    const std::lock_guard lock(m_MQDLock);
    return Append(m_MQDScores, MQDScoreEntry{score->dQuality, score->dMOS, score->features},
                  "Failed to add new MQD score. Cannot allocate more memory! Exception message: ")
               ? 0
               : 1;
}

int CMMAudioClientCtrlComm::onMQDVolumeScore(KalMQDVolScore* volume)
{
    if (g_bVdiClient || !volume)
        return 0;
    const std::lock_guard lock(m_MQDLock);
    return Append(m_MQDVolumes, volume->dSpeechLevel,
                  "Failed to add new volume score. Cannot allocate more memory! Exception message: ")
               ? 0
               : 1;
}

int CMMAudioClientCtrlComm::onMQDSilence()
{
    return 0;
}

// Stores four figures in turn and stops at the first that cannot be stored. The buffers may then
// differ in length, which does no harm, because the report summarises each by itself.
int CMMAudioClientCtrlComm::onMQDRawStats(MQDState*, VADState*, KalMQDQORStats* stats)
{
    if (g_bVdiClient || !stats)
        return 0;
    constexpr const char* kFailure = "Failed to add new QOR stats. Cannot allocate more memory! Exception message: ";
    const std::lock_guard lock(m_MQDLock);
    const double echo = stats->fEcho;
    const double noise = stats->fNoise;
    const int speechLevel = static_cast<int>(stats->nSpeechLevel);
    if (!Append(m_MQDEcho, echo, kFailure))
        return 1;
    // Stays set until the next report, so one value outside 0 to 5 turns the whole echo figure
    // into "Invalid". The other three figures work alike with their own ranges.
    m_bMQDEchoInvalid = m_bMQDEchoInvalid || echo < 0.0 || echo > 5.0;
    if (!Append(m_MQDNoise, noise, kFailure))
        return 1;
    m_bMQDNoiseInvalid = m_bMQDNoiseInvalid || noise < -500.0 || noise > 500.0;
    if (!Append(m_MQDSpeechLevel, speechLevel, kFailure))
        return 1;
    // Tests the value as delivered, not the int that was stored.
    m_bMQDSpeechLevelInvalid = m_bMQDSpeechLevelInvalid || stats->nSpeechLevel > 200;
    if (!Append(m_MQDHardwareVolume, stats->nHardwareVolume, kFailure))
        return 1;
    m_bMQDHardwareVolumeInvalid =
        m_bMQDHardwareVolumeInvalid || stats->nHardwareVolume < 0 || stats->nHardwareVolume > 100;
    return 0;
}

int CMMAudioClientCtrlComm::onMQDError(KalMQDError code)
{
    if (g_bVdiClient)
        return 0;
    const std::time_t now = std::time(nullptr);
    // A repeat of the same code after 14 seconds is dropped, and one after 15 is reported. Dropped
    // repeats do not move the time, so an error that persists is still reported about every 15
    // seconds.
    if (code == m_nMQDLastError && now - m_tMQDLastErrorTime < kMQDErrorRepeat)
        return 0;
    // Zero-filled because the call below passes the size of the whole buffer, not the length of
    // the text.
    char text[1024] = {};
    std::snprintf(text, sizeof(text), "[KalMQD] [ERROR] SiteID=%d, ConfID=%llu, NodeID=%d, Error code=%d",
                  static_cast<int>(m_dwSiteID.load()), static_cast<unsigned long long>(m_ullConfID.load()),
                  static_cast<int>(m_nodeId.load()), static_cast<int>(code));
    OnQoEReport(text, sizeof(text), true);
    m_nMQDLastError = code;
    m_tMQDLastErrorTime = now;
    return 0;
}

std::string CMMAudioClientCtrlComm::MicrophoneName()
{
    tagAudioQORDeviceID device{};
    if (!m_pQORChannel || !m_pQORChannel->GetUsingMicrophone(device))
        return {};
    // The length is bounded by the field, in case the name fills it without a terminating zero.
    return std::string(device.sFriendlyName, strnlen(device.sFriendlyName, sizeof(device.sFriendlyName)));
}

// Builds up to three texts from the buffers under the lock, emptying each buffer as it is used,
// and sends them afterwards. Each report therefore covers only what arrived since the last one.
int CMMAudioClientCtrlComm::onMQDSendReport()
{
    if (g_bVdiClient)
        return 0;
    std::ostringstream who; // follows "SiteID=" in every text
    who << m_dwSiteID.load() << ", ConfID=" << m_ullConfID.load() << ", NodeID=" << m_nodeId.load();
    std::string scores;
    std::string volumes;
    std::string figures;
    {
        const std::lock_guard lock(m_MQDLock);
        // Read once, so that all three texts name the same microphone.
        const std::string device = ", Mic Device Name=" + MicrophoneName();

        if (!m_MQDScores.empty()) {
            std::sort(m_MQDScores.begin(), m_MQDScores.end());
            const MQDScoreEntry& low = m_MQDScores.front();
            // With an even number this is the upper of the two middle entries: index 2 of 4. A
            // single entry serves as low, median and high at once. The MOS figures belong to the
            // entries picked here and are not sorted on their own.
            const MQDScoreEntry& median = m_MQDScores[m_MQDScores.size() / 2];
            const MQDScoreEntry& high = m_MQDScores.back();
            std::ostringstream text;
            text << std::fixed << std::setprecision(4) << "[KalMQD] [MQD -> VYX] SiteID=" << who.str()
                 << ", Mic Quality=(" << low.quality << ", " << median.quality << ", " << high.quality << "), Mic MOS=("
                 << low.mos << ", " << median.mos << ", " << high.mos << ")" << std::setprecision(5);
            // The features come from the median entry alone. The three references point into the
            // buffer, so it may be cleared only after the text is complete.
            for (size_t index = 0; index < median.features.size(); ++index)
                text << ", " << index << "d=" << median.features[index];
            text << device;
            scores = text.str();
            m_MQDScores.clear();
        }

        if (!m_MQDVolumes.empty()) {
            const Spread<double> spread = SpreadOf(m_MQDVolumes);
            std::ostringstream text;
            text << std::fixed << std::setprecision(4) << "[KalMQD] [MQD -> VYX] SiteID=" << who.str()
                 << ", Speech Volume=(" << spread.minimum << ", " << spread.mean << ", " << spread.maximum << ")"
                 << device;
            volumes = text.str();
            m_MQDVolumes.clear();
        }

        std::ostringstream text;
        // Without std::fixed the precision counts significant digits, so 123.456 prints as 123.5
        // here, but as 123.4560 in the two texts above.
        text << std::setprecision(4) << "[KalMQD] [QOR -> VYX] SiteID=" << who.str();
        bool anyFigure = false;
        // Writes one figure; the name brings the opening bracket. An empty buffer adds nothing,
        // and the invalid flag is reset together with the buffer that it describes.
        const auto figure = [&text, &anyFigure](const char* name, auto& buffer, bool& invalid) {
            if (buffer.empty())
                return;
            anyFigure = true;
            text << name;
            if (invalid) {
                text << "Invalid";
            } else {
                const auto spread = SpreadOf(buffer);
                text << spread.minimum << ", " << spread.mean << ", " << spread.maximum;
            }
            text << ")";
            buffer.clear();
            invalid = false;
        };
        figure(", Echo=(", m_MQDEcho, m_bMQDEchoInvalid);
        figure(", Noise=(", m_MQDNoise, m_bMQDNoiseInvalid);
        figure(", Speech Level=(", m_MQDSpeechLevel, m_bMQDSpeechLevelInvalid);
        figure(", Hardware Volume=(", m_MQDHardwareVolume, m_bMQDHardwareVolumeInvalid);
        if (anyFigure)
            figures = text.str() + device;
    }
    // Sent after the lock is released, so new results can be stored meanwhile.
    for (const std::string& text : {scores, volumes, figures})
        OnQoEReport(text.c_str(), static_cast<int>(text.size()), true);
    return 0;
}

void CMMAudioClientCtrlComm::onMQDNotify()
{
    if (g_bVdiClient || !m_pAudioClientSink)
        return;
    bool echo = false;
    bool noise = false;
    bool lowSpeech = false;
    bool poorMic = false;
    m_MQDUIManager.getNotifications(echo, noise, lowSpeech, poorMic);
    // Only one state is chosen, in the order echo, noise, low speech, poor microphone; with noise
    // and low speech together the host hears of noise.
    const uint32_t state = echo        ? MM_NOTIFY_MIC_ECHO
                           : noise     ? MM_NOTIFY_MIC_NOISE
                           : lowSpeech ? MM_NOTIFY_MIC_LOW_SPEECH
                           : poorMic   ? MM_NOTIFY_MIC_POOR
                                       : MM_NOTIFY_MIC_QUALITY_CLEAR;
    // An unchanged state is not repeated. Echo is stored though it is not announced, so noise,
    // echo, noise tells the host of noise twice.
    if (m_nMQDState.exchange(state) == state)
        return;
    // While echo lasts it holds back the other states, but the host is not told of it.
    if (state != MM_NOTIFY_MIC_ECHO)
        m_pAudioClientSink->OnMicQualityNotify(state);
}
