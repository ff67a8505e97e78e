#include "client/HostSink.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace test {
namespace {

/// Counts the levels that reach it, and takes a while over each.
class LevelHost : public IMMAudioClientSink {
public:
    void OnMicLevelNotify(int) override
    {
        insideNotice = HostGate::IsHostCallRunning();
        ended = false;
        ++levels;
        // Long enough that a close which did not wait would return before the notice ends.
        std::this_thread::sleep_for(50ms);
        ended = true;
    }

    std::atomic<int> levels = 0;
    std::atomic<bool> ended = false;
    std::atomic<bool> insideNotice = false;
};

TEST(HostSinkTest, ClosingStopsTheNoticesAndWaitsForOneOnAnotherThread)
{
    LevelHost host;
    HostGate gate;
    HostSink sink(gate, &host);
    sink.OnMicLevelNotify(1);
    EXPECT_EQ(host.levels, 1);
    EXPECT_TRUE(host.insideNotice);
    EXPECT_FALSE(HostGate::IsHostCallRunning());

    std::thread engine([&] { sink.OnMicLevelNotify(2); });
    ASSERT_TRUE(WaitUntil([&] { return host.levels == 2; }));
    EXPECT_TRUE(gate.Close());
    EXPECT_TRUE(host.ended); // the notice on the other thread had ended before Close returned
    engine.join();

    sink.OnMicLevelNotify(3);
    EXPECT_EQ(host.levels, 2);
    EXPECT_FALSE(gate.Close());
}

} // namespace
} // namespace test
