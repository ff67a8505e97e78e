/*
 * Checks the payload encryptor in four modes, made by crossing meeting or end-to-end keying with
 * CBC or GCM. A small wrapper turns one set of keying values into the matching set-up call and
 * copies results out as optional buffers. Most tests run a sender and a receiver that share the
 * mode's keying, and some change a parameter, repeat the set-up or add a second sender. They cover
 * the wire format, lengths, damage, key derivation, nonces, replay and failed set-up.
 */
#include "crypto/PayloadEncryptor.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

namespace test {
namespace {

constexpr uint32_t kLongest = 1536;

struct Keying {
    bool endToEnd = false;
    bool gcm = false;
    Buffer secret = Hex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
    Buffer iv = Text("0123456789abcdef");
    uint32_t confId = 1;
    uint32_t siteId = 2;
    uint32_t meetingKey = 3;
};

class Party {
public:
    explicit Party(const Keying& keying) { EXPECT_EQ(SetUp(keying), 0); }
    Party() = default;

    // Can be called again on the same object, which the tests use to stand for a sender that
    // restarts with its old key.
    int SetUp(const Keying& k)
    {
        const int ivLen = static_cast<int>(k.iv.size());
        // The end-to-end call takes the cipher choice twice, once negated, and takes no meeting
        // ids. The other call selects the cipher by number, 3 for GCM and 2 for CBC.
        if (k.endToEnd)
            return m_encryptor.InitialForE2E(k.secret.data(), k.secret.size(), !k.gcm, kLongest, k.iv.data(), ivLen,
                                             k.gcm);
        return m_encryptor.InitialEx(k.secret.data(), k.secret.size(), k.confId, k.siteId, k.meetingKey, 0, kLongest,
                                     k.iv.data(), ivLen, k.gcm ? 3 : 2, false);
    }

    std::optional<Buffer> Encrypt(const Buffer& in) { return Run(&CNewMultMediaEncrypt::MultiMediaDataEncrypt, in); }
    std::optional<Buffer> Decrypt(const Buffer& in) { return Run(&CNewMultMediaEncrypt::MultiMediaDataDecrypt, in); }

private:
    // Both directions have the same signature, so one member pointer type serves them. The result
    // is copied at once, so that a packet kept by a test does not depend on the encryptor's
    // buffer.
    std::optional<Buffer> Run(decltype(&CNewMultMediaEncrypt::MultiMediaDataEncrypt) operation, const Buffer& in)
    {
        uint8_t* out = nullptr;
        uint32_t length = 0;
        if ((m_encryptor.*operation)(in.data(), in.size(), out, length, 0) == 0)
            return Buffer(out, out + length);
        // A refused packet must leave the output pointer null, so that a caller cannot take stale
        // data for a result.
        EXPECT_EQ(out, nullptr);
        return std::nullopt;
    }

    CNewMultMediaEncrypt m_encryptor;
};

struct Mode {
    const char* name;
    Keying keying;
    const char* packet; ///< kTalk, encrypted by a separate program from the documented layout.
};

const Buffer kTalk = Text("twenty bytes of talk");

// Each packet begins with the same counting bytes a0, a1 and so on: 16 of them in the CBC modes
// and 12 in the GCM modes.
const Mode kModes[] = {
    {"MeetingAes128Cbc",
     {false, false},
     "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf7a1038c83616abc209955db7ac2e9e0233a6db1f29a8a0ebb60ceaf102907dd7a0ba7cbf315894b8c"
     "0c562cdb6b41cb3"},
    {"MeetingAes256Gcm",
     {false, true},
     "a0a1a2a3a4a5a6a7a8a9aaab03e6080787a2294698a3c412d0d904f7083f2722447e949b7a930c22609964169f21cccf"},
    {"EndToEndAes256Cbc",
     {true, false},
     "a0a1a2a3a4a5a6a7a8a9aaabacadaeafabfdc679c989b089476d93d0f23dea637cb90d23db998c722a1fb6be7b2690dd30520d6a66c4a7bc7"
     "287b9c0a918fd60"},
    {"EndToEndAes256Gcm",
     {true, true},
     "a0a1a2a3a4a5a6a7a8a9aaabcef9e086e9b7fa9e27bf363e9c69252bb8f7d1e5ac4490095a842fb8f520d4502a342a8e"},
};

class PayloadEncryptorTest : public testing::TestWithParam<Mode> {
protected:
    const Keying m_keying = GetParam().keying;
    Party m_sender{m_keying};
    Party m_receiver{m_keying};
};

INSTANTIATE_TEST_SUITE_P(, PayloadEncryptorTest, testing::ValuesIn(kModes),
                         [](const auto& mode) { return mode.param.name; });

TEST_P(PayloadEncryptorTest, RunsTheCipherThatTheHostIsTold)
{
    // Comparing with a fixed packet catches a change of format that a round trip would miss, since
    // sender and receiver would change together.
    EXPECT_EQ(m_receiver.Decrypt(Hex(GetParam().packet)), kTalk);
}

TEST_P(PayloadEncryptorTest, CarriesEveryLengthUpToTheLongestInAnyOrderWithinTheWindow)
{
    // Delivering a run backwards puts its oldest packet 63 behind the newest. The first run
    // arrives as indices 63 down to 0, so index 0 must still open after 63 has. The 1536 packets
    // make 24 such runs.
    constexpr size_t kWindow = 64;
    std::vector<std::pair<Buffer, Buffer>> sent;
    for (uint32_t length = 1; length <= kLongest; ++length) {
        // The fill byte follows the length, so neighbouring packets differ in content as well as
        // in size.
        const Buffer plain(length, static_cast<uint8_t>(length));
        sent.emplace_back(plain, m_sender.Encrypt(plain).value());
        EXPECT_LE(sent.back().second.size(), length + CNewMultMediaEncrypt::kMaxOverhead);
    }
    // Each run of a window's length arrives backwards.
    for (size_t start = 0; start < sent.size(); start += kWindow)
        for (size_t i = std::min(start + kWindow, sent.size()); i-- > start;)
            ASSERT_EQ(m_receiver.Decrypt(sent[i].second), sent[i].first) << i;

    // One byte over the configured maximum is refused when sending. On the receiving side, 6144
    // bytes is well beyond the longest payload plus its overhead.
    EXPECT_FALSE(m_sender.Encrypt(Buffer(kLongest + 1)));
    EXPECT_FALSE(m_receiver.Decrypt(Buffer(4 * kLongest)));
}

TEST_P(PayloadEncryptorTest, RefusesDamagedPacketsAndGoesOn)
{
    const Buffer packet = m_sender.Encrypt(kTalk).value();
    for (const Buffer& damaged : Damaged(packet))
        ASSERT_FALSE(m_receiver.Decrypt(damaged));
    // The intact packet still opens after all the damaged copies, so a failed attempt neither
    // marks its place in the window as used nor upsets the receiver.
    EXPECT_EQ(m_receiver.Decrypt(packet), kTalk);
}

TEST_P(PayloadEncryptorTest, EveryParameterEntersTheKey)
{
    std::vector<std::function<void(Keying&)>> changes = {
        [](Keying& k) { k.secret.back() ^= 1; },
        [](Keying& k) { k.iv.clear(); },
        [](Keying& k) { k.endToEnd = !k.endToEnd; },
    };
    // The three ids are passed only to the meeting set-up. With end-to-end keying a change to them
    // would alter nothing, the packet would open, and the test would fail.
    if (!m_keying.endToEnd) {
        for (const auto id : {&Keying::confId, &Keying::siteId, &Keying::meetingKey})
            changes.emplace_back([id](Keying& k) { ++(k.*id); });
    }
    const Buffer packet = m_sender.Encrypt(kTalk).value();
    for (const auto& change : changes) {
        // Starts from the original keying each time, so that a refusal can be put down to a single
        // change.
        Keying other = m_keying;
        change(other);
        EXPECT_FALSE(Party(other).Decrypt(packet));
    }
}

TEST_P(PayloadEncryptorTest, NoNonceRepeatsBetweenSendersOrAfterARestart)
{
    std::set<std::string> nonces; // Strings: GCC 12 warns wrongly on sets of byte vectors.
    for (int run = 0; run < 20; ++run) {
        Party other(m_keying);
        // Sets the same sender up again with an unchanged key, while the other party is built
        // anew. Over 20 runs of 600 packets, all 12000 nonces must differ.
        ASSERT_EQ(m_sender.SetUp(m_keying), 0);
        for (int i = 0; i < 600; ++i) {
            const Buffer packet = (i % 2 ? other : m_sender).Encrypt(kTalk).value();
            // The first 12 bytes of a packet are compared, and emplace reports false as soon as a
            // value has been seen before.
            ASSERT_TRUE(nonces.emplace(packet.begin(), packet.begin() + 12).second);
        }
    }
}

TEST_P(PayloadEncryptorTest, OpensEachPacketOnceAndNoneFromBeforeItsSendersWindow)
{
    std::vector<Buffer> sent;
    sent.reserve(100);
    for (int i = 0; i < 100; ++i)
        sent.push_back(m_sender.Encrypt(kTalk).value());
    Party other(m_keying);
    const Buffer othersFirst = other.Encrypt(kTalk).value();

    // Which packet arrives, in order, and whether it plays.
    const std::pair<size_t, bool> arrivals[] = {
        {70, true},  {70, false}, {6, false}, {7, true},  {7, false},  {69, true}, {99, true},
        {70, false}, {35, false}, {36, true}, {98, true}, {99, false}, {0, false},
    };
    // The window spans 64 packets. Once 70 has arrived it reaches back to 70 - 63 = 7, so 6 is
    // refused and 7 plays. Once 99 has arrived it reaches back to 36, so 35 is refused and 36
    // plays.
    for (const auto& [index, plays] : arrivals)
        ASSERT_EQ(m_receiver.Decrypt(sent[index]).has_value(), plays) << "packet " << index;

    // Another sender under the same key has a window of its own, and so has this one after a restart.
    EXPECT_EQ(m_receiver.Decrypt(othersFirst), kTalk);
    EXPECT_FALSE(m_receiver.Decrypt(othersFirst));
    ASSERT_EQ(m_sender.SetUp(m_keying), 0);
    const Buffer afterRestart = m_sender.Encrypt(kTalk).value();
    EXPECT_EQ(m_receiver.Decrypt(afterRestart), kTalk);
    EXPECT_FALSE(m_receiver.Decrypt(afterRestart));
    EXPECT_FALSE(m_receiver.Decrypt(sent[98])) << "the old run stays guarded";
}

TEST_P(PayloadEncryptorTest, FailsEveryCallWithoutAGoodSetUp)
{
    // Made while the key is still good, so that the later refusal to decrypt it comes from the
    // failed set-up.
    const Buffer packet = m_sender.Encrypt(kTalk).value();
    EXPECT_FALSE(Party().Encrypt(kTalk));

    Keying keyless = m_keying;
    keyless.secret.clear();
    EXPECT_NE(m_sender.SetUp(keyless), 0);
    EXPECT_FALSE(m_sender.Encrypt(kTalk)) << "the earlier key must not stay in use";
    EXPECT_FALSE(m_sender.Decrypt(packet));
}

} // namespace
} // namespace test
