// The chosen devices and those that await their test, as kept in the settings.
#pragma once

#include "settings/Store.h"

#include <vyxaudio/Devices.h>

namespace qor {
class IQorMediaEngine;
}

enum AudioQORDeviceType : int {
    AUDIOQOR_DEVICE_CAPTURE = 0,
    AUDIOQOR_DEVICE_RENDER = 1,
};

/// The device of a group, with its flow set; the transport type and the serial number are not kept.
tagAudioQORDeviceID LoadDeviceGroup(DeviceGroup group);

/// Sets and persists the six keys of a group.
void SaveDeviceGroup(DeviceGroup group, const AudioCCdeviceID& device);

/// Forget both test devices, the microphone or the speaker; they return 1. The mark that a test speaker exists goes
/// with the microphone's keys, not with the speaker's.
int DelTestDeviceRegistry();
int DelTestRecordDeviceRegistry();
int DelTestPlayDeviceRegistry();

/// Stores the test device of each side that does not follow the system's default.
void SaveDeviceToTest(const AudioCCdeviceID& record, const AudioCCdeviceID& play);

/// Stores a newly plugged USB device as the test device. Returns -1 if it is no USB device, and 0 otherwise, even
/// when its record is too incomplete to store.
long SaveTestDeviceInfoToRegedit(qor::IQorMediaEngine* engine, AudioQORDeviceType type,
                                 const tagAudioQORDeviceID& device);

/// Stores both as the chosen devices.
void SaveDeviceInfoToRegedit(const AudioCCdeviceID& record, const AudioCCdeviceID& play);

/// Reads the chosen device and returns 0. Another type gives a zeroed record and -1.
long GetDeviceInfoFromRegedit(AudioQORDeviceType type, tagAudioQORDeviceID& device);
