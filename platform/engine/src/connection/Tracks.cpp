/*
 * Starts, stops, mutes and taps the tracks of a call, and moves their streams between devices and
 * files. Calls that change or query a track first take the core through Lock and give kWrongState
 * when there is none; most then set a flag or hand over to Core. Core keeps one capture job and
 * one playback job under deviceMutex, and changes a stream's source by handing its worker a new
 * job, not by altering the running one. A capture file is decoded whole before it is published in
 * captureFile, while a render file stays open behind renderFileMutex.
 */
#include "connection/Core.h"

#include "devices/DeviceObjects.h"
#include "support/Trace.h"

#include <sndfile.h>
#include <speex/speex_resampler.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace qor {
namespace {

/// Opens the path here, since the sound-file library refuses one of more than 1024 characters and cuts one of
/// exactly 1024. The library closes the descriptor with the file, and also when it cannot open the file.
SNDFILE* OpenSoundFile(const std::string& path, int mode, SF_INFO& info)
{
    // Opening for writing creates the file or empties it at once, before the library has looked at
    // the format.
    const int flags = mode == SFM_READ ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    int descriptor = -1;
    // A signal can interrupt open before it has done anything, so only EINTR is tried again; any
    // other error ends the loop with a negative descriptor.
    do
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    while (descriptor < 0 && errno == EINTR);
    return descriptor < 0 ? nullptr : sf_open_fd(descriptor, mode, &info, SF_TRUE);
}

/// The whole file as mono at the engine's rate; nothing when it cannot be read as audio.
std::optional<std::vector<int16_t>> ReadCaptureFile(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = OpenSoundFile(path, SFM_READ, info);
    if (!file)
        return std::nullopt;
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t frames = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    if (frames <= 0 || info.channels <= 0 || info.samplerate <= 0)
        return std::nullopt;

    // Sized by the frames actually read, which can be fewer than the header announced.
    std::vector<float> mono(static_cast<size_t>(frames));
    for (size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += interleaved[i * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
        // The channels are averaged, not just added, so that loud stereo does not exceed full
        // scale. Samples of 0.5 and 0.25 give 0.375, which scales to about 12288.
        mono[i] = sum / static_cast<float>(info.channels) * 32767.0f;
    }

    std::vector<float> converted = mono;
    if (info.samplerate != kSampleRate) {
        int error = 0;
        SpeexResamplerState* resampler = speex_resampler_init(1, static_cast<spx_uint32_t>(info.samplerate),
                                                              kSampleRate, SPEEX_RESAMPLER_QUALITY_DESKTOP, &error);
        if (!resampler)
            return std::nullopt;
        // The product is taken in 64 bits before the division, so long files neither overflow nor
        // lose the fraction of the ratio. The 64 extra samples leave room for rounding: 1000
        // samples at half the engine's rate get a buffer of 2064.
        converted.assign(static_cast<size_t>(static_cast<int64_t>(mono.size()) * kSampleRate / info.samplerate) + 64,
                         0.0f);
        spx_uint32_t in = static_cast<spx_uint32_t>(mono.size());
        spx_uint32_t out = static_cast<spx_uint32_t>(converted.size());
        // The two counts go in as the samples available and the room for them, and come back as
        // what was consumed and written. The buffer is therefore cut to `out` afterwards, or its
        // unused end would be played as silence.
        speex_resampler_process_float(resampler, 0, mono.data(), &in, converted.data(), &out);
        speex_resampler_destroy(resampler);
        converted.resize(out);
    }
    std::vector<int16_t> samples(converted.size());
    std::transform(converted.begin(), converted.end(), samples.begin(),
                   [](float sample) { return Saturate(std::lround(sample)); });
    return samples;
}

} // namespace

// Only the flag changes and the stream runs on. For the local track, the sender puts silence in
// place of the processed frame and keeps advancing its timestamps, so unmuting needs no restart.
QorResult Track::Mute()
{
    const auto core = Lock();
    if (!core)
        return kWrongState;
    muted = true;
    core->Event(kind == TrackKind::Local ? "local muted" : "remote muted");
    return kOk;
}

QorResult Track::Unmute()
{
    const auto core = Lock();
    if (!core)
        return kWrongState;
    muted = false;
    core->Event(kind == TrackKind::Local ? "local unmuted" : "remote unmuted");
    return kOk;
}

QorResult Track::Stop()
{
    const auto core = Lock();
    if (!core)
        return kWrongState;
    core->StopTrack(*this);
    return kOk;
}

QorResult Track::GetSpeechLevel(unsigned int& level)
{
    if (!Lock())
        return kWrongState;
    // The parameter hides the member, hence `this->`. A muted or stopped track reads as 0 at once,
    // without waiting for the sender's next update, which comes every ten frames.
    level = started && !muted ? this->level.load() : 0;
    return kOk;
}

QorResult Track::Start(bool muted)
{
    const auto core = Lock();
    if (!core)
        return kWrongState;
    return core->StartTrack(*this, muted);
}

QorResult Track::AddExternalRenderer(IQorExternalRenderer* renderer)
{
    if (!renderer)
        return kInvalidArgument;
    if (!Lock())
        return kWrongState;
    // The type is asked for once, here, and stored with the entry. The default becomes the
    // processed microphone signal for the local track and playback for the others.
    QorMediaExternalRenderTypeConfig where = renderer->GetTypeExt();
    if (where == QorExternalRender_Default)
        where = kind == TrackKind::Local ? QorExternalRender_Capture : QorExternalRender_Playback;
    const Renderers before = renderers.Load();
    // The list is copied, changed and swapped in whole, because Render walks the published list
    // without a lock; changing it in place could invalidate that walk.
    auto next = std::make_shared<std::vector<Renderer>>(before ? *before : std::vector<Renderer>());
    // Adding a renderer twice succeeds but leaves its first entry, and the place it taps, as they
    // were.
    if (std::ranges::any_of(*next, [&](const Renderer& entry) { return entry.renderer == renderer; }))
        return kOk;
    next->push_back({renderer, where});
    renderers.Exchange(std::move(next));
    return kOk;
}

QorResult Track::RemoveExternalRenderer(IQorExternalRenderer* renderer)
{
    if (!Lock())
        return kWrongState;
    const Renderers before = renderers.Load();
    if (!before)
        return kNotFound;
    auto next = std::make_shared<std::vector<Renderer>>(*before);
    const auto removed = std::erase_if(*next, [&](const Renderer& entry) { return entry.renderer == renderer; });
    renderers.Exchange(std::move(next));
    return removed ? kOk : kNotFound;
}

QorResult Track::GetCSI(uint32_t* csis, uint32_t& count)
{
    const auto core = Lock();
    if (!core)
        return kWrongState;
    std::vector<uint32_t> own;
    if (kind == TrackKind::Local)
        own.push_back(core->link.Csi());
    else
        own = core->PlayedCsis();
    if (!csis && count > 0)
        return kInvalidArgument;
    // `count` is the room on entry and the number written on return, not the total: with three
    // sources playing, room for two yields 2 and room for four yields 3. A null array passes only
    // with a count of zero.
    const uint32_t written = std::min<uint32_t>(count, static_cast<uint32_t>(own.size()));
    std::copy_n(own.begin(), written, csis);
    count = written;
    return kOk;
}

QorResult Track::SetGroupOption(const uint32_t* groupId, QorGroupOption option, const void* value, uint32_t size)
{
    const auto core = Lock();
    if (!core)
        return kWrongState;
    if (kind != TrackKind::Interpretation)
        return kNotSupported;
    if (!groupId || *groupId != group)
        return kInvalidArgument;
    uint32_t volume = kMaxVolume;
    // Stop takes no value, so one passed with it is ignored. The other options need exactly one
    // 32-bit volume, and anything above kMaxVolume is lowered to it.
    if (option != QorGroupOption_Stop) {
        if (!value || size != sizeof(uint32_t))
            return kInvalidArgument;
        volume = std::min(*static_cast<const uint32_t*>(value), kMaxVolume);
    }
    switch (option) {
    case QorGroupOption_Start:
        groupVolume = volume;
        groupPlaying = true;
        break;
    case QorGroupOption_Stop:
        groupPlaying = false;
        break;
    case QorGroupOption_MainVolume:
        // This volume belongs to the core, not to the group, although it is set through an
        // interpretation track.
        core->mainVolume = volume;
        break;
    case QorGroupOption_GroupVolume:
        groupVolume = volume;
        break;
    default:
        return kInvalidArgument;
    }
    const std::lock_guard lock(core->groupsMutex);
    // Worked out afresh from all groups, since stopping one must not clear the flag while another
    // still plays.
    core->anyGroupPlaying =
        std::ranges::any_of(core->groups, [](const auto& entry) { return entry.second->groupPlaying.load(); });
    return kOk;
}

QorResult Track::SetCaptureDevice(IQorMediaDevice* device)
{
    const auto core = Lock();
    if (!core)
        return kWrongState;
    if (kind != TrackKind::Local)
        return kNotSupported;
    // The track keeps no device of its own: StartTrack and MoveDevice take the device's name from
    // the engine's choice.
    Ref<IQorDeviceController> controller;
    core->engine->CreateDeviceController(controller.Receive());
    return controller->SetCaptureDevice(device);
}

QorResult Track::SetPlayoutDevice(IQorMediaDevice* device)
{
    const auto core = Lock();
    if (!core)
        return kWrongState;
    if (kind == TrackKind::Local)
        return kNotSupported;
    Ref<IQorDeviceController> controller;
    core->engine->CreateDeviceController(controller.Receive());
    return controller->SetPlaybackDevice(device);
}

void Track::Render(QorMediaExternalRenderTypeConfig where, const Frame& frame, uint32_t timestamp)
{
    const Renderers list = renderers.Load();
    if (!list)
        return;
    for (const Renderer& entry : *list) {
        if (entry.where != where)
            continue;
        _tagAudioRawFormat format{1, 1, kSampleRate, 16, false, false};
        // Each renderer gets its own copy through a writable pointer, so what one does to the
        // samples reaches neither the next renderer nor the caller's frame. The call runs on the
        // calling thread, which for the local track is the capture thread, so a slow renderer
        // holds up sending.
        Frame copy = frame;
        try {
            entry.renderer->RenderMediaData(timestamp, QorMediaFormat_AudioRaw, &format,
                                            reinterpret_cast<unsigned char*>(copy.data()),
                                            static_cast<uint32_t>(sizeof copy));
        } catch (...) { // A renderer's fault costs it this block.
        }
    }
}

QorResult Core::StartTrack(Track& track, bool muted)
{
    if (stopped)
        return kWrongState;
    // Set before the early return below, so starting a running track again still applies the new
    // mute state, and before the worker gets a job, so the first frame already obeys it.
    track.muted = muted;
    std::unique_lock lock(deviceMutex);
    if (track.started && (track.kind == TrackKind::Local ? captureJob != nullptr : playbackJob != nullptr))
        return kOk;
    const auto backend = engine->Backend();
    const auto state = backend->State();
    auto job = std::make_shared<StreamJob>();
    if (track.kind == TrackKind::Local) {
        // With a file loaded, or one that failed to load, the job gets no capture device. The
        // sender then paces itself by the clock and reads the file, or sends silence.
        if (!captureFile.Load() && !captureFileFailed) {
            const std::string name = engine->Choice().Chosen(kDeviceCapture);
            if (!state->Find(kDeviceCapture, name)) {
                lock.unlock();
                Trace(TraceLevel::Error, "no microphone \"" + name + "\" to start the local track on");
                return kCaptureDeviceFailed;
            }
            job->capture = backend->OpenCapture(name);
        }
        captureJob = job;
        captureWorker.Run(job, shared_from_this());
    } else if (!playbackJob) {
        const std::string name = engine->Choice().Chosen(kDevicePlayback);
        // Here renderFileMutex is taken inside deviceMutex, as groupsMutex is in StopTrack. Taking
        // either pair in the opposite order elsewhere could deadlock.
        const bool hasFile = [&] {
            const std::lock_guard fileLock(renderFileMutex);
            return renderFile != nullptr;
        }();
        // A missing speaker is an error only when there is no render file either; with one, the
        // job runs without a device.
        if (state->Find(kDevicePlayback, name))
            job->playback = backend->OpenPlayback(name);
        else if (!hasFile) {
            lock.unlock();
            Trace(TraceLevel::Error, "no speaker \"" + name + "\" to start the remote track on");
            return kPlaybackDeviceFailed;
        }
        playbackJob = job;
        playbackWorker.Run(job, shared_from_this());
    }
    // Reached only once a job exists, so a failed start does not mark the track as started.
    track.started = true;
    lock.unlock();
    WakeHousekeeping();
    Event(track.kind == TrackKind::Local ? "local track started" : "remote track started");
    return kOk;
}

void Core::StopTrack(Track& track)
{
    const std::lock_guard lock(deviceMutex);
    track.started = false;
    track.level = 0;
    if (track.kind == TrackKind::Local) {
        captureJob.reset();
        captureWorker.Run(nullptr, nullptr);
        Event("local track stopped");
        return;
    }
    // The remote track and all interpretation tracks share one playback job, which ends only when
    // none of them is started. This track's own flag was cleared above, so it does not count
    // itself.
    bool playing = remoteTrack->started;
    {
        const std::lock_guard groupLock(groupsMutex);
        for (const auto& [group, interpretation] : groups)
            playing = playing || interpretation->started;
    }
    if (!playing) {
        playbackJob.reset();
        playbackWorker.Run(nullptr, nullptr);
    }
    Event("remote track stopped");
}

void Core::MoveDevice(QorDeviceInOutType direction)
{
    const std::lock_guard lock(deviceMutex);
    if (stopped)
        return;
    const auto backend = engine->Backend();
    const std::string name = engine->Choice().Chosen(direction);
    // Only a job that holds a device is replaced. One fed from a file, or playing without a
    // speaker, stays as it is, and with no job the new choice waits for the next start.
    if (direction == kDeviceCapture && captureJob && captureJob->capture) {
        captureJob = std::make_shared<StreamJob>();
        captureJob->capture = backend->OpenCapture(name);
        captureWorker.Run(captureJob, shared_from_this());
    } else if (direction == kDevicePlayback && playbackJob && playbackJob->playback) {
        playbackJob = std::make_shared<StreamJob>();
        playbackJob->playback = backend->OpenPlayback(name);
        playbackWorker.Run(playbackJob, shared_from_this());
    }
    Event(direction == kDeviceCapture ? "microphone changed" : "speaker changed");
}

QorResult Core::SetFileCapture(const std::string& path, bool loop)
{
    // Decoding comes first, outside deviceMutex, so a long file does not block starting or
    // stopping tracks.
    auto samples = ReadCaptureFile(path);
    captureFileLoop = loop;
    captureFileFailed = !samples;
    captureFile.Exchange(samples ? std::make_shared<const std::vector<int16_t>>(std::move(*samples)) : nullptr);
    {
        // A running track leaves its microphone for the file at once.
        const std::lock_guard lock(deviceMutex);
        // A job that already has no device needs no replacement: the sender loads captureFile for
        // every frame and starts from the beginning when it finds other samples.
        if (captureJob && captureJob->capture && !stopped) {
            captureJob = std::make_shared<StreamJob>();
            captureWorker.Run(captureJob, shared_from_this());
        }
    }
    if (!samples) {
        // Silence is sent in its place: the microphone is never opened instead of a file.
        ReportError(kCaptureFileFailed, "cannot read the capture file \"" + path + "\" as audio");
        return kCaptureFileFailed;
    }
    Trace(TraceLevel::Info, "capturing from \"" + path + "\"");
    return kOk;
}

QorResult Core::SetFileRender(const std::string& path)
{
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = OpenSoundFile(path, SFM_WRITE, info);
    // The previous render file, if any, is untouched here and stays in use.
    if (!file) {
        ReportError(kRenderFileFailed, "cannot write the render file \"" + path + "\"");
        return kRenderFileFailed;
    }
    // The header then stays valid while the file grows.
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // The old file is closed after the swap and outside the lock, when renderFile no longer points
    // to it, so the lock is not held during disk work.
    SNDFILE* previous = nullptr;
    {
        const std::lock_guard lock(renderFileMutex);
        previous = std::exchange(renderFile, file);
        renderPath = path;
    }
    if (previous)
        sf_close(previous);
    Trace(TraceLevel::Info, "rendering to \"" + path + "\"");
    return kOk;
}

} // namespace qor
