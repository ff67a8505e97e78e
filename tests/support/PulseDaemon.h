#pragma once

#include "support/Audio.h"
#include "support/TempDir.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test {

/// A private PulseAudio daemon with silent, clocked devices, worked from outside with pactl and pacat.
///
/// While it exists, this process and its children reach this daemon and no other, and engines that are created use
/// it in place of the virtual devices. Make it first and on the main thread; whatever goes wrong throws.
///
/// Each microphone is fed through a sink of its own, `name`.feed, which shows among the speakers but becomes the
/// default only when no other is left.
class PulseDaemon {
public:
    static constexpr const char* kMicrophone = "test-microphone";
    static constexpr const char* kSpeaker = "test-speaker";

    /// Whether the daemon and its tools are on the PATH; without them a test is skipped, not failed.
    static bool IsInstalled();

    /// Starts the daemon with kMicrophone and kSpeaker as its defaults.
    PulseDaemon();
    ~PulseDaemon();

    /// Ends the daemon without warning; Start brings it back with the devices that were plugged in.
    void Kill();
    void Start();

    /// A frozen daemon keeps its connections and answers nothing.
    void Freeze(bool frozen);

    /// `properties` are the server's, without spaces in a value: "device.bus=usb device.serial=X1".
    void PlugSpeaker(const std::string& name, const std::string& properties = {});
    void PlugMicrophone(const std::string& name, const std::string& properties = {});
    void Unplug(const std::string& name);
    void MakeDefault(const std::string& name);

    /// The microphone hears, besides what it is fed, what the speaker plays, `delay` later, until it is unplugged or
    /// the daemon ends.
    void Echo(const std::string& speaker, const std::string& microphone, std::chrono::milliseconds delay);

    void SetVolume(const std::string& name, int percent);
    void SetMuted(const std::string& name, bool muted);
    int Volume(const std::string& name) const;
    bool IsMuted(const std::string& name) const;

    /// Speaks into the microphone, in place of what was being spoken, and returns at once.
    void Feed(const std::string& microphone, SampleView samples);

    /// Waits for `duration` and returns what the speaker played meanwhile.
    Samples Listen(const std::string& speaker, std::chrono::milliseconds duration) const;

    /// Runs pactl and returns what it printed.
    std::string Control(std::vector<std::string> arguments) const;

private:
    class Process;

    struct Device {
        std::string name;
        bool isMicrophone;
        std::string properties;
        std::vector<std::string> modules = {};
    };

    void Override(const std::string& variable, const std::optional<std::string>& value);
    void Load(Device& device);
    const Device& Find(const std::string& name) const;
    std::string Command(const std::string& verb, const std::string& name, const std::string& attribute) const;

    struct SavedEnvironment : std::map<std::string, std::optional<std::string>> {
        ~SavedEnvironment();
    };

    TempDir m_folder;
    SavedEnvironment m_environment;
    std::unique_ptr<Process> m_daemon;
    std::vector<Device> m_devices;
    std::map<std::string, std::unique_ptr<Process>> m_feeders;
};

} // namespace test
