/*
 * Drives the wizard's device handling against virtual devices: listing, choosing, saving, testing,
 * plugging and unplugging, and handing over media tracks. A side either follows the system's
 * default or is chosen by hand, and many tests first turn following off, since a choice is refused
 * otherwise. Results are read from the return codes, from the device in use and from the notices
 * gathered in the sink. Device changes arrive later through timers, so those tests wait for a
 * notice before they look at the state.
 */
#include "WizardFixture.h"

#include "devices/Saved.h"
#include "engine/Track.h"

#include <cstring>

namespace test {
namespace {

using testing::Contains;
using testing::IsSupersetOf;
using testing::Not;

class DeviceTest : public WizardFixture {
protected:
    /// Started with both sides chosen by hand.
    void StartChoosing()
    {
        Start();
        wizard->SetInputASD(false);
        wizard->SetOutputASD(false);
        // Drops the notices of the start, so that a test sees only those it causes itself.
        sink.Take();
    }

    // Flow 0 is the recording side; any other value goes to the playback side.
    AWResult Choose(std::uint32_t flow, const std::string& coreId)
    {
        VyxAudiodeviceID device = HostDevice(flow, coreId);
        return flow == 0 ? wizard->SetRecordDevice(device) : wizard->SetPlayDevice(device);
    }
};

TEST_F(DeviceTest, ListsCountsAndDefaultsComeFromTheEngine)
{
    devices.PlugUsbHeadset("usb");
    Start();
    EXPECT_EQ(wizard->GetRecordDeviceNum(), 2);
    // Starts with one blank entry: that one plus two speakers makes 3, with the USB speaker at
    // index 2.
    VYXAUDIODEVICELIST list(1);
    ASSERT_EQ(wizard->GetPlayDeviceList(list), AW_OK);
    ASSERT_EQ(list.size(), 3u) << "appended to what the list held";
    EXPECT_EQ(DeviceText(list[2].sCoreID), "usb-speaker");
    EXPECT_EQ(list[2].dwTransType, kDeviceTransportUsb);
    VyxAudiodeviceID device{};
    ASSERT_EQ(wizard->GetDefaultRecordDevice(device), AW_OK);
    EXPECT_EQ(DeviceText(device.sCoreID), kMic);
}

TEST_F(DeviceTest, StereoHeadsetIsListedAsItsHandsFreeSpeaker)
{
    devices.PlugBluetoothHeadset("bt");
    Start();
    VYXAUDIODEVICELIST list;
    wizard->GetPlayDeviceList(list);
    std::vector<std::string> names;
    for (const auto& device : list)
        names.emplace_back(DeviceText(device.sCoreID));
    EXPECT_THAT(names, Contains("bt-speaker"));
    EXPECT_THAT(names, Not(Contains("bt-stereo")));
}

TEST_F(DeviceTest, ChosenDeviceIsUsedAndReported)
{
    devices.PlugMicrophone("desk");
    // A raw volume of 32767 reaches the sink as 50 percent.
    devices.SetVolume("desk", 32767);
    StartChoosing();
    EXPECT_EQ(Choose(0, "desk"), AW_OK);
    EXPECT_EQ(InUse(0), "desk");
    EXPECT_THAT(sink.Take(), IsSupersetOf({"record mute 0", "record volume 50"}));
    // Choosing the device already in use succeeds and still reports its volume.
    EXPECT_EQ(Choose(0, "desk"), AW_OK) << "unchanged";
    EXPECT_THAT(sink.Take(), IsSupersetOf({"record volume 50"}));
}

TEST_F(DeviceTest, ExactNameWinsOverAnEarlierDeviceWhoseNameItBegins)
{
    // Plugged in first, so a lookup that accepted a mere beginning would find "mic.2" when asked
    // for "mic".
    devices.PlugMicrophone("mic.2");
    devices.PlugMicrophone("mic");
    StartChoosing();
    ASSERT_EQ(Choose(0, "mic.2"), AW_OK);
    EXPECT_EQ(Choose(0, "mic"), AW_OK);
    EXPECT_EQ(InUse(0), "mic");
    ASSERT_EQ(wizard->StartRecord(), AW_OK);
    // The open stream proves that the engine records from the chosen device, not just that the
    // wizard reports it.
    EXPECT_TRUE(WaitUntil([&] { return devices.OpenStreams("mic") == 1; }));
    EXPECT_EQ(devices.OpenStreams("mic.2"), 0);
}

TEST_F(DeviceTest, FailedSwitchLeavesNoDeviceInUseSoARetryReallySwitches)
{
    devices.PlugMicrophone("desk");
    StartChoosing();
    ASSERT_EQ(Choose(0, "desk"), AW_OK);
    EXPECT_EQ(Choose(0, "nowhere"), AW_DEVICE_NOT_LISTED);
    // The failed choice also clears "desk". If it were still taken as in use, choosing it again
    // would count as unchanged and switch nothing.
    EXPECT_EQ(InUse(0), "");
    VyxAudiodeviceID empty{};
    // With no device in use, an empty ID must not pass as "unchanged".
    EXPECT_EQ(wizard->SetRecordDevice(empty), AW_WRONG_STATE);
    sink.Take();
    EXPECT_EQ(Choose(0, "desk"), AW_OK);
    EXPECT_EQ(InUse(0), "desk");
    EXPECT_THAT(sink.Take(), Contains("record volume 100")) << "a fresh volume controller was made";
    EXPECT_EQ(Choose(1, kMic), AW_DEVICE_NOT_LISTED) << "a microphone is no speaker";
}

TEST_F(DeviceTest, HostCannotChooseOrSaveWhileASideFollowsTheDefault)
{
    Start();
    ASSERT_TRUE(wizard->GetInputASD());
    EXPECT_EQ(Choose(0, kMic), AW_NOT_ALLOWED);
    const VyxAudiodeviceID mic = HostDevice(0, kMic);
    // Saving reports AW_OK although nothing is stored, so the return code alone does not tell the
    // host whether its choice was kept.
    EXPECT_EQ(wizard->SaveRecordDevice(mic), AW_OK);
    EXPECT_FALSE(storage.Values().contains("QORRecord.sCoreID"));
}

TEST_F(DeviceTest, SavedChoiceIsStoredAndReadBackByTheNextWizard)
{
    devices.PlugUsbHeadset("usb");
    StartChoosing();
    VyxAudiodeviceID speaker{};
    VYXAUDIODEVICELIST list;
    wizard->GetPlayDeviceList(list);
    for (const auto& device : list)
        if (DeviceText(device.sCoreID) == "usb-speaker")
            speaker = device;
    // The blank short name is stored as it is; the gap is filled from the friendly name only when
    // the device is read back.
    SetDeviceText(speaker.sShortName, "");
    ASSERT_EQ(wizard->SavePlayDevice(speaker), AW_OK);
    const auto values = storage.Values();
    EXPECT_EQ(values.at("QORPlay.sCoreID"), "usb-speaker");
    EXPECT_EQ(values.at("QORPlay.nWaveID"), "0");
    EXPECT_EQ(values.at("QORPlay.sShortName"), "");
    EXPECT_EQ(Settings().m_InitOutputCoreID, "usb-speaker") << "what the next call reads";

    // The first wizard has to be gone before the next one starts; what it saved stays behind in
    // the storage.
    wizard.reset();
    Start();
    VyxAudiodeviceID saved{};
    ASSERT_EQ(wizard->GetInitPlayDevice(saved), AW_OK);
    EXPECT_EQ(DeviceText(saved.sCoreID), "usb-speaker");
    EXPECT_EQ(DeviceText(saved.sShortName), DeviceText(saved.sFriendlyName)) << "taken from the friendly name";
    EXPECT_EQ(saved.dwTransType, kDeviceTransportUsb);
    EXPECT_FALSE(wizard->GetOutputASD()) << "the saved speaker is present";
    VyxAudiodeviceID current{};
    EXPECT_EQ(wizard->GetCurrentPlayDevice(current), AW_OK);
    EXPECT_EQ(DeviceText(current.sCoreID), "usb-speaker");
}

TEST_F(DeviceTest, DeviceToTestIsHandedOutOnce)
{
    devices.PlugUsbHeadset("usb");
    Start();
    AudioCCdeviceID record = Device(0, "usb-microphone");
    AudioCCdeviceID play = Device(1, "usb-speaker");
    // Following the default has to be off on both sides, or the getters answer AW_FOLLOWS_DEFAULT,
    // as the end of this test shows.
    wizard->SetInputASD(false);
    wizard->SetOutputASD(false);
    SaveDeviceToTest(record, play);
    EXPECT_EQ(wizard->IsUSBDeviceToTest(), AW_OK);
    VyxAudiodeviceID device{};
    EXPECT_EQ(wizard->GetPlayDeviceToTest(device), AW_OK);
    EXPECT_EQ(DeviceText(device.sCoreID), "usb-speaker");
    // The first read used the playback device up. The recording device is kept separately and can
    // still be fetched once.
    EXPECT_EQ(wizard->GetPlayDeviceToTest(device), AW_WRONG_STATE);
    EXPECT_EQ(Settings().m_nTestOutputExist, 1);
    EXPECT_EQ(wizard->GetRecordDeviceToTest(device), AW_OK);
    EXPECT_EQ(DeviceText(device.sCoreID), "usb-microphone");
    EXPECT_EQ(wizard->GetRecordDeviceToTest(device), AW_WRONG_STATE);

    wizard->SetInputASD(true);
    EXPECT_EQ(wizard->GetRecordDeviceToTest(device), AW_FOLLOWS_DEFAULT);
}

// The rule is not symmetric: the first ID has to be the beginning of the second. "mic" therefore
// matches "mic.2", but "mic.2" does not match "mic". An empty first ID matches nothing, and
// differing flows never match.
TEST_F(DeviceTest, SameDeviceRuleComparesFlowAndTheFirstRecordsWholeId)
{
    CAudioWizardImpl& own = *(wizard = std::make_unique<CAudioWizardImpl>(nullptr));
    struct Case {
        std::uint32_t flowA;
        const char* a;
        std::uint32_t flowB;
        const char* b;
        bool same;
    };
    for (const Case& c :
         {Case{0, "mic", 0, "mic", true}, Case{0, "mic", 0, "mic.2", true}, Case{0, "mic.2", 0, "mic", false},
          Case{0, "", 0, "", false}, Case{0, "", 0, "mic", false}, Case{0, "mic", 1, "mic", false}}) {
        EXPECT_EQ(own.BeSameDeviceID(Device(c.flowA, c.a), Device(c.flowB, c.b)), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(own.BeSameDeviceID(HostDevice(c.flowA, c.a), HostDevice(c.flowB, c.b)), c.same);
    }
    char name[] = "mic";
    EXPECT_TRUE(own.BeSameDeviceID(Device(1, "mic"), name, 3));
    // Lengths of 0 and 5000 give no match even though the name fits; the array holds just 4 bytes,
    // so 5000 must not be read.
    EXPECT_FALSE(own.BeSameDeviceID(Device(1, "mic"), name, 0));
    EXPECT_FALSE(own.BeSameDeviceID(Device(1, ""), name, 3));
    EXPECT_FALSE(own.BeSameDeviceID(Device(1, "mic"), name, 5000));
}

TEST_F(DeviceTest, FieldWithoutTerminatorIsReadWithinItsBounds)
{
    wizard = std::make_unique<CAudioWizardImpl>(nullptr);
    VyxAudiodeviceID host = HostDevice(0, "mic");
    // Fills the whole field and leaves no terminator, so the length has to come from the size of
    // the field.
    std::memset(host.sFriendlyName, 'x', sizeof host.sFriendlyName);
    AudioCCdeviceID own{};
    wizard->convertAudioDeviceID(host, own);
    EXPECT_EQ(own.nFriendlyNameLen, kDeviceTextSize);
    EXPECT_EQ(own.nCoreIDLen, 3u);
    EXPECT_EQ(wizard->SaveRecordDevice(own), AW_OK);
    EXPECT_EQ(Settings().m_InitInputFriendlyName.size(), kDeviceTextSize);
}

TEST_F(DeviceTest, PluggingUnpluggingAndANewDefaultReachTheSink)
{
    StartChoosing();
    devices.PlugMicrophone("desk");
    ASSERT_TRUE(sink.WaitFor("added 0 desk"));
    // Take does not wait, so the list notice must have arrived by the time the added notice is
    // seen. It carries the complete list, not just the change.
    EXPECT_THAT(sink.Take(), Contains("list 0 virtual-microphone desk"));

    devices.PlugSpeaker("dock");
    ASSERT_TRUE(sink.WaitFor("added 1 dock"));
    devices.MakeDefault("dock");
    ASSERT_TRUE(sink.WaitFor("default 1 dock"));

    devices.Unplug("desk");
    ASSERT_TRUE(sink.WaitFor("removed 0 desk"));
    EXPECT_THAT(sink.Take(), Contains("list 0 virtual-microphone"));
}

TEST_F(DeviceTest, UnpluggingTheSpeakerInUseSwitchesToTheDefault)
{
    devices.PlugSpeaker("dock");
    StartChoosing();
    ASSERT_EQ(Choose(1, "dock"), AW_OK);
    devices.Unplug("dock");
    ASSERT_TRUE(sink.WaitFor("removed 1 dock"));
    EXPECT_THAT(sink.Take(), Contains("notify 2 1"));
    // Losing the speaker in use turns following back on, which is what leads to the default
    // speaker.
    EXPECT_TRUE(wizard->GetOutputASD());
    EXPECT_EQ(InUse(1), kSpeaker);
}

TEST_F(DeviceTest, UnpluggingADeviceWhoseNameBeginsTheOneInUseKeepsTheChoice)
{
    devices.PlugMicrophone("mic.2");
    devices.PlugMicrophone("mic");
    StartChoosing();
    ASSERT_EQ(Choose(0, "mic.2"), AW_OK);
    // By the rule of BeSameDeviceID "mic" is the beginning of "mic.2", so the removal needs a
    // stricter comparison or the device in use would be taken for the lost one.
    devices.Unplug("mic");
    ASSERT_TRUE(sink.WaitFor("removed 0 mic"));
    EXPECT_FALSE(wizard->GetInputASD());
    EXPECT_EQ(InUse(0), "mic.2");
}

TEST_F(DeviceTest, DefaultChangeWaitsForTheThirdDeviceTick)
{
    StartChoosing();
    devices.PlugMicrophone("desk");
    ASSERT_TRUE(sink.WaitFor("added 0 desk"));
    devices.MakeDefault("desk");
    ASSERT_TRUE(WaitUntil([&] { return log->Contains("iTimerRunNum = 1"); }));
    // Looked at right after the first tick: the change is known by then but not yet reported.
    EXPECT_EQ(sink.Count("default 0 desk"), 0u);
    ASSERT_TRUE(sink.WaitFor("default 0 desk"));
    EXPECT_TRUE(log->Contains("iTimerRunNum = 3"));
}

TEST_F(DeviceTest, OverlongEventNameIsCutToTheRecordsField)
{
    StartChoosing();
    // Longer than the record's field. The event only points to this text, so the string has to
    // outlive the calls below.
    const std::string name(3000, 'n');
    qor::_tagEventDataDeviceChanged event;
    event.szUniqueName = name.c_str();
    event.nameLength = static_cast<uint32_t>(name.size());
    event.changeType = qor::kDeviceDataSourceChanged;
    EXPECT_EQ(wizard->OnDeviceChanged(nullptr, event), 0);
    event.changeType = qor::kDefaultDeviceChanged;
    EXPECT_EQ(wizard->OnDeviceChanged(nullptr, event), 0);
    RunFor(700ms);
    // One character less than the field, which leaves room for the terminator; the next check
    // rules out a longer run.
    EXPECT_TRUE(log->Contains("changeName = " + std::string(kDeviceTextSize - 1, 'n')));
    EXPECT_FALSE(log->Contains(std::string(kDeviceTextSize, 'n')));
}

/// A playback track that only counts its references and remembers the device it was given.
class FakeTrack : public qor::IQorMediaTrackBase {
public:
    unsigned long AddRef() override { return ++references; }
    // Never deletes, so a track can live on the stack and its count can be read after the wizard
    // has let go.
    unsigned long Release() override { return --references; }
    qor::QorResult Mute() override { return 0; }
    qor::QorResult Unmute() override { return 0; }
    qor::QorResult Stop() override { return 0; }
    // Clears the output and returns 0, the success code, in one step.
    qor::QorResult GetSpeechLevel(unsigned& level) override { return level = 0; }
    qor::QorResult Start(bool) override { return 0; }
    qor::QorResult AddExternalRenderer(qor::IQorExternalRenderer*) override { return 0; }
    qor::QorResult RemoveExternalRenderer(qor::IQorExternalRenderer*) override { return 0; }
    qor::QorResult GetCSI(uint32_t*, uint32_t& count) override { return count = 0; }
    qor::QorResult SetGroupOption(const uint32_t*, qor::QorGroupOption, const void*, uint32_t) override { return 0; }
    // Refuses capture devices while playback devices are accepted, so one class serves both the
    // hand-over test and the refusal test.
    qor::QorResult SetCaptureDevice(qor::IQorMediaDevice*) override { return qor::kNotSupported; }
    qor::QorResult SetPlayoutDevice(qor::IQorMediaDevice*) override
    {
        ++devicesSet;
        return 0;
    }

    // The one reference is the test's own; a count of 2 means that the wizard holds the track as
    // well.
    unsigned long references = 1;
    int devicesSet = 0;
};

TEST_F(DeviceTest, HandOverReleasesTheHeldTrackAndAppliesAPendingDeviceOnce)
{
    devices.PlugSpeaker("dock");
    StartChoosing();
    ASSERT_EQ(Choose(1, "dock"), AW_OK);
    FakeTrack first;
    FakeTrack second;
    wizard->OnMediaReady(123, qor::QorDirection_Receive, qor::QorSessionType_Audio, &first);
    EXPECT_EQ(first.references, 2u);
    wizard->OnMediaReady(123, qor::QorDirection_Receive, qor::QorSessionType_Audio, &second);
    EXPECT_EQ(first.references, 1u) << "the held track was released";
    // The choice was applied before either fake arrived, so neither is asked to set a device.
    EXPECT_EQ(first.devicesSet + second.devicesSet, 0) << "the pending device was applied when the first track came";
    EXPECT_EQ(InUse(1), "dock");
    // The fakes are destroyed before the fixture's wizard, so the wizard must release the held one
    // here.
    wizard->Terminate();
    EXPECT_EQ(second.references, 1u);
}

TEST_F(DeviceTest, DeviceTheTrackRefusesIsReportedAndNotTakenAsInUse)
{
    devices.PlugMicrophone("desk");
    StartChoosing();
    FakeTrack refusing;
    wizard->OnMediaReady(123, qor::QorDirection_Send, qor::QorSessionType_Audio, &refusing);
    EXPECT_EQ(Choose(0, "desk"), AW_NO_DEVICE);
    EXPECT_EQ(InUse(0), "");
    // The refused device was not recorded as in use, so the second attempt is not cut short as
    // unchanged and reaches the track again.
    EXPECT_EQ(Choose(0, "desk"), AW_NO_DEVICE) << "a retry tries the device again";
    wizard->Terminate();
    EXPECT_EQ(refusing.references, 1u);
}

} // namespace
} // namespace test
