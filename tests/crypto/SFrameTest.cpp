/*
 * Checks SFrame protection against fixed frames and through round trips in five cipher suites. Two
 * helpers size the buffers, pass shared metadata and turn a failed call into an empty optional,
 * and a ready-made member has one epoch added and in use. The suite tests cover format, damage and
 * replay. The remaining tests follow the order of set-up, adding an epoch, using it and purging
 * it, including failures, restarts and key changes on another thread.
 */
#include "crypto/SFrame.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace test {
namespace {

using crypto::SFrame;

const Buffer kKey = Hex("000102030405060708090a0b0c0d0e0f");
const Buffer kOtherKey = Text("another key");
const Buffer kPlain = Text("draft-ietf-sframe-enc");
const Buffer kMetadata = Text("IETF SFrame WG");

// The buffer gets room for the largest overhead and is then cut to the length reported. A failed
// call gives nullopt.
std::optional<Buffer> Protect(SFrame& sframe, const Buffer& plain = kPlain)
{
    Buffer out(plain.size() + SFrame::kMaxOverhead);
    const auto length = sframe.Protect(plain, out, kMetadata);
    out.resize(length.value_or(0));
    return length ? std::optional(out) : std::nullopt;
}

// A frame's own size is enough room for its plaintext. The optional keeps an opened empty frame,
// which gives an empty buffer, apart from a refused one.
std::optional<Buffer> Unprotect(SFrame& sframe, const Buffer& frame, const Buffer& metadata = kMetadata)
{
    Buffer out(frame.size());
    const auto length = sframe.Unprotect(frame, out, metadata);
    out.resize(length.value_or(0));
    return length ? std::optional(out) : std::nullopt;
}

/// In epoch 3 of 4 bits, so that sender 0x12 has the key id 0x123.
struct Member : SFrame {
    // The sender id takes 16 bits above the 4 epoch bits, so 0x12 and epoch 3 give 0x12 << 4 | 3 =
    // 0x123.
    explicit Member(uint32_t senderId, uint16_t suite = 4)
    {
        EXPECT_TRUE(Init(suite, 4));
        EXPECT_TRUE(AddEpoch(3, kKey, senderId, 16));
        EXPECT_TRUE(UseEpoch(3));
    }
};

class SFrameSuiteTest : public testing::TestWithParam<uint16_t> {
protected:
    Member m_sender{0x12, GetParam()};
    Member m_receiver{7, GetParam()};
};

INSTANTIATE_TEST_SUITE_P(, SFrameSuiteTest, testing::Values(1, 2, 3, 4, 5), testing::PrintToStringParamName());

TEST_P(SFrameSuiteTest, OpensTheFrameOfRfc9605)
{
    // Key id 0x123, counter 0x4567, by suite.
    const char* const frames[] = {
        "9901234567449408b6f490086165b9d6f62b24ae1a59a56486b4ae8ed036b88912e24f11",
        "99012345673f31438db4d09434e43afa0f8a2f00867a2be085046a9f5cb4f101d607",
        "990123456717fc8af28a5a695afcfc6c8df6358a17e26b2fcb3bae32e443",
        "9901234567b7412c2513a1b66dbb48841bbaf17f598751176ad847681a69c6d0b091c07018ce4adb34eb",
        "990123456794f509d36e9beacb0e261d99c7d1e972f1fed787d4049f17ca21353c1cc24d56ceabced279",
    };
    // Suites are numbered from 1, hence the subtraction. The receiver has its own sender id, 7,
    // yet opens a frame from 0x12, as the key is found through the key id in the frame.
    EXPECT_EQ(Unprotect(m_receiver, Hex(frames[GetParam() - 1])), kPlain);
}

TEST_P(SFrameSuiteTest, CarriesFramesAndRefusesDamagedOnes)
{
    const Buffer frame = Protect(m_sender).value();
    // Only the upper half of the first byte is checked, because the lower half describes the
    // counter. The top bit says that the key id follows in bytes of its own, and the next three
    // hold its length less one, so 1001 means two bytes.
    EXPECT_EQ(frame[0] >> 4, 9) << "a key id of two bytes";
    EXPECT_EQ(Buffer(&frame[1], &frame[3]), Hex("0123"));

    for (const Buffer& damaged : Damaged(frame))
        ASSERT_FALSE(Unprotect(m_receiver, damaged));
    EXPECT_FALSE(Unprotect(m_receiver, frame, Text("other metadata")));
    // Opens although damaged copies and wrong metadata came first, so refused attempts do not use
    // up the frame's counter.
    EXPECT_EQ(Unprotect(m_receiver, frame), kPlain);
    EXPECT_EQ(Unprotect(m_receiver, Protect(m_sender, {}).value()), Buffer());

    // The plaintext has 21 bytes and this buffer 20, so the shortage is a single byte.
    Buffer tooSmall(kPlain.size() - 1);
    EXPECT_FALSE(m_sender.Protect(kPlain, tooSmall, kMetadata));
    EXPECT_FALSE(m_receiver.Unprotect(frame, tooSmall, kMetadata));
}

TEST_P(SFrameSuiteTest, OpensEachFrameOnceAndNoneFromBeforeItsSendersWindow)
{
    std::vector<Buffer> sent;
    sent.reserve(100);
    for (int i = 0; i < 100; ++i)
        sent.push_back(Protect(m_sender).value());
    const std::pair<size_t, bool> arrivals[] = {
        {70, true},  {70, false}, {6, false}, {7, true},  {7, false},  {69, true}, {99, true},
        {70, false}, {35, false}, {36, true}, {98, true}, {99, false}, {0, false},
    };
    for (const auto& [index, plays] : arrivals)
        ASSERT_EQ(Unprotect(m_receiver, sent[index]).has_value(), plays) << "frame " << index;

    // A sender that restarts under the same key, and another sender, have windows of their own.
    Member restarted(0x12, GetParam());
    // Differs from the first sender in its key id, 0x133 against 0x123. The restarted member
    // shares the old key id and must be told apart by its counters alone.
    Member other(0x13, GetParam());
    for (Member* member : {&restarted, &other}) {
        const Buffer frame = Protect(*member).value();
        EXPECT_EQ(Unprotect(m_receiver, frame), kPlain);
        EXPECT_FALSE(Unprotect(m_receiver, frame));
    }
    EXPECT_FALSE(Unprotect(m_receiver, sent[98])) << "the first run stays guarded";
}

TEST(SFrameTest, SendsOnlyUnderTheChosenEpochsKey)
{
    SFrame sframe;
    EXPECT_FALSE(sframe.IsEnabled());
    ASSERT_TRUE(sframe.Init(4, 4));
    ASSERT_TRUE(sframe.AddEpoch(3, kKey, 1, 8));
    EXPECT_FALSE(Protect(sframe)) << "no epoch is in use";

    ASSERT_TRUE(sframe.UseEpoch(3));
    EXPECT_TRUE(Protect(sframe));

    // The call reports failure because epoch 4 has no key yet, but the choice still takes effect.
    // Sending stops, and adding epoch 4 is enough to resume it without a second call.
    EXPECT_FALSE(sframe.UseEpoch(4));
    EXPECT_FALSE(Protect(sframe)) << "the old key must not be used while the new one is on its way";
    ASSERT_TRUE(sframe.AddEpoch(4, kOtherKey, 1, 8));
    EXPECT_TRUE(Protect(sframe));

    // Epoch 4 is older than 5, so purging removes even the epoch in use, and sending fails instead
    // of falling back on another key.
    sframe.PurgeBefore(5);
    EXPECT_FALSE(Protect(sframe));
}

TEST(SFrameTest, BadSetUpFailsClosed)
{
    // Suites run from 1 to 5, so 0 and 6 lie just outside, and 65 epoch bits do not fit a 64-bit
    // key id.
    for (const auto& [suite, epochBits] : {std::pair<uint16_t, uint16_t>{0, 4}, {6, 4}, {4, 65}}) {
        Member member(1);
        const Buffer frame = Protect(member).value();
        EXPECT_FALSE(member.Init(suite, epochBits));
        // A failed set-up leaves the object enabled but unable to protect or open. It can thus be
        // told from one that was never set up, which is not enabled.
        EXPECT_TRUE(member.IsEnabled());
        EXPECT_FALSE(member.AddEpoch(3, kKey, 1, 0));
        EXPECT_FALSE(Protect(member));
        EXPECT_FALSE(Unprotect(member, frame));
    }
    Member member(1);
    EXPECT_FALSE(member.AddEpoch(4, {}, 1, 8));
    // With the 4 epoch bits, 61 sender bits would make a key id of 65 bits.
    EXPECT_FALSE(member.AddEpoch(4, kKey, 1, 61));
}

TEST(SFrameTest, EpochIsHeardUntilPurgedRemovedOrRolledOver)
{
    Member sender(1);
    const Buffer frame = Protect(sender).value();

    Member purging(2);
    ASSERT_TRUE(purging.AddEpoch(4, kOtherKey, 2, 16));
    // The bound itself is kept: purging before 3 leaves epoch 3 readable, and purging before 4
    // drops it.
    purging.PurgeBefore(3);
    EXPECT_EQ(Unprotect(purging, frame), kPlain);
    purging.PurgeBefore(4);
    EXPECT_FALSE(Unprotect(purging, frame));

    Member removing(2);
    EXPECT_TRUE(removing.RemoveEpoch(3));
    EXPECT_FALSE(Unprotect(removing, frame));

    Member rolling(2);
    EXPECT_EQ(Unprotect(rolling, frame), kPlain);
    // Only the low 4 bits of an epoch travel in the key id. Epoch 19 gives 19 mod 16 = 3, so it
    // takes the place of epoch 3, and new frames open under the new key.
    ASSERT_TRUE(rolling.AddEpoch(3 + 16, kOtherKey, 2, 16));
    ASSERT_TRUE(sender.AddEpoch(3 + 16, kOtherKey, 1, 16) && sender.UseEpoch(3 + 16));
    EXPECT_FALSE(Unprotect(rolling, frame));
    EXPECT_EQ(Unprotect(rolling, Protect(sender).value()), kPlain);
}

TEST(SFrameTest, KeyIdsOfAnyWidthWork)
{
    // The widths include 0 and 64, where shifting a 64-bit value by its full width would be
    // undefined in C++. The epoch and sender are all ones, so they fill whatever field they get.
    for (const auto& [epochBits, senderBits] :
         {std::pair<uint16_t, uint16_t>{0, 0}, {2, 1}, {32, 32}, {64, 0}, {0, 64}}) {
        SFrame sframe;
        ASSERT_TRUE(sframe.Init(1, epochBits) && sframe.AddEpoch(~0ULL, kKey, ~0U, senderBits) &&
                    sframe.UseEpoch(~0ULL));
        EXPECT_EQ(Unprotect(sframe, Protect(sframe).value()), kPlain) << epochBits << '+' << senderBits;
    }
}

TEST(SFrameTest, SenderThatRestartsWithTheSameKeyRepeatsNoCounter)
{
    std::set<std::string> frames; // The same counter would give the same frame.
    for (int run = 0; run < 20; ++run) {
        Member sender(1);
        for (int i = 0; i < 100; ++i) {
            // Adding the same epoch again in the middle of a run must not take the counter back to
            // values already used.
            if (i == 50)
                sender.AddEpoch(3, kKey, 1, 16);
            const Buffer frame = Protect(sender).value();
            ASSERT_TRUE(frames.emplace(frame.begin(), frame.end()).second);
        }
    }
}

TEST(SFrameTest, HearsMoreSendersThanItKeepsKeysFor)
{
    Member receiver(0);
    for (uint32_t i = 0; i < 600; ++i) {
        // Each sender comes up twice, 300 frames apart, so the second pass needs keys that may
        // have been dropped meanwhile. It is built anew each time, with the same id and key.
        Member sender(i % 300);
        ASSERT_EQ(Unprotect(receiver, Protect(sender).value()), kPlain);
    }
}

TEST(SFrameTest, KeysChangeWhileFramesFlow)
{
    Member member(1);
    std::atomic<int> carried = 0;
    // Declared after the member and the counter, the thread is destroyed first. Its destructor
    // requests the stop and joins, so the loop never touches an object that is gone.
    const std::jthread audio([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            const auto frame = Protect(member);
            // Either step may fail when the epoch is changed or purged in between, and that is
            // tolerated. Only a frame that opens to the wrong text is an error.
            if (const auto plain = frame ? Unprotect(member, *frame) : std::nullopt) {
                EXPECT_EQ(*plain, kPlain);
                ++carried;
            }
        }
    });
    // Goes on past epoch 200 if need be, until 10 frames have got through, so the test cannot pass
    // without any traffic. Purging before epoch - 1 keeps the current epoch and the one before it.
    for (uint64_t epoch = 4; epoch < 200 || carried < 10; ++epoch) {
        ASSERT_TRUE(member.AddEpoch(epoch, kKey, 1, 16) && member.UseEpoch(epoch));
        member.PurgeBefore(epoch - 1);
        std::this_thread::yield();
    }
}

} // namespace
} // namespace test
