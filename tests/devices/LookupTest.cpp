/*
 * Checks how devices are looked up by name, transport and Bluetooth adapter among virtual devices
 * plugged in by each test. The queries differ in how strictly they match: most need the whole
 * name, while the friendly-name lookup also accepts a device whose name begins the one asked for.
 * The names are therefore chosen so that one is often the start of another. Failed lookups are
 * checked as well, including that they leave the caller's output as it was.
 */
#include "devices/Lookup.h"
#include "devices/DeviceFixture.h"
#include "devices/Enumeration.h"
#include "devices/Usb.h"

namespace {

using LookupTest = DeviceFixture;

// Adopts the pointer for the length of the call, so a caller must not use it afterwards and sets
// it to null before the next query. A null pointer gives "(none)".
std::string NameOf(qor::IQorMediaDevice* device)
{
    const auto owned = DeviceRef::Adopt(device);
    return owned ? UniqueNameOf(*owned) : "(none)";
}

qor::VirtualDevice BlueTooth(const std::string& name, qor::QorBlueToothMode mode, const std::string& adapter)
{
    return {.direction = qor::kDevicePlayback,
            .uniqueName = name,
            .transport = qor::kTransBlueTooth,
            .blueToothMode = mode,
            .blueToothAdapterId = adapter};
}

TEST_F(LookupTest, QueryFindsOnlyTheWholeName)
{
    devices.PlugMicrophone("abcd");
    devices.PlugSpeaker("spk");
    // A mere beginning of the name, the wrong direction, a null name and a null engine each find
    // nothing, and the null name is also logged.
    EXPECT_EQ(NameOf(QueryDevice(engine.Get(), "abc", qor::kDeviceCapture)), "(none)");
    EXPECT_EQ(NameOf(QueryDevice(engine.Get(), "abcd", qor::kDeviceCapture)), "abcd");
    EXPECT_EQ(NameOf(QueryDevice(engine.Get(), "abcd", qor::kDevicePlayback)), "(none)");
    EXPECT_EQ(NameOf(QueryDevice(engine.Get(), nullptr, qor::kDeviceCapture)), "(none)");
    EXPECT_TRUE(log->Contains("deviceID NULL!"));
    EXPECT_EQ(NameOf(QueryDevice(nullptr, "abcd", qor::kDeviceCapture)), "(none)");
}

TEST_F(LookupTest, FriendlyNamePrefersTheExactDeviceOverOneWhoseNameBeginsIt)
{
    // Plugged first and with a name that begins "mic.2", this device would be returned by a search
    // that stopped at the first prefix match.
    devices.Plug({.direction = qor::kDeviceCapture, .uniqueName = "mic", .friendlyName = "First"});
    devices.Plug({.direction = qor::kDeviceCapture,
                  .uniqueName = "mic.2",
                  .friendlyName = "Second",
                  .transport = qor::kTransUsb});

    char name[kDeviceTextSize] = {};
    unsigned transport = 0;
    ASSERT_TRUE(GetQORFriendlyName(engine.Get(), true, "mic.2", name, transport));
    EXPECT_STREQ(name, "Second");
    EXPECT_EQ(transport, kDeviceTransportUsb);

    // A longer name than any device's still finds the device whose name it begins with.
    ASSERT_TRUE(GetQORFriendlyName(engine.Get(), true, "mic.3", name, transport));
    EXPECT_STREQ(name, "First");

    std::strcpy(name, "unchanged");
    // The prefix rule works one way only: "mi" is shorter than both names, so neither begins it.
    // The call after this one asks for a speaker, and no speaker is plugged in.
    EXPECT_FALSE(GetQORFriendlyName(engine.Get(), true, "mi", name, transport));
    EXPECT_FALSE(GetQORFriendlyName(engine.Get(), false, "mic", name, transport));
    EXPECT_FALSE(GetQORFriendlyName(nullptr, true, "mic", name, transport));
    EXPECT_STREQ(name, "unchanged");
    EXPECT_TRUE(log->Contains("Failed: pQorEngine"));
}

TEST_F(LookupTest, PairedMicrophoneOfASpeaker)
{
    devices.PlugMicrophone("builtin-mic");
    devices.PlugUsbHeadset("hs");
    tagAudioQORDeviceID record{};
    // The headset's own microphone must be found even though another one was plugged in before it.
    ASSERT_TRUE(GetPairdRecordDevice(engine.Get(), record, "hs-speaker"));
    EXPECT_EQ(Text(record.sCoreID), "hs-microphone");

    tagAudioQORDeviceID untouched = Record(0, "kept");
    // This name belongs to a microphone, not a speaker, so there is no pair and the record keeps
    // its text.
    EXPECT_FALSE(GetPairdRecordDevice(engine.Get(), untouched, "builtin-mic"));
    EXPECT_EQ(Text(untouched.sCoreID), "kept");
}

TEST_F(LookupTest, StereoDefaultGivesWayToTheHandsFreeDeviceOfItsAdapter)
{
    devices.Plug(BlueTooth("bt-stereo", qor::kBlueToothStereo, "BT01"));
    devices.Plug(BlueTooth("other-stereo", qor::kBlueToothStereo, "BT01"));
    devices.Plug(BlueTooth("bt02-handsfree", qor::kBlueToothHandsFree, "BT02"));
    // Plugged in ahead of the right device, so that comparing adapter ids by their beginning would
    // pick this one for BT01.
    devices.Plug(BlueTooth("bt010-handsfree", qor::kBlueToothHandsFree, "BT010"));
    devices.Plug(BlueTooth("bt01-handsfree", qor::kBlueToothHandsFree, "BT01"));

    qor::IQorMediaDevice* device = nullptr;
    EXPECT_TRUE(bluetooth_GetSysDefaultDevice(engine.Get(), qor::kDevicePlayback, &device));
    EXPECT_EQ(NameOf(device), "bt01-handsfree"); // not that of BT010, whose id merely begins with BT01

    tagAudioQORDeviceID speaker{};
    // The speaker lookup makes the same switch to the hands-free device, and also fills in the
    // record's flow.
    ASSERT_TRUE(usb_GetSysDefaultSpeaker(engine.Get(), speaker));
    EXPECT_EQ(Text(speaker.sCoreID), "bt01-handsfree");
    EXPECT_EQ(speaker.flow, KALAE_DEVICE_RENDER);

    // Leaves hands-free support only on BT02. The stereo default on BT01 is then returned itself,
    // because a device on another adapter is no substitute.
    devices.Unplug("bt01-handsfree");
    devices.Unplug("bt010-handsfree");
    device = nullptr;
    bluetooth_GetSysDefaultDevice(engine.Get(), qor::kDevicePlayback, &device);
    EXPECT_EQ(NameOf(device), "bt-stereo"); // no hands-free device on its adapter

    // A default that is already hands-free is returned unchanged.
    devices.MakeDefault("bt02-handsfree");
    device = nullptr;
    bluetooth_GetSysDefaultDevice(engine.Get(), qor::kDevicePlayback, &device);
    EXPECT_EQ(NameOf(device), "bt02-handsfree");
}

TEST_F(LookupTest, BlueToothQueriesSearchSpeakersOnly)
{
    devices.PlugBluetoothHeadset("bt");
    devices.PlugSpeaker("wired");
    EXPECT_TRUE(bluetooth_isBlueTooth(engine.Get(), "bt-stereo"));
    // The microphone belongs to the same Bluetooth headset, yet it is not found, because only
    // playback devices are searched.
    EXPECT_FALSE(bluetooth_isBlueTooth(engine.Get(), "bt-microphone"));
    EXPECT_FALSE(bluetooth_isBlueTooth(engine.Get(), "wired"));

    qor::QorBlueToothMode mode = qor::kBlueToothNone;
    std::string adapter = "unchanged";
    EXPECT_FALSE(bluetooth_isExist(nullptr, mode, adapter));
    EXPECT_EQ(adapter, "unchanged");

    qor::IQorMediaDevice* microphone = nullptr;
    // For capture, the headset's microphone is returned as the default.
    bluetooth_GetSysDefaultDevice(engine.Get(), qor::kDeviceCapture, &microphone);
    EXPECT_EQ(NameOf(microphone), "bt-microphone");
}

TEST_F(LookupTest, PresenceAndUsbTestsNeedTheWholeName)
{
    devices.PlugUsbHeadset("hs");
    // Its name starts with that of the USB speaker, but it is not a USB device, so a prefix
    // comparison would give wrong answers in the checks below.
    devices.PlugSpeaker("hs-speaker.2");
    EXPECT_TRUE(usb_IsDeviceExist(engine.Get(), Record(KALAE_DEVICE_RENDER, "hs-speaker")));
    EXPECT_FALSE(usb_IsDeviceExist(engine.Get(), Record(KALAE_DEVICE_RENDER, "hs-spea")));
    EXPECT_FALSE(usb_IsDeviceExist(engine.Get(), Record(KALAE_DEVICE_CAPTURE, "hs-speaker")));
    // Flow 2 is neither render nor capture, so the device is reported absent although its name
    // exists.
    EXPECT_FALSE(usb_IsDeviceExist(engine.Get(), Record(2, "hs-speaker")));
    EXPECT_TRUE(QorIsUsbDevice(engine.Get(), Record(KALAE_DEVICE_RENDER, "hs-speaker")));
    EXPECT_FALSE(QorIsUsbDevice(engine.Get(), Record(KALAE_DEVICE_RENDER, "hs-speaker.2")));
    EXPECT_TRUE(QorIsSpkMicSameUSBDevice(engine.Get(), Record(1, "hs-speaker"), Record(0, "hs-microphone")));
    EXPECT_FALSE(QorIsSpkMicSameUSBDevice(engine.Get(), Record(1, "hs-speaker.2"), Record(0, "hs-microphone")));
}

} // namespace
