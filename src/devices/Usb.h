// Counting and listing the engine's devices, and the rule that offers a USB device before the system's defaults.
// Without an engine every function fails; a function that fails leaves its outputs as they were.
#pragma once

#include <vyxaudio/Devices.h>

namespace qor {
class IQorMediaEngine;
}

long QorGetRecordDeviceNum(qor::IQorMediaEngine* engine);
long QorGetPlayDeviceNum(qor::IQorMediaEngine* engine);

/// Append to `list`. They return 0 or the engine's generic failure.
long QorGetRecordDeviceList(qor::IQorMediaEngine* engine, DEVICELIST& list);
long QorGetPlayDeviceList(qor::IQorMediaEngine* engine, DEVICELIST& list);

/// Finds the first USB speaker that has a paired microphone. Returns 0 or the engine's generic failure.
long QorGetFirstUSBPair(qor::IQorMediaEngine* engine, AudioCCdeviceID& play, AudioCCdeviceID& record);

/// Writes `device` as the engine lists it to `play`, and the first microphone paired with it to `record`.
bool QorGetSameUsbModelPlayRecordDevice(qor::IQorMediaEngine* engine, const tagAudioQORDeviceID& device,
                                        tagAudioQORDeviceID& play, tagAudioQORDeviceID& record);

/// Whether the device is present and attached by USB.
bool QorIsUsbDevice(qor::IQorMediaEngine* engine, const tagAudioQORDeviceID& device);
bool QorIsUsbDevice(qor::IQorMediaEngine* engine, const AudioCCdeviceID& device);

/// Whether both are present and the engine pairs them.
bool QorIsSpkMicSameUSBDevice(qor::IQorMediaEngine* engine, const tagAudioQORDeviceID& speaker,
                              const tagAudioQORDeviceID& microphone);

/// Write the system's default device, all but dwTransType and sUSBSerialNumber.
bool usb_GetSysDefaultMicrophone(qor::IQorMediaEngine* engine, tagAudioQORDeviceID& device);
bool usb_GetSysDefaultSpeaker(qor::IQorMediaEngine* engine, tagAudioQORDeviceID& device);

bool usb_IsDeviceExist(qor::IQorMediaEngine* engine, const tagAudioQORDeviceID& device);

enum UsbSelection : int {
    kUsbNotDecided = 0,       ///< no engine, or at least one side follows the system's default
    kUsbKeepSaved = 1,        ///< the saved devices stay
    kUsbPairStored = 2,       ///< the first USB pair awaits its test
    kUsbUseDefaults = 3,      ///< no USB pair, and a saved device is missing
    kUsbSpeakerHasMic = 4,    ///< the saved microphone is gone, but the saved USB speaker has one of its own
    kUsbSpeakerMicStored = 5, ///< the saved USB speaker and its own microphone await their test
};

/// Decides whether a USB device should be offered for testing, and stores it as the test device if so.
/// Returns a UsbSelection; the two flags become 0 or 1.
int usb_SelectUsbDeviceBeforeDefault(qor::IQorMediaEngine* engine, int& useSaved, int& testStored);

/// Makes that decision with an engine of its own; 1 when test devices were stored, else 0.
int detectUSB();
