// Filling and converting device records. A null source leaves the destination as it was.
#pragma once

#include <vyxaudio/Devices.h>

#include <cstring>
#include <string_view>

namespace qor {
class IQorMediaDevice;
}

using DeviceTextField = char[kDeviceTextSize];

/// The text of a field, which is the whole field if it lacks a terminator.
inline std::string_view DeviceText(const DeviceTextField& field)
{
    return {field, strnlen(field, kDeviceTextSize)};
}

/// Writes `text`, cut to fit with its terminator, and zeroes the rest of the field.
void SetDeviceText(DeviceTextField& field, std::string_view text);

void QorConvertQorDeviceIDToKal(qor::IQorMediaDevice* device, AudioCCdeviceID& out);
void QorConvertQorDeviceIDToKal3(qor::IQorMediaDevice* device, tagAudioQORDeviceID& out);

/// VyxAudiodeviceID is the same type as tagAudioQORDeviceID, so these two convert the host's records as well.
void QorConvertQorDeviceIDToKal2(const tagAudioQORDeviceID* in, AudioCCdeviceID& out);
void QorConvertKalDeviceIDToQor2(const AudioCCdeviceID* in, tagAudioQORDeviceID& out);

/// Logs the record and returns 0.
long PrintDeviceNameQOR(const tagAudioQORDeviceID& device);
