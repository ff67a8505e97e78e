#include "devices/Saved.h"

#include "devices/Records.h"
#include "devices/Usb.h"
#include "util/Log.h"

#include <array>
#include <utility>

namespace {

using enum DeviceField;
using FieldOrder = std::array<DeviceField, 6>;

// The orders in which the keys reach the host's storage.
constexpr FieldOrder kSaveOrder = {FriendlyName, ShortName, CoreID, WaveID, GUID, InterfaceID};
constexpr FieldOrder kPluggedOrder = {WaveID, CoreID, FriendlyName, ShortName, GUID, InterfaceID};
constexpr FieldOrder kRemoveOrder = {FriendlyName, CoreID, WaveID, GUID, InterfaceID, ShortName};

constexpr std::pair<DeviceField, DeviceTextField tagAudioQORDeviceID::*> kTexts[] = {
    {FriendlyName, &tagAudioQORDeviceID::sFriendlyName},
    {ShortName, &tagAudioQORDeviceID::sShortName},
    {CoreID, &tagAudioQORDeviceID::sCoreID},
    {GUID, &tagAudioQORDeviceID::sGUID},
    {InterfaceID, &tagAudioQORDeviceID::sInterfaceID},
};

std::string StoredValue(const tagAudioQORDeviceID& device, DeviceField field)
{
    for (const auto& [textField, member] : kTexts) {
        if (textField == field)
            return std::string(DeviceText(device.*member));
    }
    return std::to_string(device.dwWaveID);
}

std::string Describe(DeviceGroup group, const tagAudioQORDeviceID& device)
{
    std::string text;
    for (const DeviceField field : kSaveOrder)
        text += std::string(text.empty() ? "" : ", ") + DeviceKey(group, field) + " = " + StoredValue(device, field);
    return text;
}

void Save(DeviceGroup group, const tagAudioQORDeviceID& device, const FieldOrder& order)
{
    for (const DeviceField field : order)
        SetValueToReg(DeviceKey(group, field), StoredValue(device, field).c_str(), true);
}

void Remove(DeviceGroup group)
{
    for (const DeviceField field : kRemoveOrder)
        RemoveValueFromReg(DeviceKey(group, field));
}

void MarkTestSpeaker()
{
    SetValueToReg(kKeyTestSpeakerExists, "1", true);
}

} // namespace

tagAudioQORDeviceID LoadDeviceGroup(DeviceGroup group)
{
    const StdAudioRegValue settings = g_RegValue.Load();
    const bool input = group == DeviceGroup::InitInput || group == DeviceGroup::TestInput;
    tagAudioQORDeviceID device{};
    device.flow = input ? KALAE_DEVICE_CAPTURE : KALAE_DEVICE_RENDER;
    device.dwWaveID = static_cast<std::uint32_t>(std::stoi(DeviceSetting(settings, group, WaveID)));
    for (const auto& [field, member] : kTexts)
        SetDeviceText(device.*member, DeviceSetting(settings, group, field));
    return device;
}

void SaveDeviceGroup(DeviceGroup group, const AudioCCdeviceID& device)
{
    tagAudioQORDeviceID record;
    QorConvertKalDeviceIDToQor2(&device, record);
    Save(group, record, kSaveOrder);
}

int DelTestDeviceRegistry()
{
    Remove(DeviceGroup::TestInput);
    Remove(DeviceGroup::TestOutput);
    RemoveValueFromReg(kKeyTestSpeakerExists);
    return 1;
}

int DelTestRecordDeviceRegistry()
{
    Remove(DeviceGroup::TestInput);
    RemoveValueFromReg(kKeyTestSpeakerExists);
    return 1;
}

int DelTestPlayDeviceRegistry()
{
    Remove(DeviceGroup::TestOutput);
    return 1;
}

void SaveDeviceToTest(const AudioCCdeviceID& record, const AudioCCdeviceID& play)
{
    const bool inputFollows = g_bInputASD;
    const bool outputFollows = g_bOutputASD;
    if (!inputFollows)
        SaveDeviceGroup(DeviceGroup::TestInput, record);
    if (!outputFollows) {
        SaveDeviceGroup(DeviceGroup::TestOutput, play);
        MarkTestSpeaker();
    }
}

void SaveDeviceInfoToRegedit(const AudioCCdeviceID& record, const AudioCCdeviceID& play)
{
    SaveDeviceGroup(DeviceGroup::InitInput, record);
    SaveDeviceGroup(DeviceGroup::InitOutput, play);
}

long SaveTestDeviceInfoToRegedit(qor::IQorMediaEngine* engine, AudioQORDeviceType type,
                                 const tagAudioQORDeviceID& device)
{
    if (!QorIsUsbDevice(engine, device)) {
        VYX_LOG_INFO("non-usb device, do notihing!");
        return -1;
    }
    const bool render = type == AUDIOQOR_DEVICE_RENDER;
    if (!render && type != AUDIOQOR_DEVICE_CAPTURE)
        return 0;

    const std::uint32_t wrongFlow = render ? KALAE_DEVICE_CAPTURE : KALAE_DEVICE_RENDER;
    if (device.sCoreID[0] == '\0' || device.sFriendlyName[0] == '\0' || device.flow == wrongFlow) {
        VYX_LOG_INFO((render ? "AUDIOQOR_DEVICE_RENDER  error, it has NULL in device. flow:"
                             : "AUDIOQOR_DEVICE_CAPTURE  error, it has NULL in device.flow:")
                     << device.flow);
        return 0;
    }

    const DeviceGroup group = render ? DeviceGroup::TestOutput : DeviceGroup::TestInput;
    if (render)
        MarkTestSpeaker();
    Save(group, device, kPluggedOrder);
    VYX_LOG_INFO(Describe(group, device));
    return 0;
}

long GetDeviceInfoFromRegedit(AudioQORDeviceType type, tagAudioQORDeviceID& device)
{
    if (type != AUDIOQOR_DEVICE_CAPTURE && type != AUDIOQOR_DEVICE_RENDER) {
        device = {};
        return -1;
    }
    const DeviceGroup group = type == AUDIOQOR_DEVICE_CAPTURE ? DeviceGroup::InitInput : DeviceGroup::InitOutput;
    device = LoadDeviceGroup(group);
    VYX_LOG_INFO(Describe(group, device));
    return 0;
}
