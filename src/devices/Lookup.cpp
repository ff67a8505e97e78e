#include "devices/Lookup.h"

#include "devices/Enumeration.h"
#include "devices/Records.h"
#include "util/Log.h"

using qor::IQorMediaDevice;

namespace {

DeviceRef FindByName(const DeviceEnumeration& devices, std::string_view uniqueName)
{
    return devices.Find([&](IQorMediaDevice& device) { return UniqueNameOf(device) == uniqueName; });
}

DeviceRef DefaultDevice(qor::IQorMediaEngine& engine, qor::QorDeviceInOutType direction)
{
    DeviceRef device;
    engine.GetSystemDefaultDevice(qor::QorSessionType_Audio, direction, device.Receive());
    return device;
}

DeviceRef PreferHandsFree(qor::IQorMediaEngine& engine, const DeviceRef& speaker)
{
    qor::QorBlueToothMode mode = qor::kBlueToothNone;
    std::string adapterId;
    DeviceRef handsFree;
    if (speaker && bluetooth_isExist(speaker.Get(), mode, adapterId) && mode == qor::kBlueToothStereo)
        bluetooth_GetHandsfreeDeviceID(&engine, adapterId, *handsFree.Receive());
    return handsFree ? handsFree : speaker;
}

/// Whether it is a hands-free device; its adapter's id goes to `adapterId`.
bool IsHandsFree(IQorMediaDevice& device, std::string& adapterId)
{
    qor::QorBlueToothMode mode = qor::kBlueToothNone;
    const bool blueTooth = bluetooth_isExist(&device, mode, adapterId);
    VYX_LOG_INFO(" HandsfreeAdapterID = " << adapterId);
    return blueTooth && mode == qor::kBlueToothHandsFree;
}

} // namespace

bool GetQORFriendlyName(qor::IQorMediaEngine* pQorEngine, bool capture, const char* uniqueName, char* friendlyName,
                        unsigned& transType)
{
    VYX_CHECK(pQorEngine, false);
    VYX_CHECK(uniqueName && friendlyName, false);
    const std::string_view wanted(uniqueName, strnlen(uniqueName, kDeviceTextSize));
    if (wanted.empty())
        return false;

    const DeviceEnumeration devices(pQorEngine, capture ? qor::kDeviceCapture : qor::kDevicePlayback);
    DeviceRef device = FindByName(devices, wanted);
    if (!device) {
        device = devices.Find([&](IQorMediaDevice& candidate) {
            const std::string name = UniqueNameOf(candidate);
            return !name.empty() && wanted.starts_with(name);
        });
    }
    if (!device)
        return false;

    int capacity = kDeviceTextSize;
    device->GetFriendlyName(friendlyName, capacity);
    transType = TransportOf(*device);
    VYX_LOG_INFO("dwTransType = " << transType);
    return true;
}

IQorMediaDevice* QueryDevice(qor::IQorMediaEngine* engine, const char* uniqueName, qor::QorDeviceInOutType direction)
{
    if (!uniqueName) {
        VYX_LOG_ERROR("deviceID NULL!");
        return nullptr;
    }
    VYX_LOG_INFO("start, deviceID=" << uniqueName << " changeType=" << direction);
    DeviceRef device = FindByName(DeviceEnumeration(engine, direction), uniqueName);
    VYX_LOG_INFO("end, deviceID=" << uniqueName << " tmpDevice=" << device.Get());
    return device.Detach();
}

bool GetPairdRecordDevice(qor::IQorMediaEngine* engine, tagAudioQORDeviceID& record, const char* renderUniqueName)
{
    const auto speaker = DeviceRef::Adopt(QueryDevice(engine, renderUniqueName, qor::kDevicePlayback));
    const DeviceRef microphone =
        speaker ? DeviceEnumeration(engine, qor::kDeviceCapture).PairedWith(*speaker) : nullptr;
    if (!microphone)
        return false;
    QorConvertQorDeviceIDToKal3(microphone.Get(), record);
    VYX_LOG_INFO("recordDevice = " << DeviceText(record.sFriendlyName));
    return true;
}

bool bluetooth_GetSysDefaultDevice(qor::IQorMediaEngine* engine, qor::QorDeviceInOutType direction,
                                   IQorMediaDevice** device)
{
    if (!engine || !device)
        return false;
    if (direction == qor::kDeviceCapture) {
        *device = DefaultDevice(*engine, direction).Detach();
    } else if (direction == qor::kDevicePlayback) {
        if (DeviceRef speaker = PreferHandsFree(*engine, DefaultDevice(*engine, direction)))
            *device = speaker.Detach();
    }
    VYX_LOG_INFO("eInOutType = " << direction << ", deviceID = " << *device);
    return true;
}

bool bluetooth_isExist(IQorMediaDevice* device, qor::QorBlueToothMode& mode, std::string& adapterId)
{
    if (!device) {
        VYX_LOG_INFO("pDevice is Null");
        return false;
    }
    device->GetBlueToothMode(mode);
    if (mode != qor::kBlueToothHandsFree && mode != qor::kBlueToothStereo)
        return false;
    adapterId = QueryText(*device, &IQorMediaDevice::GetBlueToothAdapterID);
    VYX_LOG_INFO("playback device, pBlueToothMode = " << mode << ", adapterID = " << adapterId);
    return true;
}

bool bluetooth_GetHandsfreeDeviceID(qor::IQorMediaEngine* engine, const std::string& adapterId,
                                    IQorMediaDevice*& device)
{
    DeviceRef firstByPrefix;
    const DeviceRef exact = DeviceEnumeration(engine, qor::kDevicePlayback).Find([&](IQorMediaDevice& candidate) {
        std::string candidateId;
        if (!IsHandsFree(candidate, candidateId) || !candidateId.starts_with(adapterId))
            return false;
        if (!firstByPrefix)
            firstByPrefix = DeviceRef(&candidate);
        return candidateId == adapterId;
    });

    DeviceRef found = exact ? exact : firstByPrefix;
    if (!found)
        return false;
    device = found.Detach();
    VYX_LOG_INFO(" DeviceID = " << device);
    return true;
}

bool bluetooth_isBlueTooth(qor::IQorMediaEngine* engine, const char* uniqueName)
{
    if (!uniqueName)
        return false;
    const DeviceRef speaker = FindByName(DeviceEnumeration(engine, qor::kDevicePlayback), uniqueName);
    qor::QorBlueToothMode mode = qor::kBlueToothNone;
    std::string adapterId;
    return speaker && bluetooth_isExist(speaker.Get(), mode, adapterId);
}
