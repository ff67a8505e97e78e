#pragma once

#include "devices/Backend.h"
#include "engine/Devices.h"
#include "engine/Ref.h"

#include <memory>
#include <string>

/// The objects that IQorMediaEngine hands out. Each function gives null for an unknown direction.
namespace qor::devices {

/// The devices of one direction as they are now.
Ref<IQorDeviceEnumerator> MakeEnumerator(const Backend& backend, QorDeviceInOutType direction);

/// Null when the direction has no device.
Ref<IQorMediaDevice> MakeDefaultDevice(const Backend& backend, QorDeviceInOutType direction);

Ref<IQorMediaEventNotifier> MakeDeviceNotifier(std::shared_ptr<Backend> backend, QorDeviceInOutType direction);

/// The controller of the named device; of the present default when the name is empty or the device
/// is missing. Null when the direction has no device.
Ref<IQorAudioVolumeController> MakeVolumeController(const std::shared_ptr<Backend>& backend,
                                                    QorDeviceInOutType direction, const std::string& uniqueName);

/// The name under which the backend opens `device`; empty (the system default) for null.
std::string UniqueNameOf(IQorMediaDevice* device);

} // namespace qor::devices
