/*
 * Checks how chosen devices and test devices are written to storage, read back and deleted. Chosen
 * devices live under the QORRecord and QORPlay keys, test devices under QORTERecord and QORTEPlay.
 * The fixture's storage logs each operation in order, so the tests compare key order as well as
 * values, and clear that log between steps to see one call at a time.
 */
#include "devices/Saved.h"
#include "devices/DeviceFixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using SavedTest = DeviceFixture;

// Fills a plain record and converts it, so that the lengths agree with the texts. The names derive
// from the id: "mic" gives "mic name" and "mic short", while the GUID and interface id stay empty.
AudioCCdeviceID Counted(std::uint32_t flow, const std::string& coreId, std::uint32_t waveId)
{
    tagAudioQORDeviceID plain{};
    plain.flow = flow;
    plain.dwWaveID = waveId;
    SetDeviceText(plain.sCoreID, coreId);
    SetDeviceText(plain.sFriendlyName, coreId + " name");
    SetDeviceText(plain.sShortName, coreId + " short");
    AudioCCdeviceID counted{};
    QorConvertQorDeviceIDToKal2(&plain, counted);
    return counted;
}

TEST_F(SavedTest, TestDevicesAreStoredForTheSidesThatAreChosen)
{
    // The first flag is the microphone's, the second the speaker's. Here only the speaker is
    // chosen, so no QORTERecord key may be written.
    FollowDefaults(true, false);
    // 0x80000000 must be written as 2147483648; formatted as a signed number it would come out
    // negative.
    SaveDeviceToTest(Counted(0, "mic", 3), Counted(1, "spk", 0x80000000));
    EXPECT_THAT(storage.Operations(),
                ElementsAre("save QORTEPlay.sFriendlyName=spk name", "save QORTEPlay.sShortName=spk short",
                            "save QORTEPlay.sCoreID=spk", "save QORTEPlay.nWaveID=2147483648",
                            "save QORTEPlay.sGUID=", "save QORTEPlay.sInterfaceID=", "save QORTEPlay.nSpkExist=1"));

    FollowDefaults(false, false);
    storage.ClearOperations();
    SaveDeviceToTest(Counted(0, "mic", 3), Counted(1, "spk", 4));
    EXPECT_EQ(storage.Values().at("QORTERecord.nWaveID"), "3");
    EXPECT_EQ(storage.Values().at("QORTEPlay.nWaveID"), "4");
    // Six keys for the microphone and seven for the speaker, which also has nSpkExist.
    EXPECT_EQ(storage.Operations().size(), 13u);

    FollowDefaults(true, true);
    storage.ClearOperations();
    SaveDeviceToTest(Counted(0, "mic", 3), Counted(1, "spk", 4));
    EXPECT_THAT(storage.Operations(), IsEmpty());
}

TEST_F(SavedTest, ChosenDevicesComeBackWithTheirUnsignedWaveId)
{
    // 0xFFFFFFF0 is 4294967280 unsigned but -16 as a signed 32-bit number, so both writing and
    // reading have to treat it as unsigned.
    SaveDeviceInfoToRegedit(Counted(0, "mic", 12), Counted(1, "spk", 0xFFFFFFF0));
    EXPECT_EQ(storage.Values().at("QORPlay.nWaveID"), "4294967280");
    EXPECT_EQ(storage.Operations().front(), "save QORRecord.sFriendlyName=mic name");

    tagAudioQORDeviceID play;
    // Stale bytes everywhere: the transport type and the serial number must come back as zero and
    // empty, not as what was there.
    std::memset(&play, 'x', sizeof play);
    EXPECT_EQ(GetDeviceInfoFromRegedit(AUDIOQOR_DEVICE_RENDER, play), 0);
    EXPECT_EQ(play.flow, KALAE_DEVICE_RENDER);
    EXPECT_EQ(play.dwWaveID, 0xFFFFFFF0u);
    EXPECT_EQ(play.dwTransType, 0u);
    EXPECT_EQ(Text(play.sCoreID), "spk");
    EXPECT_EQ(Text(play.sShortName), "spk short");
    EXPECT_EQ(Text(play.sUSBSerialNumber), "");

    tagAudioQORDeviceID record{};
    EXPECT_EQ(GetDeviceInfoFromRegedit(AUDIOQOR_DEVICE_CAPTURE, record), 0);
    EXPECT_EQ(record.dwWaveID, 12u);
    EXPECT_EQ(Text(record.sFriendlyName), "mic name");

    tagAudioQORDeviceID other = Record(1, "x");
    // A type that is neither render nor capture fails, and still clears the record that was passed
    // in.
    EXPECT_EQ(GetDeviceInfoFromRegedit(static_cast<AudioQORDeviceType>(2), other), -1);
    const tagAudioQORDeviceID zero{};
    EXPECT_EQ(std::memcmp(&other, &zero, sizeof other), 0);
}

TEST_F(SavedTest, NothingSavedGivesAnEmptyRecordOfTheDirection)
{
    tagAudioQORDeviceID play = Record(0, "stale");
    // The result is 0 even with nothing saved, so a caller has to look at the texts to tell. The
    // flow comes from the requested type: the stale 0 becomes 1.
    EXPECT_EQ(GetDeviceInfoFromRegedit(AUDIOQOR_DEVICE_RENDER, play), 0);
    EXPECT_EQ(play.flow, 1u);
    EXPECT_EQ(Text(play.sCoreID), "");
}

TEST_F(SavedTest, OverlongSavedTextIsCutToItsField)
{
    SetValueToReg("QORRecord.sFriendlyName", std::string(3000, 'n').c_str(), false);
    tagAudioQORDeviceID record{};
    GetDeviceInfoFromRegedit(AUDIOQOR_DEVICE_CAPTURE, record);
    // One place of the field is kept for the terminator.
    EXPECT_EQ(Text(record.sFriendlyName).size(), kDeviceTextSize - 1);
}

TEST_F(SavedTest, PluggedUsbDeviceBecomesTheTestDevice)
{
    devices.PlugUsbHeadset("hs");
    devices.PlugSpeaker("wired");

    // A device that is not USB is the case that returns -1, before anything is written.
    EXPECT_EQ(SaveTestDeviceInfoToRegedit(engine.Get(), AUDIOQOR_DEVICE_RENDER, Record(1, "wired")), -1);
    EXPECT_TRUE(log->Contains("non-usb device, do notihing!"));
    EXPECT_THAT(storage.Operations(), IsEmpty());

    EXPECT_EQ(SaveTestDeviceInfoToRegedit(engine.Get(), AUDIOQOR_DEVICE_CAPTURE, Record(0, "hs-microphone")), 0);
    // The order differs from SaveDeviceToTest: the wave id and core id come first here, the names
    // after them.
    EXPECT_THAT(storage.Operations(),
                ElementsAre("save QORTERecord.nWaveID=0", "save QORTERecord.sCoreID=hs-microphone",
                            "save QORTERecord.sFriendlyName=hs-microphone", "save QORTERecord.sShortName=",
                            "save QORTERecord.sGUID=", "save QORTERecord.sInterfaceID="));

    storage.ClearOperations();
    EXPECT_EQ(SaveTestDeviceInfoToRegedit(engine.Get(), AUDIOQOR_DEVICE_RENDER, Record(1, "hs-speaker")), 0);
    ASSERT_EQ(storage.Operations().size(), 7u);
    // nSpkExist is written first on this path but last by SaveDeviceToTest. It moves the core id
    // from second place to third.
    EXPECT_EQ(storage.Operations()[0], "save QORTEPlay.nSpkExist=1");
    EXPECT_EQ(storage.Operations()[2], "save QORTEPlay.sCoreID=hs-speaker");

    // A USB device whose record lacks a name, or whose flow contradicts the type, is not stored.
    storage.ClearOperations();
    tagAudioQORDeviceID nameless = Record(1, "hs-speaker");
    nameless.sFriendlyName[0] = '\0';
    // Refused records also return 0, so the result alone does not tell that something was stored.
    EXPECT_EQ(SaveTestDeviceInfoToRegedit(engine.Get(), AUDIOQOR_DEVICE_RENDER, nameless), 0);
    tagAudioQORDeviceID contradicting = Record(1, "hs-speaker");
    EXPECT_EQ(SaveTestDeviceInfoToRegedit(engine.Get(), AUDIOQOR_DEVICE_CAPTURE, contradicting), 0);
    EXPECT_THAT(storage.Operations(), IsEmpty());
    EXPECT_TRUE(log->Contains("AUDIOQOR_DEVICE_RENDER  error, it has NULL in device. flow:1"));
    EXPECT_TRUE(log->Contains("AUDIOQOR_DEVICE_CAPTURE  error, it has NULL in device.flow:1"));
}

TEST_F(SavedTest, DeletingTestDevicesRemovesTheirKeysInOrder)
{
    DelTestDeviceRegistry();
    const auto all = storage.Operations();
    // Entries 0 to 5 are the microphone's keys and 6 to 12 the speaker's, with nSpkExist at the
    // very end.
    ASSERT_EQ(all.size(), 13u);
    EXPECT_EQ(all[0], "delete QORTERecord.sFriendlyName");
    EXPECT_EQ(all[5], "delete QORTERecord.sShortName");
    EXPECT_EQ(all[6], "delete QORTEPlay.sFriendlyName");
    EXPECT_EQ(all[12], "delete QORTEPlay.nSpkExist");

    SetValueToReg("QORTEPlay.nSpkExist", "1", true);
    storage.ClearOperations();
    // Deleting the speaker alone removes six keys and leaves nSpkExist, so the setting stays 1.
    EXPECT_EQ(DelTestPlayDeviceRegistry(), 1);
    EXPECT_EQ(storage.Operations().size(), 6u);
    EXPECT_EQ(Settings().m_nTestOutputExist, 1);

    storage.ClearOperations();
    // Deleting the microphone removes its own six keys and then nSpkExist as the seventh, which is
    // what resets the setting to -1.
    EXPECT_EQ(DelTestRecordDeviceRegistry(), 1);
    EXPECT_EQ(storage.Operations().size(), 7u);
    EXPECT_EQ(storage.Operations().back(), "delete QORTEPlay.nSpkExist");
    EXPECT_EQ(Settings().m_nTestOutputExist, -1);
}

} // namespace
