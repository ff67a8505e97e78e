#include "devices/Records.h"

#include "devices/Enumeration.h"
#include "util/Log.h"

#include <algorithm>

namespace {

using qor::IQorMediaDevice;

/// One text of a device: where each record keeps it and how the engine is asked for it.
struct TextField {
    DeviceTextField tagAudioQORDeviceID::*plain;
    DeviceTextField AudioCCdeviceID::*counted;
    std::uint32_t AudioCCdeviceID::*length;
    DeviceQuery query;
};

using Plain = tagAudioQORDeviceID;
using Counted = AudioCCdeviceID;
constexpr TextField kTextFields[] = {
    {&Plain::sFriendlyName, &Counted::sFriendlyName, &Counted::nFriendlyNameLen, &IQorMediaDevice::GetFriendlyName},
    {&Plain::sCoreID, &Counted::sCoreID, &Counted::nCoreIDLen, &IQorMediaDevice::GetUniqueName},
    {&Plain::sGUID, &Counted::sGUID, &Counted::nGUIDLen, &IQorMediaDevice::GetUniqueName},
    {&Plain::sInterfaceID, &Counted::sInterfaceID, &Counted::nInterfaceIDLen, &IQorMediaDevice::GetInterfaceID},
    {&Plain::sShortName, &Counted::sShortName, &Counted::nShortNameLen, &IQorMediaDevice::GetShortName},
    {&Plain::sUSBSerialNumber, &Counted::sUSBSerialNumber, &Counted::nUSBSerialNumberLen,
     &IQorMediaDevice::GetUSBSerialNumber},
};

template <class From, class To>
void CopyNumbers(const From& in, To& out)
{
    out.flow = in.flow;
    out.dwTransType = in.dwTransType;
    out.dwWaveID = in.dwWaveID;
}

} // namespace

void SetDeviceText(DeviceTextField& field, std::string_view text)
{
    const std::size_t length = text.copy(field, kDeviceTextSize - 1);
    std::fill(field + length, std::end(field), '\0');
}

void QorConvertQorDeviceIDToKal(IQorMediaDevice* device, AudioCCdeviceID& out)
{
    if (!device)
        return;
    tagAudioQORDeviceID record;
    QorConvertQorDeviceIDToKal3(device, record);
    QorConvertQorDeviceIDToKal2(&record, out);
}

void QorConvertQorDeviceIDToKal3(IQorMediaDevice* device, tagAudioQORDeviceID& out)
{
    if (!device)
        return;
    qor::QorDeviceInOutType direction = qor::kDeviceCapture;
    device->GetInOutType(direction);
    out.flow = direction;
    out.dwTransType = TransportOf(*device);
    out.dwWaveID = 0;
    VYX_LOG_INFO("DeviceID.dwTransType = " << out.dwTransType);

    for (const TextField& text : kTextFields)
        SetDeviceText(out.*text.plain, QueryText(*device, text.query));
    VYX_LOG_INFO("DeviceID.sUSBSerialNumber = " << DeviceText(out.sUSBSerialNumber));
}

void QorConvertQorDeviceIDToKal2(const tagAudioQORDeviceID* in, AudioCCdeviceID& out)
{
    if (!in)
        return;
    CopyNumbers(*in, out);
    for (const TextField& text : kTextFields) {
        std::copy_n(in->*text.plain, kDeviceTextSize, out.*text.counted);
        out.*text.length = static_cast<std::uint32_t>(DeviceText(in->*text.plain).size());
    }
}

void QorConvertKalDeviceIDToQor2(const AudioCCdeviceID* in, tagAudioQORDeviceID& out)
{
    if (!in)
        return;
    CopyNumbers(*in, out);
    for (const TextField& text : kTextFields)
        std::copy_n(in->*text.counted, kDeviceTextSize, out.*text.plain);
}

long PrintDeviceNameQOR(const tagAudioQORDeviceID& device)
{
    VYX_LOG_INFO("KALAE_DEVICE_CAPTURE:0, KALAE_DEVICE_RENDER:1"
                 << ", flow:" << device.flow << ", dwWaveID:" << device.dwWaveID
                 << ", sCoreID:" << DeviceText(device.sCoreID) << ", sFriendlyName:" << DeviceText(device.sFriendlyName)
                 << ", sGUID:" << DeviceText(device.sGUID) << ", sInterfaceID:" << DeviceText(device.sInterfaceID));
    return 0;
}
