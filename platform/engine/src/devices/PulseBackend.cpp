/*
 * Keeps a current picture of the server's devices and volumes and sends volume changes back to it.
 * Connect leads through OnContextState to StartSurvey, whose answers collect in m_survey until
 * FinishSurvey passes them to Adopt; that replaces m_known, publishes it and lets the links
 * follow. A lost or refused connection adopts an empty survey instead and comes back through
 * RetryLater and Retry. Volume writes change the kept state first, and a later survey checks it
 * against the server.
 */
#include "devices/PulseBackend.h"

#include "devices/PulseDevices.h"
#include "devices/PulseStreams.h"

#include <algorithm>
#include <cerrno>
#include <type_traits>

namespace qor::devices {

namespace {

/// For a server that takes the connection and then says nothing; its devices may still arrive later.
constexpr std::chrono::seconds kFirstAnswerTimeout{2};
constexpr pa_usec_t kRetryInCall = 500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRetryWhenIdle = 2 * PA_USEC_PER_SEC;

constexpr auto kEvents = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
    PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);

PulseBackend& Self(void* userData)
{
    return *static_cast<PulseBackend*>(userData);
}

} // namespace

PulseBackend::PulseBackend()
{
    // Holding the lock keeps callbacks out until wait_for releases it. If Connect fails at once,
    // Adopt has already set m_answered and the wait ends immediately.
    auto lock = m_loop.Lock();
    Connect();
    m_firstAnswer.wait_for(lock, kFirstAnswerTimeout, [this] { return m_answered; });
}

PulseBackend::~PulseBackend()
{
    // Stopping joins the loop's thread, so no callback can meet the teardown below, which
    // therefore needs no lock.
    m_loop.Stop();
    Disconnect();
    if (m_retry)
        m_loop.Api()->time_free(m_retry);
}

std::unique_ptr<CaptureStream> PulseBackend::OpenCapture(const std::string& uniqueName)
{
    return std::make_unique<PulseCapture>(*this, uniqueName);
}

std::unique_ptr<PlaybackStream> PulseBackend::OpenPlayback(const std::string& uniqueName)
{
    return std::make_unique<PulsePlayback>(*this, uniqueName);
}

void PulseBackend::Connect()
{
    // The server names the client after the host's program.
    m_context = pa_context_new(m_loop.Api(), program_invocation_short_name);
    if (m_context && pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // Set after the connect call, so a failure inside that call is handled by its return value
        // alone and not by OnContextState as well.
        pa_context_set_state_callback(
            m_context, [](pa_context*, void* self) { Self(self).OnContextState(); }, this);
        return;
    }
    Disconnect();
    Adopt({});
    RetryLater();
}

void PulseBackend::Disconnect()
{
    // A survey left here would make StartSurvey on the next connection merely set m_surveyAgain
    // and wait for an end that never comes.
    m_survey.reset();
    if (pa_context* context = std::exchange(m_context, nullptr)) {
        // Disconnecting changes the context's state, and OnContextState would then read m_context,
        // which is already null.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
}

void PulseBackend::OnContextState()
{
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        const auto onEvent = [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
            Self(self).OnEvent(type, index);
        };
        // Subscribing comes before the survey, so a change made while the survey runs still raises
        // an event and leads to another one.
        pa_context_set_subscribe_callback(m_context, onEvent, this);
        Forget(pa_context_subscribe(m_context, kEvents, nullptr, nullptr));
        StartSurvey();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        // The failed context stays in m_context until Retry finds its state bad and replaces it.
        Adopt({});
        RetryLater();
    }
}

void PulseBackend::OnEvent(pa_subscription_event_type_t type, uint32_t index)
{
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // Surveys ask about our own streams only, so other programs' streams need none. A stream of
    // ours that is not ready also counts as foreign here; OnStreamState starts a survey once it
    // is.
    const bool foreignStream = (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && !FindLink(kDevicePlayback, index)) ||
                               (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT && !FindLink(kDeviceCapture, index));
    if (!foreignStream)
        StartSurvey();
}

void PulseBackend::RetryLater()
{
    // A pending timer keeps its time, so repeated failures do not push the retry back.
    if (m_retry)
        return;
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), m_links.empty() ? kRetryWhenIdle : kRetryInCall);
    const auto onTime = [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) { Self(self).Retry(); };
    m_retry = m_loop.Api()->time_new(m_loop.Api(), &when, onTime, this);
}

void PulseBackend::Retry()
{
    // Cleared first, or RetryLater would see a pending timer when Connect fails below and arm no
    // new one.
    m_loop.Api()->time_free(std::exchange(m_retry, nullptr));
    // With a good connection the timer came from a failed list or a lost stream; adopting a new
    // survey lets the links attach again.
    if (m_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
        StartSurvey();
        return;
    }
    Disconnect();
    Connect();
}

void PulseBackend::StartSurvey()
{
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    // Requests during a survey collapse into one repeat: three events while it runs cause a single
    // further survey.
    m_surveyAgain = m_survey.has_value();
    if (m_surveyAgain)
        return;
    m_survey.emplace();
    m_surveyOutdated = false;

    // The server answers in order, so the last answer ends the survey.
    Forget(pa_context_get_source_info_list(m_context, OnDevice<pa_source_info>, this));
    Forget(pa_context_get_sink_info_list(m_context, OnDevice<pa_sink_info>, this));
    for (const PulseLink* link : m_links) {
        if (!link->IsReady())
            continue;
        if (link->Direction() == kDeviceCapture)
            Forget(pa_context_get_source_output_info(m_context, link->Index(), OnStream<pa_source_output_info>, this));
        else
            Forget(pa_context_get_sink_input_info(m_context, link->Index(), OnStream<pa_sink_input_info>, this));
    }
    Forget(pa_context_get_server_info(
        m_context, [](pa_context*, const pa_server_info* info, void* self) { Self(self).FinishSurvey(info); }, this));
}

template <class Info>
void PulseBackend::OnDevice(pa_context*, const Info* info, int end, void* self)
{
    PulseBackend& backend = Self(self);
    // A negative end means the list failed, zero brings an entry, and a positive one closes the
    // list. After a failure FinishSurvey drops the partial result, and m_known stays until the
    // retry.
    if (end < 0) {
        backend.m_surveyOutdated = true;
        backend.RetryLater();
    }
    if (end != 0)
        return;
    if constexpr (std::is_same_v<Info, pa_source_info>) {
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            return;
    }
    const DeviceInfo& device = backend.m_survey->state.devices.emplace_back(Describe(*info));
    // Describe keeps one level per device; the separate channels are needed later to scale them.
    backend.m_survey->channelVolumes[{device.direction, device.uniqueName}] = info->volume;
}

template <class Info>
void PulseBackend::OnStream(pa_context*, const Info* info, int end, void* self)
{
    PulseBackend& backend = Self(self);
    // An outdated answer may show the volume from before our write, which NoteVolume would mistake
    // for a change made elsewhere.
    if (end != 0 || backend.m_surveyOutdated)
        return;
    constexpr QorDeviceInOutType direction =
        std::is_same_v<Info, pa_sink_input_info> ? kDevicePlayback : kDeviceCapture;
    PulseLink* link = backend.FindLink(direction, info->index);
    if (!link)
        return;

    // Only what differs from the link's last known volume comes back. If the link has 30000 and
    // the server reports 20000, the application's level becomes 20000 and no longer counts as
    // chosen.
    const VolumeChange change = link->NoteVolume({LevelOf(info->volume), info->mute != 0});
    ApplicationVolume& application = backend.m_applicationVolumes[{direction, link->Device()}];
    change.ApplyTo(application.volume);
    if (change.level)
        application.levelChosen = false;
}

void PulseBackend::FinishSurvey(const pa_server_info* server)
{
    // Emptying m_survey first lets the StartSurvey below begin a new survey.
    Survey survey = *std::exchange(m_survey, std::nullopt);
    if (server) {
        survey.state.defaults[kDeviceCapture] = server->default_source_name ? server->default_source_name : "";
        survey.state.defaults[kDevicePlayback] = server->default_sink_name ? server->default_sink_name : "";
    }
    if (!m_surveyOutdated)
        Adopt(std::move(survey));
    if (m_surveyAgain)
        StartSurvey();
}

void PulseBackend::Adopt(Survey survey)
{
    m_known = std::move(survey);
    // Defaults are settled before publishing, and m_known is complete before Follow looks up
    // devices in it.
    m_known.state.SettleDefaults(); // The server's default source may be a monitor.
    PublishKnown();
    for (PulseLink* link : m_links)
        link->Follow();
    m_answered = true;
    m_firstAnswer.notify_all();
}

void PulseBackend::PublishKnown()
{
    for (const auto& [key, application] : m_applicationVolumes) {
        // Surveyed devices carry a default application volume, so it is filled in before
        // publishing. Entries for absent devices stay in the map and apply again when the device
        // returns.
        if (DeviceInfo* device = m_known.state.Find(key.first, key.second))
            device->volumes[kVolumeApplication] = application.volume;
    }
    Publish(m_known.state);
}

// Returns false for an unknown device; true means that the change was requested, not that the
// server has accepted it.
bool PulseBackend::ChangeVolume(QorDeviceInOutType direction, const std::string& uniqueName, QorVolumeControlType scope,
                                const VolumeChange& change)
{
    const auto lock = m_loop.Lock();
    DeviceInfo* device = m_known.state.Find(direction, uniqueName);
    if (!device)
        return false;
    if (scope == kVolumeSystem)
        ChangeSystemVolume(*device, change);
    else
        ChangeApplicationVolume({direction, device->uniqueName}, change);
    PublishKnown();
    OnVolumeWritten();
    return true;
}

void PulseBackend::ChangeSystemVolume(DeviceInfo& device, const VolumeChange& change)
{
    const bool capture = device.direction == kDeviceCapture;
    const std::string& name = device.uniqueName;
    if (change.level) {
        // Scaling keeps the balance between the channels.
        pa_cvolume& channels = m_known.channelVolumes[{device.direction, device.uniqueName}];
        // The loudest channel gets the new level and the others keep their ratio: 40000 and 20000
        // set to 30000 become 30000 and 15000. The result stays in m_known for the next change.
        pa_cvolume_scale(&channels, ToPulseVolume(*change.level));
        const auto set = capture ? pa_context_set_source_volume_by_name : pa_context_set_sink_volume_by_name;
        Forget(set(m_context, name.c_str(), &channels, nullptr, nullptr));
    }
    if (change.muted) {
        const auto set = capture ? pa_context_set_source_mute_by_name : pa_context_set_sink_mute_by_name;
        Forget(set(m_context, name.c_str(), *change.muted, nullptr, nullptr));
    }
    change.ApplyTo(device.volumes[kVolumeSystem]);
}

void PulseBackend::ChangeApplicationVolume(const DeviceKey& device, const VolumeChange& change)
{
    ApplicationVolume& application = m_applicationVolumes[device];
    change.ApplyTo(application.volume);
    // A change that only mutes must not undo an earlier choice of level.
    application.levelChosen |= change.level.has_value();
    for (PulseLink* link : m_links) {
        // A stream that is not ready has no index to write to; OnStreamState gives it the stored
        // volume later.
        if (link->IsReady() && link->Direction() == device.first && link->Device() == device.second)
            link->WriteVolume(change);
    }
}

// The survey that follows a write also takes back what the server has refused.
void PulseBackend::OnVolumeWritten()
{
    // Must precede StartSurvey. With no survey running, StartSurvey clears the mark, as its
    // requests follow the write; with one running, the mark stays, so that survey is dropped and a
    // repeat follows.
    m_surveyOutdated = true;
    StartSurvey();
}

PulseLink* PulseBackend::FindLink(QorDeviceInOutType direction, uint32_t streamIndex) const
{
    // Playback and capture streams are numbered separately, so an index identifies a stream only
    // together with its direction.
    const auto found = std::ranges::find_if(m_links, [&](const PulseLink* link) {
        return link->IsReady() && link->Direction() == direction && link->Index() == streamIndex;
    });
    return found == m_links.end() ? nullptr : *found;
}

} // namespace qor::devices
