#pragma once

#include "devices/Backend.h"
#include "devices/PulseLoop.h"

#include <condition_variable>
#include <map>
#include <utility>
#include <vector>

namespace qor::devices {

class PulseLink;

/// The machine's devices, through a PulseAudio or PipeWire server.
///
/// The server's events come in no useful order, so each of them only starts a survey of all
/// devices, and the notices come from comparing surveys. A server that goes away leaves no devices,
/// and is asked for again until it is back. The loop's lock guards everything here and in the links.
class PulseBackend final : public Backend {
public:
    /// Waits for the first survey; without a server it returns at once.
    PulseBackend();
    ~PulseBackend() override;

    std::unique_ptr<CaptureStream> OpenCapture(const std::string& uniqueName) override;
    std::unique_ptr<PlaybackStream> OpenPlayback(const std::string& uniqueName) override;
    bool ChangeVolume(QorDeviceInOutType direction, const std::string& uniqueName, QorVolumeControlType scope,
                      const VolumeChange& change) override;

private:
    friend class PulseLink;
    using DeviceKey = std::pair<QorDeviceInOutType, std::string>;

    struct Survey {
        DeviceState state;
        std::map<DeviceKey, pa_cvolume> channelVolumes;
    };

    /// The application's volume on a device is that of our streams there, and outlasts them.
    struct ApplicationVolume {
        Volume volume;
        bool levelChosen = false; ///< By a controller; otherwise the server picks a new stream's level.
    };

    void Connect();
    void Disconnect();
    void OnContextState();
    void OnEvent(pa_subscription_event_type_t type, uint32_t index);
    void RetryLater();
    void Retry();

    void StartSurvey();
    template <class Info>
    static void OnDevice(pa_context*, const Info* info, int end, void* self);
    template <class Info>
    static void OnStream(pa_context*, const Info* info, int end, void* self);
    void FinishSurvey(const pa_server_info* server);
    void Adopt(Survey survey);
    void PublishKnown();

    void ChangeSystemVolume(DeviceInfo& device, const VolumeChange& change);
    void ChangeApplicationVolume(const DeviceKey& device, const VolumeChange& change);
    void OnVolumeWritten();
    PulseLink* FindLink(QorDeviceInOutType direction, uint32_t streamIndex) const;

    PulseLoop m_loop;
    pa_context* m_context = nullptr;
    pa_time_event* m_retry = nullptr;

    Survey m_known;
    std::optional<Survey> m_survey; ///< The one under way.
    bool m_surveyAgain = false;
    bool m_surveyOutdated = false; ///< It is incomplete, or may show volumes from before our last write.
    bool m_answered = false;
    std::condition_variable m_firstAnswer;

    std::map<DeviceKey, ApplicationVolume> m_applicationVolumes;
    std::vector<PulseLink*> m_links;
};

} // namespace qor::devices
