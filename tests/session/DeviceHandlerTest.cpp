/*
 * Tests the device handler that sits between the media channel and the audio client.
 * VirtualChannel stands for the channel and looks devices up in the virtual backend, while
 * SinkRecorder stands for the client and logs what it is told. A test saves a choice, loads it,
 * has the handler apply it and then reads both logs. The order of attaching the channel and
 * loading matters, because without a channel a saved record is taken as it was read.
 */
#include "session/DeviceHandler.h"

#include "devices/DeviceFixture.h"
#include "devices/Enumeration.h"
#include "devices/Lookup.h"
#include "devices/Usb.h"
#include "session/NullChannel.h"

#include <mutex>
#include <thread>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// A channel whose devices are the virtual backend's, as the media channel would find them.
class VirtualChannel : public NullChannel {
public:
    explicit VirtualChannel(qor::IQorMediaEngine* engine) : m_engine(engine) {}

    bool IsDeviceExist(tagAudioQORDeviceID& record) override { return usb_IsDeviceExist(m_engine, record); }
    bool GetSysDefaultSpeaker(tagAudioQORDeviceID& record) override
    {
        return usb_GetSysDefaultSpeaker(m_engine, record);
    }
    bool GetSysDefaultMicrophone(tagAudioQORDeviceID& record) override
    {
        return usb_GetSysDefaultMicrophone(m_engine, record);
    }

    int SetSoundDevices(const char* mic, int& micErr, const char* speaker, int& spkErr, bool useDefault) override
    {
        std::lock_guard lock(m_mutex);
        // An error is set only for a missing device and is otherwise left untouched, so the caller
        // must start both at 0.
        if (!Present(mic, qor::kDeviceCapture))
            micErr = 1;
        if (!Present(speaker, qor::kDevicePlayback))
            spkErr = 1;
        // The pair is recorded even if a device is missing, so tests can see what the handler
        // asked for. The list is never cleared.
        applied.push_back(std::string(mic) + " / " + speaker);
        return 0;
    }

    bool StartRecord() override
    {
        std::lock_guard lock(m_mutex);
        // Failed starts are counted too.
        ++starts;
        return startSucceeds;
    }
    bool MuteRecord() override
    {
        std::lock_guard lock(m_mutex);
        muted = true;
        return true;
    }
    bool UnMuteRecord() override
    {
        std::lock_guard lock(m_mutex);
        muted = false;
        return true;
    }
    void SetSpeakerVolume(int percent) override { speakerVolume = percent; }
    void SetMicVolume(int percent) override { micVolume = percent; }
    void MuteVolumeSpeaker(bool mute) override { speakerMuted = mute; }

    std::vector<std::string> Applied()
    {
        std::lock_guard lock(m_mutex);
        return applied;
    }

    bool startSucceeds = true;
    int starts = 0;
    bool muted = false;
    // No test sets -1, so it means that no volume has arrived yet.
    int speakerVolume = -1;
    int micVolume = -1;
    bool speakerMuted = false;

private:
    bool Present(const char* name, qor::QorDeviceInOutType direction)
    {
        return DeviceRef::Adopt(QueryDevice(m_engine, name, direction)) != nullptr;
    }

    qor::IQorMediaEngine* const m_engine;
    std::mutex m_mutex;
    std::vector<std::string> applied;
};

/// The audio client's side: it writes down every call as a text.
class SinkRecorder : public IAudioSessionDeviceSink {
public:
    int OnVolumeSpeaker(int percent) override { return Note("volume speaker " + std::to_string(percent)); }
    int OnVolumeMicrophone(int percent) override { return Note("volume microphone " + std::to_string(percent)); }
    int OnSpeakerMute(bool muted) override { return Note("speaker mute " + std::to_string(muted)); }
    int OnMicrophoneMute(bool muted) override { return Note("microphone mute " + std::to_string(muted)); }
    void OnDeviceStatus(DEVICESTATUS status) override { Note("status " + std::to_string(status)); }
    bool OnDeviceAdd(int flow) override { return Note("add " + std::to_string(flow)); }
    bool OnDeviceRemove(int flow) override { return Note("remove " + std::to_string(flow)); }
    int OnDefaultDeviceChanged(unsigned int flow, tagAudioQORDeviceID device) override
    {
        return Note("default " + std::to_string(flow) + " " + Text(device.sCoreID));
    }
    int SendAudioInfoTrace(unsigned short type, CCmString text) override
    {
        return Note("trace " + std::to_string(type) + " " + text);
    }
    void UpdateDeviceInfo(std::string playName, std::string recordName) override
    {
        Note("names " + playName + " / " + recordName);
    }

    std::vector<std::string> Calls()
    {
        // The handler may call from another thread, so the list is read and emptied under the same
        // lock that Note takes.
        std::lock_guard lock(m_mutex);
        // Reading empties the log, so each check sees only the calls since the previous one.
        return std::exchange(m_calls, {});
    }

private:
    int Note(const std::string& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        // The result is 1, or true, for every call that returns something. The handler answers its
        // own events with 0, so a test can tell that this value is not passed through.
        return 1;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class DeviceHandlerTest : public DeviceFixture {
protected:
    DeviceHandlerTest()
    {
        // The tests rely on the two built-in devices being the system defaults until MakeDefault
        // names another one; desk-speaker is merely present.
        devices.PlugMicrophone("builtin-mic");
        devices.PlugSpeaker("builtin-speaker");
        devices.Plug({.direction = qor::kDevicePlayback, .uniqueName = "desk-speaker", .friendlyName = "Desk"});
        // The first argument is for the microphone and the second for the speaker. With both off,
        // a saved choice counts.
        FollowDefaults(false, false);
    }

    ~DeviceHandlerTest() override
    {
        // Detaches both partners so that the handler holds neither pointer while the members are
        // being destroyed.
        handler.SetChannelHandle(nullptr);
        handler.SetAudioCtrlImp(nullptr);
    }

    std::string Chosen(bool speaker)
    {
        // Asking has effects: the devices are applied once more, and whatever the sink has logged
        // so far is thrown away.
        handler.SetDevice();
        const auto applied = channel.Applied();
        sink.Calls();
        if (applied.empty())
            return "(not applied)";
        const std::string& last = applied.back();
        const auto slash = last.find(" / ");
        // In "builtin-mic / desk-speaker" the separator starts at 11 and is three characters long,
        // so the speaker begins at 14.
        return speaker ? last.substr(slash + 3) : last.substr(0, slash);
    }

    VirtualChannel channel{engine.Get()};
    SinkRecorder sink;
    // Declared after channel and sink, the handler is destroyed before them.
    CMMAudioDeviceComm handler{&sink};
};

TEST_F(DeviceHandlerTest, SavedDevicesAreKeptUnlessTheirSideFollowsTheDefault)
{
    SaveChoice("builtin-mic", "desk-speaker");
    handler.SetChannelHandle(&channel);
    handler.LoadDevice();
    EXPECT_EQ(Chosen(true), "desk-speaker");
    EXPECT_EQ(Chosen(false), "builtin-mic");

    // Only the speaker side follows the default now. The saved desk-speaker is passed over
    // although it is still plugged in.
    FollowDefaults(false, true);
    handler.LoadDevice();
    EXPECT_EQ(Chosen(true), "builtin-speaker");

    // A saved device that is back wins again over the default taken meanwhile.
    FollowDefaults(false, false);
    // With the saved speaker gone, loading falls back to the default but must not overwrite the
    // saved choice, or the device could not win again below.
    devices.Unplug("desk-speaker");
    handler.LoadDevice();
    EXPECT_EQ(Chosen(true), "builtin-speaker");
    devices.Plug({.direction = qor::kDevicePlayback, .uniqueName = "desk-speaker"});
    handler.LoadDevice();
    EXPECT_EQ(Chosen(true), "desk-speaker");
}

TEST_F(DeviceHandlerTest, WithoutAChannelTheSavedRecordStaysAsRead)
{
    SaveChoice("gone-mic", "gone-speaker");
    // There is no channel to ask whether the devices exist, so the record stays as read, and
    // attaching a channel later does not change it by itself.
    handler.LoadDevice();
    EXPECT_TRUE(handler.HaveSpeakerDevice());
    handler.SetChannelHandle(&channel);
    EXPECT_EQ(Chosen(true), "gone-speaker");
    EXPECT_EQ(Chosen(false), "gone-mic");

    // Loading again with a channel finds both devices missing and replaces them with the defaults.
    handler.LoadDevice();
    EXPECT_EQ(Chosen(true), "builtin-speaker");
    EXPECT_EQ(Chosen(false), "builtin-mic");
}

TEST_F(DeviceHandlerTest, NothingSavedAndNoChannelLeavesBothEmpty)
{
    handler.LoadDevice();
    EXPECT_FALSE(handler.HaveSpeakerDevice());
    EXPECT_FALSE(handler.HaveRecordDevice());
    handler.SetDevice();
    // Without a channel nothing is applied, and so nothing is reported to the sink either.
    EXPECT_THAT(sink.Calls(), IsEmpty());
    EXPECT_EQ(handler.StopRecord(), 0);
}

TEST_F(DeviceHandlerTest, AppliedDevicesAreReportedToTheSinkAndTheServer)
{
    SetValueToReg("QORRecord.sCoreID", "gone-mic", true);
    SetValueToReg("QORRecord.sFriendlyName", "Old mic", true);
    SetValueToReg("QORRecord.nWaveID", "12", true);
    SetValueToReg("QORPlay.sCoreID", "desk-speaker", true);
    SetValueToReg("QORPlay.sFriendlyName", "Desk", true);
    SetValueToReg("QORPlay.sGUID", "g", true);
    // 4294967295 is the largest 32-bit value. It must come back unsigned in the trace below, not
    // as -1.
    SetValueToReg("QORPlay.nWaveID", "4294967295", true);
    handler.LoadDevice(); // without a channel: as saved
    handler.SetChannelHandle(&channel);
    handler.SetDevice();

    EXPECT_THAT(channel.Applied(), ElementsAre("gone-mic / desk-speaker"));
    // The names come first, with the play device in front, and then one trace for each side,
    // microphone first. The missing microphone reports error 1 but does not keep the speaker from
    // being applied.
    EXPECT_THAT(sink.Calls(),
                ElementsAre("names Desk / Old mic",
                            "trace 1 Audio Record Device, sCoreID:gone-mic sFriendlyName:Old mic sInterfaceID: sGUID: "
                            "dwWaveID:12 SetMicError:1",
                            "trace 1 Audio Play Device, sCoreID:desk-speaker sFriendlyName:Desk sInterfaceID: sGUID:g "
                            "dwWaveID:4294967295 SetSpeakerError:0"));

    handler.StartRecord();
    EXPECT_THAT(sink.Calls(),
                ElementsAre("trace 3 Start Record(0: false, 1: successfully):1 , Using sFriendlyName:Old mic "
                            "dwWaveID:12"));
}

TEST_F(DeviceHandlerTest, CaptureIsStartedAndThenOnlyMuted)
{
    SetValueToReg("QORRecord.sFriendlyName", "Mic", true);
    SetValueToReg("QORRecord.nWaveID", "12", true);
    handler.LoadDevice();
    EXPECT_EQ(handler.StartRecord(), 0); // no channel, but the server still hears of it
    EXPECT_THAT(sink.Calls(),
                ElementsAre("trace 3 Start Record(0: false, 1: successfully):0 , Using sFriendlyName:Mic dwWaveID:12"));

    handler.SetChannelHandle(&channel);
    EXPECT_EQ(handler.StartRecord(), 1);
    EXPECT_FALSE(channel.muted);
    // Stopping only mutes the channel's recording; the capture itself goes on.
    EXPECT_EQ(handler.StopRecord(), 1);
    EXPECT_TRUE(channel.muted);
    // The earlier call without a channel never got this far, so only one start is counted.
    EXPECT_EQ(channel.starts, 1);

    channel.startSucceeds = false;
    EXPECT_EQ(handler.StartRecord(), 0);
    EXPECT_FALSE(channel.muted); // unmuted whatever the start says
}

TEST_F(DeviceHandlerTest, PluggedUsbDeviceIsAppliedStoredAndAnnounced)
{
    SaveChoice("builtin-mic", "builtin-speaker");
    handler.SetChannelHandle(&channel);
    handler.LoadDevice();

    devices.PlugUsbHeadset("hs");
    // The headset appears as two devices whose names are built from "hs", one for each direction.
    tagAudioQORDeviceID speaker = Record(KALAE_DEVICE_RENDER, "hs-speaker");
    handler.OnDeviceAdd2(engine.Get(), speaker);
    // The devices are applied again, but the new headset does not replace the saved choice.
    EXPECT_EQ(channel.Applied().back(), "builtin-mic / builtin-speaker");
    // The new speaker is stored in the settings as the test output device, and its exist flag is
    // set to 1.
    EXPECT_EQ(Settings().m_TestOutputCoreID, "hs-speaker");
    EXPECT_EQ(Settings().m_nTestOutputExist, 1);
    EXPECT_EQ(sink.Calls().back(), "add 1");
    EXPECT_TRUE(log->Contains("a usb device plugged in, notify sink"));

    // A USB device whose record cannot be stored is announced all the same; a wired one is only applied.
    tagAudioQORDeviceID nameless = Record(KALAE_DEVICE_CAPTURE, "hs-microphone");
    // Cutting the friendly name to an empty string is what keeps this record from being stored.
    nameless.sFriendlyName[0] = '\0';
    handler.OnDeviceAdd2(engine.Get(), nameless);
    EXPECT_EQ(sink.Calls().back(), "add 0");

    devices.PlugSpeaker("wired");
    // The count is taken before the event because the list also holds the earlier applications.
    const std::size_t applied = channel.Applied().size();
    tagAudioQORDeviceID wired = Record(KALAE_DEVICE_RENDER, "wired");
    handler.OnDeviceAdd2(engine.Get(), wired);
    EXPECT_EQ(channel.Applied().size(), applied + 1);
    // The earlier checks have emptied the log, so an "add" found here could only come from the
    // wired speaker.
    EXPECT_THAT(sink.Calls(), testing::Not(testing::Contains(testing::StartsWith("add"))));
}

TEST_F(DeviceHandlerTest, DefaultChangeRefreshesBothSidesAndReportsOne)
{
    SaveChoice("builtin-mic", "desk-speaker");
    handler.SetChannelHandle(&channel);
    handler.LoadDevice();
    devices.PlugMicrophone("usb-mic");
    // Only the default microphone changes; the default speaker is still the built-in one.
    devices.MakeDefault("usb-mic");

    EXPECT_EQ(handler.OnDefaultDeviceChanged(KALAE_DEVICE_CAPTURE), 0);
    EXPECT_THAT(sink.Calls(), ElementsAre("default 0 usb-mic"));
    // The saved desk-speaker gives way although it is present and the event was about the
    // microphone. Chosen also empties the sink's log, so the next check sees only the render
    // event.
    EXPECT_EQ(Chosen(true), "builtin-speaker"); // the play device was refreshed too
    EXPECT_EQ(handler.OnDefaultDeviceChanged(KALAE_DEVICE_RENDER), 0);
    EXPECT_THAT(sink.Calls(), ElementsAre("default 1 builtin-speaker"));
    // 5 is neither capture nor render, so the event reports nothing and still returns 0.
    EXPECT_EQ(handler.OnDefaultDeviceChanged(5), 0);
    EXPECT_THAT(sink.Calls(), IsEmpty());
}

TEST_F(DeviceHandlerTest, EventsAndSettersAreRelayed)
{
    handler.SetChannelHandle(&channel);
    EXPECT_EQ(handler.OnSpeakerMute(true), 0);
    EXPECT_EQ(handler.OnMicrophoneMute(false), 0);
    EXPECT_EQ(handler.OnVolumeSpeaker(40), 0);
    EXPECT_EQ(handler.OnVolumeMicrophone(60), 0);
    handler.OnDeviceRemove();
    handler.OnDeviceStatus(kDevicesConfigured);
    handler.OnDeviceAdd(KALAEDEVICEID{});
    const auto calls = sink.Calls();
    // Only the first six calls are compared in order. Handling the added device may log further
    // calls before its own "add 0", so that one is looked for at the end.
    EXPECT_THAT(std::vector(calls.begin(), calls.begin() + 6),
                ElementsAre("speaker mute 1", "microphone mute 0", "volume speaker 40", "volume microphone 60",
                            "remove 0", "status 1"));
    EXPECT_EQ(calls.back(), "add 0");

    handler.SetVolumeSpeaker(30);
    handler.SetVolumeMicrophone(70);
    handler.MuteVolumeSpeaker(true);
    EXPECT_EQ(channel.speakerVolume, 30);
    EXPECT_EQ(channel.micVolume, 70);
    EXPECT_TRUE(channel.speakerMuted);

    // With both partners detached, events and setters do nothing: the sink stays silent and the
    // volume remains 30 instead of becoming 10.
    handler.SetAudioCtrlImp(nullptr);
    handler.SetChannelHandle(nullptr);
    handler.OnSpeakerMute(false);
    handler.SetVolumeSpeaker(10);
    EXPECT_THAT(sink.Calls(), IsEmpty());
    EXPECT_EQ(channel.speakerVolume, 30);
}

// The channel's events arrive on its thread while the client works on the host's.
TEST_F(DeviceHandlerTest, EventsMayOverlapTheClientsCalls)
{
    SaveChoice("builtin-mic", "desk-speaker");
    handler.SetChannelHandle(&channel);
    std::thread events([&] {
        for (int i = 0; i < 50; ++i)
            handler.OnDefaultDeviceChanged(i % 2);
    });
    for (int i = 0; i < 50; ++i) {
        handler.LoadDevice();
        handler.SetDevice();
        // A speaker is available throughout, so the handler must never show a half-replaced or
        // empty record. Which of the two speakers is chosen depends on timing and is not checked.
        EXPECT_TRUE(handler.HaveSpeakerDevice());
    }
    // The thread uses the handler by reference and must end before the fixture is torn down.
    events.join();
}

} // namespace
