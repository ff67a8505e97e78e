#pragma once

#include "devices/PulseBackend.h"

#include <condition_variable>

namespace qor::devices {

/// The times of a stream's blocks. The server's clock readings jitter by a fraction of a millisecond from block to
/// block, which the echo canceller would take for a moving echo: consecutive blocks therefore follow each other
/// sample by sample, and the readings only steer that slowly, for the drift between the device's clock and ours. A
/// reading far off (a gap, an underrun) is taken as it is.
class BlockClock {
public:
    TimePoint Next(TimePoint reading, size_t samples);
    void Reset() { m_next.reset(); }

private:
    std::optional<TimePoint> m_next;
    int m_readings = 0; ///< Since the last jump.
};

/// Keeps a server stream on the wanted device for as long as that device is there, and keeps time
/// when it is not. Everything but construction, destruction and Interrupt needs the lock.
class PulseLink {
public:
    PulseLink(PulseBackend& backend, QorDeviceInOutType direction, std::string wanted);
    ~PulseLink();

    void Interrupt();
    [[nodiscard]] std::unique_lock<std::mutex> Lock() { return m_backend->m_loop.Lock(); }

    /// Attaches, moves or detaches the stream as the backend's devices now require.
    void Follow();

    bool IsReady() const { return m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY; }
    bool IsInterrupted() const { return m_interrupted; }
    QorDeviceInOutType Direction() const { return m_direction; }
    const std::string& Device() const { return m_device; }
    uint32_t Index() const { return pa_stream_get_index(m_stream); }

    void WriteVolume(const VolumeChange& change);

    /// Takes the server's word for the stream's volume and returns what somebody else has changed.
    VolumeChange NoteVolume(const Volume& volume);

    /// Waits until the device has, or has room for, a block of that many samples. False when it
    /// does not deliver; the block's time has then passed all the same.
    bool AwaitBlock(std::unique_lock<std::mutex>& lock, size_t samples);

    /// As AwaitBlock, but returns at once when the device is missing or stalled.
    bool AwaitDevice(std::unique_lock<std::mutex>& lock, size_t samples);

    /// After a successful wait: moves one block and returns the time of its first sample.
    TimePoint Read(std::span<int16_t> block);
    TimePoint Write(std::span<const int16_t> block);

private:
    void Attach(const std::string& device);
    void Detach();
    void OnStreamState();
    bool CanTransfer(size_t samples) const;
    void OnTiming();
    TimePoint OldestUnreadTime();
    TimePoint NextPlayedTime() const;

    const std::shared_ptr<PulseBackend> m_backend;
    const QorDeviceInOutType m_direction;
    const std::string m_wanted;

    pa_stream* m_stream = nullptr;
    std::string m_device;
    Volume m_volume;
    size_t m_fragmentRead = 0; ///< Bytes already taken from the oldest captured fragment.
    TimePoint m_lastArrival;
    std::optional<std::chrono::microseconds> m_sourceLatency;
    /// Where the server last reported the playback to be: the byte of the stream that the speaker was to play next.
    struct PlayedPosition {
        TimePoint time;
        int64_t index;
    };
    std::optional<PlayedPosition> m_played;
    TimePoint m_reportAsked;
    BlockClock m_clock;

    std::condition_variable m_wake;
    bool m_interrupted = false;
    bool m_stalled = false;
    TimePoint m_lastBlock = std::chrono::steady_clock::now();
};

class PulseCapture final : public CaptureStream {
public:
    PulseCapture(PulseBackend& backend, const std::string& wanted) : m_link(backend, kDeviceCapture, wanted) {}

    void Interrupt() override { m_link.Interrupt(); }
    std::optional<TimePoint> Read(std::span<int16_t> block) override;

private:
    PulseLink m_link;
};

class PulsePlayback final : public PlaybackStream {
public:
    PulsePlayback(PulseBackend& backend, const std::string& wanted) : m_link(backend, kDevicePlayback, wanted) {}

    void Interrupt() override { m_link.Interrupt(); }
    std::optional<TimePoint> Write(std::span<const int16_t> block) override;

private:
    PulseLink m_link;
};

} // namespace qor::devices
