/*
 * Paces the streams of simulated devices by the steady clock and carries their blocks through a
 * VirtualRoom. Each stream's Cursor registers with the backend and hands out consecutive sample
 * positions. A playback puts its block into the room and signals `m_played`; a capture sleeps
 * until its block is over, waits for an echoing speaker to write that far, and then reads the
 * room. One mutex guards it all, and the waits release it.
 */
#include "devices/VirtualBackend.h"

#include <algorithm>

namespace qor::devices {

namespace {

/// A speaker asks for a block this long before it plays it, as a sound card does.
constexpr int64_t kPlaybackLead = SamplesIn(std::chrono::milliseconds(10));

float GainOf(const DeviceInfo& device)
{
    float gain = 1;
    for (const Volume& volume : device.volumes)
        gain *= volume.muted ? 0 : static_cast<float>(volume.level) / kMaxVolume;
    return gain;
}

} // namespace

/// A stream's place in time. The backend's lock guards it.
struct VirtualBackend::Cursor {
    // An open stream keeps the backend alive. shared_from_this throws unless a shared_ptr already
    // owns the backend, as SharedInstance sees to.
    Cursor(VirtualBackend& owner, QorDeviceInOutType flow, std::string name)
        : backend(std::static_pointer_cast<VirtualBackend>(owner.shared_from_this())),
          direction(flow),
          uniqueName(std::move(name))
    {
        const std::lock_guard lock(backend->m_mutex);
        backend->m_cursors.push_back(this);
    }

    // This stream may have been holding PlayedUntil back, so the waiters look again. The lock ends
    // before the member `backend` lets go of the mutex's owner.
    ~Cursor()
    {
        const std::lock_guard lock(backend->m_mutex);
        std::erase(backend->m_cursors, this);
        backend->m_played.notify_all();
    }

    // Nothing clears the flag, so the stream is over for good. `wake` ends its own sleep,
    // `m_played` its wait for an echo and the waits it was holding back.
    void Interrupt()
    {
        const std::lock_guard lock(backend->m_mutex);
        interrupted = true;
        wake.notify_all();
        backend->m_played.notify_all();
    }

    /// False for a stream that has not begun or has fallen too far behind.
    bool IsInTime(Position now) const { return next && now - *next <= kMaxLateness; }

    /// Moves on by `count` samples and returns where they begin.
    Position Advance(int64_t count, int64_t lead)
    {
        // With `next` at 1000, a block of 480 asked for at 1200 still starts at 1000, so a short
        // delay leaves no gap. A new or far too late stream starts at the present plus `lead`.
        const Position now = PositionNow();
        const Position start = IsInTime(now) ? *next : now + lead;
        next = start + count;
        return start;
    }

    /// False when interrupted.
    bool SleepUntil(std::unique_lock<std::mutex>& lock, Position position)
    {
        // wait_until returns the predicate's value even on timeout, so true means interrupted.
        return !wake.wait_until(lock, TimeOf(position), [this] { return interrupted; });
    }

    const DeviceInfo* Device() const { return backend->m_devices.Find(direction, uniqueName); }

    bool IsOn(const std::string& name) const
    {
        const DeviceInfo* device = Device();
        return device && device->uniqueName == name;
    }

    const std::shared_ptr<VirtualBackend> backend;
    const QorDeviceInOutType direction;
    const std::string uniqueName;
    std::optional<Position> next;
    bool interrupted = false;
    std::condition_variable wake;
};

class VirtualBackend::Capture final : public CaptureStream {
public:
    Capture(VirtualBackend& backend, const std::string& uniqueName)
        : m_backend(backend), m_cursor(backend, kDeviceCapture, uniqueName)
    {}

    void Interrupt() override { m_cursor.Interrupt(); }

    std::optional<TimePoint> Read(std::span<int16_t> block) override
    {
        std::unique_lock lock(m_backend.m_mutex);
        const Position start = m_cursor.Advance(std::ssize(block), 0);
        // A microphone has its block when the last sample has sounded, hence the sleep until
        // `next`, the block's end.
        if (!m_cursor.SleepUntil(lock, *m_cursor.next) || !AwaitEcho(lock))
            return std::nullopt;

        // Looked up after the waits, which gave up the lock. Without a device the stream keeps its
        // pace with silence.
        if (const DeviceInfo* device = m_cursor.Device())
            m_backend.m_room.Capture(device->uniqueName, start, GainOf(*device), block);
        else
            std::ranges::fill(block, 0);
        return TimeOf(start);
    }

private:
    /// A late playback thread must not punch holes into the echo. False when interrupted.
    bool AwaitEcho(std::unique_lock<std::mutex>& lock)
    {
        // A block ending at 10000 with a delay of 480 needs the speaker's sound up to 9520.
        const DeviceInfo* device = m_cursor.Device();
        const auto* echo = device ? m_backend.m_room.EchoOf(device->uniqueName) : nullptr;
        if (echo) {
            const std::string speaker = echo->speaker; // The wait gives up the lock.
            m_backend.AwaitPlayed(lock, speaker, *m_cursor.next - echo->delay, m_cursor.interrupted);
        }
        return !m_cursor.interrupted;
    }

    VirtualBackend& m_backend;
    Cursor m_cursor;
};

class VirtualBackend::Playback final : public PlaybackStream {
public:
    Playback(VirtualBackend& backend, const std::string& uniqueName)
        : m_backend(backend), m_cursor(backend, kDevicePlayback, uniqueName)
    {}

    void Interrupt() override { m_cursor.Interrupt(); }

    std::optional<TimePoint> Write(std::span<const int16_t> block) override
    {
        std::unique_lock lock(m_backend.m_mutex);
        if (m_cursor.interrupted)
            return std::nullopt;

        // The first block starts one lead from now, and the sleep ends one lead before the block
        // does: a call lasts about one block, and the lead stays queued.
        const Position start = m_cursor.Advance(std::ssize(block), kPlaybackLead);
        if (const DeviceInfo* device = m_cursor.Device())
            m_backend.m_room.Play(device->uniqueName, start, GainOf(*device), block);
        m_backend.m_played.notify_all();

        if (!m_cursor.SleepUntil(lock, *m_cursor.next - kPlaybackLead))
            return std::nullopt;
        return TimeOf(start);
    }

private:
    VirtualBackend& m_backend;
    Cursor m_cursor;
};

VirtualBackend::VirtualBackend()
{
    Reset();
}

std::unique_ptr<CaptureStream> VirtualBackend::OpenCapture(const std::string& uniqueName)
{
    return std::make_unique<Capture>(*this, uniqueName);
}

std::unique_ptr<PlaybackStream> VirtualBackend::OpenPlayback(const std::string& uniqueName)
{
    return std::make_unique<Playback>(*this, uniqueName);
}

bool VirtualBackend::ChangeVolume(QorDeviceInOutType direction, const std::string& uniqueName,
                                  QorVolumeControlType scope, const VolumeChange& change)
{
    const std::lock_guard lock(m_mutex);
    DeviceInfo* device = m_devices.Find(direction, uniqueName);
    if (!device)
        return false;
    change.ApplyTo(device->volumes[scope]);
    Publish(m_devices);
    return true;
}

DeviceInfo VirtualBackend::Describe(const VirtualDevice& device)
{
    DeviceInfo info;
    info.direction = device.direction;
    info.uniqueName = device.uniqueName;
    info.friendlyName = device.friendlyName.empty() ? device.uniqueName : device.friendlyName;
    info.shortName = info.friendlyName;
    info.interfaceId = "virtual:" + device.uniqueName;
    info.transport = device.transport;
    info.usbSerialNumber = device.usbSerialNumber;
    info.blueToothMode = device.blueToothMode;
    info.blueToothAdapterId = device.blueToothAdapterId;
    info.card = device.card;
    return info;
}

void VirtualBackend::Reset()
{
    // Recordings still held get no more sound, as the new room does not know them. Open streams
    // stay and look for their device at the next block.
    Edit([](DeviceState& state, VirtualRoom& room) {
        room = {};
        state = {};
        state.devices = {
            Describe({kDeviceCapture, VirtualDevices::kMicrophone, "Virtual Microphone"}),
            Describe({kDevicePlayback, VirtualDevices::kSpeaker, "Virtual Speaker"}),
        };
    });
}

void VirtualBackend::Edit(const std::function<void(DeviceState&, VirtualRoom&)>& edit)
{
    const std::lock_guard lock(m_mutex);
    // If this throws, nothing is settled or published, so an edit has to check before it changes.
    // It must not call the locking methods either: the mutex is not recursive.
    edit(m_devices, m_room);
    m_devices.SettleDefaults();
    Publish(m_devices);
}

int VirtualBackend::OpenStreams(const std::string& uniqueName)
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(std::ranges::count_if(
        m_cursors, [&](const Cursor* cursor) { return !cursor->interrupted && cursor->IsOn(uniqueName); }));
}

std::shared_ptr<Recording> VirtualBackend::Record(const std::string& speaker)
{
    // What is queued already went by unrecorded; starting before its end would show as a gap.
    const std::lock_guard lock(m_mutex);
    Position start = PositionNow();
    for (const Cursor* cursor : m_cursors) {
        if (cursor->next && cursor->IsOn(speaker))
            start = std::max(start, *cursor->next);
    }
    return m_room.Record(speaker, start);
}

std::vector<int16_t> VirtualBackend::Next(Recording& recording, int64_t count)
{
    std::unique_lock lock(m_mutex);
    // Continues where the last take ended. A positive count yields exactly that many samples,
    // silent where nothing was written in time.
    const Position end = recording.next + count;
    AwaitPlayed(lock, recording.speaker, end, false);
    return recording.TakeUntil(end);
}

std::vector<int16_t> VirtualBackend::Take(Recording& recording)
{
    const std::lock_guard lock(m_mutex);
    return recording.TakeUntil(PlayedUntil(recording.speaker));
}

Position VirtualBackend::PlayedUntil(const std::string& speaker) const
{
    const Position now = PositionNow();
    Position until = now;
    for (const Cursor* cursor : m_cursors) {
        // At 10000, a stream written up to 9900 gives 9900, while one at 10480 leaves 10000. A
        // stream too far behind is passed over, or a stuck thread would hold up everybody.
        if (!cursor->interrupted && cursor->IsInTime(now) && cursor->IsOn(speaker))
            until = std::min(until, *cursor->next);
    }
    return until;
}

void VirtualBackend::AwaitPlayed(std::unique_lock<std::mutex>& lock, const std::string& speaker, Position end,
                                 const bool& interrupted)
{
    const auto done = [&] { return interrupted || PlayedUntil(speaker) >= end; };
    // If nobody is late, no signal is needed: TimeOf rounds up, so at the timeout the clock reads
    // at least `end`. The second wait gives a late stream until `kMaxLateness`, after which it no
    // longer counts.
    if (!m_played.wait_until(lock, TimeOf(end), done))
        m_played.wait_until(lock, TimeOf(end + kMaxLateness), done);
}

} // namespace qor::devices
