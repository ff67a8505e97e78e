/*
 * Runs alice and bob over the fixture's connection and checks who hears whom as encryption keys
 * are given, withheld, changed or purged. A Keys value holds one set of settings; GiveTo stores it
 * in a party's channel and then has the ciphers updated, in that order, because the stored demand
 * alone already blocks sending. The last test drives CAudioContentCipher directly, without a
 * channel.
 */
#include "ChannelFixture.h"

#include "channel/ContentCipher.h"

namespace test {
namespace {

constexpr uint8_t kRandom[32] = {1, 2, 3};
constexpr uint8_t kIv[16] = {4, 5, 6};
constexpr uint8_t kKey[32] = {7, 8, 9};
constexpr uint8_t kOtherKey[32] = {9, 8, 7};

/// The lengths are given even for a null pointer, as a careless host would.
struct Keys {
    uint8_t mode = 2;
    uint8_t endToEnd = 0;
    const uint8_t* random = kRandom;
    const uint8_t* iv = kIv;
    const uint8_t* sessionKey = kKey;

    void GiveTo(Party& party) const
    {
        party.channel.SetEncryptInfo(mode, endToEnd, random, sizeof kRandom, 11, 22, 33, iv, sizeof kIv, 1, sessionKey,
                                     sizeof kKey);
        party.channel.UpdateMediaContentCipher();
    }
};

class EncryptionTest : public ChannelFixture {
protected:
    bool AliceSendsNothing()
    {
        // packetsSent is not reset here, so a single packet sent earlier also makes this false. It
        // can be used only before alice has sent anything.
        RunFor(400ms);
        return alice.packetsSent == 0;
    }
};

TEST_F(EncryptionTest, OnlyAListenerWithTheSameKeysHears)
{
    Keys{}.GiveTo(alice);
    // Bob's random bytes differ while iv and session key match alice's, so the silence below comes
    // from that one input.
    Keys{.random = kOtherKey}.GiveTo(bob);
    alice.Join();
    bob.Join();
    // Without this wait the silence at bob could simply mean that nothing had been sent yet.
    ASSERT_TRUE(alice.WaitForPackets(5));
    EXPECT_TRUE(StaysSilent(bob.speaker));

    Keys{}.GiveTo(bob);
    EXPECT_TRUE(BobHearsAlice());
    Keys{.random = nullptr}.GiveTo(alice);
    EXPECT_TRUE(BobHearsAlice()) << "an update without keys leaves the working cipher in place";
}

TEST_F(EncryptionTest, EndToEndKeyDecidesWhoHears)
{
    // Both join before they have keys, so bob may already be playing plain media. That is why the
    // check below waits for him to fall silent.
    for (Party* party : {&alice, &bob}) {
        party->channel.SetEnableAes256GCM(true);
        party->Join();
    }
    Keys{.mode = 0, .endToEnd = 1}.GiveTo(alice);
    Keys{.mode = 0, .endToEnd = 1, .sessionKey = kOtherKey}.GiveTo(bob);
    EXPECT_TRUE(FallsSilent(bob.speaker));
    Keys{.mode = 0, .endToEnd = 1}.GiveTo(bob);
    EXPECT_TRUE(BobHearsAlice());
}

TEST_F(EncryptionTest, NothingLeavesUntilTheKeysAreComplete)
{
    Keys{.random = nullptr}.GiveTo(alice);
    alice.Join();
    EXPECT_TRUE(AliceSendsNothing());
    // Each set lacks one piece that its settings need: the iv for mode 6, the random bytes for
    // end-to-end, and the session key when both layers are on.
    for (const Keys& keys : {Keys{.mode = 6, .iv = nullptr}, Keys{.mode = 0, .endToEnd = 1, .random = nullptr},
                             Keys{.endToEnd = 1, .sessionKey = nullptr}}) {
        keys.GiveTo(alice);
        EXPECT_TRUE(AliceSendsNothing());
    }

    Keys{}.GiveTo(alice);
    Keys{}.GiveTo(bob);
    bob.Join();
    EXPECT_TRUE(BobHearsAlice());
}

TEST_F(EncryptionTest, PlainMediaIsNotPlayedWhileACipherIsMissing)
{
    Keys{.random = nullptr}.GiveTo(bob);
    bob.Join();
    alice.Join();
    ASSERT_TRUE(alice.WaitForPackets(5));
    EXPECT_TRUE(StaysSilent(bob.speaker));

    // Mode 0 with endToEnd 0 demands no cipher, so alice's plain packets become playable.
    Keys{.mode = 0}.GiveTo(bob);
    EXPECT_TRUE(BobHearsAlice());
}

TEST_F(EncryptionTest, DemandTakesEffectBeforeTheCiphersAreUpdated)
{
    struct Package : qor::IQorMediaPackage {
        // The comma expression stores the length, 20, and then returns 0 for success.
        int GetDataLength(uint32_t& length) override { return length = sizeof bytes, 0; }
        int GetDataPointer(unsigned char** data) override { return *data = bytes, 0; }
        unsigned char bytes[20] = {};
    } package;

    // WillOnce allows a single call, so the test also fails if the second packet, refused with
    // 0x46000001, still reaches the sink.
    EXPECT_CALL(alice.sink, OnSendRTPData(_, 20, 0, 0)).WillOnce(testing::Return(5));
    EXPECT_EQ(alice.channel.SendRTPPacket(&package), 5);
    alice.channel.SetEncryptInfo(2, 0, kRandom, sizeof kRandom, 0, 0, 0, kIv, sizeof kIv, 1, nullptr, 0);
    EXPECT_EQ(alice.channel.SendRTPPacket(&package), 0x46000001);
}

TEST_F(EncryptionTest, SrtpReplacesTheMeetingCipherButNotTheEndToEndOne)
{
    alice.channel.SetEnableSRTP(true);
    Keys{.endToEnd = 1, .sessionKey = nullptr}.GiveTo(alice);
    alice.Join();
    EXPECT_STREQ(alice.channel.GetSrtpCryptoSuite(), "AEAD_AES_256_GCM");
    EXPECT_TRUE(AliceSendsNothing());

    // These keys stop alice in the test without SRTP; here they do not, since endToEnd is 0 and
    // SRTP stands in for the mode 2 cipher.
    Keys{.random = nullptr}.GiveTo(alice);
    EXPECT_TRUE(alice.WaitForPackets(5));
}

TEST_F(EncryptionTest, EpochKeysReachTheConnection)
{
    constexpr uint16_t kAes128Gcm = 4;
    uint32_t sender = 0;
    for (Party* party : {&alice, &bob}) {
        party->Open();
        EXPECT_EQ(party->channel.InitSframe(kAes128Gcm, 4), 0);
        // Both parties get the same key for epoch 3 but different sender numbers, 0 and 1.
        EXPECT_EQ(party->channel.UpdateEpochKey(3, kKey, sizeof kKey, sender++, true, 8), 0);
        party->Join();
    }
    EXPECT_TRUE(AliceSendsNothing());
    EXPECT_EQ(alice.channel.SetUseEpoch(3), 0);
    EXPECT_TRUE(BobHearsAlice());
    // Purging before 4 removes epoch 3, the one alice still sends with.
    EXPECT_EQ(bob.channel.PurgeKeyBefore(4), 0);
    EXPECT_TRUE(FallsSilent(bob.speaker));
}

TEST(ContentCipherTest, RefusesUntilKeyedAndThenRoundTrips)
{
    const auto cipher = qor::MakeRef<CAudioContentCipher>();
    std::vector<uint8_t> plain(40, 0x55);
    uint8_t* out = nullptr;
    uint32_t length = 99;
    EXPECT_EQ(cipher->Encrypt(plain.data(), 40, &out, length), 0x46000001);
    // The arguments are checked before the key: a zero length gives 0x46004003 even though the
    // cipher has no key yet.
    EXPECT_EQ(cipher->Encrypt(plain.data(), 0, &out, length), 0x46004003);
    EXPECT_EQ(cipher->Decrypt(nullptr, 40, &out, length), 0x46004003);
    EXPECT_EQ(cipher->InitForE2E(kKey, 0, 1, kIv, sizeof kIv, false), 0x46004003);
    EXPECT_EQ(length, 99u);

    ASSERT_EQ(cipher->InitForE2E(kKey, sizeof kKey, 1, kIv, sizeof kIv, false), 0);
    ASSERT_EQ(cipher->Encrypt(plain.data(), 40, &out, length), 0);
    // Copied first, because Decrypt overwrites both out and length.
    std::vector<uint8_t> sealed(out, out + length);
    ASSERT_EQ(cipher->Decrypt(sealed.data(), sealed.size(), &out, length), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), plain);
}

} // namespace
} // namespace test
