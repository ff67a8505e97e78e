/*
 * Lets a caller plug, adjust, feed and listen to simulated devices by forwarding the calls to one
 * shared VirtualBackend. Changes to devices and sound run as an Edit, so they take effect under
 * the backend's lock and are published together; volumes go through ChangeVolume. Names are
 * checked before anything changes, and a wrong one raises std::invalid_argument.
 */
#include "engine/VirtualDevices.h"

#include "devices/SharedInstance.h"
#include "devices/VirtualBackend.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace qor {

using devices::DeviceInfo;
using devices::DeviceState;
using devices::VirtualBackend;
using devices::VirtualRoom;

namespace {

// Counts VirtualDevices objects, not the backend, which a tap or an open stream can keep alive
// without any.
std::atomic<int> g_handles{0};

// Looks through both directions, so a name stands for one device whichever way it faces. The
// reference points into `state.devices` and may dangle once that vector changes.
const DeviceInfo& Plugged(const DeviceState& state, const std::string& name)
{
    const auto found = std::ranges::find(state.devices, name, &DeviceInfo::uniqueName);
    if (found == state.devices.end())
        throw std::invalid_argument("no virtual device is named " + name);
    return *found;
}

void Require(const DeviceState& state, QorDeviceInOutType direction, const std::string& name)
{
    if (Plugged(state, name).direction != direction)
        throw std::invalid_argument("the virtual device " + name + " has the other direction");
}

/// Plugs the devices in one step, as the two sides of a headset arrive.
void PlugTogether(VirtualBackend& backend, const std::vector<VirtualDevice>& plugged)
{
    backend.Edit([&](DeviceState& state, VirtualRoom&) {
        // All names are checked before the first device is added, so a refused headset leaves no
        // half behind and nothing is published.
        for (const VirtualDevice& device : plugged) {
            if (std::ranges::count(state.devices, device.uniqueName, &DeviceInfo::uniqueName) != 0)
                throw std::invalid_argument(device.uniqueName + " is plugged in already");
        }
        for (const VirtualDevice& device : plugged)
            state.devices.push_back(VirtualBackend::Describe(device));
    });
}

} // namespace

bool VirtualBackend::HasHandle()
{
    return g_handles > 0;
}

// Members are initialised in the order of their declaration: `m_backend` has to come before
// `m_recording`, which uses it because `backend` is already moved from.
SpeakerTap::SpeakerTap(std::shared_ptr<VirtualBackend> backend, const std::string& speaker)
    : m_backend(std::move(backend)), m_recording(m_backend->Record(speaker))
{}

// The duration runs from where the last take ended, not from this call, so if that much has
// already played there is no wait.
std::vector<int16_t> SpeakerTap::Next(std::chrono::milliseconds duration)
{
    return m_backend->Next(*m_recording, devices::SamplesIn(duration));
}

std::vector<int16_t> SpeakerTap::Take()
{
    return m_backend->Take(*m_recording);
}

VirtualDevices::VirtualDevices() : m_backend(devices::SharedInstance<VirtualBackend>())
{
    // An open stream or a tap may have kept the backend from earlier handles, so the first new one
    // puts it back to the two standard devices. Later handles join the present state.
    if (g_handles++ == 0)
        Reset();
}

VirtualDevices::~VirtualDevices()
{
    --g_handles;
}

void VirtualDevices::Reset()
{
    m_backend->Reset();
}

void VirtualDevices::Plug(const VirtualDevice& device)
{
    PlugTogether(*m_backend, {device});
}

void VirtualDevices::PlugMicrophone(const std::string& name)
{
    Plug({kDeviceCapture, name});
}

void VirtualDevices::PlugSpeaker(const std::string& name)
{
    Plug({kDevicePlayback, name});
}

void VirtualDevices::PlugUsbHeadset(const std::string& name)
{
    // Both sides get the name as `card` and differ by suffix: "desk" gives "desk-microphone" and
    // "desk-speaker", and the other methods need these full names.
    const auto side = [&](QorDeviceInOutType direction, const char* suffix) {
        return VirtualDevice{.direction = direction,
                             .uniqueName = name + suffix,
                             .transport = kTransUsb,
                             .card = name,
                             .usbSerialNumber = name + "-serial"};
    };
    PlugTogether(*m_backend, {side(kDeviceCapture, "-microphone"), side(kDevicePlayback, "-speaker")});
}

void VirtualDevices::PlugBluetoothHeadset(const std::string& name)
{
    // Two playback devices and one microphone share the card and the adapter; the stereo mode has
    // no microphone of its own.
    const auto side = [&](QorDeviceInOutType direction, const char* suffix, QorBlueToothMode mode) {
        return VirtualDevice{.direction = direction,
                             .uniqueName = name + suffix,
                             .transport = kTransBlueTooth,
                             .card = name,
                             .blueToothMode = mode,
                             .blueToothAdapterId = name};
    };
    PlugTogether(*m_backend, {side(kDevicePlayback, "-stereo", kBlueToothStereo),
                              side(kDevicePlayback, "-speaker", kBlueToothHandsFree),
                              side(kDeviceCapture, "-microphone", kBlueToothHandsFree)});
}

void VirtualDevices::Unplug(const std::string& name)
{
    m_backend->Edit([&](DeviceState& state, VirtualRoom&) {
        // Plugged returns a reference into the vector, so its address minus `data()` is the index
        // to erase: 2 for the third device.
        state.devices.erase(state.devices.begin() + (&Plugged(state, name) - state.devices.data()));
    });
}

void VirtualDevices::UnplugAll()
{
    // The room stays as it is: a loop or echo set for a microphone still applies when its name is
    // plugged in again.
    m_backend->Edit([](DeviceState& state, VirtualRoom&) { state.devices.clear(); });
}

void VirtualDevices::MakeDefault(const std::string& name)
{
    m_backend->Edit([&](DeviceState& state, VirtualRoom&) { state.defaults[Plugged(state, name).direction] = name; });
}

void VirtualDevices::ChangeDataSource(const std::string& name, const std::string& dataSource)
{
    m_backend->Edit([&](DeviceState& state, VirtualRoom&) {
        state.Find(Plugged(state, name).direction, name)->dataSource = dataSource;
    });
}

void VirtualDevices::SetVolume(const std::string& name, uint32_t volume, QorVolumeControlType scope)
{
    const QorDeviceInOutType direction = Plugged(*m_backend->State(), name).direction;
    m_backend->ChangeVolume(direction, name, scope, {.level = std::min(volume, kMaxVolume)});
}

void VirtualDevices::SetMuted(const std::string& name, bool muted, QorVolumeControlType scope)
{
    const QorDeviceInOutType direction = Plugged(*m_backend->State(), name).direction;
    m_backend->ChangeVolume(direction, name, scope, {.muted = muted});
}

uint32_t VirtualDevices::Volume(const std::string& name, QorVolumeControlType scope) const
{
    return Plugged(*m_backend->State(), name).volumes.at(scope).level;
}

bool VirtualDevices::IsMuted(const std::string& name, QorVolumeControlType scope) const
{
    return Plugged(*m_backend->State(), name).volumes.at(scope).muted;
}

int VirtualDevices::OpenStreams(const std::string& name) const
{
    // Called for its exception alone: an unknown name is an error, not zero streams.
    Plugged(*m_backend->State(), name);
    return m_backend->OpenStreams(name);
}

void VirtualDevices::Feed(const std::string& microphone, std::span<const int16_t> samples)
{
    m_backend->Edit([&](DeviceState& state, VirtualRoom& room) {
        Require(state, kDeviceCapture, microphone);
        room.Feed(microphone, samples);
    });
}

void VirtualDevices::FeedLoop(const std::string& microphone, std::span<const int16_t> samples)
{
    m_backend->Edit([&](DeviceState& state, VirtualRoom& room) {
        Require(state, kDeviceCapture, microphone);
        room.FeedLoop(microphone, samples);
    });
}

void VirtualDevices::StopFeeding(const std::string& microphone)
{
    m_backend->Edit([&](DeviceState& state, VirtualRoom& room) {
        Require(state, kDeviceCapture, microphone);
        room.StopFeeding(microphone);
    });
}

void VirtualDevices::SetEcho(const std::string& speaker, const std::string& microphone, double gain,
                             std::chrono::milliseconds delay)
{
    m_backend->Edit([&](DeviceState& state, VirtualRoom& room) {
        Require(state, kDevicePlayback, speaker);
        Require(state, kDeviceCapture, microphone);
        // The room files an echo under the microphone that hears it, so the names change places. A
        // gain of 0 removes the echo.
        room.SetEcho(microphone, {speaker, static_cast<float>(gain), devices::SamplesIn(delay)});
    });
}

std::vector<int16_t> VirtualDevices::Listen(const std::string& speaker, std::chrono::milliseconds duration)
{
    // The tap is a temporary, so its recording ends with this call. It starts after sound already
    // queued, so the call can take longer than `duration`.
    return Tap(speaker).Next(duration);
}

SpeakerTap VirtualDevices::Tap(const std::string& speaker)
{
    Require(*m_backend->State(), kDevicePlayback, speaker);
    return {m_backend, speaker};
}

} // namespace qor
