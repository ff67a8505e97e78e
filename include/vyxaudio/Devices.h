// The records that describe one audio device.
//
// A device is identified by its flow together with sCoreID. Every text is NUL-terminated and lies in a field of
// kDeviceTextSize bytes. The records are plain data: write `VyxAudiodeviceID device{};` for an empty one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// The size of each text field of a device record, terminator included.
inline constexpr std::size_t kDeviceTextSize = 1024;

/// The values of a record's `flow`.
inline constexpr std::uint32_t KALAE_DEVICE_CAPTURE = 0;
inline constexpr std::uint32_t KALAE_DEVICE_RENDER = 1;

/// The `dwTransType` of a device that is attached by USB.
inline constexpr std::uint32_t kDeviceTransportUsb = 5;

/// A device as the audio client and the setup wizard exchange it with the host.
struct VyxAudiodeviceID {
    std::uint32_t flow;                     ///< KALAE_DEVICE_CAPTURE or KALAE_DEVICE_RENDER
    std::uint32_t dwTransType;              ///< how the device is attached; see kDeviceTransportUsb
    std::uint32_t dwWaveID;                 ///< 0 for a device just listed, otherwise the saved value
    char sFriendlyName[kDeviceTextSize];    ///< the name to show
    char sShortName[kDeviceTextSize];       ///< a shorter name to show
    char sCoreID[kDeviceTextSize];          ///< the unique name; empty when the record names no device
    char sGUID[kDeviceTextSize];            ///< the unique name again for a device just listed
    char sInterfaceID[kDeviceTextSize];     ///< the system's interface id
    char sUSBSerialNumber[kDeviceTextSize]; ///< empty unless it is a USB device
};
using VYXAUDIODEVICEID = VyxAudiodeviceID;

/// Devices in the order in which the system lists them.
using VYXAUDIODEVICELIST = std::vector<VyxAudiodeviceID>;

/// The name of the same record on the media channel's side.
using tagAudioQORDeviceID = VyxAudiodeviceID;
using AudioQORDeviceID = tagAudioQORDeviceID;

/// A device as GetDevice reports it: the fields of VyxAudiodeviceID in another order, each text with its length.
struct AudioCCdeviceID {
    std::uint32_t flow;
    std::uint32_t dwTransType;
    std::uint32_t dwWaveID;
    char sFriendlyName[kDeviceTextSize];
    std::uint32_t nFriendlyNameLen;
    char sCoreID[kDeviceTextSize];
    std::uint32_t nCoreIDLen;
    char sGUID[kDeviceTextSize];
    std::uint32_t nGUIDLen;
    char sInterfaceID[kDeviceTextSize];
    std::uint32_t nInterfaceIDLen;
    char sShortName[kDeviceTextSize];
    std::uint32_t nShortNameLen;
    char sUSBSerialNumber[kDeviceTextSize];
    std::uint32_t nUSBSerialNumberLen;
};
using AUDIOCCDEVICEID = AudioCCdeviceID;

/// Devices in the order in which the system lists them.
using DEVICELIST = std::vector<AudioCCdeviceID>;
