#pragma once

#include "engine/Devices.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qor {

namespace devices {
class VirtualBackend;
struct Recording;
} // namespace devices

/// A device to plug in. Devices with the same non-empty `card` are the two sides of one headset.
struct VirtualDevice {
    QorDeviceInOutType direction = kDeviceCapture;
    std::string uniqueName = {};
    std::string friendlyName = {}; ///< The unique name when empty.
    QorDeviceTransType transport = kTransBuiltIn;
    std::string card = {};
    std::string usbSerialNumber = {};
    QorBlueToothMode blueToothMode = kBlueToothNone;
    std::string blueToothAdapterId = {};
};

/// What one speaker has played since the tap was made, silence included, without a gap.
class SpeakerTap {
public:
    /// Waits until the next `duration` has been played and returns it.
    std::vector<int16_t> Next(std::chrono::milliseconds duration);

    /// Everything played since the last Next or Take.
    std::vector<int16_t> Take();

private:
    friend class VirtualDevices;
    SpeakerTap(std::shared_ptr<devices::VirtualBackend> backend, const std::string& speaker);

    std::shared_ptr<devices::VirtualBackend> m_backend;
    std::shared_ptr<devices::Recording> m_recording;
};

/// The outside of the process's virtual sound devices: the room, the cables and the desktop's mixer.
///
/// While a handle exists, engines that are created use the virtual devices, as they do with
/// VYX_AUDIO_DEVICES=virtual. The first handle resets the devices; further ones share them.
/// Audio is mono at 48 kHz and runs in real time; an audio thread that is up to half a second
/// late loses nothing. Volumes scale it linearly. Devices are named by their unique names, which
/// differ across both directions, and naming a device that is not plugged in throws
/// std::invalid_argument. Any thread may call; observers hear of a change a moment later.
class VirtualDevices {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr const char* kMicrophone = "virtual-microphone";
    static constexpr const char* kSpeaker = "virtual-speaker";

    VirtualDevices();
    ~VirtualDevices();
    VirtualDevices(const VirtualDevices&) = delete;
    VirtualDevices& operator=(const VirtualDevices&) = delete;

    /// Back to kMicrophone and kSpeaker alone: the defaults, silent, at full volume.
    void Reset();

    /// A device becomes the default only when it is the first of its direction.
    void Plug(const VirtualDevice& device);
    void PlugMicrophone(const std::string& name);
    void PlugSpeaker(const std::string& name);

    /// Plugs `name`-microphone and `name`-speaker, a USB pair with the serial number `name`-serial.
    void PlugUsbHeadset(const std::string& name);

    /// Plugs `name`-stereo and the hands-free `name`-speaker and `name`-microphone, all with the
    /// adapter id `name`.
    void PlugBluetoothHeadset(const std::string& name);

    /// When it was the default, the first device left takes over.
    void Unplug(const std::string& name);
    void UnplugAll();
    void MakeDefault(const std::string& name);

    /// Switches the device to another jack.
    void ChangeDataSource(const std::string& name, const std::string& dataSource);

    void SetVolume(const std::string& name, uint32_t volume, QorVolumeControlType scope = kVolumeSystem);
    void SetMuted(const std::string& name, bool muted, QorVolumeControlType scope = kVolumeSystem);
    uint32_t Volume(const std::string& name, QorVolumeControlType scope = kVolumeSystem) const;
    bool IsMuted(const std::string& name, QorVolumeControlType scope = kVolumeSystem) const;

    /// How many streams capture from or play to the device at this moment.
    int OpenStreams(const std::string& name) const;

    /// Speaks into the microphone, starting now or when what was fed before has ended. Returns at
    /// once; the sound passes whether or not anybody captures it.
    void Feed(const std::string& microphone, std::span<const int16_t> samples);

    /// Speaks the samples over and over from now on, in place of an earlier loop.
    void FeedLoop(const std::string& microphone, std::span<const int16_t> samples);

    /// Ends what Feed and FeedLoop began.
    void StopFeeding(const std::string& microphone);

    /// Lets the microphone hear the speaker, `delay` later and scaled by `gain`; 0 ends it.
    void SetEcho(const std::string& speaker, const std::string& microphone, double gain,
                 std::chrono::milliseconds delay);

    /// Waits for `duration` and returns what the speaker played meanwhile.
    std::vector<int16_t> Listen(const std::string& speaker, std::chrono::milliseconds duration);

    /// Starts to record the speaker; the recording goes on across unplugging.
    SpeakerTap Tap(const std::string& speaker);

private:
    const std::shared_ptr<devices::VirtualBackend> m_backend;
};

} // namespace qor
