#include "DeviceRig.h"
#include "engine/VirtualDevices.h"

#include <gtest/gtest.h>

#include <numeric>

namespace test {
namespace {

using qor::VirtualDevices;

constexpr const char* kMicrophone = VirtualDevices::kMicrophone;
constexpr const char* kSpeaker = VirtualDevices::kSpeaker;

class DeviceStreamsTest : public testing::Test {
protected:
    VirtualDevices m_devices;
    std::shared_ptr<qor::devices::Backend> m_backend = qor::devices::Backend::Acquire();
};

/// 1, 2, 3...: any lost or repeated sample shows.
Samples Ramp(size_t length)
{
    Samples ramp(length);
    std::iota(ramp.begin(), ramp.end(), 1);
    return ramp;
}

bool Settles(AudioThread& capture, int16_t value)
{
    return WaitUntil([&] { return capture.Next(10ms).back() == value; });
}

TEST_F(DeviceStreamsTest, LateReadersEachGetEverySampleInRealTime)
{
    const auto begin = std::chrono::steady_clock::now();
    const std::unique_ptr<qor::devices::CaptureStream> streams[] = {m_backend->OpenCapture(kMicrophone),
                                                                    m_backend->OpenCapture("")};
    Samples block(480);
    for (const auto& stream : streams)
        ASSERT_TRUE(stream->Read(block));
    const Samples ramp = Ramp(SampleCount(100ms));
    m_devices.Feed(kMicrophone, SampleView(ramp).first(1000));
    m_devices.Feed(kMicrophone, SampleView(ramp).subspan(1000));

    for (const auto& stream : streams) {
        Samples heard;
        while (std::ranges::count(heard, ramp.back()) == 0 && heard.size() < SampleCount(5s) && stream->Read(block))
            heard.insert(heard.end(), block.begin(), block.end());
        std::erase(heard, 0);
        EXPECT_EQ(heard, ramp);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);
}

TEST_F(DeviceStreamsTest, TapHasNoGap)
{
    const AudioThread player(m_backend->OpenPlayback(kSpeaker), Ramp(30000));
    ASSERT_TRUE(WaitUntil([&] { return m_devices.Listen(kSpeaker, 10ms).back() != 0; }));

    auto tap = m_devices.Tap(kSpeaker);
    Samples heard = tap.Next(50ms);
    EXPECT_EQ(heard.size(), 2400U);
    RunFor(25ms);
    std::ranges::copy(tap.Take(), std::back_inserter(heard));
    std::ranges::copy(tap.Next(20ms), std::back_inserter(heard));
    EXPECT_EQ(std::ranges::adjacent_find(heard, [](int a, int b) { return b != a % 30000 + 1; }), heard.end());
}

TEST_F(DeviceStreamsTest, SpeakerMixesItsStreamsUnderBothVolumes)
{
    const auto plays = [&](int16_t value) {
        return WaitUntil([&] { return m_devices.Listen(kSpeaker, 10ms).back() == value; });
    };
    const AudioThread first(m_backend->OpenPlayback(kSpeaker), {30000});
    const AudioThread second(m_backend->OpenPlayback(""), {10000});
    EXPECT_EQ(m_devices.OpenStreams(kSpeaker), 2);
    EXPECT_TRUE(plays(32767));
    m_devices.SetVolume(kSpeaker, 32768);
    m_devices.SetVolume(kSpeaker, 32768, qor::kVolumeApplication);
    EXPECT_TRUE(plays(10000));
    m_devices.SetMuted(kSpeaker, true);
    EXPECT_TRUE(plays(0));
}

TEST_F(DeviceStreamsTest, StreamsOutliveUnpluggingAndOnlyTheNamelessFollowsTheDefault)
{
    m_devices.PlugMicrophone("second");
    m_devices.FeedLoop(kMicrophone, Samples{1});
    m_devices.FeedLoop("second", Samples{2});
    AudioThread named(m_backend->OpenCapture(kMicrophone));
    AudioThread nameless(m_backend->OpenCapture(""));
    EXPECT_TRUE(Settles(named, 1) && Settles(nameless, 1));

    m_devices.Unplug(kMicrophone);
    EXPECT_TRUE(Settles(named, 0) && Settles(nameless, 2));

    m_devices.PlugMicrophone(kMicrophone);
    EXPECT_TRUE(Settles(named, 1) && Settles(nameless, 2));

    m_devices.StopFeeding("second");
    EXPECT_TRUE(Settles(nameless, 0));
}

TEST_F(DeviceStreamsTest, TimesShowTheEchosDelayExactly)
{
    m_devices.SetEcho(kSpeaker, kMicrophone, 0.5, 30ms);
    const AudioThread player(m_backend->OpenPlayback(""), Click());
    AudioThread capture(m_backend->OpenCapture(""));
    EXPECT_EQ(std::ranges::max(capture.Next(600ms)), 10000);
    EXPECT_NEAR(ClickDelay(player, capture), 30, 0.01);
}

} // namespace
} // namespace test
