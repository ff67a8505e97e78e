#include "mqd/Listener.h"
#include "mqd/Samples.h"
#include "mqd/Scoring.h"
#include "mqd/Vad.h"
#include "session/NullChannel.h"
#include "support/LogCapture.h"
#include "support/Wait.h"
#include "util/LogInstanceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 60s;

struct Raw {
    double speechShare;
    double probability;
    double levelDb;
    KalMQDQORStats stats;
};

// Keeps what the listener reports; a test waits for a count. Optionally holds the grading thread in its first
// raw-statistics callback until released.
class RecordingSink : public IKalMQDStatsSink {
public:
    int onMQDScore(KalMQDScore* score) override
    {
        return Add([&] {
            scores.push_back(*score);
            scoreSeconds.push_back(raws.size());
        });
    }
    int onMQDVolumeScore(KalMQDVolScore* volume) override
    {
        return Add([&] {
            volumes.push_back(*volume);
            volumeSeconds.push_back(raws.size());
        });
    }
    int onMQDSilence() override
    {
        return Add([&] { ++silences; });
    }
    int onMQDRawStats(MQDState* state, VADState* vad, KalMQDQORStats* stats) override
    {
        std::unique_lock lock(mutex);
        raws.push_back({vad->speechShare, state->probability, state->levelDb, *stats});
        changed.notify_all();
        if (holdFirst) {
            holdFirst = false;
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return !held; });
        }
        return 0;
    }
    int onMQDError(KalMQDError code) override
    {
        return Add([&] { errors.push_back(code); });
    }

    template <typename Condition>
    bool WaitFor(Condition condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return condition(); });
    }

    void Release()
    {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<KalMQDScore> scores;
    std::vector<KalMQDVolScore> volumes;
    // The number of raw statistics before each score or volume: the second that it belongs to.
    std::vector<size_t> scoreSeconds;
    std::vector<size_t> volumeSeconds;
    std::vector<Raw> raws;
    std::vector<KalMQDError> errors;
    int silences = 0;
    bool holdFirst = false;
    bool held = false;

protected:
    ~RecordingSink() = default;

private:
    template <typename F>
    int Add(F f)
    {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
        return 0;
    }
};

class Sink final : public RecordingSink {};

class FakeChannel final : public NullChannel {
public:
    qor::_tagAudioConnectionStatistics GetAudioStatistics() override
    {
        qor::_tagAudioConnectionStatistics statistics;
        statistics.local.fEcho = 1.5f;
        statistics.local.fNoise = -72.5f;
        return statistics;
    }
    bool GetInputSpeechLevel(unsigned int& level) override
    {
        level = 7;
        return true;
    }
    int GetMicVolume() override { return 60 + volumeQueries++; }
    bool GetUsingMicrophone(tagAudioQORDeviceID& record) override
    {
        std::strcpy(record.sFriendlyName, "USB Mic");
        return true;
    }
    std::atomic<int> volumeQueries = 0;
};

qor::_tagAudioRawFormat Format(uint32_t rate, uint32_t bits, uint32_t channels)
{
    qor::_tagAudioRawFormat format;
    format.iSampleRate = rate;
    format.iBitsPerSample = bits;
    format.iChannels = channels;
    return format;
}

// Noise at about a tenth of full scale, interleaved, in the given sample format.
std::vector<unsigned char> Noise(const qor::_tagAudioRawFormat& format, double seconds, unsigned seed = 1)
{
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0, 0.1);
    const size_t samples = static_cast<size_t>(seconds * format.iSampleRate) * format.iChannels;
    const int bytes = static_cast<int>(format.iBitsPerSample / 8);
    std::vector<unsigned char> data(samples * bytes);
    for (size_t i = 0; i < samples; ++i) {
        const double value = std::clamp(normal(engine), -0.99, 0.99);
        unsigned char* p = data.data() + i * bytes;
        if (bytes == 4) {
            const float f = static_cast<float>(value);
            std::memcpy(p, &f, 4);
            continue;
        }
        const auto scaled = static_cast<int32_t>(value * (1 << (8 * bytes - 1)));
        for (int b = 0; b < bytes; ++b)
            p[b] = static_cast<unsigned char>(scaled >> (8 * b));
    }
    return data;
}

// Pushes the bytes in 10 ms packets, as the engine does. Returns the first result other than 0.
int Push(KalMQDListener& listener, qor::_tagAudioRawFormat format, std::vector<unsigned char> data)
{
    const size_t packet = format.iSampleRate / 100 * format.iChannels * (format.iBitsPerSample / 8);
    for (size_t offset = 0; offset < data.size(); offset += packet) {
        const uint32_t length = static_cast<uint32_t>(std::min(packet, data.size() - offset));
        const int result =
            listener.RenderMediaData(0, qor::QorMediaFormat_AudioRaw, &format, data.data() + offset, length);
        if (result != 0)
            return result;
    }
    return 0;
}

class ListenerTest : public testing::Test {
protected:
    ListenerTest() { listener.addStatsSink(&sink); }

    size_t Raws()
    {
        std::lock_guard lock(sink.mutex);
        return sink.raws.size();
    }

    Sink sink;
    KalMQDListener listener;
};

} // namespace

TEST(SamplesTest, FloatsBecomeSixteenBitSamples)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float in;
        int16_t out;
    } cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767}, {-2.0f, -32768}, {0.5f, 16383}, {nan, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FloatToSample(c.in), c.out) << c.in;
}

TEST(SamplesTest, ChannelsAreSplitAndMixedDown)
{
    // 8 bits: -128, 0 and 127 span the 16-bit range; 24 bits likewise, and its 0 lands on -1.
    EXPECT_EQ(MixDown({{char(-128), 0, 127}}, 1, 3), (std::vector<int16_t>{-32768, 128, 32767}));
    const std::vector<char> ends = {0, 0, 0, 0, 0, char(0x80), char(0xff), char(0xff), 0x7f};
    EXPECT_EQ(MixDown({ends}, 3, 3), (std::vector<int16_t>{-1, -32768, 32767}));

    // Stereo 16-bit: the mean truncates toward zero.
    const std::vector<char> stereo = {char(0xfd), char(0xff), 0, 0, 4, 0, 1, 0};
    const auto split = SplitChannels(stereo, 2, 2, 0);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0], (std::vector<char>{char(0xfd), char(0xff), 4, 0}));
    EXPECT_EQ(MixDown(split, 2, 2), (std::vector<int16_t>{-1, 2}));

    // Three channels of 24 bits with four bytes of a frame left over: the part-frame is dropped.
    const auto threes = SplitChannels(std::vector<char>(2 * 9 + 4, 1), 3, 3, 0);
    for (const auto& channel : threes)
        EXPECT_EQ(channel.size(), 6u);
    EXPECT_EQ(MixDown(threes, 3, 0).size(), 2u);

    EXPECT_EQ(map_value(0, 0, 0, -7, 7), -7);
    EXPECT_EQ(map_value(-9, -8, 8, 0, 100), 0);
    EXPECT_EQ(map_value(9, -8, 8, 0, 100), 100);
}

TEST_F(ListenerTest, EverySupportedFormatIsGraded)
{
    std::vector<qor::_tagAudioRawFormat> formats;
    for (const uint32_t rate : {8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000})
        formats.push_back(Format(rate, 16, 1));
    for (const uint32_t bits : {8, 16, 24, 32})
        formats.push_back(Format(48000, bits, 2));
    for (uint32_t channels = 1; channels <= 10; ++channels)
        formats.push_back(Format(16000, 16, channels));
    for (const auto& format : formats) {
        const size_t before = Raws();
        ASSERT_EQ(Push(listener, format, Noise(format, 1.0)), 0);
        EXPECT_TRUE(sink.WaitFor([&] { return sink.raws.size() == before + 1; }))
            << format.iSampleRate << " Hz, " << format.iBitsPerSample << " bits, " << format.iChannels << " channels";
    }
    std::lock_guard lock(sink.mutex);
    EXPECT_TRUE(sink.errors.empty());
    for (const Raw& raw : sink.raws) {
        EXPECT_GT(raw.levelDb, -40);
        EXPECT_GE(raw.probability, 0);
        EXPECT_FALSE(raw.stats.bValid);
        EXPECT_TRUE(raw.stats.sMic.empty());
    }
}

TEST_F(ListenerTest, UnsupportedBuffersGiveTheirErrorsAndChangeNothing)
{
    const auto good = Format(48000, 16, 1);
    const auto half = Noise(good, 0.5);
    ASSERT_EQ(Push(listener, good, half), 0);

    std::vector<unsigned char> data(960, 1);
    const struct {
        qor::_tagAudioRawFormat format;
        bool nullFormat, nullData;
        uint32_t length;
        KalMQDError error;
    } cases[] = {
        {Format(48000, 12, 1), false, false, 960, MQD_ERROR_UNSUPPORTED_BITS},
        {Format(11025, 16, 1), false, false, 960, MQD_ERROR_UNSUPPORTED_RATE},
        {Format(48000, 16, 0), false, false, 960, MQD_ERROR_UNSUPPORTED_CHANNELS},
        {Format(48000, 16, 11), false, false, 960, MQD_ERROR_UNSUPPORTED_CHANNELS},
        {Format(48000, 20, 11), false, false, 960, MQD_ERROR_UNSUPPORTED_BITS},
        {good, true, false, 960, MQD_ERROR_INVALID_INPUT},
        {good, false, true, 960, MQD_ERROR_INVALID_INPUT},
        {good, false, false, 0, MQD_ERROR_INVALID_INPUT},
    };
    for (const auto& c : cases) {
        auto format = c.format;
        EXPECT_EQ(listener.RenderMediaData(0, qor::QorMediaFormat_AudioRaw, c.nullFormat ? nullptr : &format,
                                           c.nullData ? nullptr : data.data(), c.length),
                  qor::kNoInterface);
        std::lock_guard lock(sink.mutex);
        ASSERT_FALSE(sink.errors.empty());
        EXPECT_EQ(sink.errors.back(), c.error);
    }
    EXPECT_EQ(sink.errors.size(), std::size(cases));

    // The half second buffered before stays, and the next half completes it.
    ASSERT_EQ(Push(listener, good, Noise(good, 0.5, 2)), 0);
    EXPECT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 1; }));
}

TEST_F(ListenerTest, FloatBufferLeavesTheEnginesRecordAlone)
{
    auto format = Format(48000, 32, 1);
    std::vector<unsigned char> data = Noise(format, 1.0);
    data.resize(data.size() + 3); // trailing bytes of no whole sample
    ASSERT_EQ(listener.RenderMediaData(0, qor::QorMediaFormat_AudioRaw, &format, data.data(),
                                       static_cast<uint32_t>(data.size())),
              0);
    EXPECT_EQ(format.iBitsPerSample, 32u);
    EXPECT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 1; }));
}

TEST_F(ListenerTest, PartFramesAreDropped)
{
    // Stereo 24-bit buffers of one byte more than whole frames: each second still fills with whole frames.
    auto format = Format(16000, 24, 2);
    const std::vector<unsigned char> second = Noise(format, 1.0);
    for (size_t offset = 0; offset < 2 * second.size(); offset += 960) {
        std::vector<unsigned char> packet(961);
        for (size_t i = 0; i < 960; ++i)
            packet[i] = second[(offset + i) % second.size()];
        ASSERT_EQ(listener.RenderMediaData(0, qor::QorMediaFormat_AudioRaw, &format, packet.data(), 961), 0);
    }
    EXPECT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 2; }));
}

TEST_F(ListenerTest, BlocksCarryTheChannelsStatistics)
{
    FakeChannel channel;
    listener.setQORChannel(&channel);
    const auto format = Format(44100, 16, 1);
    ASSERT_EQ(Push(listener, format, Noise(format, 7.0)), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 7; }));
    listener.setQORChannel(nullptr);
    ASSERT_EQ(Push(listener, format, Noise(format, 1.0, 9)), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 8; }));

    std::lock_guard lock(sink.mutex);
    // The volume is read for the first block and then for every sixth.
    EXPECT_EQ(channel.volumeQueries, 2);
    for (int i = 0; i < 7; ++i) {
        const KalMQDQORStats& stats = sink.raws[i].stats;
        EXPECT_TRUE(stats.bValid);
        EXPECT_EQ(stats.sMic, "USB Mic");
        EXPECT_EQ(stats.fEcho, 1.5f);
        EXPECT_EQ(stats.fNoise, -72.5f);
        EXPECT_EQ(stats.nSpeechLevel, 7u);
        EXPECT_EQ(stats.nHardwareVolume, i < 6 ? 60 : 61);
    }
    EXPECT_FALSE(sink.raws[7].stats.bValid);
    EXPECT_TRUE(sink.raws[7].stats.sMic.empty());
}

TEST_F(ListenerTest, ScoresNeedTwoSpeechFreeSecondsInARowAfterTheFirstTwo)
{
    const auto format = Format(44100, 16, 1);
    ASSERT_EQ(Push(listener, format, Noise(format, 10.0)), 0);
    // A last second, so that everything of the ten before it has been reported.
    ASSERT_EQ(Push(listener, format, Noise(format, 1.0, 8)), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 11; }));

    std::lock_guard lock(sink.mutex);
    std::vector<size_t> expected;
    for (size_t i = 3; i < 10; ++i) {
        if (sink.raws[i].speechShare == 0 && sink.raws[i - 1].speechShare == 0)
            expected.push_back(i + 1);
    }
    EXPECT_GT(expected.size(), 3u) << "steady noise holds no speech once the detector has learnt it";
    std::vector<size_t> scored;
    for (const size_t second : sink.scoreSeconds) {
        if (second <= 10)
            scored.push_back(second);
    }
    EXPECT_EQ(scored, expected);
    ASSERT_FALSE(sink.scores.empty());
    const size_t last = sink.scoreSeconds.front() - 1;
    EXPECT_EQ(sink.scores.front().dQuality, sink.raws[last].probability);
    EXPECT_EQ(sink.scores.front().features.size(), 14u);
    EXPECT_TRUE(sink.volumes.empty());
}

TEST_F(ListenerTest, RecordedSpeechGivesSpeechLevels)
{
    std::ifstream file("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
                       std::ios::binary);
    std::vector<unsigned char> wav((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(wav.size(), 44u + 6 * 32000u);
    const std::vector<unsigned char> speech(wav.begin() + 44, wav.begin() + 44 + 6 * 32000);
    ASSERT_EQ(Push(listener, Format(16000, 16, 1), speech), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 6; }));
    ASSERT_EQ(Push(listener, Format(16000, 16, 1), Noise(Format(16000, 16, 1), 1.0)), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 7; }));

    std::lock_guard lock(sink.mutex);
    EXPECT_TRUE(sink.scores.empty());
    ASSERT_FALSE(sink.volumes.empty());
    ASSERT_LE(sink.volumeSeconds.front(), 6u);
    for (size_t i = 0; i < sink.volumes.size(); ++i) {
        if (sink.volumeSeconds[i] > 6)
            continue;
        EXPECT_GE(sink.volumeSeconds[i], 3u) << "not in the first two seconds";
        EXPECT_EQ(sink.volumes[i].dSpeechLevel, sink.raws[sink.volumeSeconds[i] - 1].levelDb);
        EXPECT_LT(sink.volumes[i].dSpeechLevel, 0);
        EXPECT_GT(sink.volumes[i].dSpeechLevel, -60);
    }
}

TEST_F(ListenerTest, FiveSilentSecondsGiveOneSilenceNotice)
{
    const auto format = Format(48000, 16, 1);
    ASSERT_EQ(Push(listener, format, std::vector<unsigned char>(10 * 96000, 0)), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.silences == 2; }));
    ASSERT_EQ(Push(listener, format, Noise(format, 1.0)), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 1; }));
    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.silences, 2);
}

TEST_F(ListenerTest, TooShortABlockGivesRawStatisticsOnly)
{
    const auto format = Format(44100, 16, 1);
    ASSERT_EQ(Push(listener, format, Noise(format, 3.0)), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 3; }));
    // 10 ms, then a new format: the partial second is graded on its own.
    ASSERT_EQ(Push(listener, format, Noise(format, 0.01, 4)), 0);
    ASSERT_EQ(Push(listener, Format(48000, 16, 1), Noise(Format(48000, 16, 1), 1.0, 5)), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 5; }));

    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.raws[3].probability, -1);
    EXPECT_EQ(sink.raws[3].levelDb, -100);
    EXPECT_EQ(sink.raws[3].speechShare, 1.0);
    EXPECT_EQ(std::count(sink.volumeSeconds.begin(), sink.volumeSeconds.end(), 4u), 0) << "no level of -100 dB";
    EXPECT_EQ(std::count(sink.scoreSeconds.begin(), sink.scoreSeconds.end(), 4u), 0);
}

TEST_F(ListenerTest, CaptureNeverWaitsForTheGrading)
{
    auto& logs = *jvoutil::LogInstanceManager::sharedInstance();
    const auto log = std::make_shared<test::LogCapture>();
    logs.setLogger(log);
    const auto format = Format(48000, 16, 1);
    {
        std::lock_guard lock(sink.mutex);
        sink.holdFirst = true;
    }
    ASSERT_EQ(Push(listener, format, Noise(format, 1.0)), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.held; }));

    // With the grading held, the capture thread queues 21 more seconds; the next is dropped with an error, which
    // reaches the sinks once the held callback has returned.
    int pushed = 0;
    std::thread capture([&] {
        const std::vector<unsigned char> second = Noise(format, 1.0, 3);
        for (int i = 0; i < 22; ++i) {
            Push(listener, format, second);
            std::lock_guard lock(sink.mutex);
            ++pushed;
            sink.changed.notify_all();
        }
    });
    EXPECT_TRUE(sink.WaitFor([&] { return pushed == 21; }));
    EXPECT_TRUE(test::WaitUntil([&] { return log->Contains("Grading queue is full!"); }));
    sink.Release();
    capture.join();
    ASSERT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 22; }));
    // One more second, graded only after all that was queued before it.
    ASSERT_EQ(Push(listener, format, Noise(format, 1.0, 4)), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.raws.size() == 23; }));
    logs.setLogger(nullptr);

    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.errors, std::vector<KalMQDError>{MQD_ERROR_QUEUE_FULL});
    EXPECT_EQ(log->Count("Grading queue is full!"), 1u);
}

TEST(ListenerLifeTest, DestructionDropsQueuedBlocks)
{
    Sink sink;
    const auto format = Format(96000, 16, 2);
    const std::vector<unsigned char> seconds = Noise(format, 5.0);
    {
        KalMQDListener listener;
        EXPECT_TRUE(listener.IsRunning());
        EXPECT_EQ(listener.GetTypeExt(), qor::QorExternalRender_Default);
        listener.SetTypeExt(qor::QorExternalRender_FromHardware);
        EXPECT_EQ(listener.GetTypeExt(), qor::QorExternalRender_FromHardware);
        listener.addStatsSink(&sink);
        listener.addStatsSink(&sink);
        ASSERT_EQ(Push(listener, format, seconds), 0);
        ASSERT_TRUE(sink.WaitFor([&] { return !sink.raws.empty(); }));
        listener.removeStatsSink(&sink);
    }
    std::lock_guard lock(sink.mutex);
    EXPECT_LE(sink.raws.size(), 5u);
    EXPECT_GE(sink.raws.size(), 1u);
}
