// The wizard's device queries: counts, lists, the system's defaults, the saved devices and those awaiting their test.

#include "devices/Enumeration.h"
#include "devices/Lookup.h"
#include "devices/Saved.h"
#include "util/Log.h"
#include "wizard/Side.h"

#include <cstring>

long CAudioWizardImpl::GetRecordDeviceNum()
{
    return DeviceNum(kRecordSide);
}

long CAudioWizardImpl::GetPlayDeviceNum()
{
    return DeviceNum(kPlaySide);
}

// Makes a fresh enumeration on each call. The result 0 covers a side without devices, a missing
// engine and a failed enumeration alike, so callers that must tell them apart test the engine
// themselves.
long CAudioWizardImpl::DeviceNum(const Side& side)
{
    if (!m_pQorEngine)
        return 0;
    const DeviceEnumeration devices(m_pQorEngine, side.direction);
    return devices ? devices.Count() : 0;
}

AWResult CAudioWizardImpl::GetRecordDeviceList(DEVICELIST& list)
{
    // The four list queries differ only in side and record format; the null argument marks the
    // format that is not wanted.
    return DeviceList(kRecordSide, &list, nullptr);
}

AWResult CAudioWizardImpl::GetPlayDeviceList(DEVICELIST& list)
{
    return DeviceList(kPlaySide, &list, nullptr);
}

AWResult CAudioWizardImpl::GetRecordDeviceList(VYXAUDIODEVICELIST& list)
{
    return DeviceList(kRecordSide, nullptr, &list);
}

AWResult CAudioWizardImpl::GetPlayDeviceList(VYXAUDIODEVICELIST& list)
{
    return DeviceList(kPlaySide, nullptr, &list);
}

// Appends to the list it is given and does not clear it, so a caller who wants a fresh list passes
// an empty one. AW_OK with nothing appended means the side has no device to show.
AWResult CAudioWizardImpl::DeviceList(const Side& side, DEVICELIST* own, VYXAUDIODEVICELIST* host)
{
    if (!m_pQorEngine)
        return AW_NO_DEVICE;
    const DeviceEnumeration devices(m_pQorEngine, side.direction);
    if (!devices)
        return AW_NO_DEVICE;
    // This is an upper limit for playback, not the length of the result. With three devices, one
    // of them the stereo entry of a headset whose hands-free twin is found, GetPlayDeviceNum says
    // 3 and the list gets 2.
    const long count = side.capture ? GetRecordDeviceNum() : GetPlayDeviceNum();
    for (int index = 0; index < count; ++index) {
        AudioCCdeviceID record{};
        DeviceRef device;
        const bool listed = devices.At(index, device);
        if (device && !side.capture) {
            // A headset in its stereo profile is shown as its hands-free device, whose microphone works.
            qor::QorBlueToothMode mode = qor::kBlueToothNone;
            std::string adapter;
            qor::IQorMediaDevice* twin = nullptr;
            // The tests build on each other: the first call fills in the mode and the adapter, and
            // the adapter is what the twin is looked up by. If no twin is found, the stereo entry
            // stays in the list, so the headset does not vanish altogether.
            if (bluetooth_isExist(device.Get(), mode, adapter) && mode == qor::kBlueToothStereo &&
                bluetooth_GetHandsfreeDeviceID(m_pQorEngine, adapter, twin) && twin) {
                // The lookup hands over a reference. Only the twin's existence matters here, so it
                // is given back at once; the twin gets into the list through its own index.
                twin->Release();
                continue;
            }
        }
        QorConvertQorDeviceIDToKal(device.Get(), record);
        VYX_LOG_INFO_THIS("index = " << index << ", dwWaveID = " << record.dwWaveID
                                     << ", sFriendlyName = " << DeviceText(record.sFriendlyName) << ", sShortName = "
                                     << DeviceText(record.sShortName) << ", sCoreID = " << DeviceText(record.sCoreID)
                                     << ", sGUID = " << DeviceText(record.sGUID)
                                     << ", sInterfaceID = " << DeviceText(record.sInterfaceID));
        // Tested after the log line, so that an index the enumeration could not deliver still
        // leaves a trace.
        if (!listed)
            continue;
        if (own)
            own->push_back(record);
        if (host) {
            VyxAudiodeviceID converted{};
            convertAudioDeviceID(record, converted);
            host->push_back(converted);
        }
    }
    return AW_OK;
}

AWResult CAudioWizardImpl::GetDefaultRecordDevice(AUDIOCCDEVICEID& device)
{
    return DefaultDevice(kRecordSide, device);
}

AWResult CAudioWizardImpl::GetDefaultPlayDevice(AUDIOCCDEVICEID& device)
{
    return DefaultDevice(kPlaySide, device);
}

// Without a default device the caller's record is left as it was.
AWResult CAudioWizardImpl::DefaultDevice(const Side& side, AUDIOCCDEVICEID& device)
{
    const auto found = SystemDefault(side);
    if (!found)
        return AW_NO_DEVICE;
    QorConvertQorDeviceIDToKal(found.Get(), device);
    return AW_OK;
}

AWResult CAudioWizardImpl::GetInitRecordDevice(AUDIOCCDEVICEID& device)
{
    // The Init and Registry queries read the same saved group and so give the same answer.
    return SavedDevice(kRecordSide, device);
}

AWResult CAudioWizardImpl::GetInitPlayDevice(AUDIOCCDEVICEID& device)
{
    return SavedDevice(kPlaySide, device);
}

AWResult CAudioWizardImpl::GetRegistryRecordDevice(AUDIOCCDEVICEID& device)
{
    return SavedDevice(kRecordSide, device);
}

AWResult CAudioWizardImpl::GetRegistryPlayDevice(AUDIOCCDEVICEID& device)
{
    return SavedDevice(kPlaySide, device);
}

// Builds the record from two sources: the settings give the identifiers and the short name, while
// the friendly name and the transport come from the engine, looked up by core ID. The record is
// filled in whatever the result; IsSavedDeviceListed relies on that.
AWResult CAudioWizardImpl::SavedDevice(const Side& side, AUDIOCCDEVICEID& device)
{
    const tagAudioQORDeviceID saved = LoadDeviceGroup(side.saved);
    device = {};
    device.flow = saved.flow;
    device.dwWaveID = saved.dwWaveID;
    std::memcpy(device.sCoreID, saved.sCoreID, kDeviceTextSize);
    unsigned transport = 0;
    // The outcome is not tested: a saved device that is unplugged at the moment is still a valid
    // answer, if perhaps without a friendly name.
    if (m_pQorEngine)
        GetQORFriendlyName(m_pQorEngine, side.capture, device.sCoreID, device.sFriendlyName, transport);
    device.dwTransType = transport;
    std::memcpy(device.sShortName, saved.sShortName, kDeviceTextSize);
    // Has to follow the lookup above, which supplies the name that is copied here.
    if (DeviceText(device.sShortName).empty()) {
        SetDeviceText(device.sShortName, DeviceText(device.sFriendlyName));
        VYX_LOG_INFO_THIS("no shortname key copy from sFriendlyName");
    }
    std::memcpy(device.sGUID, saved.sGUID, kDeviceTextSize);
    std::memcpy(device.sInterfaceID, saved.sInterfaceID, kDeviceTextSize);
    VYX_LOG_INFO_THIS("dwWaveID = " << device.dwWaveID << ", sCoreID = " << DeviceText(device.sCoreID)
                                    << ", sFriendlyName = " << DeviceText(device.sFriendlyName) << ", sShortName = "
                                    << DeviceText(device.sShortName) << ", sGUID = " << DeviceText(device.sGUID)
                                    << ", sInterfaceID = " << DeviceText(device.sInterfaceID));
    // The core ID alone decides whether anything was saved, since devices are found by it.
    return DeviceText(device.sCoreID).empty() ? AW_WRONG_STATE : AW_OK;
}

AWResult CAudioWizardImpl::GetRecordDeviceToTest(AUDIOCCDEVICEID& device)
{
    return TestDevice(kRecordSide, device, true);
}

AWResult CAudioWizardImpl::GetPlayDeviceToTest(AUDIOCCDEVICEID& device)
{
    return TestDevice(kPlaySide, device, true);
}

AWResult CAudioWizardImpl::IsUSBDeviceToTest()
{
    AudioCCdeviceID device{};
    // Only peeks: with handOut false the waiting entry stays stored for GetPlayDeviceToTest to
    // hand out later. The playback side alone is asked.
    return TestDevice(kPlaySide, device, false);
}

// Reads the device stored as waiting for its test. With handOut the entry is deleted once it has
// been given out, so it is offered a single time. Unlike SavedDevice, this one insists that the
// engine can name the device.
AWResult CAudioWizardImpl::TestDevice(const Side& side, AUDIOCCDEVICEID& device, bool handOut)
{
    VYX_LOG_INFO_THIS((side.capture ? "record" : "play") << " device to test");
    device = {};
    device.flow = side.capture ? KALAE_DEVICE_CAPTURE : KALAE_DEVICE_RENDER;
    // Applies only when the entry is really being handed out and both sides are set to fixed
    // devices; with ASD on for either side the check is passed over.
    if (side.capture && handOut && g_RegValue.Load().m_nTestOutputExist != 1 && !m_bEnableInputASD &&
        !m_bEnableOutputASD) {
        // A USB device with a microphone and no speaker, such as a camera, is not offered.
        VYX_LOG_INFO_THIS("No Speaker exist with this - camera case");
        // The entry is deleted as well as refused, or it would be found waiting again at the next
        // query.
        DelTestRecordDeviceRegistry();
        return AW_WRONG_STATE;
    }
    const tagAudioQORDeviceID saved = LoadDeviceGroup(side.test);
    std::memcpy(device.sShortName, saved.sShortName, kDeviceTextSize);
    std::memcpy(device.sCoreID, saved.sCoreID, kDeviceTextSize);
    unsigned transport = 0;
    // A failure here keeps the stored entry, so a device the engine cannot name yet can still be
    // offered later. The caller's record is half filled by then and must not be used.
    if (!m_pQorEngine ||
        !GetQORFriendlyName(m_pQorEngine, side.capture, device.sCoreID, device.sFriendlyName, transport))
        return AW_WRONG_STATE;
    device.dwTransType = transport;
    device.dwWaveID = saved.dwWaveID;
    std::memcpy(device.sGUID, saved.sGUID, kDeviceTextSize);
    std::memcpy(device.sInterfaceID, saved.sInterfaceID, kDeviceTextSize);
    VYX_LOG_INFO_THIS("get sFriendlyName:" << DeviceText(device.sFriendlyName)
                                           << ", sShortName = " << DeviceText(device.sShortName) << ", sCoreID = "
                                           << DeviceText(device.sCoreID) << ", dwWaveID = " << device.dwWaveID
                                           << ", sGUID = " << DeviceText(device.sGUID)
                                           << ", sInterfaceID = " << DeviceText(device.sInterfaceID));
    if (DeviceText(device.sCoreID).empty())
        return AW_WRONG_STATE;
    // Deleting comes last, when no failure can follow; any earlier and an entry could be lost
    // without having been offered.
    if (handOut)
        side.capture ? DelTestRecordDeviceRegistry() : DelTestPlayDeviceRegistry();
    return AW_OK;
}

AWResult CAudioWizardImpl::IsRegistryRecordDeviceExist(AUDIOCCDEVICEID&)
{
    return AW_WRONG_STATE;
}

AWResult CAudioWizardImpl::IsRegistryPlayDeviceExist(AUDIOCCDEVICEID&)
{
    return AW_WRONG_STATE;
}

AWResult CAudioWizardImpl::GetCurrentRecordDevice(AUDIOCCDEVICEID& device)
{
    // Answers with the device set in memory. The overload for the host's record type below reads
    // the saved device instead, so the two can differ.
    device = m_CurRecordDevice;
    VYX_LOG_INFO_THIS("name=" << DeviceText(device.sFriendlyName));
    return AW_OK;
}

AWResult CAudioWizardImpl::GetCurrentPlayDevice(AUDIOCCDEVICEID& device)
{
    device = m_CurPlayDevice;
    VYX_LOG_INFO_THIS("name=" << DeviceText(device.sFriendlyName));
    return AW_OK;
}

// Converts only on success; otherwise the host's record is left untouched. The caller names the
// code to return on failure. The default-device queries pass their own result, so AW_NO_DEVICE
// reaches the host, while the others replace each failure with AW_WRONG_STATE.
AWResult CAudioWizardImpl::HandOut(AWResult result, const AudioCCdeviceID& own, VYXAUDIODEVICEID& out, AWResult failure)
{
    if (result != AW_OK)
        return failure;
    convertAudioDeviceID(own, out);
    return AW_OK;
}

AWResult CAudioWizardImpl::GetDefaultRecordDevice(VYXAUDIODEVICEID& device)
{
    AudioCCdeviceID own{};
    // The type of the argument selects the overload that fills the wizard's own record, so this is
    // no recursion.
    const AWResult result = GetDefaultRecordDevice(own);
    return HandOut(result, own, device, result);
}

AWResult CAudioWizardImpl::GetDefaultPlayDevice(VYXAUDIODEVICEID& device)
{
    AudioCCdeviceID own{};
    const AWResult result = GetDefaultPlayDevice(own);
    return HandOut(result, own, device, result);
}

AWResult CAudioWizardImpl::HandOut(AWResult (CAudioWizardImpl::*get)(AUDIOCCDEVICEID&), VYXAUDIODEVICEID& out,
                                   AWResult failure)
{
    AudioCCdeviceID own{};
    // The type of the parameter does the same for the member pointers passed in below: only the
    // overload taking the wizard's own record fits it.
    return HandOut((this->*get)(own), own, out, failure);
}

AWResult CAudioWizardImpl::GetInitRecordDevice(VYXAUDIODEVICEID& device)
{
    return HandOut(&CAudioWizardImpl::GetInitRecordDevice, device, AW_WRONG_STATE);
}

AWResult CAudioWizardImpl::GetInitPlayDevice(VYXAUDIODEVICEID& device)
{
    return HandOut(&CAudioWizardImpl::GetInitPlayDevice, device, AW_WRONG_STATE);
}

AWResult CAudioWizardImpl::GetRecordDeviceToTest(VYXAUDIODEVICEID& device)
{
    // Answered before the stored entry is read, so a device waiting for its test is not used up
    // while the side follows the default.
    if (m_bEnableInputASD)
        return AW_FOLLOWS_DEFAULT;
    return HandOut(&CAudioWizardImpl::GetRecordDeviceToTest, device, AW_WRONG_STATE);
}

AWResult CAudioWizardImpl::GetPlayDeviceToTest(VYXAUDIODEVICEID& device)
{
    if (m_bEnableOutputASD)
        return AW_FOLLOWS_DEFAULT;
    return HandOut(&CAudioWizardImpl::GetPlayDeviceToTest, device, AW_WRONG_STATE);
}

AWResult CAudioWizardImpl::GetCurrentRecordDevice(VYXAUDIODEVICEID& device)
{
    // The host's idea of the current device is the saved one, not m_CurRecordDevice.
    return HandOut(&CAudioWizardImpl::GetRegistryRecordDevice, device, AW_WRONG_STATE);
}

AWResult CAudioWizardImpl::GetCurrentPlayDevice(VYXAUDIODEVICEID& device)
{
    return HandOut(&CAudioWizardImpl::GetRegistryPlayDevice, device, AW_WRONG_STATE);
}

AWResult CAudioWizardImpl::UiDelTestDeviceRegistry()
{
    VYX_LOG_INFO_THIS("");
    DelTestDeviceRegistry();
    // The outcome of the deletion is not passed on; the same goes for the two below.
    return AW_OK;
}

AWResult CAudioWizardImpl::UiDelTestRecordDeviceRegistry()
{
    VYX_LOG_INFO_THIS("");
    DelTestRecordDeviceRegistry();
    return AW_OK;
}

AWResult CAudioWizardImpl::UiDelTestPlayDeviceRegistry()
{
    VYX_LOG_INFO_THIS("");
    DelTestPlayDeviceRegistry();
    return AW_OK;
}
