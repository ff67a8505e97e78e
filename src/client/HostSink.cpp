/*
 * Passes the client's calls to the host's sink, meeting configuration and telemetry sender. Each
 * method hands Forward the matching method of the host's interface, and Forward takes a pass from
 * the gate, looks up the host's object and makes the call only if it has both. A skipped
 * notification or report is simply dropped, while a skipped configuration read gives the caller's
 * default. The three wrappers keep no data of their own beyond the gate and the host's pointer, so
 * a new interface method needs only another forward here.
 */
#include "client/HostSink.h"

void HostSink::OnAudioStatusNotify(uint32_t code, uint32_t value)
{
    Forward(&IMMAudioClientSink::OnAudioStatusNotify, code, value);
}

void HostSink::OnUserNotify(uint32_t nodeId, uint32_t code)
{
    Forward(&IMMAudioClientSink::OnUserNotify, nodeId, code);
}

void HostSink::OnSpeakerNotify(uint32_t nodeId, uint32_t code)
{
    Forward(&IMMAudioClientSink::OnSpeakerNotify, nodeId, code);
}

void HostSink::OnMuteNotify(uint32_t nodeId, uint32_t code)
{
    Forward(&IMMAudioClientSink::OnMuteNotify, nodeId, code);
}

void HostSink::OnNBRStatusNotify(uint32_t state, uint32_t sameState)
{
    Forward(&IMMAudioClientSink::OnNBRStatusNotify, state, sameState);
}

// The list goes through as a pointer and is not copied, so it has to stay valid until the host
// returns.
void HostSink::OnActiveSpeakerNotify(tagActiveSpeakerList* list)
{
    Forward(&IMMAudioClientSink::OnActiveSpeakerNotify, list);
}

void HostSink::OnNewASNNotify(const char* json)
{
    Forward(&IMMAudioClientSink::OnNewASNNotify, json);
}

void HostSink::OnActiveSpeakerChanged(uint32_t nodeId)
{
    Forward(&IMMAudioClientSink::OnActiveSpeakerChanged, nodeId);
}

void HostSink::Reserved()
{
    Forward(&IMMAudioClientSink::Reserved);
}

void HostSink::OnAudioIssueChanged(uint32_t issue)
{
    Forward(&IMMAudioClientSink::OnAudioIssueChanged, issue);
}

void HostSink::OnDeviceChangeNotify(int change)
{
    Forward(&IMMAudioClientSink::OnDeviceChangeNotify, change);
}

// What `value` points to depends on the code, for example a device record for
// MM_NOTIFY_DEFAULT_MIC_CHANGED or a cipher record for MM_NOTIFY_CIPHER_INFO. Nothing here checks
// that the two match.
void HostSink::OnVDINotify(uint32_t code, void* value)
{
    Forward(&IMMAudioClientSink::OnVDINotify, code, value);
}

void HostSink::OnCurrentDeviceChanged()
{
    Forward(&IMMAudioClientSink::OnCurrentDeviceChanged);
}

void HostSink::OnMicQualityNotify(uint32_t code)
{
    Forward(&IMMAudioClientSink::OnMicQualityNotify, code);
}

void HostSink::OnMyCSINotify(uint32_t csi)
{
    Forward(&IMMAudioClientSink::OnMyCSINotify, csi);
}

void HostSink::OnSpeakerMuteNotify(bool muted)
{
    Forward(&IMMAudioClientSink::OnSpeakerMuteNotify, muted);
}

void HostSink::OnMicMuteNotify(bool muted, bool mayUnmute)
{
    Forward(&IMMAudioClientSink::OnMicMuteNotify, muted, mayUnmute);
}

void HostSink::OnSpeakerVolumeNotify(int volume)
{
    Forward(&IMMAudioClientSink::OnSpeakerVolumeNotify, volume);
}

void HostSink::OnMicVolumeNotify(int volume)
{
    Forward(&IMMAudioClientSink::OnMicVolumeNotify, volume);
}

void HostSink::OnSpeakerLevelNotify(int level)
{
    Forward(&IMMAudioClientSink::OnSpeakerLevelNotify, level);
}

void HostSink::OnMicLevelNotify(int level)
{
    Forward(&IMMAudioClientSink::OnMicLevelNotify, level);
}

std::string HostMeetingConfig::GetString(const std::string& key, const std::string& defaultValue)
{
    // The default is given twice: the first is the answer when the host cannot be asked, the
    // second goes to the host for a key it does not have.
    return Forward(defaultValue, &IMeetingConfig::GetString, key, defaultValue);
}

bool HostMeetingConfig::GetBool(const std::string& key, bool defaultValue)
{
    return Forward(defaultValue, &IMeetingConfig::GetBool, key, defaultValue);
}

unsigned int HostMeetingConfig::GetUInt(const std::string& key, unsigned int defaultValue)
{
    return Forward(defaultValue, &IMeetingConfig::GetUInt, key, defaultValue);
}

void HostTelemetrySender::SendTelemetryEvent(int code, const std::string& text, int value, const std::string& json)
{
    // This method returns nothing, so the overload of Forward without a fallback is used and the
    // caller cannot tell that a report was dropped.
    Forward(&jvoutil::ITelemetrySender::SendTelemetryEvent, code, text, value, json);
}

void HostTelemetrySender::SendTelemetryQuality(const std::string& category, const std::string& mediaType,
                                               const std::string& type, const std::string& sessionId,
                                               const std::string& timeStamp, const std::string& version,
                                               const std::string& payload)
{
    Forward(&jvoutil::ITelemetrySender::SendTelemetryQuality, category, mediaType, type, sessionId, timeStamp, version,
            payload);
}
