#pragma once

#include "engine/Devices.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::devices {

constexpr std::array kDirections{kDeviceCapture, kDevicePlayback};
constexpr std::array kScopes{kVolumeApplication, kVolumeSystem};

struct Volume {
    uint32_t level = kMaxVolume;
    bool muted = false;
};

/// Sets one half of a Volume, or both.
struct VolumeChange {
    std::optional<uint32_t> level = std::nullopt;
    std::optional<bool> muted = std::nullopt;

    void ApplyTo(Volume& volume) const { volume = {level.value_or(volume.level), muted.value_or(volume.muted)}; }
};

struct DeviceInfo {
    QorDeviceInOutType direction = kDeviceCapture;
    std::string uniqueName;
    std::string friendlyName;
    std::string shortName;
    std::string interfaceId;
    QorDeviceTransType transport = kTransUnknown;
    std::string usbSerialNumber;
    QorBlueToothMode blueToothMode = kBlueToothNone;
    std::string blueToothAdapterId;
    std::string card;                           ///< Equal for the speaker and the microphone of one device, or empty.
    std::string dataSource;                     ///< The jack or port in use.
    std::array<Volume, kScopes.size()> volumes; ///< By QorVolumeControlType.
};

struct DeviceState {
    std::vector<DeviceInfo> devices;
    std::array<std::string, kDirections.size()> defaults; ///< Unique names, by direction.

    /// Null when missing. The empty name stands for the default.
    const DeviceInfo* Find(QorDeviceInOutType direction, std::string_view uniqueName) const;
    DeviceInfo* Find(QorDeviceInOutType direction, std::string_view uniqueName);

    /// Replaces a default that is not listed by the first device of its direction, or by none.
    void SettleDefaults();
};

} // namespace qor::devices
