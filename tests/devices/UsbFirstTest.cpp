/*
 * Exercises the choice of a USB headset ahead of the default devices. Each test sets which sides
 * follow the defaults, plugs devices, saves a choice where one is needed, and then runs the
 * selection through Select. The outcome is read in three places: the returned decision with its
 * two flags, the values left in storage, and the operations that the selection performed.
 */
#include "devices/DeviceFixture.h"
#include "devices/Saved.h"
#include "devices/Usb.h"

namespace {

using testing::IsEmpty;

class UsbFirstTest : public DeviceFixture {
protected:
    // The decision and the two output arguments of one selection, kept together so that a matcher
    // can compare them at once.
    struct Outcome {
        int result;
        int useSaved;
        int testStored;
    };

    Outcome Select()
    {
        // Clears the log first, so that what it holds afterwards was done by the selection and not
        // by a preceding SaveChoice.
        storage.ClearOperations();
        // The tests expect flags of 0 or 1, so an output that the selection failed to set shows up
        // as -1.
        Outcome outcome{-1, -1, -1};
        outcome.result = usb_SelectUsbDeviceBeforeDefault(engine.Get(), outcome.useSaved, outcome.testStored);
        return outcome;
    }

    std::string Stored(const std::string& key) const
    {
        const auto values = storage.Values();
        // Asks before reading, because at() throws for a missing key.
        return values.contains(key) ? values.at(key) : "(none)";
    }
};

// Arguments stand in the order of Outcome: Is(kUsbPairStored, 0, 1) means a stored pair, the saved
// choice not used, a test device stored.
MATCHER_P3(Is, result, useSaved, testStored, "")
{
    return arg.result == result && arg.useSaved == useSaved && arg.testStored == testStored;
}

TEST_F(UsbFirstTest, FirstUsbPairIsTheFirstUsbSpeakerWithAPairedMicrophone)
{
    // The dock's two devices share a card but are not plugged as USB, and "lone-usb" is USB
    // without a microphone of its own. Both are passed over although they come before headset "a".
    devices.Plug({.direction = qor::kDevicePlayback, .uniqueName = "dock-speaker", .card = "dock"});
    devices.Plug({.direction = qor::kDeviceCapture, .uniqueName = "dock-microphone", .card = "dock"});
    devices.Plug({.direction = qor::kDevicePlayback, .uniqueName = "lone-usb", .transport = qor::kTransUsb});
    devices.PlugUsbHeadset("a");
    devices.PlugUsbHeadset("b");

    AudioCCdeviceID play{};
    AudioCCdeviceID record{};
    ASSERT_EQ(QorGetFirstUSBPair(engine.Get(), play, record), qor::kOk);
    EXPECT_EQ(Text(play.sCoreID), "a-speaker");
    EXPECT_EQ(Text(record.sCoreID), "a-microphone");
    EXPECT_EQ(play.nCoreIDLen, 9u);

    devices.Unplug("a-speaker");
    devices.Unplug("b-speaker");
    // Marks the output, so that the failing call can be seen to leave it untouched. Two
    // microphones and "lone-usb" are still plugged, but no pair is left.
    std::strcpy(play.sCoreID, "kept");
    EXPECT_EQ(QorGetFirstUSBPair(engine.Get(), play, record), qor::kFail);
    EXPECT_EQ(Text(play.sCoreID), "kept");
    EXPECT_EQ(QorGetFirstUSBPair(nullptr, play, record), qor::kFail);
}

TEST_F(UsbFirstTest, FollowingBothDefaultsDecidesNothing)
{
    devices.PlugUsbHeadset("hs");
    EXPECT_THAT(Select(), Is(kUsbNotDecided, 0, 0));
    EXPECT_THAT(storage.Operations(), IsEmpty());
    // Both start at 5, so the sum shows that the outputs are reset even without an engine.
    int useSaved = 5;
    int testStored = 5;
    EXPECT_EQ(usb_SelectUsbDeviceBeforeDefault(nullptr, useSaved, testStored), kUsbNotDecided);
    EXPECT_EQ(useSaved + testStored, 0);
}

TEST_F(UsbFirstTest, WithBothSidesChosenAHeadsetIsOfferedWhenNothingIsSaved)
{
    FollowDefaults(false, false);
    devices.PlugSpeaker("builtin-speaker");
    devices.PlugMicrophone("builtin-mic");
    // With built-in devices only and nothing saved, the answer is to use the defaults, and nothing
    // is written.
    EXPECT_THAT(Select(), Is(kUsbUseDefaults, 0, 0));
    EXPECT_THAT(storage.Operations(), IsEmpty());

    devices.PlugUsbHeadset("hs");
    EXPECT_THAT(Select(), Is(kUsbPairStored, 0, 1));
    EXPECT_EQ(Stored("QORTERecord.sCoreID"), "hs-microphone");
    EXPECT_EQ(Stored("QORTEPlay.sCoreID"), "hs-speaker");
    EXPECT_EQ(Stored("QORTEPlay.nSpkExist"), "1");
    EXPECT_EQ(Settings().m_TestOutputCoreID, "hs-speaker");
    EXPECT_EQ(detectUSB(), 1);
}

TEST_F(UsbFirstTest, SavedHeadsetThatIsOneDeviceStays)
{
    FollowDefaults(false, false);
    devices.PlugUsbHeadset("hs");
    devices.PlugUsbHeadset("other");
    // Both saved ids belong to the headset "hs", so the second headset changes nothing.
    SaveChoice("hs-microphone", "hs-speaker");
    EXPECT_THAT(Select(), Is(kUsbKeepSaved, 1, 0));
    EXPECT_THAT(storage.Operations(), IsEmpty());
    EXPECT_EQ(detectUSB(), 0);
}

TEST_F(UsbFirstTest, SavedUsbSpeakerAndMicrophoneOfTwoHeadsetsOfferTheSpeakersOwnMicrophone)
{
    FollowDefaults(false, false);
    devices.PlugUsbHeadset("a");
    devices.PlugUsbHeadset("b");
    // The speaker decides: the microphone offered is b's, although "a" is the first pair in the
    // list.
    SaveChoice("a-microphone", "b-speaker");
    EXPECT_THAT(Select(), Is(kUsbSpeakerMicStored, 0, 1));
    EXPECT_EQ(Stored("QORTERecord.sCoreID"), "b-microphone");
    EXPECT_EQ(Stored("QORTEPlay.sCoreID"), "b-speaker");
}

TEST_F(UsbFirstTest, SavedUsbSpeakerWhoseMicrophoneIsGoneKeepsItsOwn)
{
    FollowDefaults(false, false);
    devices.PlugUsbHeadset("hs");
    // The saved microphone is not plugged, unlike in the test before. The speaker's headset still
    // has one, and this is reported without storing a test device.
    SaveChoice("gone-mic", "hs-speaker");
    EXPECT_THAT(Select(), Is(kUsbSpeakerHasMic, 0, 0));
    EXPECT_THAT(storage.Operations(), IsEmpty());
}

TEST_F(UsbFirstTest, SavedWiredDevicesStayWhenNoHeadsetIsThere)
{
    FollowDefaults(false, false);
    devices.PlugSpeaker("wired-speaker");
    devices.PlugMicrophone("wired-mic");
    SaveChoice("wired-mic", "wired-speaker");
    EXPECT_THAT(Select(), Is(kUsbKeepSaved, 1, 0));

    // The saved wired choice is the same as before; plugging a headset alone turns the decision
    // from keeping it to offering the pair.
    devices.PlugUsbHeadset("hs");
    EXPECT_THAT(Select(), Is(kUsbPairStored, 0, 1));
}

TEST_F(UsbFirstTest, ChosenMicrophoneAloneIsComparedOverThePairsIdLength)
{
    FollowDefaults(false, true);
    devices.PlugUsbHeadset("hs");
    // Only the 13 characters of "hs-microphone" are compared, so this longer id counts as equal.
    SaveChoice("hs-microphone-extended", "");
    EXPECT_THAT(Select(), Is(kUsbNotDecided, 0, 0)); // the saved id merely extends the pair's
    EXPECT_THAT(storage.Operations(), IsEmpty());

    SaveChoice("hs-mic", "");
    // "hs-mic" ends where the pair's id goes on with 'r', so it differs and the microphone is
    // stored. With one side chosen the decision stays kUsbNotDecided; the last flag is what tells
    // that a test device was stored.
    EXPECT_THAT(Select(), Is(kUsbNotDecided, 0, 1));
    EXPECT_EQ(Stored("QORTERecord.sCoreID"), "hs-microphone");
    EXPECT_EQ(Stored("QORTEPlay.sCoreID"), "(none)"); // the speaker follows the default
    EXPECT_THAT(storage.Operations(), testing::Contains("save QORTERecord.sFriendlyName=hs-microphone"));
}

TEST_F(UsbFirstTest, ChosenSpeakerAloneIsOfferedWhenItDiffers)
{
    FollowDefaults(true, false);
    devices.PlugUsbHeadset("hs");
    SaveChoice("", "hs-speaker");
    EXPECT_THAT(Select(), Is(kUsbNotDecided, 0, 0));

    // A different saved speaker is needed for an offer; with "hs-speaker" saved, nothing was
    // stored.
    SaveChoice("", "builtin");
    EXPECT_THAT(Select(), Is(kUsbNotDecided, 0, 1));
    EXPECT_EQ(Stored("QORTEPlay.sCoreID"), "hs-speaker");
    EXPECT_EQ(Stored("QORTERecord.sCoreID"), "(none)");
    EXPECT_TRUE(log->Contains("save speaker and notify UI"));
}

} // namespace
