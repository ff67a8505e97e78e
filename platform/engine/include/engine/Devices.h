#pragma once

#include "engine/Unknown.h"

#include <cstdint>

/// The engine's view of the machine's sound devices. Any thread may call any operation.
namespace qor {

enum QorDeviceInOutType : uint32_t {
    kDeviceCapture = 0,
    kDevicePlayback = 1,
};

enum QorDeviceTransType : uint32_t {
    kTransUnknown = 0,
    kTransBuiltIn = 1,
    kTransBlueTooth = 2,
    kTransUsb = 5,
};

enum QorBlueToothMode : int32_t {
    kBlueToothNone = -1, ///< Not a Bluetooth device.
    kBlueToothHandsFree = 0,
    kBlueToothStereo = 1,
};

enum QorDeviceChangeType : uint32_t {
    kDeviceAdded = 0,
    kDeviceRemoved = 1,
    kDefaultDeviceChanged = 2,
    kDeviceDataSourceChanged = 8, ///< The device uses another jack.
};

enum QorVolumeControlType : uint32_t {
    kVolumeApplication = 0, ///< This process's sound on the device.
    kVolumeSystem = 1,      ///< The device itself.
};

enum QorVolumeEventType : uint32_t {
    kVolumeChanged = 0,
    kMuteChanged = 1,
    kDuckingStarted = 11,
    kDuckingEnded = 12,
};

inline constexpr uint32_t kMaxVolume = 65535;

struct _tagEventDataDeviceChanged {
    /// Terminated, and valid during the callback. For kDefaultDeviceChanged it names the new
    /// default, and is empty when none is left.
    const char* szUniqueName = "";
    uint32_t nameLength = 0;
    QorDeviceChangeType changeType = kDeviceAdded;
};
using QorEventDataDeviceChanged = _tagEventDataDeviceChanged;

struct _tagEventDataVolumeChanged {
    int32_t volume = 0; ///< 0 to kMaxVolume.
    bool muted = false;
    QorVolumeEventType eventType = kVolumeChanged;
    QorDeviceInOutType direction = kDeviceCapture;
    QorVolumeControlType controlType = kVolumeApplication;
};
using QorEventDataVolumeChanged = _tagEventDataVolumeChanged;

/// A device as it was when it was listed; the object outlives the device's removal.
class IQorMediaDevice : public IQorUnknown {
public:
    /// `length` brings the buffer's capacity and takes back the text's length. The text is always
    /// terminated, and cut where it does not fit.
    virtual QorResult GetUniqueName(char* buffer, int& length) = 0;
    virtual QorResult GetFriendlyName(char* buffer, int& length) = 0;
    virtual QorResult GetShortName(char* buffer, int& length) = 0;
    virtual QorResult GetInterfaceID(char* buffer, int& length) = 0;

    /// Both return kOk (0) for the same device and kFail for another one or null.
    virtual QorResult IsSameDevice(IQorMediaDevice* other) = 0;
    virtual QorResult IsSameUniqueName(const char* name, int length) = 0;

    /// Empty for a device of another kind.
    virtual QorResult GetUSBSerialNumber(char* buffer, int& length) = 0;
    virtual QorResult GetBlueToothAdapterID(char* buffer, int& length) = 0;

    virtual QorResult GetInOutType(QorDeviceInOutType& direction) = 0;
    virtual QorResult GetTransType(QorDeviceTransType& type) = 0;
    virtual QorResult GetBlueToothMode(QorBlueToothMode& mode) = 0;
};

/// The devices of one direction as they were when the enumerator was made.
class IQorDeviceEnumerator : public IQorUnknown {
public:
    virtual QorResult GetNumber(int& count) = 0;
    virtual QorResult GetDevice(int index, IQorMediaDevice** device) = 0;

    /// Whether the two are the speaker and the microphone of one device.
    virtual bool IsPairedDevice(IQorMediaDevice* playback, IQorMediaDevice* capture) = 0;
};

class IQorMediaEventNotifier;

class IQorMediaDeviceObserver {
public:
    virtual int32_t OnDeviceChanged(IQorMediaEventNotifier* notifier, _tagEventDataDeviceChanged& event) = 0;
    virtual ~IQorMediaDeviceObserver() = default;
};

class IQorAudioVolumeObserver {
public:
    /// Tells of changes made through a controller as well as of those made outside.
    virtual void OnVolumeChange(IQorMediaEventNotifier* notifier, _tagEventDataVolumeChanged& event) = 0;

    /// For systems that lower other sounds during a call; neither of our backends does.
    virtual void OnVolumeDuckingStateChanged(IQorMediaEventNotifier* notifier, _tagEventDataVolumeChanged& event) = 0;
    virtual ~IQorAudioVolumeObserver() = default;
};

inline constexpr _tagUUID kDeviceObserverId{0x6f1c52d8a9034be7, 0x8d27c40b5e91f36a};
inline constexpr _tagUUID kVolumeObserverId{0x2b94e7f05c1d4a38, 0xb6503f8e17ac92d4};

/// Observers are called one at a time on the engine's notice thread, with no engine lock held.
///
/// When RemoveObserver returns, that observer's callback is not running and never runs again; from
/// inside a callback it returns at once. Since it waits, do not call it under a lock that the same
/// callback takes. The last Release removes the observers that are left.
///
/// A device notifier takes device observers and a volume notifier takes volume observers; the other
/// kind, a wrong id or null gives kInvalidArgument. Adding an observer twice adds it once.
class IQorMediaEventNotifier : public IQorUnknown {
public:
    virtual QorResult AddObserver(const _tagUUID& id, IQorMediaDeviceObserver* observer) = 0;
    virtual QorResult AddObserver(const _tagUUID& id, IQorAudioVolumeObserver* observer) = 0;
    virtual QorResult RemoveObserver(const _tagUUID& id, IQorMediaDeviceObserver* observer) = 0;
    virtual QorResult RemoveObserver(const _tagUUID& id, IQorAudioVolumeObserver* observer) = 0;
};

/// Reached from a volume controller with dynamic_cast; the two share one reference count.
class IQorAudioVolumeNotifier : public IQorMediaEventNotifier {};

/// The volumes of the device that was in use when the controller was made. While that device is
/// missing, changes give kNotFound, the volume reads 0 and nothing is muted.
class IQorAudioVolumeController : public IQorUnknown {
public:
    /// A volume above kMaxVolume counts as kMaxVolume.
    virtual QorResult SetVolume(uint32_t volume, QorVolumeControlType type) = 0;
    virtual uint32_t GetVolume(QorVolumeControlType type) = 0;
    virtual QorResult Mute(QorVolumeControlType type) = 0;
    virtual QorResult UnMute(QorVolumeControlType type) = 0;
    virtual bool IsMuted(QorVolumeControlType type) = 0;
};

} // namespace qor
