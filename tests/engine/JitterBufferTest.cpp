#include "connection/Receiving.h"
#include "support/Audio.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <functional>
#include <map>
#include <memory>

namespace test {
namespace {

constexpr int kPacketSamples = 960;

/// Speech coded in 20 ms packets, as a sender sends it.
class Talker {
public:
    explicit Talker(uint32_t ssrc, uint32_t csi, uint16_t firstSequence)
        : m_ssrc(ssrc), m_csi(csi), m_sequence(firstSequence), m_speech(Speech(0))
    {
        opus_encoder_ctl(m_encoder.get(), OPUS_SET_BITRATE(40000));
    }

    qor::InboundPacket Next(std::chrono::steady_clock::time_point arrival)
    {
        qor::InboundPacket packet;
        packet.ssrc = m_ssrc;
        packet.csi = m_csi;
        packet.sequence = m_sequence++;
        packet.timestamp = m_timestamp;
        m_timestamp += m_clockStep;
        packet.payloadType = qor::kOpusPayloadType;
        packet.arrival = arrival;
        const int length = opus_encode(m_encoder.get(), &m_speech[m_position % (m_speech.size() - kPacketSamples)],
                                       kPacketSamples, packet.payload.data(), qor::kMaxPacketSize);
        m_position += kPacketSamples;
        packet.length = static_cast<uint16_t>(length);
        return packet;
    }

    SampleView Spoken() const { return m_speech; }
    /// A pause in which nothing is sent: the timestamps go on, the sequence numbers do not.
    void Pause(int packets) { m_timestamp += static_cast<uint32_t>(packets * kPacketSamples); }
    /// The sequence number of the next packet.
    void Renumber(uint16_t sequence) { m_sequence = sequence; }
    /// How far the timestamps move from one packet to the next, for a sender whose clock runs wrong.
    void SetClockStep(uint32_t samples) { m_clockStep = samples; }
    void JumpClock(uint32_t samples) { m_timestamp += samples; }

private:
    std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> m_encoder{
        opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, nullptr), opus_encoder_destroy};
    uint32_t m_ssrc;
    uint32_t m_csi;
    uint16_t m_sequence;
    uint32_t m_timestamp = 1000;
    uint32_t m_clockStep = kPacketSamples;
    size_t m_position = 0;
    Samples m_speech;
};

/// Runs the playback side in simulated time: each step of 10 ms takes what has arrived and mixes one frame.
struct Playout {
    qor::Sources sources;
    qor::Core* core = nullptr;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    uint32_t concealed = 0;
    uint32_t active = 0;
    uint32_t depthMs = 0;
    Samples played;

    void Frame(qor::Core& core)
    {
        std::array<int32_t, qor::kFrameSamples> mix{};
        qor::Sources::Counters counters;
        sources.Mix(core, mix, now, counters);
        concealed += counters.concealed;
        active = counters.active;
        depthMs = counters.depthMs;
        for (int32_t sample : mix)
            played.push_back(qor::Saturate(sample));
        now += std::chrono::milliseconds(10);
    }
};

class JitterBufferTest : public testing::Test {
protected:
    JitterBufferTest() : m_core(std::make_shared<qor::Core>(1)) {}
    ~JitterBufferTest() override { m_core->Shutdown(); }

    qor::Core& Core() { return *m_core; }

    /// Three seconds of one talker, its packets at steady 20 ms.
    void Talk(Playout& playout, Talker& talker, int seconds = 3)
    {
        for (int frame = 0; frame < seconds * 100; ++frame) {
            if (frame % 2 == 0)
                playout.sources.Put(talker.Next(playout.now), qor::kOpusPayloadType);
            playout.Frame(Core());
        }
    }

private:
    std::shared_ptr<qor::Core> m_core;
};

TEST_F(JitterBufferTest, SequenceNumbersThatWrapLoseNothing)
{
    Playout playout;
    Talker talker(1, 10, 65400);
    Talk(playout, talker);
    EXPECT_EQ(playout.concealed, 0u);
    EXPECT_TRUE(ContainsSpeech(playout.played, talker.Spoken()));
}

TEST_F(JitterBufferTest, SenderThatRestartsUnderANewSsrcReplacesItsSource)
{
    Playout playout;
    Talker first(1, 10, 100);
    Talk(playout, first, 1);
    Talker restarted(2, 10, 5);
    Talk(playout, restarted, 1);
    EXPECT_EQ(playout.active, 1u);
    Talker other(3, 11, 5);
    playout.sources.Put(other.Next(playout.now), qor::kOpusPayloadType);
    Talk(playout, restarted, 1);
    EXPECT_EQ(playout.sources.PlayedCsis(), (std::vector<uint32_t>{10}));
}

// A sender's numbers may start anew under its SSRC, or one packet may stray far from the rest: neither silences it.
TEST_F(JitterBufferTest, SenderWhoseSequenceNumbersStartAnewUnderItsSsrcIsHeardOn)
{
    struct Case {
        const char* name;
        std::function<void(Playout&, Talker&)> disturb;
    };
    const Case cases[] = {
        {"numbers start again lower", [](Playout&, Talker& talker) { talker.Renumber(100); }},
        {"numbers start again higher", [](Playout&, Talker& talker) { talker.Renumber(30000); }},
        {"one packet far ahead",
         [](Playout& playout, Talker& talker) {
             qor::InboundPacket stray = talker.Next(playout.now);
             stray.sequence = static_cast<uint16_t>(stray.sequence + 20000);
             playout.sources.Put(stray, qor::kOpusPayloadType);
         }},
        {"one packet far behind",
         [](Playout& playout, Talker& talker) {
             qor::InboundPacket stray = talker.Next(playout.now);
             stray.sequence = static_cast<uint16_t>(stray.sequence - 5000);
             playout.sources.Put(stray, qor::kOpusPayloadType);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Playout playout;
        Talker talker(1, 10, 20000);
        Talk(playout, talker, 1);
        test.disturb(playout, talker);
        Talk(playout, talker, 1);
        const size_t settled = playout.played.size();
        Talk(playout, talker, 2);
        EXPECT_EQ(playout.active, 1u);
        EXPECT_TRUE(ContainsSpeech(SampleView(playout.played).subspan(settled), talker.Spoken()));
    }
}

// The delay figure is what the buffer adds. A sender whose clock stands still, or leaps, makes its packets look
// later and later, or hours late; but none waits longer than the deepest target of 400 ms.
TEST_F(JitterBufferTest, SenderWithAWrongClockCannotPushTheDelayFigureBeyondTheDeepestTarget)
{
    struct Case {
        const char* name;
        std::function<void(Talker&)> spoil;
    };
    const Case cases[] = {
        {"clock stands still", [](Talker& talker) { talker.SetClockStep(0); }},
        {"clock leaps by half its range", [](Talker& talker) { talker.JumpClock(0x80000000u); }},
        {"clock runs fifty times fast", [](Talker& talker) { talker.SetClockStep(50 * kPacketSamples); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Playout playout;
        Talker talker(1, 10, 100);
        Talk(playout, talker, 1);
        test.spoil(talker);
        uint32_t deepest = 0;
        for (int frame = 0; frame < 300; ++frame) {
            if (frame % 2 == 0)
                playout.sources.Put(talker.Next(playout.now), qor::kOpusPayloadType);
            playout.Frame(Core());
            deepest = std::max(deepest, playout.depthMs);
        }
        EXPECT_LE(deepest, 400u + 2 * 20);
        EXPECT_EQ(playout.active, 1u) << "it still plays";
    }
}

TEST_F(JitterBufferTest, SwappedPacketsAreBothPlayedAndSilentSourcesExpire)
{
    Playout playout;
    Talker talker(1, 10, 100);
    for (int frame = 0; frame < 300; frame += 4) {
        auto one = talker.Next(playout.now);
        auto two = talker.Next(playout.now);
        playout.sources.Put(two, qor::kOpusPayloadType);
        playout.sources.Put(one, qor::kOpusPayloadType);
        for (int i = 0; i < 4; ++i)
            playout.Frame(Core());
    }
    EXPECT_EQ(playout.concealed, 0u);
    EXPECT_TRUE(ContainsSpeech(playout.played, talker.Spoken()));

    for (int frame = 0; frame < 400; ++frame)
        playout.Frame(Core());
    EXPECT_EQ(playout.active, 0u);
    EXPECT_TRUE(playout.sources.PlayedCsis().empty());
}

// After a pause the buffer starts again once its first packet has waited the target less the packet itself, not
// when whole packets reach the target, which overshoots it by up to a packet; and the talkspurt plays on without
// a gap, also when the packets come late by the spread that the target was made for.
TEST_F(JitterBufferTest, TalkspurtAfterAPauseStartsAtTheTargetAndPlaysWithoutGaps)
{
    struct Case {
        const char* name;
        bool jitter; ///< Every third packet comes one frame late.
        int startFrames;
    };
    for (const Case& test : {Case{"even", false, 1}, Case{"jittery", true, 2}}) {
        SCOPED_TRACE(test.name);
        Playout playout;
        Talker talker(1, 10, 100);
        const auto talk = [&](int packets) {
            int started = -1;
            for (int frame = 0; frame < 2 * packets; ++frame) {
                const int packet = frame / 2;
                const bool late = test.jitter && packet % 3 == 1;
                if (packet < packets && frame == 2 * packet + (late ? 1 : 0))
                    playout.sources.Put(talker.Next(playout.now), qor::kOpusPayloadType);
                playout.Frame(Core());
                if (started < 0 && playout.active == 1)
                    started = frame;
            }
            return started;
        };
        talk(50);
        constexpr int kPauseFrames = 30; // Long enough for the source to stop playing.
        for (int frame = 0; frame < kPauseFrames; ++frame)
            playout.Frame(Core());
        ASSERT_EQ(playout.active, 0u);
        talker.Pause(kPauseFrames / 2);

        const uint32_t concealedBefore = playout.concealed;
        EXPECT_EQ(talk(50), test.startFrames);
        EXPECT_EQ(playout.concealed, concealedBefore);
    }
}

// Every other packet comes 40 ms late, so the one after it overtakes it: the buffer never runs dry, and the late
// packet's turn is filled in before it comes. That it then comes shows the buffer too shallow for the jitter, and it
// grows until the late packets are in time. Once the jitter is gone, it shrinks back.
TEST_F(JitterBufferTest, BufferGrowsToCoverOvertakenPacketsAndShrinksWhenTheJitterEnds)
{
    using namespace std::chrono;
    Playout playout;
    Talker talker(1, 10, 100);
    std::multimap<steady_clock::time_point, qor::InboundPacket> underway;
    const auto run = [&](int frames, milliseconds late) {
        uint32_t depthSum = 0;
        for (int frame = 0; frame < frames; ++frame) {
            if (frame % 2 == 0) {
                const auto due = playout.now + (frame % 4 == 0 ? late : 0ms);
                underway.emplace(due, talker.Next(due));
            }
            while (!underway.empty() && underway.begin()->first <= playout.now) {
                playout.sources.Put(underway.begin()->second, qor::kOpusPayloadType);
                underway.erase(underway.begin());
            }
            playout.Frame(Core());
            depthSum += playout.depthMs;
        }
        return depthSum / static_cast<uint32_t>(frames);
    };
    run(200, 40ms); // Two seconds to learn the jitter.
    const uint32_t concealedBefore = playout.concealed;
    run(400, 40ms);
    EXPECT_LE(playout.concealed - concealedBefore, 2u) << "no packet is lost, so each one made up came too late";

    run(500, 0ms);
    const uint32_t cleanDepthMs = run(100, 0ms);
    EXPECT_LE(cleanDepthMs, 50u) << "no deeper than the shrinking allows for a clean network";
}

TEST_F(JitterBufferTest, MixOfLoudSourcesSaturatesInsteadOfWrapping)
{
    Playout playout;
    std::array<uint8_t, 160> loud;
    loud.fill(0x80); // The loudest positive mu-law code.
    for (int frame = 0; frame < 30; ++frame) {
        for (uint32_t ssrc = 1; ssrc <= 3; ++ssrc) {
            qor::InboundPacket packet;
            packet.ssrc = ssrc;
            packet.adhoc = true;
            packet.sequence = static_cast<uint16_t>(frame);
            packet.timestamp = static_cast<uint32_t>(frame * 960);
            packet.payloadType = qor::kPcmuPayloadType;
            packet.length = loud.size();
            packet.arrival = playout.now;
            std::ranges::copy(loud, packet.payload.begin());
            if (frame % 2 == 0)
                playout.sources.Put(packet, qor::kOpusPayloadType);
        }
        playout.Frame(Core());
    }
    ASSERT_FALSE(playout.played.empty());
    EXPECT_EQ(*std::ranges::min_element(playout.played), 0) << "three loud positive sources never wrap negative";
    EXPECT_EQ(*std::ranges::max_element(playout.played), INT16_MAX);
}

} // namespace
} // namespace test
