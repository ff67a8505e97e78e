// The rule that offers a USB device for testing before the system's defaults are taken.

#include "devices/Lookup.h"
#include "devices/Records.h"
#include "devices/Saved.h"
#include "devices/Usb.h"
#include "engine/Engine.h"
#include "engine/Ref.h"
#include "util/Log.h"

#include <optional>

namespace {

struct SavedDevices {
    SavedDevices()
    {
        GetDeviceInfoFromRegedit(AUDIOQOR_DEVICE_RENDER, speaker);
        GetDeviceInfoFromRegedit(AUDIOQOR_DEVICE_CAPTURE, microphone);
    }

    tagAudioQORDeviceID speaker;
    tagAudioQORDeviceID microphone;
};

struct UsbPair {
    AudioCCdeviceID speaker{};
    AudioCCdeviceID microphone{};
};

std::optional<UsbPair> FirstUsbPair(qor::IQorMediaEngine* engine)
{
    UsbPair pair;
    if (QorGetFirstUSBPair(engine, pair.speaker, pair.microphone) != qor::kOk)
        return std::nullopt;
    return pair;
}

bool IsSavedAs(const AudioCCdeviceID& device, const tagAudioQORDeviceID& saved)
{
    const std::string_view id = DeviceText(device.sCoreID);
    return !id.empty() && DeviceText(saved.sCoreID).starts_with(id);
}

// With one side following the system's default, only the other side of the first USB pair is offered.
bool OfferMicrophone(qor::IQorMediaEngine* engine, const SavedDevices& saved)
{
    const std::optional<UsbPair> pair = FirstUsbPair(engine);
    if (!pair || IsSavedAs(pair->microphone, saved.microphone))
        return false;
    VYX_LOG_INFO("save microphone and notify UI");
    SaveDeviceToTest(pair->microphone, {});
    return true;
}

bool OfferSpeaker(qor::IQorMediaEngine* engine, const SavedDevices& saved)
{
    const std::optional<UsbPair> pair = FirstUsbPair(engine);
    if (!pair || IsSavedAs(pair->speaker, saved.speaker))
        return false;
    VYX_LOG_INFO("save speaker and notify UI");
    SaveDeviceToTest({}, pair->speaker);
    return true;
}

bool OfferSpeakerWithItsMicrophone(qor::IQorMediaEngine* engine, const tagAudioQORDeviceID& speaker)
{
    tagAudioQORDeviceID microphone{};
    if (!GetPairdRecordDevice(engine, microphone, speaker.sCoreID))
        return false;
    UsbPair pair;
    QorConvertQorDeviceIDToKal2(&microphone, pair.microphone);
    QorConvertQorDeviceIDToKal2(&speaker, pair.speaker);
    SaveDeviceToTest(pair.microphone, pair.speaker);
    return true;
}

bool IsUsbSpeakerWithMicrophone(qor::IQorMediaEngine* engine, const tagAudioQORDeviceID& speaker)
{
    tagAudioQORDeviceID play{};
    tagAudioQORDeviceID record{};
    return QorIsUsbDevice(engine, speaker) && QorGetSameUsbModelPlayRecordDevice(engine, speaker, play, record);
}

UsbSelection SelectBothSides(qor::IQorMediaEngine* engine, const SavedDevices& saved)
{
    const bool hasSpeaker = saved.speaker.sCoreID[0] != '\0';
    const bool bothPresent =
        hasSpeaker && usb_IsDeviceExist(engine, saved.speaker) && usb_IsDeviceExist(engine, saved.microphone);

    if (bothPresent && QorIsUsbDevice(engine, saved.speaker) && QorIsUsbDevice(engine, saved.microphone)) {
        if (QorIsSpkMicSameUSBDevice(engine, saved.speaker, saved.microphone))
            return kUsbKeepSaved;
        if (OfferSpeakerWithItsMicrophone(engine, saved.speaker))
            return kUsbSpeakerMicStored;
    }
    if (hasSpeaker && !bothPresent && IsUsbSpeakerWithMicrophone(engine, saved.speaker))
        return kUsbSpeakerHasMic;

    if (const std::optional<UsbPair> pair = FirstUsbPair(engine)) {
        SaveDeviceToTest(pair->microphone, pair->speaker);
        return kUsbPairStored;
    }
    return bothPresent ? kUsbKeepSaved : kUsbUseDefaults;
}

} // namespace

int usb_SelectUsbDeviceBeforeDefault(qor::IQorMediaEngine* engine, int& useSaved, int& testStored)
{
    useSaved = 0;
    testStored = 0;
    if (!engine)
        return kUsbNotDecided;

    const SavedDevices saved;
    const bool inputFollows = g_bInputASD;
    const bool outputFollows = g_bOutputASD;
    if (inputFollows && outputFollows)
        return kUsbNotDecided;
    if (inputFollows || outputFollows) {
        testStored = outputFollows ? OfferMicrophone(engine, saved) : OfferSpeaker(engine, saved);
        return kUsbNotDecided;
    }

    const UsbSelection selection = SelectBothSides(engine, saved);
    useSaved = selection == kUsbKeepSaved;
    testStored = selection == kUsbPairStored || selection == kUsbSpeakerMicStored;
    return selection;
}

int detectUSB()
{
    qor::Ref<qor::IQorMediaEngine> engine;
    if (qor::QorCreateMediaEngine(engine.Receive()) != qor::kOk || !engine) {
        VYX_LOG_ERROR("Error, pMediaEngine=" << engine.Get());
        return 0;
    }
    int useSaved = 0;
    int testStored = 0;
    usb_SelectUsbDeviceBeforeDefault(engine.Get(), useSaved, testStored);
    return testStored;
}
