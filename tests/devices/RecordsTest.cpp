/*
 * Plugs virtual devices into the fixture, converts them to the two record forms and back, and
 * compares the fields, the lengths and the log. AudioCCdeviceID keeps a length beside its texts,
 * while tagAudioQORDeviceID holds the bare text fields, so the tests check both what a text says
 * and what is counted for it. Destinations are often filled with stale values first, which shows
 * whether a conversion overwrites them or, for a null source, leaves them alone. The last test
 * covers the functions that list and count devices by direction.
 */
#include "devices/DeviceFixture.h"
#include "devices/Enumeration.h"
#include "devices/Lookup.h"
#include "devices/Usb.h"

namespace {

using RecordsTest = DeviceFixture;

// The index counts within one direction. Nothing is checked here, so a caller that depends on
// finding a device asserts on the returned reference.
DeviceRef Listed(qor::IQorMediaEngine* engine, qor::QorDeviceInOutType direction, int index)
{
    DeviceRef device;
    DeviceEnumeration(engine, direction).At(index, device);
    return device;
}

TEST_F(RecordsTest, EngineDeviceFillsBothRecordsWithFreshTexts)
{
    devices.Plug({.direction = qor::kDevicePlayback, .uniqueName = "abc", .friendlyName = "Desk speaker"});
    const DeviceRef speaker = Listed(engine.Get(), qor::kDevicePlayback, 0);
    ASSERT_TRUE(speaker);

    AudioCCdeviceID counted;
    std::memset(&counted, 'x', sizeof counted); // stale bytes must not survive behind a terminator
    QorConvertQorDeviceIDToKal(speaker.Get(), counted);
    EXPECT_EQ(counted.flow, KALAE_DEVICE_RENDER);
    EXPECT_EQ(counted.dwWaveID, 0u);
    EXPECT_EQ(counted.dwTransType, qor::kTransBuiltIn);
    EXPECT_EQ(Text(counted.sCoreID), "abc");
    EXPECT_EQ(Text(counted.sGUID), "abc");
    // Lengths leave out the terminator: "abc" counts 3.
    EXPECT_EQ(counted.nCoreIDLen, 3u);
    EXPECT_EQ(counted.nGUIDLen, 3u);
    EXPECT_EQ(Text(counted.sFriendlyName), "Desk speaker");
    EXPECT_EQ(counted.nFriendlyNameLen, 12u);
    EXPECT_EQ(Text(counted.sUSBSerialNumber), "");
    EXPECT_EQ(counted.nUSBSerialNumberLen, 0u);
    EXPECT_EQ(counted.sCoreID[kDeviceTextSize - 1], '\0');
    // The terminator of "abc" sits at index 3, so index 4 is the first byte behind it and would
    // still be 'x' if only the text had been copied.
    EXPECT_EQ(counted.sCoreID[4], '\0');

    devices.PlugUsbHeadset("hs");
    tagAudioQORDeviceID plain;
    plain.dwWaveID = 77;
    // This conversion fills the plain record, not the counted one. The headset's microphone is
    // capture device 0 although a speaker was plugged before it, and the temporary reference lives
    // until the call has returned.
    QorConvertQorDeviceIDToKal3(Listed(engine.Get(), qor::kDeviceCapture, 0).Get(), plain);
    EXPECT_EQ(plain.flow, KALAE_DEVICE_CAPTURE);
    EXPECT_EQ(plain.dwWaveID, 0u);
    EXPECT_EQ(plain.dwTransType, kDeviceTransportUsb);
    EXPECT_EQ(Text(plain.sUSBSerialNumber), "hs-serial");
    EXPECT_TRUE(log->Contains("DeviceID.dwTransType = 5"));
    EXPECT_TRUE(log->Contains("DeviceID.sUSBSerialNumber = hs-serial"));
}

TEST_F(RecordsTest, ConvertingThereAndBackKeepsEveryField)
{
    tagAudioQORDeviceID original = Record(KALAE_DEVICE_RENDER, "core", "Friendly");
    original.dwTransType = 5;
    // The top bit is set, so the id lies above the signed 32-bit range and must still come through
    // unchanged.
    original.dwWaveID = 0x80000001;
    SetDeviceText(original.sShortName, "spk");
    SetDeviceText(original.sGUID, "guid");
    SetDeviceText(original.sInterfaceID, "if");
    SetDeviceText(original.sUSBSerialNumber, "sn");

    AudioCCdeviceID counted{};
    QorConvertQorDeviceIDToKal2(&original, counted);
    EXPECT_EQ(Text(counted.sShortName), "spk");
    EXPECT_EQ(counted.nShortNameLen, 3u);
    EXPECT_EQ(counted.nInterfaceIDLen, 2u);
    EXPECT_EQ(counted.dwWaveID, 0x80000001u);

    tagAudioQORDeviceID back{};
    QorConvertKalDeviceIDToQor2(&counted, back);
    // Comparing raw memory includes the bytes behind each terminator, so this holds only because
    // `back` starts zeroed.
    EXPECT_EQ(std::memcmp(&back, &original, sizeof back), 0);

    // A null source or device leaves the destination byte for byte as it was.
    const tagAudioQORDeviceID before = back;
    const AudioCCdeviceID countedBefore = counted;
    QorConvertKalDeviceIDToQor2(nullptr, back);
    QorConvertQorDeviceIDToKal3(nullptr, back);
    QorConvertQorDeviceIDToKal2(nullptr, counted);
    QorConvertQorDeviceIDToKal(nullptr, counted);
    EXPECT_EQ(std::memcmp(&back, &before, sizeof back), 0);
    EXPECT_EQ(std::memcmp(&counted, &countedBefore, sizeof counted), 0);
}

TEST_F(RecordsTest, UnterminatedTextCountsAsItsWholeField)
{
    tagAudioQORDeviceID full{};
    // No terminator is left anywhere in the field. The count must stop at kDeviceTextSize, a
    // length that no terminated text can reach.
    std::memset(full.sFriendlyName, 'n', kDeviceTextSize);
    AudioCCdeviceID counted{};
    QorConvertQorDeviceIDToKal2(&full, counted);
    EXPECT_EQ(counted.nFriendlyNameLen, kDeviceTextSize);
}

TEST_F(RecordsTest, PrintShowsTheRecord)
{
    tagAudioQORDeviceID record = Record(KALAE_DEVICE_CAPTURE, "mic", "Mic");
    record.dwWaveID = 12;
    EXPECT_EQ(PrintDeviceNameQOR(record), 0);
    EXPECT_TRUE(log->Contains("KALAE_DEVICE_CAPTURE:0, KALAE_DEVICE_RENDER:1, flow:0, dwWaveID:12, sCoreID:mic, "
                              "sFriendlyName:Mic, sGUID:, sInterfaceID:"));
}

TEST_F(RecordsTest, ListsAppendInEnumerationOrder)
{
    devices.PlugMicrophone("m1");
    devices.PlugMicrophone("m2");
    devices.PlugSpeaker("s1");
    // The list starts with one entry, so the microphones must land at 1 and 2; a function that
    // replaced the contents would give a size of 2.
    DEVICELIST list(1);
    EXPECT_EQ(QorGetRecordDeviceList(engine.Get(), list), qor::kOk);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(Text(list[1].sCoreID), "m1");
    EXPECT_EQ(Text(list[2].sCoreID), "m2");
    EXPECT_EQ(QorGetRecordDeviceNum(engine.Get()), 2);
    EXPECT_EQ(QorGetPlayDeviceNum(engine.Get()), 1);

    // Without an engine the list function fails and the count is 0; the list keeps its three
    // entries.
    EXPECT_EQ(QorGetPlayDeviceList(nullptr, list), qor::kFail);
    EXPECT_EQ(QorGetPlayDeviceNum(nullptr), 0);
    EXPECT_EQ(list.size(), 3u);
}

} // namespace
