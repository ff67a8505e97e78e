#pragma once

#include "devices/Backend.h"
#include "devices/VirtualRoom.h"
#include "engine/VirtualDevices.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace qor::devices {

/// Devices that exist only in this process and keep time by the steady clock.
class VirtualBackend final : public Backend {
public:
    VirtualBackend();

    std::unique_ptr<CaptureStream> OpenCapture(const std::string& uniqueName) override;
    std::unique_ptr<PlaybackStream> OpenPlayback(const std::string& uniqueName) override;
    bool ChangeVolume(QorDeviceInOutType direction, const std::string& uniqueName, QorVolumeControlType scope,
                      const VolumeChange& change) override;

    // The rest serves VirtualDevices.

    /// Whether a VirtualDevices exists.
    static bool HasHandle();

    static DeviceInfo Describe(const VirtualDevice& device);

    void Reset();

    /// Runs `edit` under the lock and publishes what it changed.
    void Edit(const std::function<void(DeviceState&, VirtualRoom&)>& edit);

    int OpenStreams(const std::string& uniqueName);

    std::shared_ptr<Recording> Record(const std::string& speaker);

    /// Waits for the next `count` samples.
    std::vector<int16_t> Next(Recording& recording, int64_t count);
    std::vector<int16_t> Take(Recording& recording);

private:
    struct Cursor;
    class Capture;
    class Playback;

    /// The speaker's sound before this position is final: every stream has written that far.
    Position PlayedUntil(const std::string& speaker) const;
    void AwaitPlayed(std::unique_lock<std::mutex>& lock, const std::string& speaker, Position end,
                     const bool& interrupted);

    std::mutex m_mutex;
    std::condition_variable m_played;
    DeviceState m_devices;
    VirtualRoom m_room;
    std::vector<const Cursor*> m_cursors;
};

} // namespace qor::devices
