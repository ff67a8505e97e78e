#include "devices/PulseStreams.h"

#include "devices/PulseDevices.h"
#include "devices/SampleClock.h"

#include <algorithm>
#include <cstring>

namespace qor::devices {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using std::chrono::steady_clock;

namespace {

constexpr pa_sample_spec kFormat{PA_SAMPLE_S16NE, kSampleRate, 1};

constexpr uint32_t BytesIn(std::chrono::milliseconds duration)
{
    return static_cast<uint32_t>(SamplesIn(duration)) * sizeof(int16_t);
}

constexpr std::chrono::nanoseconds DurationOfBytes(size_t bytes)
{
    return DurationOf(static_cast<int64_t>(bytes / sizeof(int16_t)));
}

constexpr pa_buffer_attr kBuffering{
    .maxlength = BytesIn(500ms), // What a reader may fall behind.
    .tlength = BytesIn(40ms),    // From Write to the speaker, the device's own buffer included.
    .prebuf = BytesIn(20ms),
    .minreq = BytesIn(10ms),
    .fragsize = BytesIn(10ms),
};

// The server may not move a stream: the device that the user is shown must be the one that is heard.
constexpr int kFlags =
    PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE;

/// How often a playback stream asks where the device is. A report that is off moves the times by a thousandth of its
/// age at most; libpulse by itself asks only every second and a half.
constexpr auto kReportInterval = 100ms;

/// After this long without progress a device counts as stalled, and the stream keeps time by itself.
constexpr auto kPatience = 250ms;

/// A reading this far from where the blocks have got to is a jump, not jitter.
constexpr auto kJump = 20ms;
/// Each reading moves the blocks' times by this share of its difference, and by no more than a thousandth of the
/// block: ample for any clock's drift, and a busy machine's jitter of some milliseconds moves them by less than a
/// sample.
constexpr int kSteering = 64;
constexpr int kMostSteering = 1000;

PulseLink& Self(void* userData)
{
    return *static_cast<PulseLink*>(userData);
}

pa_stream* NewCallStream(pa_context* context, QorDeviceInOutType direction)
{
    // The role makes the desktop switch a Bluetooth headset to its hands-free profile.
    const std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)> properties(pa_proplist_new(), pa_proplist_free);
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "phone");
    const char* name = direction == kDeviceCapture ? "Microphone" : "Speaker";
    return pa_stream_new_with_proplist(context, name, &kFormat, nullptr, properties.get());
}

} // namespace

TimePoint BlockClock::Next(TimePoint reading, size_t samples)
{
    const auto duration = DurationOf(static_cast<int64_t>(samples));
    if (!m_next || reading - *m_next > kJump || *m_next - reading > kJump) {
        m_next = reading;
        m_readings = 1;
    } else if (m_readings < kSteering) {
        // The first readings are averaged, so that one late reading does not set the times for long.
        *m_next += (reading - *m_next) / ++m_readings;
    } else {
        const auto most = duration / kMostSteering;
        *m_next += std::clamp((reading - *m_next) / kSteering, -most, most);
    }
    const TimePoint time = *m_next;
    *m_next += duration;
    return time;
}

PulseLink::PulseLink(PulseBackend& backend, QorDeviceInOutType direction, std::string wanted)
    : m_backend(backend.shared_from_this(), &backend), m_direction(direction), m_wanted(std::move(wanted))
{
    const auto lock = Lock();
    m_backend->m_links.push_back(this);
    Follow();
}

PulseLink::~PulseLink()
{
    const auto lock = Lock();
    Detach();
    std::erase(m_backend->m_links, this);
}

void PulseLink::Interrupt()
{
    const auto lock = Lock();
    m_interrupted = true;
    Detach();
}

void PulseLink::Follow()
{
    const DeviceInfo* device = m_interrupted ? nullptr : m_backend->m_known.state.Find(m_direction, m_wanted);
    if (device && m_stream && device->uniqueName == m_device)
        return;
    Detach();
    if (device)
        Attach(device->uniqueName);
}

void PulseLink::Attach(const std::string& device)
{
    m_device = device;
    m_volume = m_backend->m_applicationVolumes[{m_direction, device}].volume;
    m_stream = NewCallStream(m_backend->m_context, m_direction);

    // Always stated, or the server would restore a mute that an earlier run has left behind.
    const auto flags =
        static_cast<pa_stream_flags_t>(kFlags | (m_volume.muted ? PA_STREAM_START_MUTED : PA_STREAM_START_UNMUTED));
    const auto connect = [&] {
        return m_direction == kDeviceCapture
                   ? pa_stream_connect_record(m_stream, device.c_str(), &kBuffering, flags)
                   : pa_stream_connect_playback(m_stream, device.c_str(), &kBuffering, flags, nullptr, nullptr);
    };
    if (!m_stream || connect() < 0) {
        Detach();
        m_backend->RetryLater();
        return;
    }

    const auto onData = [](pa_stream*, size_t, void* self) {
        Self(self).m_lastArrival = steady_clock::now();
        Self(self).m_wake.notify_all();
    };
    const auto onRoom = [](pa_stream*, size_t, void* self) { Self(self).m_wake.notify_all(); };
    pa_stream_set_read_callback(m_stream, onData, this);
    pa_stream_set_write_callback(m_stream, onRoom, this);
    if (m_direction == kDevicePlayback) {
        pa_stream_set_latency_update_callback(
            m_stream, [](pa_stream*, void* self) { Self(self).OnTiming(); }, this);
        // An underrun delays what follows by the silence in between, which only a report after the restart tells.
        pa_stream_set_underflow_callback(
            m_stream, [](pa_stream*, void* self) { Self(self).m_played.reset(); }, this);
        pa_stream_set_started_callback(
            m_stream, [](pa_stream* stream, void*) { Forget(pa_stream_update_timing_info(stream, nullptr, nullptr)); },
            nullptr);
    }
    pa_stream_set_state_callback(
        m_stream, [](pa_stream*, void* self) { Self(self).OnStreamState(); }, this);
}

void PulseLink::Detach()
{
    m_wake.notify_all();
    m_stalled = false;
    m_fragmentRead = 0;
    m_sourceLatency.reset();
    m_played.reset();
    m_clock.Reset();
    pa_stream* stream = std::exchange(m_stream, nullptr);
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_set_started_callback(stream, nullptr, nullptr);

    // libpulse cannot disconnect a stream that the server has yet to confirm, and keeps it alive:
    // left alone, it would hold the microphone open.
    const auto disconnectWhenReady = [](pa_stream* orphan, void*) {
        if (pa_stream_get_state(orphan) == PA_STREAM_READY)
            pa_stream_disconnect(orphan);
    };
    pa_stream_set_state_callback(stream, disconnectWhenReady, nullptr);
    disconnectWhenReady(stream, nullptr);
    pa_stream_unref(stream);
}

void PulseLink::OnStreamState()
{
    if (IsReady()) {
        const auto& application = m_backend->m_applicationVolumes[{m_direction, m_device}];
        WriteVolume({.level = application.levelChosen ? std::optional(application.volume.level) : std::nullopt,
                     .muted = application.volume.muted});
        m_backend->OnVolumeWritten();
        m_wake.notify_all();
    } else if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
        // When the device is still there (the stream alone was refused or killed), no event will follow.
        Detach();
        m_backend->RetryLater();
    }
}

void PulseLink::WriteVolume(const VolumeChange& change)
{
    const bool capture = m_direction == kDeviceCapture;
    if (change.level) {
        pa_cvolume channels;
        pa_cvolume_set(&channels, kFormat.channels, ToPulseVolume(*change.level));
        const auto set = capture ? pa_context_set_source_output_volume : pa_context_set_sink_input_volume;
        Forget(set(m_backend->m_context, Index(), &channels, nullptr, nullptr));
    }
    if (change.muted) {
        const auto set = capture ? pa_context_set_source_output_mute : pa_context_set_sink_input_mute;
        Forget(set(m_backend->m_context, Index(), *change.muted, nullptr, nullptr));
    }
    change.ApplyTo(m_volume);
}

VolumeChange PulseLink::NoteVolume(const Volume& volume)
{
    const Volume before = std::exchange(m_volume, volume);
    return {.level = volume.level != before.level ? std::optional(volume.level) : std::nullopt,
            .muted = volume.muted != before.muted ? std::optional(volume.muted) : std::nullopt};
}

bool PulseLink::CanTransfer(size_t samples) const
{
    if (!IsReady())
        return false;
    const size_t bytes = samples * sizeof(int16_t);
    if (m_direction == kDeviceCapture)
        return pa_stream_readable_size(m_stream) >= m_fragmentRead + bytes;
    // The server never asks for more than its buffer holds, which a long block exceeds.
    return pa_stream_writable_size(m_stream) >= std::min<size_t>(bytes, kBuffering.minreq);
}

bool PulseLink::AwaitDevice(std::unique_lock<std::mutex>& lock, size_t samples)
{
    if (!m_stalled)
        m_wake.wait_for(lock, kPatience, [&] { return !m_stream || CanTransfer(samples); });
    const bool can = CanTransfer(samples);
    m_stalled = m_stream && !can;
    return can;
}

bool PulseLink::AwaitBlock(std::unique_lock<std::mutex>& lock, size_t samples)
{
    if (AwaitDevice(lock, samples)) {
        m_lastBlock = steady_clock::now();
        return true;
    }
    const auto duration = DurationOf(static_cast<int64_t>(samples));
    m_lastBlock = std::max(m_lastBlock, steady_clock::now() - 2 * duration) + duration;
    m_wake.wait_until(lock, m_lastBlock, [this] { return m_interrupted; });
    return false;
}

// libpulse's own estimate for a capture stream wanders by a whole fragment, which would unsettle the echo canceller.
// Counting back from the last arrival is steady. Each report of the source's latency includes whatever part of a
// fragment had gathered by then; the least of them comes nearest to the fixed part.
TimePoint PulseLink::OldestUnreadTime()
{
    if (const pa_timing_info* timing = pa_stream_get_timing_info(m_stream)) {
        const microseconds reported(timing->source_usec);
        m_sourceLatency = std::min(reported, m_sourceLatency.value_or(reported));
    }
    const size_t unread = pa_stream_readable_size(m_stream) - m_fragmentRead;
    return m_lastArrival - DurationOfBytes(unread) - m_sourceLatency.value_or(0us);
}

// A report says which byte of the stream the device was about to play, and when. Taken on arrival, while the report
// is fresh: the wall clock it is stamped with may be set in the meantime.
void PulseLink::OnTiming()
{
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    // A stream that waits to start, or to restart after an underrun, is not being played at the reported pace.
    if (!timing || timing->read_index_corrupt || !timing->playing)
        return;
    const auto stamped = std::chrono::seconds(timing->timestamp.tv_sec) + microseconds(timing->timestamp.tv_usec);
    const auto age = std::chrono::system_clock::now().time_since_epoch() - stamped;
    // The times so far rest on libpulse's estimate, or on the timeline before an underrun: the first report restarts
    // them.
    if (!m_played)
        m_clock.Reset();
    m_played = PlayedPosition{.time = steady_clock::now() - age + microseconds(timing->sink_usec),
                              .index = timing->read_index};
}

// libpulse's own estimate for a playback stream runs between the server's reports on a guess of the device's pace,
// which a busy machine puts off by milliseconds a second. Counting on from the last report is exact: the device plays
// the stream sample by sample, and the drift of its clock is what the block clock steers out.
TimePoint PulseLink::NextPlayedTime() const
{
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    if (m_played && timing && !timing->write_index_corrupt)
        return m_played->time + DurationOf((timing->write_index - m_played->index) / int64_t{sizeof(int16_t)});

    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream, &latency, &negative) == 0)
        return steady_clock::now() + microseconds(negative ? 0 : latency);

    // Until the server has measured it, what is queued stands in.
    const size_t room = std::min<size_t>(pa_stream_writable_size(m_stream), kBuffering.tlength);
    return steady_clock::now() + DurationOfBytes(kBuffering.tlength - room);
}

TimePoint PulseLink::Read(std::span<int16_t> block)
{
    const TimePoint captured = m_clock.Next(OldestUnreadTime(), block.size());

    std::ranges::fill(block, 0); // A fragment without data is a hole.
    auto rest = std::as_writable_bytes(block);
    const void* fragment = nullptr;
    size_t size = 0;
    while (!rest.empty() && pa_stream_peek(m_stream, &fragment, &size) == 0 && size > m_fragmentRead) {
        const size_t count = std::min(rest.size(), size - m_fragmentRead);
        if (fragment)
            std::memcpy(rest.data(), static_cast<const std::byte*>(fragment) + m_fragmentRead, count);
        rest = rest.subspan(count);
        m_fragmentRead += count;
        if (m_fragmentRead == size) {
            pa_stream_drop(m_stream);
            m_fragmentRead = 0;
        }
    }
    return captured;
}

TimePoint PulseLink::Write(std::span<const int16_t> block)
{
    if (const auto now = steady_clock::now(); now - m_reportAsked >= kReportInterval) {
        m_reportAsked = now;
        Forget(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
    }
    const TimePoint heard = m_clock.Next(NextPlayedTime(), block.size());
    pa_stream_write(m_stream, block.data(), block.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE);
    return heard;
}

std::optional<TimePoint> PulseCapture::Read(std::span<int16_t> block)
{
    auto lock = m_link.Lock();
    if (m_link.AwaitBlock(lock, block.size()))
        return m_link.Read(block);
    if (m_link.IsInterrupted())
        return std::nullopt;
    std::ranges::fill(block, 0);
    return steady_clock::now() - DurationOf(std::ssize(block));
}

std::optional<TimePoint> PulsePlayback::Write(std::span<const int16_t> block)
{
    auto lock = m_link.Lock();
    TimePoint heard = steady_clock::now();
    if (m_link.AwaitBlock(lock, block.size())) {
        heard = m_link.Write(block);
        m_link.AwaitDevice(lock, block.size());
    }
    return m_link.IsInterrupted() ? std::nullopt : std::optional(heard);
}

} // namespace qor::devices
