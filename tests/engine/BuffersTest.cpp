#include "connection/Core.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace test {
namespace {

using Samples = std::vector<int16_t>;

Samples Ramp(int16_t first, size_t count)
{
    Samples samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

TEST(SampleRingTest, KeepsTheNewestSamplesInOrderAcrossTheEnd)
{
    struct Case {
        const char* name;
        std::vector<size_t> pushes; ///< The lengths of consecutive pushes of one rising ramp.
        size_t kept;                ///< How many of the newest samples come out.
    };
    constexpr size_t kCapacity = 8;
    for (const Case& c :
         {Case{"fewer than fit", {5}, 5}, Case{"exactly full", {3, 5}, 8}, Case{"overflow wraps the start", {6, 6}, 8},
          Case{"overflow many times", {5, 7, 3, 6}, 8}, Case{"one push larger than the ring", {2, 12}, 8}}) {
        SCOPED_TRACE(c.name);
        qor::SampleRing ring(kCapacity);
        int16_t next = 0;
        for (const size_t length : c.pushes) {
            ring.Push(Ramp(next, length));
            next = static_cast<int16_t>(next + length);
        }
        Samples out = {-1};
        ring.PopAll(out);
        EXPECT_EQ(out, [&] {
            Samples expected = Ramp(static_cast<int16_t>(next - c.kept), c.kept);
            expected.insert(expected.begin(), -1); // appended to what was there
            return expected;
        }());
        out.clear();
        ring.PopAll(out);
        EXPECT_TRUE(out.empty()) << "popped twice";

        // After a pop the ring starts afresh, wherever its start was.
        ring.Push(Ramp(100, 3));
        ring.PopAll(out);
        EXPECT_EQ(out, Ramp(100, 3));
    }
}

// One report for each run of failures long enough, whatever the other senders do meanwhile.
TEST(OpenFailuresTest, ReportsEachSendersRunOnceAndAgainOnlyAfterItOpened)
{
    constexpr uint32_t kRun = qor::OpenFailures::kRunLength;
    qor::OpenFailures failures;
    const auto fail = [&](uint32_t ssrc, uint32_t times) {
        uint32_t reports = 0;
        for (uint32_t i = 0; i < times; ++i)
            reports += failures.Failed(ssrc, ssrc + 100) ? 1 : 0;
        return reports;
    };

    EXPECT_EQ(fail(1, kRun - 1), 0u);
    failures.Opened(1);
    EXPECT_EQ(fail(1, kRun - 1), 0u) << "an opened payload ends the run";
    EXPECT_EQ(fail(1, 1), 1u);
    EXPECT_EQ(fail(1, 10 * kRun), 0u) << "a run is reported once";
    EXPECT_EQ(failures.LastCsi(), 101u);

    // Senders whose failures interleave are counted apart; another's payload that opens ends no run of theirs.
    for (uint32_t i = 0; i < kRun - 1; ++i) {
        fail(2, 1);
        fail(3, 1);
        failures.Opened(4);
    }
    EXPECT_EQ(fail(2, 1) + fail(3, 1), 2u);

    failures.Opened(1);
    EXPECT_EQ(fail(1, kRun), 1u) << "a run after the sender recovered is reported anew";
    EXPECT_EQ(failures.Runs(), 4u);

    // More senders than entries: the newest take the oldest entries, and still count from their first failure.
    for (uint32_t ssrc = 10; ssrc < 40; ++ssrc)
        EXPECT_EQ(fail(ssrc, kRun), 1u) << ssrc;
}

TEST(FarEndTest, FetchFindsWhatWasPlayedAtThatTimeAcrossTheRingsEnd)
{
    qor::FarEnd farEnd;
    const qor::TimePoint start{};
    constexpr size_t kFrame = qor::kFrameSamples;
    // A little more than the one second that the ring holds, so that the newest frames wrap around its end.
    const size_t frames = qor::kSampleRate / kFrame + 3;
    for (size_t f = 0; f < frames; ++f)
        farEnd.Played(Ramp(static_cast<int16_t>(f * 7), kFrame), start + std::chrono::milliseconds(10 * f));

    // Half of the second-to-last frame, then half of the last.
    Samples out(kFrame);
    farEnd.Fetch(start + std::chrono::milliseconds(10 * (frames - 2)) + std::chrono::milliseconds(5), out);
    Samples expected = Ramp(static_cast<int16_t>((frames - 2) * 7 + kFrame / 2), kFrame / 2);
    const Samples last = Ramp(static_cast<int16_t>((frames - 1) * 7), kFrame / 2);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(out, expected);

    // What is still to be played, and what has left the ring, are not known.
    farEnd.Fetch(start + std::chrono::milliseconds(10 * frames), out);
    EXPECT_EQ(out, Samples(kFrame, 0));
    farEnd.Fetch(start, out);
    EXPECT_EQ(out, Samples(kFrame, 0));
}

} // namespace
} // namespace test
