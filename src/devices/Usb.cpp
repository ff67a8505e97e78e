#include "devices/Usb.h"

#include "devices/Enumeration.h"
#include "devices/Lookup.h"
#include "devices/Records.h"
#include "util/Log.h"

using qor::IQorMediaDevice;

namespace {

long ListDevices(qor::IQorMediaEngine* engine, qor::QorDeviceInOutType direction, DEVICELIST& list)
{
    const DeviceEnumeration devices(engine, direction);
    if (!devices)
        return qor::kFail;
    for (int index = 0, count = devices.Count(); index < count; ++index) {
        DeviceRef device;
        const bool listed = devices.At(index, device);
        AudioCCdeviceID record{};
        QorConvertQorDeviceIDToKal(device.Get(), record);
        VYX_LOG_INFO("index = " << index << ", flow = " << record.flow << ", sCoreID = " << record.sCoreID
                                << ", sFriendlyName = " << record.sFriendlyName);
        if (listed)
            list.push_back(record);
    }
    return qor::kOk;
}

DeviceRef FindDevice(qor::IQorMediaEngine* engine, const DeviceTextField& coreId, std::uint32_t flow)
{
    const auto direction = flow == KALAE_DEVICE_CAPTURE ? qor::kDeviceCapture : qor::kDevicePlayback;
    return DeviceRef::Adopt(QueryDevice(engine, std::string(DeviceText(coreId)).c_str(), direction));
}

bool ReadDefaultDevice(IQorMediaDevice* device, std::uint32_t flow, tagAudioQORDeviceID& record)
{
    if (!device)
        return false;
    record.flow = flow;
    record.dwWaveID = 0;
    SetDeviceText(record.sCoreID, UniqueNameOf(*device));
    SetDeviceText(record.sGUID, DeviceText(record.sCoreID));
    SetDeviceText(record.sInterfaceID, QueryText(*device, &IQorMediaDevice::GetInterfaceID));
    SetDeviceText(record.sFriendlyName, FriendlyNameOf(*device));
    SetDeviceText(record.sShortName, QueryText(*device, &IQorMediaDevice::GetShortName));
    return true;
}

} // namespace

long QorGetRecordDeviceNum(qor::IQorMediaEngine* engine)
{
    return DeviceEnumeration(engine, qor::kDeviceCapture).Count();
}

long QorGetPlayDeviceNum(qor::IQorMediaEngine* engine)
{
    return DeviceEnumeration(engine, qor::kDevicePlayback).Count();
}

long QorGetRecordDeviceList(qor::IQorMediaEngine* engine, DEVICELIST& list)
{
    return ListDevices(engine, qor::kDeviceCapture, list);
}

long QorGetPlayDeviceList(qor::IQorMediaEngine* engine, DEVICELIST& list)
{
    return ListDevices(engine, qor::kDevicePlayback, list);
}

long QorGetFirstUSBPair(qor::IQorMediaEngine* engine, AudioCCdeviceID& play, AudioCCdeviceID& record)
{
    const DeviceEnumeration speakers(engine, qor::kDevicePlayback);
    const DeviceEnumeration microphones(engine, qor::kDeviceCapture);
    DeviceRef microphone;
    const DeviceRef speaker = speakers.Find([&](IQorMediaDevice& candidate) {
        if (TransportOf(candidate) == qor::kTransUsb)
            microphone = microphones.PairedWith(candidate);
        return static_cast<bool>(microphone);
    });
    if (!speaker)
        return qor::kFail;

    QorConvertQorDeviceIDToKal(speaker.Get(), play);
    QorConvertQorDeviceIDToKal(microphone.Get(), record);
    VYX_LOG_INFO("playDevice = " << play.sFriendlyName << ", recordDevice = " << record.sFriendlyName);
    return qor::kOk;
}

bool QorGetSameUsbModelPlayRecordDevice(qor::IQorMediaEngine* engine, const tagAudioQORDeviceID& device,
                                        tagAudioQORDeviceID& play, tagAudioQORDeviceID& record)
{
    const DeviceRef given = FindDevice(engine, device.sCoreID, device.flow);
    const DeviceRef microphone = given ? DeviceEnumeration(engine, qor::kDeviceCapture).PairedWith(*given) : nullptr;
    if (!microphone)
        return false;

    QorConvertQorDeviceIDToKal3(given.Get(), play);
    QorConvertQorDeviceIDToKal3(microphone.Get(), record);
    VYX_LOG_INFO("playDevice = " << play.sFriendlyName << ", recordDevice = " << record.sFriendlyName);
    return true;
}

bool QorIsUsbDevice(qor::IQorMediaEngine* engine, const tagAudioQORDeviceID& device)
{
    const DeviceRef found = FindDevice(engine, device.sCoreID, device.flow);
    const bool usb = found && TransportOf(*found) == qor::kTransUsb;
    VYX_LOG_INFO("device = " << DeviceText(device.sFriendlyName) << ", res = " << usb);
    return usb;
}

bool QorIsUsbDevice(qor::IQorMediaEngine* engine, const AudioCCdeviceID& device)
{
    tagAudioQORDeviceID record;
    QorConvertKalDeviceIDToQor2(&device, record);
    return QorIsUsbDevice(engine, record);
}

bool QorIsSpkMicSameUSBDevice(qor::IQorMediaEngine* engine, const tagAudioQORDeviceID& speaker,
                              const tagAudioQORDeviceID& microphone)
{
    const DeviceRef play = FindDevice(engine, speaker.sCoreID, KALAE_DEVICE_RENDER);
    const DeviceRef record = FindDevice(engine, microphone.sCoreID, KALAE_DEVICE_CAPTURE);
    return play && record && DeviceEnumeration(engine, qor::kDevicePlayback).IsPair(*play, *record);
}

bool usb_GetSysDefaultMicrophone(qor::IQorMediaEngine* engine, tagAudioQORDeviceID& device)
{
    DeviceRef microphone;
    if (engine)
        engine->GetSystemDefaultDevice(qor::QorSessionType_Audio, qor::kDeviceCapture, microphone.Receive());
    return ReadDefaultDevice(microphone.Get(), KALAE_DEVICE_CAPTURE, device);
}

bool usb_GetSysDefaultSpeaker(qor::IQorMediaEngine* engine, tagAudioQORDeviceID& device)
{
    DeviceRef speaker;
    bluetooth_GetSysDefaultDevice(engine, qor::kDevicePlayback, speaker.Receive());
    return ReadDefaultDevice(speaker.Get(), KALAE_DEVICE_RENDER, device);
}

bool usb_IsDeviceExist(qor::IQorMediaEngine* engine, const tagAudioQORDeviceID& device)
{
    if (device.flow != KALAE_DEVICE_CAPTURE && device.flow != KALAE_DEVICE_RENDER)
        return false;
    const int length = static_cast<int>(DeviceText(device.sCoreID).size());
    const DeviceEnumeration devices(engine, static_cast<qor::QorDeviceInOutType>(device.flow));
    return static_cast<bool>(devices.Find(
        [&](IQorMediaDevice& candidate) { return candidate.IsSameUniqueName(device.sCoreID, length) == qor::kOk; }));
}
