// The metrics that go to the host's telemetry sender: call control, the engine's session metrics and timeline, and
// the noise clips that the user judged.

#include "client/AudioClient.h"

#include "util/Base64.h"
#include "util/Log.h"

#include <json/json.h>

#include <sys/time.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <exception>

namespace {

// Packs 31 into the upper 16 bits and 1 into the lower ones, which makes 2031617. The overall
// report sends it as that number, not as text.
constexpr uint32_t kClientVersion = (31u << 16) | 1u;
constexpr const char* kCategory = "audio";

// The enum value is the index, so the names must stay in the order of the enum. A value past the
// end makes at() throw; UpdateAudioCCMetrics checks the range before it calls this.
const char* MetricsName(AUDIO_CC_METRICS_TYPE type)
{
    static constexpr std::array<const char*, 9> kNames = {
        "AUDIO_CC_METRICS_TYPE_OVERALL", "AUDIO_CC_METRICS_TYPE_JOINSESSION", "AUDIO_CC_METRICS_TYPE_LEAVESESSION",
        "AUDIO_CC_METRICS_TYPE_MUTE",    "AUDIO_CC_METRICS_TYPE_UNMUTE",      "AUDIO_CC_METRICS_TYPE_STARTNBR",
        "AUDIO_CC_METRICS_TYPE_STOPNBR", "AUDIO_CC_METRICS_TYPE_PAUSE_NBR",   "AUDIO_CC_METRICS_TYPE_RESUME_NBR",
    };
    return kNames.at(static_cast<size_t>(type));
}

/// The text up to the first `mark`, or all of it.
std::string Before(const std::string& text, const char* mark)
{
    // When the mark is missing, find returns npos, which substr takes as everything up to the end.
    // A text that starts with the mark gives an empty result.
    return text.substr(0, text.find(mark));
}

/// A member as text; empty when the element is no object or the member no plain value.
std::string TextOf(const Json::Value& element, const char* key)
{
    // Reading through a const reference adds nothing to the element: a missing member comes back
    // as null and ends up as empty text.
    const Json::Value& value = element[key];
    // Arrays and objects are sorted out first because asString throws on them. Numbers are
    // converted, so 12 becomes "12".
    if (value.isNull() || value.isArray() || value.isObject())
        return {};
    return value.asString();
}

/// False for text that does not parse; the reader throws on some of it (too deep a nesting), which must not leave
/// the library.
bool Parse(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The reader's messages stay here; callers learn only whether the text parsed and drop it when
    // it did not.
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void CMMAudioClientCtrlComm::GetCurrentSystemTime(std::string& out)
{
    // One reading of the clock gives both the calendar time and its milliseconds.
    timeval now{};
    // If the precise clock fails, the time falls back to whole seconds and the milliseconds read
    // 000.
    if (gettimeofday(&now, nullptr) != 0) {
        VYX_LOG_WARNING("GetCurrentSystemTime,fail to get millisecond of system time");
        now.tv_sec = std::time(nullptr);
        now.tv_usec = 0;
    }
    const std::time_t seconds = now.tv_sec;
    std::tm utc{};
    // On failure the output string keeps what it held before, so a caller that passed an empty one
    // gets an empty time.
    if (!gmtime_r(&seconds, &utc)) {
        VYX_LOG_ERROR("GetCurrentSystemTime,fail to get system time");
        return;
    }
    char text[256] = {};
    // The calendar fields count years from 1900 and months from 0, so 100 and 0 print as 2000-01.
    // Microseconds are cut, not rounded: 45678 prints as .045.
    std::snprintf(text, sizeof(text), "%4d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(now.tv_usec / 1000));
    out = text;
}

// Encodes raw bytes, zeros included, since the length is passed along. That length has to fit an
// int.
void CMMAudioClientCtrlComm::Base64Encode(const unsigned char* data, unsigned long length, CCmString& out)
{
    out = jvoutil::Base64Util::encode(reinterpret_cast<const char*>(data), static_cast<int>(length));
}

void CMMAudioClientCtrlComm::UpdateAudioCCMetrics(AUDIO_CC_METRICS_TYPE type, bool flag)
{
    // One reading of the member serves the check and the sends below, so both concern the same
    // sender.
    jvoutil::ITelemetrySender* const sender = m_pTelemetrySender;
    VYX_CHECK_AS(sender, "m_pTelemetrySender");
    std::string now;
    GetCurrentSystemTime(now);
    // Keeps the name lookup within its table and the event code within the known types.
    if (type < AUDIO_CC_METRICS_TYPE_OVERALL || type > AUDIO_CC_METRICS_TYPE_RESUME_NBR)
        return;
    const int code = kTelemetryFirstEventCode + type;
    // These events carry no body; the code alone tells what happened, and the time read above is
    // not used for them.
    if (type != AUDIO_CC_METRICS_TYPE_OVERALL && type != AUDIO_CC_METRICS_TYPE_JOINSESSION) {
        sender->SendTelemetryEvent(code, "", 0, "");
        VYX_LOG_INFO(MetricsName(type));
        return;
    }

    std::string mcsAddress;
    std::string mccAddress;
    std::string location;
    {
        // The three strings are copied under the lock, and the scope ends it before the user name,
        // the metrics and the sender are dealt with. The empty checks further down therefore see
        // the same text that is sent.
        CCmMutexGuardT guard(m_UserInfoLock);
        mcsAddress = m_strMcsAddress;
        mccAddress = m_pSessionServerAddress;
        location = m_locationID;
    }
    const std::string userName = UserName();
    const bool abUser = m_bABUser;
    const bool boSession = m_bBoSession;
    const bool mediaOn = m_bMediaStatus;
    const uint32_t userId = m_UserID;

    // The text is built inside the update because the join branch both tests and sets
    // m_bDurationReported, and the two steps must belong together. The lambda returns the finished
    // text, and sending waits until the update is over.
    const std::string body = m_AudioCCMetrics.Update([&](tagAudioCCMetrics& metrics) {
        Json::Value root(Json::objectValue);
        if (type == AUDIO_CC_METRICS_TYPE_OVERALL) {
            root["type"] = "OverAll";
            root["ClientVersion"] = kClientVersion;
            root["JoinSessionTime"] = metrics.m_strJoinSessionTime;
            // The leave time is simply the time of this call, so the overall report has to be sent
            // when the session ends.
            root["LeaveSessionTime"] = now;
            root["MaxUserNumbers"] = static_cast<int>(metrics.m_dwMaxUserNumbers);
            root["Muted"] = metrics.m_bMutedOnce;
            root["MutedTimes"] = static_cast<int>(metrics.m_dwMutedTimes);
            root["NBRStarted"] = metrics.m_bNBRStarted;
            root["FirstStartNBRTime"] = metrics.m_strFirstStartNBRTime;
            root["LastStopNBRTime"] = metrics.m_strLastStopNBRTime;
            root["isAES256GCM"] = metrics.m_bAES256GCM;
            root["isABUser"] = abUser;
            return root.toStyledString();
        }
        root["type"] = "JoinSession";
        root["Time"] = now;
        root["Version"] = metrics.m_strVersion;
        root["UserName"] = userName;
        root["NodeId"] = metrics.m_strNodeId;
        root["UserId"] = std::to_string(userId);
        if (!location.empty())
            root["LocationID"] = location;
        // Three outcomes share this field: 3 when the caller sets the flag, otherwise 1 for a
        // successful join and 0 for a failed one. The flag has no effect on any other event.
        root["Result"] = flag ? 3 : static_cast<int>(metrics.m_bJoinResult);
        root["IsBO"] = static_cast<int>(boSession);
        root["IsActive"] = static_cast<int>(mediaOn);
        root["IsAB"] = static_cast<int>(abUser);
        // The durations and connection details go out with the first report after a successful
        // join. Later join reports leave them out for as long as the mark is set, so they are not
        // counted twice.
        if (metrics.m_bJoinResult && !metrics.m_bDurationReported) {
            root["JoinMCCDuration"] = static_cast<Json::UInt64>(metrics.m_ullJoinMCCDuration);
            root["JoinMCSDuration"] = static_cast<Json::UInt64>(metrics.m_ullJoinMCSDuration);
            root["JoinSessionDuration"] = static_cast<Json::UInt64>(metrics.m_ullJoinSessionDuration);
            root["ConnectionType"] = static_cast<int>(metrics.m_byConnectionType);
            root["GoProxy"] = static_cast<int>(metrics.m_bGoProxy);
            root["ProxyConnected"] = static_cast<int>(metrics.m_bProxyConnected);
            metrics.m_bDurationReported = true;
        }
        root["ErrorCode"] = metrics.m_iErrorCode;
        if (!mcsAddress.empty()) {
            root["MCSAddr"] = mcsAddress;
            // The part before the mark is sent on its own: "abc1mcs20" gives "abc1". An address
            // without the mark is repeated in full.
            root["MCS"] = Before(mcsAddress, "mcs");
        }
        if (!mccAddress.empty()) {
            root["MCCAddr"] = mccAddress;
            root["MCC"] = Before(mccAddress, "mcc");
        }
        return root.toStyledString();
    });
    sender->SendTelemetryEvent(code, "", 0, body);
}

void CMMAudioClientCtrlComm::UpdateQORAudioMetrics()
{
    jvoutil::ITelemetrySender* const sender = m_pTelemetrySender;
    VYX_CHECK_AS(sender, "m_pTelemetrySender");
    // Having no engine channel is treated like an engine without metrics: both end in the log line
    // below.
    const char* text = m_pQORChannel ? m_pQORChannel->GetMediaSessionMetrics() : nullptr;
    if (!text) {
        VYX_LOG_INFO("NULL QOR metrics!");
        return;
    }
    // Only an array is wanted, and it must start at the very first character. A leading blank is
    // refused, and so is an empty text, whose first character is the terminating zero.
    if (text[0] != '[') {
        VYX_LOG_INFO("wrong QOR metrics format!");
        return;
    }
    Json::Value elements;
    // Text that does not parse is dropped as a whole, so nothing is sent from a damaged list.
    if (!Parse(text, elements) || !elements.isArray())
        return;
    const std::string session = std::to_string(m_SessionID.load());
    for (const Json::Value& element : elements) {
        // An element of another shape than the engine's is skipped; the others are still sent.
        if (!element.isObject())
            continue;
        // Each element becomes one event. Missing text members are sent empty, while a missing
        // extVal is sent as the JSON text null.
        sender->SendTelemetryQuality(kCategory, TextOf(element, "mediaType"), TextOf(element, "type"), session,
                                     TextOf(element, "callLegTS"), "", element["extVal"].toStyledString());
    }
}

void CMMAudioClientCtrlComm::SendAudioMetrics()
{
    UpdateQORAudioMetrics();
    UpdateAudioCCMetrics(AUDIO_CC_METRICS_TYPE_OVERALL, false);
}

void CMMAudioClientCtrlComm::OnEventReportReady(qor::QorEventMetricsType type, const char* text)
{
    if (!text)
        return;
    jvoutil::ITelemetrySender* const sender = m_pTelemetrySender;
    VYX_CHECK_AS(sender, "m_pTelemetrySender");
    // Reports of other types are dropped. The timeline is passed on as the engine wrote it,
    // without being parsed here.
    if (static_cast<uint32_t>(type) != kAudioEventTimeline)
        return;
    sender->SendTelemetryQuality(kCategory, "", "timeline", std::to_string(m_SessionID.load()), "", "5", text);
    VYX_LOG_INFO("timeline sent");
}

// Returns 0 whether or not a clip was sent, so the result says nothing about success. Empty
// metadata means that there is no clip to judge.
int CMMAudioClientCtrlComm::NotifyNotNoise(int notNoiseFlag)
{
    std::string meta;
    std::vector<float> samples;
    {
        // Metadata and samples are copied under one lock, so they belong to the same clip.
        // Encoding and parsing work on the copies, and the lock is not held during them.
        CCmMutexGuardT guard(m_UserInfoLock);
        if (m_strNoiseMeta.empty())
            return 0;
        jvoutil::ITelemetrySender* const sender = m_pTelemetrySender;
        VYX_CHECK_AS(sender, "m_pTelemetrySender", 0);
        meta = m_strNoiseMeta;
        samples = m_pNoiseSamples;
    }
    // Read again because the member may have changed since the check under the lock.
    jvoutil::ITelemetrySender* const sender = m_pTelemetrySender;
    if (!sender)
        return 0;
    CCmString audio;
    // The samples go out as the bytes of the floats in memory, with no audio header. With 4-byte
    // floats, 1000 samples are 4000 bytes and become 5336 characters.
    Base64Encode(reinterpret_cast<const unsigned char*>(samples.data()), samples.size() * sizeof(float), audio);
    Json::Value root;
    // The metadata must be an object, since the following lines add named members to it and that
    // would throw on an array.
    if (!Parse(meta, root) || !root.isObject())
        return 0;
    root["notNoiseFlag"] = notNoiseFlag;
    const char* version = m_pQORChannel ? m_pQORChannel->GetQORVersion() : nullptr;
    // A JSON value cannot be made from a null character pointer, so a missing version is sent as
    // empty text.
    root["qorVersion"] = version ? version : "";
    root["audio"] = audio;
    const std::string payload = root.toStyledString();
    VYX_LOG_INFO("SendTelemetryQuality, m_nNoiseLength = " << samples.size());
    sender->SendTelemetryQuality(kCategory, "audio", "noise detection", std::to_string(m_SessionID.load()), "",
                                 "audio clip", payload);
    return 0;
}
