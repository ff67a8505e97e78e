#include "DeviceRig.h"
#include "support/PulseDaemon.h"

#include <gmock/gmock.h>

namespace test {
namespace {

using namespace qor;
using testing::ElementsAre;
using testing::Key;

const std::string kMicrophone = PulseDaemon::kMicrophone;
const std::string kSpeaker = PulseDaemon::kSpeaker;

constexpr double kHertz = 1000;

bool HasTone(SampleView samples)
{
    return ToneLevelDb(samples, kHertz) > -30;
}

class PulseBackendTest : public testing::Test {
protected:
    bool Plays(const std::string& speaker)
    {
        return WaitUntil([&] { return HasTone(m_daemon.Listen(speaker, 50ms)); });
    }

    bool FallsSilent(const std::string& speaker)
    {
        return WaitUntil([&] { return IsSilence(m_daemon.Listen(speaker, 100ms)); });
    }

    bool Captures(AudioThread& capture, const std::string& microphone)
    {
        m_daemon.Feed(microphone, Tone(kHertz, kPatience));
        return WaitUntil([&] { return HasTone(capture.Next(50ms)); });
    }

    /// Neither hanging nor spinning.
    static bool KeepsTime(AudioThread& stream)
    {
        const auto start = std::chrono::steady_clock::now();
        return stream.Next(800ms).size() >= SampleCount(800ms) && std::chrono::steady_clock::now() - start > 200ms;
    }

    /// The server's index of our only playback stream.
    std::string SinkInput() const
    {
        return std::to_string(std::stoi(m_daemon.Control({"list", "short", "sink-inputs"})));
    }

    PulseDaemon m_daemon;
    std::shared_ptr<devices::Backend> m_backend = devices::Backend::Acquire();
};

TEST_F(PulseBackendTest, IsTheDefaultAndListsDevicesWithoutMonitors)
{
    EXPECT_THAT(ListDevices(*m_backend, kDeviceCapture), ElementsAre(Key(kMicrophone)));
    EXPECT_EQ(DefaultName(*m_backend, kDevicePlayback), kSpeaker);

    m_daemon.Unplug(kMicrophone);
    EXPECT_TRUE(WaitUntil([&] { return !MakeDefaultDevice(*m_backend, kDeviceCapture); }));
}

TEST_F(PulseBackendTest, DescribesDevicesFromTheServersProperties)
{
    DeviceEvents events(MakeDeviceNotifier(m_backend, kDevicePlayback));
    const std::string usb = "device.bus=usb device.serial=SN42 device.bus_path=usb-0:1 device.product.name=Set";
    m_daemon.PlugMicrophone("usb-in", usb);
    m_daemon.PlugSpeaker("usb-out", usb + " device.description=Headset");
    const std::tuple<std::string, std::string, int> blueTooth[] = {
        {"pulse-call", "device.bus=bluetooth device.string=AA:BB bluetooth.protocol=handsfree_head_unit", 0},
        {"pulse-music", "device.bus=bluetooth device.string=AA:BB bluetooth.protocol=a2dp_sink", 1},
        {"pipewire-call", "device.api=bluez5 api.bluez5.address=AA:BB api.bluez5.profile=headset-head-unit", 0},
    };
    for (const auto& [name, properties, mode] : blueTooth)
        m_daemon.PlugSpeaker(name, properties);
    ASSERT_TRUE(events.Told("added pipewire-call"));
    auto speakers = ListDevices(*m_backend, kDevicePlayback);
    auto microphones = ListDevices(*m_backend, kDeviceCapture);

    const auto headset = speakers.at("usb-out");
    QorDeviceTransType transport{};
    headset->GetTransType(transport);
    EXPECT_EQ(transport, 5U);
    EXPECT_EQ(TextOf(headset, &IQorMediaDevice::GetFriendlyName), "Headset");
    EXPECT_EQ(TextOf(headset, &IQorMediaDevice::GetShortName), "Set");
    EXPECT_EQ(TextOf(headset, &IQorMediaDevice::GetInterfaceID), "usb-0:1");
    EXPECT_EQ(TextOf(headset, &IQorMediaDevice::GetUSBSerialNumber), "SN42");
    const auto enumerator = MakeEnumerator(*m_backend, kDevicePlayback);
    EXPECT_TRUE(enumerator->IsPairedDevice(headset.Get(), microphones.at("usb-in").Get()));
    EXPECT_FALSE(enumerator->IsPairedDevice(speakers.at(kSpeaker).Get(), microphones.at(kMicrophone).Get()));

    for (const auto& [name, properties, expected] : blueTooth) {
        QorBlueToothMode mode = kBlueToothNone;
        speakers.at(name)->GetBlueToothMode(mode);
        EXPECT_EQ(mode, expected) << name;
        EXPECT_EQ(TextOf(speakers.at(name), &IQorMediaDevice::GetBlueToothAdapterID), "AA:BB") << name;
    }
}

TEST_F(PulseBackendTest, CarriesSpeechBothWaysInBlocksOfAnyLength)
{
    const Samples speech = Speech();
    const auto capture = m_backend->OpenCapture(kMicrophone);
    const auto playback = m_backend->OpenPlayback(kSpeaker);
    const std::jthread relay([&] {
        for (Samples block(777); capture->Read(block) && playback->Write(block);) {
        }
    });
    m_daemon.Feed(kMicrophone, speech);
    EXPECT_TRUE(ContainsSpeech(m_daemon.Listen(kSpeaker, 2500ms), speech));
    capture->Interrupt();
}

TEST_F(PulseBackendTest, TimesAlignPlayedWithCapturedAudio)
{
    const AudioThread player(m_backend->OpenPlayback(kMicrophone + ".feed"), Click());
    AudioThread capture(m_backend->OpenCapture(kMicrophone));
    ASSERT_TRUE(WaitUntil([&] { return capture.Onsets().size() >= 7; }));
    // A null sink's monitor hears each block as it is rendered, up to one block before it counts as played.
    EXPECT_NEAR(ClickDelay(player, capture), 0, 20);
}

TEST_F(PulseBackendTest, NamelessStreamFollowsTheDefaultAndItsRemoval)
{
    DeviceEvents events(MakeDeviceNotifier(m_backend, kDevicePlayback));
    const AudioThread player(m_backend->OpenPlayback(""), Tone(kHertz, 100ms));
    m_daemon.PlugSpeaker("second");
    EXPECT_THAT(events.Until("added second"), ElementsAre("added second"));
    EXPECT_TRUE(Plays(kSpeaker));

    m_daemon.MakeDefault("second");
    EXPECT_THAT(events.Until("default second"), ElementsAre("default second"));
    EXPECT_TRUE(Plays("second") && FallsSilent(kSpeaker));

    m_daemon.Unplug("second");
    EXPECT_TRUE(events.Told("removed second"));
    EXPECT_TRUE(Plays(kSpeaker));
}

TEST_F(PulseBackendTest, ChosenMicrophoneIsSilentWhileUnpluggedAndWorksWhenReplugged)
{
    m_daemon.PlugMicrophone("chosen");
    AudioThread capture(m_backend->OpenCapture("chosen"));
    EXPECT_TRUE(Captures(capture, "chosen"));

    m_daemon.Feed(kMicrophone, Tone(kHertz, kPatience));
    m_daemon.Unplug("chosen");
    EXPECT_TRUE(KeepsTime(capture));
    EXPECT_TRUE(IsSilence(capture.Next(100ms))) << "another microphone must not take its place unasked";

    m_daemon.PlugMicrophone("chosen");
    EXPECT_TRUE(Captures(capture, "chosen"));
}

TEST_F(PulseBackendTest, SystemVolumeAndMuteGoBothWays)
{
    for (const auto& side : {std::pair{kDeviceCapture, kMicrophone}, {kDevicePlayback, kSpeaker}}) {
        const std::string& name = side.second;
        const auto controller = MakeVolumeController(m_backend, side.first, name);
        DeviceEvents events(controller);
        std::vector<std::string> expected;
        for (uint32_t level = 1000; level <= 19000; level += 1000) {
            controller->SetVolume(level, kVolumeSystem);
            EXPECT_EQ(controller->GetVolume(kVolumeSystem), level);
            expected.push_back("system volume " + std::to_string(level));
        }
        controller->Mute(kVolumeSystem);
        EXPECT_TRUE(WaitUntil([&] { return m_daemon.Volume(name) == 29 && m_daemon.IsMuted(name); }));

        m_daemon.SetVolume(name, 150);
        m_daemon.SetMuted(name, false);
        expected.insert(expected.end(), {"system muted", "system volume 65535", "system unmuted"});
        EXPECT_EQ(events.Until("system unmuted"), expected) << "a slider must never jump back";
    }
}

TEST_F(PulseBackendTest, ApplicationVolumeIsThatOfOurStreamsAndGoesBothWays)
{
    const auto controller = MakeVolumeController(m_backend, kDevicePlayback, kSpeaker);
    DeviceEvents events(controller);
    controller->Mute(kVolumeApplication);
    controller->SetVolume(49152, kVolumeApplication);
    const AudioThread player(m_backend->OpenPlayback(kSpeaker), Tone(kHertz, 100ms));
    ASSERT_TRUE(WaitUntil([&] { return m_daemon.Control({"list", "sink-inputs"}).find(" 75%") != std::string::npos; }));
    EXPECT_TRUE(IsSilence(m_daemon.Listen(kSpeaker, 100ms)));
    EXPECT_FALSE(m_daemon.IsMuted(kSpeaker));
    controller->UnMute(kVolumeApplication);
    EXPECT_TRUE(Plays(kSpeaker));

    m_daemon.Control({"set-sink-input-volume", SinkInput(), "50%"});
    m_daemon.Control({"set-sink-input-mute", SinkInput(), "1"});
    EXPECT_TRUE(WaitUntil([&] { return controller->IsMuted(kVolumeApplication); }));
    EXPECT_TRUE(events.Told("application volume 32768"));

    AudioThread capture(m_backend->OpenCapture(kMicrophone));
    ASSERT_TRUE(Captures(capture, kMicrophone));
    MakeVolumeController(m_backend, kDeviceCapture, kMicrophone)->Mute(kVolumeApplication);
    EXPECT_TRUE(WaitUntil([&] { return IsSilence(capture.Next(50ms)); }));
}

TEST_F(PulseBackendTest, AudioReturnsWithAServerThatWasKilled)
{
    DeviceEvents events(MakeDeviceNotifier(m_backend, kDeviceCapture));
    AudioThread player(m_backend->OpenPlayback(kSpeaker), Tone(kHertz, 100ms));
    AudioThread capture(m_backend->OpenCapture(""));
    ASSERT_TRUE(Plays(kSpeaker));

    m_daemon.Kill();
    EXPECT_THAT(events.Until("default "), ElementsAre("removed " + kMicrophone, "default "));
    EXPECT_TRUE(KeepsTime(player));

    m_daemon.Start();
    EXPECT_TRUE(events.Told("default " + kMicrophone));
    EXPECT_TRUE(Plays(kSpeaker));
    EXPECT_TRUE(Captures(capture, kMicrophone));
}

TEST_F(PulseBackendTest, WithoutAServerThereAreNoDevicesUntilOneStarts)
{
    m_backend.reset();
    m_daemon.Kill();
    m_backend = devices::Backend::Acquire();
    EXPECT_THAT(ListDevices(*m_backend, kDevicePlayback), testing::IsEmpty());

    m_daemon.Start();
    EXPECT_TRUE(WaitUntil([&] { return DefaultName(*m_backend, kDevicePlayback) == kSpeaker; }));
}

TEST_F(PulseBackendTest, FrozenServerHoldsNobodyUp)
{
    AudioThread player(m_backend->OpenPlayback(kSpeaker), Tone(kHertz, 100ms));
    ASSERT_TRUE(Plays(kSpeaker));

    m_daemon.Freeze(true);
    EXPECT_EQ(MakeVolumeController(m_backend, kDeviceCapture, "")->SetVolume(60000, kVolumeSystem), kOk);
    m_backend->OpenCapture(kMicrophone).reset();
    AudioThread capture(m_backend->OpenCapture(kMicrophone));
    EXPECT_TRUE(KeepsTime(player) && KeepsTime(capture));

    m_daemon.Freeze(false);
    EXPECT_TRUE(Plays(kSpeaker));
    EXPECT_TRUE(Captures(capture, kMicrophone));
}

TEST_F(PulseBackendTest, StreamsClosedAtOnceLeaveNoMicrophoneOpen)
{
    for (int i = 0; i < 20; ++i)
        m_backend->OpenCapture(kMicrophone).reset();
    const AudioThread player(m_backend->OpenPlayback(kSpeaker), Tone(kHertz, 100ms));
    ASSERT_TRUE(Plays(kSpeaker)); // The server has dealt with all earlier requests.
    EXPECT_TRUE(WaitUntil([&] {
        return m_daemon.Control({"list", "short", "source-outputs"}).find("protocol-native") == std::string::npos;
    }));
}

} // namespace
} // namespace test
