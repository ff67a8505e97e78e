#pragma once

#include "util/HostGate.h"

#include <vyxaudio/AudioClientSink.h>
#include <vyxaudio/HostServices.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

/// One of the host's objects as the client reaches it: through the client's gate, so that every call counts as the
/// host's code running, and none is made once the gate is closed.
template <class Host>
class HostObject {
public:
    explicit HostObject(HostGate& gate, Host* host = nullptr) : m_gate(gate), m_host(host) {}

    void Lend(Host* host) { m_host = host; }

protected:
    /// `fallback` when there is no object or the gate is closed.
    template <class Result, class... Params, class... Args>
    Result Forward(Result fallback, Result (Host::*call)(Params...), Args&&... args)
    {
        const HostGate::Pass pass(m_gate);
        Host* const host = m_host;
        if (!pass || !host)
            return fallback;
        return (host->*call)(std::forward<Args>(args)...);
    }

    template <class... Params, class... Args>
    void Forward(void (Host::*call)(Params...), Args&&... args)
    {
        const HostGate::Pass pass(m_gate);
        if (Host* const host = m_host; pass && host)
            (host->*call)(std::forward<Args>(args)...);
    }

private:
    HostGate& m_gate;
    std::atomic<Host*> m_host;
};

/// Stands between the client and the host's sink.
class HostSink final : public IMMAudioClientSink, public HostObject<IMMAudioClientSink> {
public:
    HostSink(HostGate& gate, IMMAudioClientSink* host) : HostObject(gate, host) {}

    void OnAudioStatusNotify(uint32_t code, uint32_t value) override;
    void OnUserNotify(uint32_t nodeId, uint32_t code) override;
    void OnSpeakerNotify(uint32_t nodeId, uint32_t code) override;
    void OnMuteNotify(uint32_t nodeId, uint32_t code) override;
    void OnNBRStatusNotify(uint32_t state, uint32_t sameState) override;
    void OnActiveSpeakerNotify(tagActiveSpeakerList* list) override;
    void OnNewASNNotify(const char* json) override;
    void OnActiveSpeakerChanged(uint32_t nodeId) override;
    void Reserved() override;
    void OnAudioIssueChanged(uint32_t issue) override;
    void OnDeviceChangeNotify(int change) override;
    void OnVDINotify(uint32_t code, void* value) override;
    void OnCurrentDeviceChanged() override;
    void OnMicQualityNotify(uint32_t code) override;
    void OnMyCSINotify(uint32_t csi) override;
    void OnSpeakerMuteNotify(bool muted) override;
    void OnMicMuteNotify(bool muted, bool mayUnmute) override;
    void OnSpeakerVolumeNotify(int volume) override;
    void OnMicVolumeNotify(int volume) override;
    void OnSpeakerLevelNotify(int level) override;
    void OnMicLevelNotify(int level) override;
};

/// Stands between the client and the host's meeting configuration. Once the gate is closed every key reads as its
/// default.
class HostMeetingConfig final : public IMeetingConfig, public HostObject<IMeetingConfig> {
public:
    explicit HostMeetingConfig(HostGate& gate) : HostObject(gate) {}

    std::string GetString(const std::string& key, const std::string& defaultValue) override;
    bool GetBool(const std::string& key, bool defaultValue) override;
    unsigned int GetUInt(const std::string& key, unsigned int defaultValue) override;
};

/// Stands between the client and the host's telemetry sender. Once the gate is closed the reports are dropped.
class HostTelemetrySender final : public jvoutil::ITelemetrySender, public HostObject<jvoutil::ITelemetrySender> {
public:
    explicit HostTelemetrySender(HostGate& gate) : HostObject(gate) {}

    void SendTelemetryEvent(int code, const std::string& text, int value, const std::string& json) override;
    void SendTelemetryQuality(const std::string& category, const std::string& mediaType, const std::string& type,
                              const std::string& sessionId, const std::string& timeStamp, const std::string& version,
                              const std::string& payload) override;
};
