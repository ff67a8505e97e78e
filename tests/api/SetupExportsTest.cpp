// The set-up exports and the engine's trace sink.
#include "api/TraceSink.h"
#include "framework/Thread.h"
#include "settings/EngineReference.h"
#include "settings/Globals.h"
#include "util/Log.h"
#include "util/LoggerUtil.h"

#include <vyxaudio/Library.h>

#include "settings/SettingsFixture.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>

namespace qor {
// The engine's own way of writing a trace line, as its components do.
enum class TraceLevel : unsigned;
void Trace(TraceLevel level, const std::string& text);
} // namespace qor

namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

// The enum is declared above without its enumerators, so the tests name levels by number and cast
// them here.
void EngineTrace(unsigned level, const std::string& text)
{
    qor::Trace(static_cast<qor::TraceLevel>(level), text);
}

// Keeps only the lines with the engine's module, in order, so that the library's own lines cannot
// upset the exact comparisons below.
std::vector<test::LogCapture::Line> EngineLines(const test::LogCapture& log)
{
    std::vector<test::LogCapture::Line> lines;
    for (const auto& line : log.Lines()) {
        if (line.module == "QOR")
            lines.push_back(line);
    }
    return lines;
}

// The logger, the trace sink and the engine reference are process-wide, so each test has to give
// them back. The destructor's body runs before the captures are destroyed, which lets it detach
// them while they still exist.
class SetupExportsTest : public testing::Test {
protected:
    ~SetupExportsTest() override
    {
        UnInitQor4Audio();
        jvoutil::LogInstanceManager::sharedInstance()->setLogger(nullptr);
        g_pLogger.Store(nullptr);
    }

    // Held by shared pointers because MMSetLogger takes a plain pointer but must find an owner to
    // share; a capture without one is ignored.
    std::shared_ptr<test::LogCapture> first = std::make_shared<test::LogCapture>();
    std::shared_ptr<test::LogCapture> second = std::make_shared<test::LogCapture>();
};

// The engine counts from the most severe level, 0 for an error, up to 3 for debug. Level 4 has no
// counterpart of its own and becomes debug as well.
TEST_F(SetupExportsTest, EngineLevelsAreTurnedAroundAndCarryTheirModule)
{
    MMSetLogger(first.get());
    first->Clear();
    for (unsigned level = 0; level < 5; ++level)
        EngineTrace(level, "line " + std::to_string(level));

    using enum jvoutil::log_level;
    EXPECT_THAT(EngineLines(*first), ElementsAre(FieldsAre(error, "QOR", "line 0"), FieldsAre(warning, "QOR", "line 1"),
                                                 FieldsAre(info, "QOR", "line 2"), FieldsAre(debug, "QOR", "line 3"),
                                                 FieldsAre(debug, "QOR", "line 4")));
}

TEST_F(SetupExportsTest, TheLastLoggerGetsBothTheLibrarysLinesAndTheEngines)
{
    MMSetLogger(first.get());
    CMMQORTraceSink* const firstSink = g_pQORTraceSink;
    MMSetLogger(second.get());
    // The old pointer is only compared, never followed, as its sink has been replaced.
    EXPECT_NE(g_pQORTraceSink, firstSink);
    first->Clear();

    EngineTrace(2, "engine");
    VYX_LOG_INFO("library");
    EXPECT_THAT(EngineLines(*first), IsEmpty());
    EXPECT_THAT(EngineLines(*second), ElementsAre(FieldsAre(jvoutil::log_level::info, "QOR", "engine")));
    EXPECT_TRUE(second->Contains("library"));
    EXPECT_FALSE(first->Contains("library"));
    EXPECT_TRUE(second->Contains("g_pQORTraceSink = "));
    EXPECT_EQ(g_pLogger.Load(), second);
}

// The library's lines do not depend on g_pLogger: after a null logger it is empty and the engine's
// trace stops, yet the earlier logger still receives what the library writes.
TEST_F(SetupExportsTest, NullLoggerDropsTheEnginesTraceOnly)
{
    MMSetLogger(first.get());
    MMSetLogger(nullptr);
    first->Clear();

    EngineTrace(0, "dropped");
    VYX_LOG_INFO("kept");
    EXPECT_THAT(EngineLines(*first), IsEmpty());
    EXPECT_TRUE(first->Contains("kept"));
    EXPECT_EQ(g_pLogger.Load(), nullptr);

    MMSetLogger(second.get());
    EngineTrace(0, "back");
    EXPECT_EQ(EngineLines(*second).size(), 1u);
}

TEST_F(SetupExportsTest, LoggerOutlivesTheHostsOwnReference)
{
    MMSetLogger(first.get());
    std::weak_ptr<test::LogCapture> watch = first;
    // From here only the library keeps the capture alive; the weak pointer observes it without
    // adding an owner.
    first.reset();

    EngineTrace(1, "still heard");
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(EngineLines(*watch.lock()).size(), 1u);

    // Expiry shows that replacing the logger let go of every reference to the old one, not just
    // the trace sink's.
    MMSetLogger(second.get());
    EXPECT_TRUE(watch.expired());
}

TEST_F(SetupExportsTest, LoggerThatNoSharedPointerOwnsCountsAsNull)
{
    MMSetLogger(first.get());
    test::LogCapture unowned;
    // A capture on the stack has no shared owner. The call acts like a null logger for the trace,
    // and the notice about it goes to the earlier logger.
    MMSetLogger(&unowned);

    EngineTrace(0, "dropped");
    EXPECT_THAT(unowned.Lines(), IsEmpty());
    EXPECT_TRUE(first->Contains("the logger is ignored"));
    EXPECT_EQ(g_pLogger.Load(), nullptr);
}

TEST_F(SetupExportsTest, UnInitRemovesTheSinkAndTheEngineReference)
{
    UnInitQor4Audio(); // without InitQor4Audio and a sink: nothing to free
    EXPECT_EQ(g_dummyClient, nullptr);

    InitQor4Audio(true);
    // The second call overwrites the preference, so the last value counts.
    InitQor4Audio(false);
    EXPECT_FALSE(g_bMFPrefer);
    EXPECT_NE(g_dummyClient, nullptr);
    MMSetLogger(first.get());
    // Both initialisations ran before this logger was set, so lines written without a logger must
    // be kept and handed to the next one.
    EXPECT_TRUE(first->Contains("InitMediaEngine for Linux"));
    EXPECT_TRUE(first->Contains("bMFPrefer = 1"));

    // One call undoes both initialisations; they are not counted.
    UnInitQor4Audio();
    EXPECT_EQ(g_dummyClient, nullptr);
    EXPECT_EQ(g_pQORTraceSink, nullptr);
    first->Clear();
    EngineTrace(0, "after");
    EXPECT_THAT(EngineLines(*first), IsEmpty());
}

TEST(HeartBeatTest, RunsTheMainThreadsWaitingEvents)
{
    bool ran = false;
    // Post only queues the event, so the flag is still false until the heartbeat runs it on the
    // calling thread. The event refers to a local and must therefore run before the test ends.
    CCmThreadManager::Instance()->GetThread(CCmThreadManager::kMainThread)->GetEventQueue()->Post([&] { ran = true; });
    EXPECT_FALSE(ran);
    MMDoThreadHeartBeat();
    EXPECT_TRUE(ran);
}

TEST(TraceSinkTest, NullTextIsDropped)
{
    const auto logger = std::make_shared<test::LogCapture>();
    CMMQORTraceSink sink(logger);
    EXPECT_EQ(sink.OnTrace(0, nullptr), qor::kOk);
    EXPECT_EQ(sink.OnTrace(0, "text"), qor::kOk);
    // Two traces but one line: the null text was accepted with kOk and left nothing behind. A sink
    // without a logger answers kOk too.
    EXPECT_EQ(logger->Lines().size(), 1u);
    EXPECT_EQ(CMMQORTraceSink(nullptr).OnTrace(0, "text"), qor::kOk);
}

class LocalStorageTest : public SettingsFixture {};

// With the flag off, a written value must still reach the storage.
TEST_F(LocalStorageTest, TheFlagChangesNothing)
{
    MMIsUseLocalStorage(false);
    SetValueToReg("QOR_Audio_AGC", "0", true);
    EXPECT_EQ(storage.Values().at("QOR_Audio_AGC"), "0");
    MMIsUseLocalStorage(true);
}

} // namespace
