#pragma once

#include <vyxaudio/AudioClientSink.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

/// Stands between the client and the host's sink. It knows which threads are inside a notice, so that a host which
/// tears the client down from inside one can be told apart, and it can be closed: after Close no notice reaches the
/// host.
class HostSink final : public IMMAudioClientSink {
public:
    explicit HostSink(IMMAudioClientSink* host);

    /// Whether the calling thread is inside a notice of any client.
    static bool IsNoticeRunning();

    /// Lets no further notice through, then waits for those in progress on other threads; one on the calling thread
    /// is its caller's and goes on. False, at once, when the sink was closed already.
    bool Close();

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

private:
    template <typename... Params, typename... Args>
    void Forward(void (IMMAudioClientSink::*notice)(Params...), Args... args);

    IMMAudioClientSink* const m_host;

    std::mutex m_mutex;
    std::condition_variable m_noticeEnded;
    bool m_closed = false;
    /// One entry for each notice in progress.
    std::vector<std::thread::id> m_running;
};
