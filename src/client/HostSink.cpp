#include "client/HostSink.h"

#include <algorithm>

namespace {

/// How many notices, of any client, the thread is inside: a host may call another client's operation in one.
thread_local int t_noticeDepth = 0;

} // namespace

HostSink::HostSink(IMMAudioClientSink* host) : m_host(host)
{
    // The session's, the main and an engine thread or two: enough that a notice does not allocate.
    m_running.reserve(8);
}

bool HostSink::IsNoticeRunning()
{
    return t_noticeDepth > 0;
}

bool HostSink::Close()
{
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return false;
    m_closed = true;
    const std::thread::id self = std::this_thread::get_id();
    m_noticeEnded.wait(lock,
                       [&] { return std::ranges::all_of(m_running, [&](std::thread::id id) { return id == self; }); });
    return true;
}

template <typename... Params, typename... Args>
void HostSink::Forward(void (IMMAudioClientSink::*notice)(Params...), Args... args)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_running.push_back(std::this_thread::get_id());
    }
    // Undone even when the host throws.
    struct Running {
        HostSink& sink;
        Running(HostSink& owner) : sink(owner) { ++t_noticeDepth; }
        ~Running()
        {
            --t_noticeDepth;
            const std::lock_guard lock(sink.m_mutex);
            sink.m_running.erase(std::ranges::find(sink.m_running, std::this_thread::get_id()));
            sink.m_noticeEnded.notify_all();
        }
    } running(*this);
    (m_host->*notice)(args...);
}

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
