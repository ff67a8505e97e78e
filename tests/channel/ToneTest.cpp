/*
 * Plays the mute and unmute clips through CMMSoundPlay and checks the RTP packets it hands to a
 * channel, then what is heard at a real party's speaker. PacketTrap replaces the channel's
 * receiving end and can call back into the player between packets, which lets a test start, stop
 * or reload in mid-tone. Packets are read after Play has seen the player finish. The last test
 * covers the layout of an RTPFrame by itself.
 */
#include "ChannelFixture.h"

#include "channel/SoundPlay.h"
#include "channel/ToneClips.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ElementsAre;

void LoadTones(CMMSoundPlay& player, IAudioMediaQORChannel& channel)
{
    player.Initialize(&channel);
    ASSERT_EQ(player.SetDataFormat(0, 20, 8, 160), 1);
    ASSERT_EQ(player.SetDataInfo(kMuteToneIndex, beep_pcm.data(), beep_pcm.size()), 1);
    ASSERT_EQ(player.SetDataInfo(kUnmuteToneIndex, beep_unmute_pcm.data(), beep_unmute_pcm.size()), 1);
}

class TonePlayerTest : public testing::Test {
protected:
    struct PacketTrap : CAudioQORChannel {
        PacketTrap() : CAudioQORChannel(nullptr) {}
        using CAudioQORChannel::RecvRTPData;
        void RecvRTPData(uint32_t, const char* data, unsigned long length) override
        {
            packets.emplace_back(data, data + length);
            // Runs inside the delivery of a packet, while the tone is still playing.
            if (afterPacket)
                afterPacket();
        }
        std::vector<Bytes> packets;
        std::function<void()> afterPacket;
    };

    void SetUp() override { LoadTones(player, channel); }

    void Play(int index)
    {
        player.StartPlay(index);
        // Also returns at once when the start was refused, so the caller must count the packets.
        ASSERT_TRUE(WaitUntil([this] { return !player.IsPlaying(); }));
    }

    PacketTrap channel;
    // Declared after channel and so destroyed before it, since the player holds a pointer to the
    // channel.
    CMMSoundPlay player;
};

TEST_F(TonePlayerTest, NumberingRunsOnAcrossTonesAndAStartDuringOneIsDropped)
{
    // A start during a tone must be dropped, not queued: otherwise there would be more than 11 +
    // 14 packets.
    channel.afterPacket = [this] { player.StartPlay(kMuteToneIndex); };
    Play(kMuteToneIndex);
    Play(kUnmuteToneIndex);

    ASSERT_EQ(channel.packets.size(), 11u + 14u);
    const auto header = [this](size_t i) { return std::span(channel.packets[i]).first(12); };
    // Version 2, sequence number 2, timestamp 160. After 11 packets the next tone begins at
    // sequence number 13 and timestamp 0x0780, which is 12 * 160.
    EXPECT_TRUE(std::ranges::equal(header(0), Bytes{0x80, 0, 0, 2, 0, 0, 0, 160, 0, 0, 0x12, 0x34}));
    EXPECT_TRUE(std::ranges::equal(header(11), Bytes{0x80, 0, 0, 13, 0, 0, 0x07, 0x80, 0, 0, 0x12, 0x34}));
    Bytes played;
    for (size_t i = 11; i < 25; ++i)
        played.insert(played.end(), channel.packets[i].begin() + 12, channel.packets[i].end());
    // 14 packets of 160 bytes carry the first 2240 bytes of the clip.
    EXPECT_EQ(played, Bytes(beep_unmute_pcm.begin(), beep_unmute_pcm.begin() + 2240));
}

TEST_F(TonePlayerTest, StopEndsTheToneAndHoldsUntilReadyAgain)
{
    channel.afterPacket = [this] { player.StopPlay(); };
    Play(kMuteToneIndex);
    // Sends nothing, because the stop still holds. The plays before and after it give one packet
    // each, hence 2.
    Play(kMuteToneIndex);
    player.SetReadyToPlay();
    Play(kMuteToneIndex);
    player.Destroy();
    EXPECT_EQ(channel.packets.size(), 2u);
}

TEST_F(TonePlayerTest, ClipMayBeReplacedWhileItPlays)
{
    channel.afterPacket = [this] { player.SetDataInfo(kMuteToneIndex, "x", 1); };
    Play(kMuteToneIndex);
    EXPECT_EQ(channel.packets.size(), 11u);
}

TEST_F(TonePlayerTest, BadArgumentsPlayNothing)
{
    EXPECT_EQ(player.SetDataInfo(5, "x", 1), 0);
    EXPECT_EQ(player.SetDataInfo(0, nullptr, 1), 0);
    EXPECT_EQ(player.SetDataFormat(0, 20, 8, 0), 0);
    // Accepted despite the negative length, but index 0 then has nothing to play.
    EXPECT_EQ(player.SetDataInfo(0, "x", -1), 1);
    for (const int index : {-1, 0, 4, 5})
        Play(index);
    EXPECT_TRUE(channel.packets.empty());
}

using ToneTest = ChannelFixture;

TEST_F(ToneTest, TonesAreHeardAtTheOwnSpeakerOnly)
{
    // Alice's microphone is off so that the tone is all bob can hear.
    devices.StopFeeding(alice.mic);
    alice.Join();
    bob.Join();
    CMMSoundPlay player;
    LoadTones(player, bob.channel);
    qor::SpeakerTap farEnd = devices.Tap(alice.speaker);

    for (const int index : {kMuteToneIndex, kUnmuteToneIndex}) {
        qor::SpeakerTap tap = devices.Tap(bob.speaker);
        player.StartPlay(index);
        // Counted in 10 ms slices, which a busy machine may spread out but does not lose.
        int audibleMs = 0;
        EXPECT_TRUE(WaitUntil([&] {
            audibleMs += ToneLevelDb(tap.Next(10ms), 600) > -30 ? 10 : 0;
            // The time asked for grows with the index: 70 ms for index 0, 140 ms for index 1.
            return audibleMs >= 70 * (index + 1);
        }));
        ASSERT_TRUE(WaitUntil([&] { return !player.IsPlaying(); }));
    }
    EXPECT_TRUE(IsSilence(farEnd.Take()));
}

TEST(RtpFrameTest, ContributingSourcesPushThePayloadAlong)
{
    // 12 header bytes and 2 of payload. Setting source 2 makes room for three sources, so the
    // payload moves from byte 12 to byte 24.
    RTPFrame frame(14);
    frame.SetVersionEx(2);
    frame.SetExtension(1);
    frame.SetMarker(1);
    frame.SetPayloadType(102);
    frame.SetPayloadSize(2);
    std::copy_n("hi", 2, frame.GetPayloadPtr());
    frame.SetContribSource(2, 0x01020304);
    // Ignored: the four-bit count allows 15 sources, numbered 0 to 14.
    frame.SetContribSource(15, 1);

    RTPFrame copy;
    copy = frame;
    const uint8_t* bytes = copy.GetBuffer();
    // 0x93 is version 2 (0x80), the extension bit (0x10) and a count of 3.
    EXPECT_THAT(Bytes(bytes, bytes + 2), ElementsAre(0x93, 0x80 | 102));
    EXPECT_THAT(Bytes(bytes + 20, bytes + 26), ElementsAre(1, 2, 3, 4, 'h', 'i'));
    EXPECT_EQ(RTPFrame::GetContribSource(reinterpret_cast<const char*>(bytes), 2), 0x01020304u);
}

} // namespace
} // namespace test
