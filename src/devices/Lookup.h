// Finding the engine's devices by name and by pairing, and the Bluetooth rule for the default speaker.
// A device that is handed out as a plain pointer carries one reference, which the caller releases.
#pragma once

#include "engine/Devices.h"

#include <vyxaudio/Devices.h>

#include <string>

namespace qor {
class IQorMediaEngine;
}

/// Looks for the device of that name or, failing that, the first whose name `uniqueName` begins with.
/// `friendlyName` has room for kDeviceTextSize bytes. Without a match nothing is written.
bool GetQORFriendlyName(qor::IQorMediaEngine* pQorEngine, bool capture, const char* uniqueName, char* friendlyName,
                        unsigned& transType);

/// The device of exactly that name, or null.
qor::IQorMediaDevice* QueryDevice(qor::IQorMediaEngine* engine, const char* uniqueName,
                                  qor::QorDeviceInOutType direction);

/// Writes the first microphone that the engine pairs with the named speaker.
bool GetPairdRecordDevice(qor::IQorMediaEngine* engine, tagAudioQORDeviceID& record, const char* renderUniqueName);

/// Puts the system's default device into `*device`, which the caller has set to null. A Bluetooth speaker that is not
/// in hands-free mode gives way to the hands-free device of its adapter, since the headset's microphone works only
/// in that mode. The result is true even when there is no default: judge by `*device`.
bool bluetooth_GetSysDefaultDevice(qor::IQorMediaEngine* engine, qor::QorDeviceInOutType direction,
                                   qor::IQorMediaDevice** device);

/// Whether it is a Bluetooth device; `adapterId` is written only if so.
bool bluetooth_isExist(qor::IQorMediaDevice* device, qor::QorBlueToothMode& mode, std::string& adapterId);

/// Finds the hands-free speaker of that adapter or, failing that, the first whose adapter id begins with `adapterId`.
bool bluetooth_GetHandsfreeDeviceID(qor::IQorMediaEngine* engine, const std::string& adapterId,
                                    qor::IQorMediaDevice*& device);

/// Whether the speaker of that name is a Bluetooth device. Microphones are not searched.
bool bluetooth_isBlueTooth(qor::IQorMediaEngine* engine, const char* uniqueName);
