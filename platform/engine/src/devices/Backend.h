#pragma once

#include "devices/DeviceState.h"
#include "devices/Notices.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace qor::devices {

/// Every stream carries mono 16-bit samples at this rate.
constexpr int kSampleRate = 48000;

using TimePoint = std::chrono::steady_clock::time_point;

/// A stream has no thread and makes no callback: one audio thread of its owner reads or writes it
/// in a loop, in blocks of any length up to 100 ms, and is paced by it.
///
/// A stream never fails. While its device is missing (unplugged, or no sound server) it keeps time
/// by itself, capturing silence or discarding what is played, and it takes the device up again when
/// that returns. Opening, interrupting and destroying a stream never wait for a device or a server.
class Stream {
public:
    virtual ~Stream() = default;

    /// From any thread: the Read or Write in progress and all later ones return nothing at once.
    virtual void Interrupt() = 0;
};

class CaptureStream : public Stream {
public:
    /// Waits for the next block and returns when its first sample reached the microphone.
    virtual std::optional<TimePoint> Read(std::span<int16_t> block) = 0;
};

class PlaybackStream : public Stream {
public:
    /// Queues the block, waits until the device wants the next one (so that it can be mixed as late
    /// as possible) and returns when the block's first sample leaves the speaker. That time and the
    /// one of Read align the echo canceller: exactly on virtual devices, and within a few
    /// milliseconds, varying from block to block, on real ones.
    virtual std::optional<TimePoint> Write(std::span<const int16_t> block) = 0;
};

/// The sound devices of the machine, shared by all connections of the process. Any thread may call
/// any operation. Any number of streams may be open on one device; each keeps its backend alive.
class Backend : public std::enable_shared_from_this<Backend> {
public:
    /// The virtual backend when VYX_AUDIO_DEVICES is "virtual" or a VirtualDevices exists, else
    /// PulseAudio. Never null: without a sound server there are no devices.
    static std::shared_ptr<Backend> Acquire();

    virtual ~Backend() = default;

    /// An empty name opens the system default and follows it.
    virtual std::unique_ptr<CaptureStream> OpenCapture(const std::string& uniqueName) = 0;
    virtual std::unique_ptr<PlaybackStream> OpenPlayback(const std::string& uniqueName) = 0;

    /// False when the device is missing. State() shows the change at once.
    virtual bool ChangeVolume(QorDeviceInOutType direction, const std::string& uniqueName, QorVolumeControlType scope,
                              const VolumeChange& change) = 0;

    /// The devices, their volumes and the defaults at this moment.
    std::shared_ptr<const DeviceState> State() const;

    /// Tells of every later change of State().
    NoticeBoard& Notices() { return m_notices; }

protected:
    /// Makes `next` the state and posts a notice for each difference. Calls must not overlap.
    void Publish(DeviceState next);

private:
    mutable std::mutex m_stateMutex;
    std::shared_ptr<const DeviceState> m_state = std::make_shared<DeviceState>();
    NoticeBoard m_notices;
};

} // namespace qor::devices
