/*
 * Finds the system's default device, matches a device against a unique name and copies a device's
 * texts into a record. DescribeDevice combines these steps for a caller who already holds a device
 * reference, which may be empty.
 */
#include "channel/DeviceLookup.h"

#include "devices/Lookup.h"
#include "devices/Records.h"

DeviceRef SystemDefaultDevice(qor::IQorMediaEngine* engine, qor::QorDeviceInOutType direction)
{
    DeviceRef device;
    // Capture goes straight to the engine, while playback takes the Bluetooth-aware helper. With a
    // null engine neither branch runs and the returned reference is empty.
    if (engine && direction == qor::kDevicePlayback)
        bluetooth_GetSysDefaultDevice(engine, direction, device.Receive());
    else if (engine)
        engine->GetSystemDefaultDevice(qor::QorSessionType_Audio, direction, device.Receive());
    return device;
}

bool HasUniqueName(const DeviceRef& device, std::string_view name)
{
    return device && device->IsSameUniqueName(name.data(), static_cast<int>(name.size())) == qor::kOk;
}

void ReadDeviceNames(qor::IQorMediaDevice& device, tagAudioQORDeviceID& record)
{
    using Device = qor::IQorMediaDevice;
    SetDeviceText(record.sCoreID, QueryText(device, &Device::GetUniqueName));
    SetDeviceText(record.sInterfaceID, QueryText(device, &Device::GetInterfaceID));
    // Copied from sCoreID, so that field must be filled first.
    SetDeviceText(record.sGUID, DeviceText(record.sCoreID));
    SetDeviceText(record.sFriendlyName, QueryText(device, &Device::GetFriendlyName));
    SetDeviceText(record.sShortName, QueryText(device, &Device::GetShortName));
}

bool DescribeDevice(const DeviceRef& device, qor::QorDeviceInOutType direction, tagAudioQORDeviceID& record)
{
    if (!device)
        return false;
    record.flow = direction;
    record.dwWaveID = 0;
    ReadDeviceNames(*device, record);
    return true;
}
