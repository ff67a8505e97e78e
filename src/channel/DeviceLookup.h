// The channel's questions to the engine about devices. A null engine knows no devices.
#pragma once

#include "devices/Enumeration.h"

#include <vyxaudio/Devices.h>

#include <string_view>

/// For playback, a Bluetooth default gives way to its hands-free twin.
DeviceRef SystemDefaultDevice(qor::IQorMediaEngine* engine, qor::QorDeviceInOutType direction);

bool HasUniqueName(const DeviceRef& device, std::string_view name);

/// Fills the five names of the record and leaves the rest as it is.
void ReadDeviceNames(qor::IQorMediaDevice& device, tagAudioQORDeviceID& record);

/// The names, the flow and a wave id of 0. False, with the record untouched, for a null device.
bool DescribeDevice(const DeviceRef& device, qor::QorDeviceInOutType direction, tagAudioQORDeviceID& record);
