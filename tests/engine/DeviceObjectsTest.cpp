#include "DeviceRig.h"
#include "engine/VirtualDevices.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>

namespace test {
namespace {

using namespace qor;
using testing::ElementsAre;
using testing::Key;

class DeviceObjectsTest : public testing::Test {
protected:
    VirtualDevices m_devices;
    std::shared_ptr<devices::Backend> m_backend = devices::Backend::Acquire();
};

struct CallingObserver : IQorMediaDeviceObserver {
    int32_t OnDeviceChanged(IQorMediaEventNotifier*, QorEventDataDeviceChanged&) override
    {
        ++calls;
        action();
        return 0;
    }

    std::function<void()> action;
    std::atomic<int> calls = 0;
};

TEST_F(DeviceObjectsTest, DescribesAndPairsHeadsets)
{
    m_devices.PlugUsbHeadset("usb");
    m_devices.PlugBluetoothHeadset("bt");
    auto speakers = ListDevices(*m_backend, kDevicePlayback);
    auto microphones = ListDevices(*m_backend, kDeviceCapture);
    ASSERT_THAT(speakers, ElementsAre(Key("bt-speaker"), Key("bt-stereo"), Key("usb-speaker"), Key("virtual-speaker")));
    ASSERT_THAT(microphones, ElementsAre(Key("bt-microphone"), Key("usb-microphone"), Key("virtual-microphone")));

    QorDeviceTransType transport{};
    speakers["usb-speaker"]->GetTransType(transport);
    EXPECT_EQ(transport, 5U);
    EXPECT_EQ(TextOf(speakers["usb-speaker"], &IQorMediaDevice::GetUSBSerialNumber), "usb-serial");
    EXPECT_EQ(TextOf(speakers["bt-stereo"], &IQorMediaDevice::GetBlueToothAdapterID), "bt");
    for (const auto& [name, expected] : {std::pair{"bt-speaker", 0}, {"bt-stereo", 1}, {"usb-speaker", -1}}) {
        QorBlueToothMode mode{};
        speakers[name]->GetBlueToothMode(mode);
        EXPECT_EQ(mode, expected) << name;
    }

    const auto enumerator = MakeEnumerator(*m_backend, kDeviceCapture);
    IQorMediaDevice* usbMicrophone = microphones["usb-microphone"].Get();
    EXPECT_TRUE(enumerator->IsPairedDevice(speakers["usb-speaker"].Get(), usbMicrophone));
    EXPECT_FALSE(enumerator->IsPairedDevice(speakers["bt-speaker"].Get(), usbMicrophone));
    EXPECT_FALSE(enumerator->IsPairedDevice(usbMicrophone, usbMicrophone));
    EXPECT_FALSE(enumerator->IsPairedDevice(nullptr, usbMicrophone));
    EXPECT_FALSE(
        enumerator->IsPairedDevice(speakers["virtual-speaker"].Get(), microphones["virtual-microphone"].Get()));
}

TEST_F(DeviceObjectsTest, NamesAreComparedWholeAndCutToTheBuffer)
{
    const auto speaker = MakeDefaultDevice(*m_backend, kDevicePlayback);
    EXPECT_EQ(speaker->IsSameUniqueName("virtual-speaker, and more", 15), 0);
    EXPECT_NE(speaker->IsSameUniqueName("virtual-speaker2", 16), 0);
    EXPECT_NE(speaker->IsSameUniqueName("virtual", 7), 0);
    EXPECT_EQ(speaker->IsSameDevice(MakeDefaultDevice(*m_backend, kDevicePlayback).Get()), 0);
    EXPECT_NE(speaker->IsSameDevice(MakeDefaultDevice(*m_backend, kDeviceCapture).Get()), 0);
    EXPECT_NE(speaker->IsSameDevice(nullptr), 0);

    char buffer[] = "########";
    int length = 5;
    EXPECT_EQ(speaker->GetUniqueName(buffer, length), kOk);
    EXPECT_EQ(std::string(buffer, 6), std::string("virt\0#", 6));
    EXPECT_EQ(length, 4);
}

TEST_F(DeviceObjectsTest, NothingIsHandedOutForAMissingDeviceOrDirection)
{
    const auto controller = MakeVolumeController(m_backend, kDevicePlayback, "");
    m_devices.UnplugAll();
    EXPECT_FALSE(MakeDefaultDevice(*m_backend, kDevicePlayback));
    EXPECT_FALSE(MakeVolumeController(m_backend, kDevicePlayback, ""));
    EXPECT_FALSE(MakeEnumerator(*m_backend, QorDeviceInOutType{2}));
    EXPECT_EQ(controller->Mute(kVolumeSystem), kNotFound);

    Ref<IQorMediaDevice> device;
    EXPECT_NE(MakeEnumerator(*m_backend, kDeviceCapture)->GetDevice(0, device.Receive()), kOk);
}

TEST_F(DeviceObjectsTest, NotifierTellsOfItsOwnDirectionInOrder)
{
    DeviceEvents events(MakeDeviceNotifier(m_backend, kDevicePlayback));
    m_devices.PlugUsbHeadset("usb");
    m_devices.MakeDefault("usb-microphone");
    m_devices.MakeDefault("usb-speaker");
    m_devices.ChangeDataSource("usb-speaker", "headphones");
    m_devices.Unplug("usb-speaker");
    m_devices.UnplugAll();
    EXPECT_THAT(events.Until("default "),
                ElementsAre("added usb-speaker", "default usb-speaker", "source usb-speaker", "removed usb-speaker",
                            "default virtual-speaker", "removed virtual-speaker", "default "));
}

TEST_F(DeviceObjectsTest, ControllerKeepsTwoScopesOfItsOwnDevice)
{
    m_devices.PlugSpeaker("second");
    const auto controller = MakeVolumeController(m_backend, kDevicePlayback, "second");
    DeviceEvents events(controller);

    m_devices.SetVolume(VirtualDevices::kSpeaker, 1);
    m_devices.SetVolume("second", 1000);
    EXPECT_EQ(controller->GetVolume(kVolumeSystem), 1000U);
    EXPECT_EQ(controller->SetVolume(70000, kVolumeSystem), kOk);
    EXPECT_EQ(m_devices.Volume("second"), 65535U);
    EXPECT_EQ(controller->Mute(kVolumeApplication), kOk);
    EXPECT_TRUE(controller->IsMuted(kVolumeApplication));
    EXPECT_FALSE(controller->IsMuted(kVolumeSystem));
    EXPECT_EQ(controller->Mute(QorVolumeControlType{2}), kInvalidArgument);
    EXPECT_EQ(controller->UnMute(kVolumeApplication), kOk);
    EXPECT_THAT(events.Until("application unmuted"),
                ElementsAre("system volume 1000", "system volume 65535", "application muted", "application unmuted"));
}

TEST_F(DeviceObjectsTest, RemoveObserverWaitsForItsCallbackButNotForAnothers)
{
    const auto notifier = MakeDeviceNotifier(m_backend, kDeviceCapture);
    std::promise<void> proceed;
    CallingObserver busy, other;
    busy.action = [go = proceed.get_future().share()] { go.wait(); };
    notifier->AddObserver(kDeviceObserverId, &busy);
    notifier->AddObserver(kDeviceObserverId, &other);
    m_devices.PlugMicrophone("first");
    m_devices.PlugMicrophone("second");
    ASSERT_TRUE(WaitUntil([&] { return busy.calls == 1; }));

    EXPECT_EQ(notifier->RemoveObserver(kDeviceObserverId, &other), kOk);
    auto removal = std::async(std::launch::async, [&] { return notifier->RemoveObserver(kDeviceObserverId, &busy); });
    EXPECT_EQ(removal.wait_for(50ms), std::future_status::timeout);
    proceed.set_value();
    EXPECT_EQ(removal.get(), kOk);

    const int callsAtRemoval = busy.calls;
    DeviceEvents witness(notifier);
    m_devices.Unplug("first");
    ASSERT_TRUE(witness.Told("removed first"));
    EXPECT_EQ(busy.calls, callsAtRemoval);
    EXPECT_EQ(other.calls, 0);
}

TEST_F(DeviceObjectsTest, ObserverThatThrowsAnythingCostsOnlyItsOwnNotice)
{
    const auto notifier = MakeDeviceNotifier(m_backend, kDeviceCapture);
    CallingObserver thrower;
    thrower.action = [] { throw 42; };
    notifier->AddObserver(kDeviceObserverId, &thrower);
    DeviceEvents witness(notifier);
    m_devices.PlugMicrophone("first");
    m_devices.PlugMicrophone("second");
    EXPECT_TRUE(witness.Told("added second"));
    EXPECT_EQ(thrower.calls, 2);
    notifier->RemoveObserver(kDeviceObserverId, &thrower);
}

TEST(DeviceNotifierTest, ObserverMayDropTheLastReferenceInsideItsCallback)
{
    auto devices = std::make_unique<VirtualDevices>();
    auto notifier = MakeDeviceNotifier(devices::Backend::Acquire(), kDeviceCapture);
    std::promise<void> handleGone;
    std::atomic<bool> finished = false;
    CallingObserver observer;
    observer.action = [&, go = handleGone.get_future().share()] {
        go.wait();
        notifier->RemoveObserver(kDeviceObserverId, &observer);
        notifier.Reset();
        finished = true;
    };
    notifier->AddObserver(kDeviceObserverId, &observer);
    devices->UnplugAll();
    devices.reset();
    handleGone.set_value();

    ASSERT_TRUE(WaitUntil([&] { return finished.load(); }));
    EXPECT_EQ(observer.calls, 1);
}

} // namespace
} // namespace test
