/*
 * Tests the log handles, which are looked up by module name and shared by the whole process. Many
 * tests take the logger away with setLogger(nullptr), write lines that are then queued, attach a
 * capture and examine what arrives. Others cover concurrent use, function names, structured lines,
 * the hiding of words, and notifications. Because handles outlive a test, a changed name is put
 * back, and behaviour tied to the life of the process is run in a fresh one.
 */
#include "LoggingFixture.h"

#include "util/AsyncUtil.h"
#include "util/LogFunction.h"

#include <climits>
#include <thread>

using namespace jvoutil;
using namespace testing;

namespace {

class LoggerTest : public LoggingFixture {
protected:
    // The base constructor has already given the capture to the manager, so this handle writes
    // straight to it until a test changes that.
    LoggerUtil& handle = *LoggerUtil::sharedInstance("Test");
};

struct MockLogger : ILogger {
    MOCK_METHOD(void, write, (log_level, const std::string&, const std::string&), (override));
};

TEST_F(LoggerTest, FirstTwoHundredEarlyLinesReachTheLoggerInOrder)
{
    handle.setLogger(nullptr);
    handle.writeLog(log_level::info, "");
    for (int i = 0; i < 250; ++i)
        handle.writeLog(log_level::warning, std::to_string(i));
    // Setting null again must keep the queue, and attaching the same logger a second time below
    // must not deliver it again.
    handle.setLogger(nullptr);
    handle.setLogger(log);
    handle.writeLog(log_level::error, "direct");
    handle.setLogger(log);

    const auto lines = log->Lines();
    ASSERT_EQ(lines.size(), 201u);
    for (size_t i = 0; i < 200; ++i)
        EXPECT_THAT(lines[i], IsLine(log_level::warning, "Test", std::to_string(i)));
    EXPECT_THAT(lines[200], IsLine(log_level::error, "Test", "direct"));
}

TEST_F(LoggerTest, RenamedHandleKeepsItsKeyAndQueuedLinesKeepTheOldName)
{
    LoggerUtil* unknown = LoggerUtil::sharedInstance("");
    unknown->setLogger(nullptr);
    // The module name is stored with the line as it is queued, so the rename below does not reach
    // it.
    unknown->writeLog(log_level::info, "early");
    unknown->setModuleName("WQA");
    unknown->setLogger(log);
    // The lookup still uses the first name as key, although the handle now signs its lines as WQA.
    LoggerUtil::sharedInstance("UNKNOWN")->writeLog(log_level::info, "late");
    // The handle lives on after this test, so other tests need the old name back.
    unknown->setModuleName("UNKNOWN");

    EXPECT_THAT(log->Lines(),
                ElementsAre(IsLine(log_level::info, "UNKNOWN", "early"), IsLine(log_level::info, "WQA", "late")));
    EXPECT_EQ(LoggerUtil::sharedInstance("Test"), &handle);
    EXPECT_EQ(LoggerUtil::sharedInstance("JVO")->getModuleName(), "JVO");
}

TEST_F(LoggerTest, DisabledLinesAreNeitherWrittenNorQueued)
{
    // With the flag off, one line is written directly and one without a logger. Neither may turn
    // up once the flag is on and the capture is attached.
    manager.setEnableLogFlag(false);
    handle.writeLog(log_level::error, "direct");
    handle.setLogger(nullptr);
    handle.writeLog(log_level::error, "early");
    manager.setEnableLogFlag(true);
    handle.setLogger(log);
    EXPECT_THAT(Texts(), IsEmpty());
}

TEST_F(LoggerTest, LoggerThatThrowsDuringTheHandOverLosesOnlyThatLine)
{
    const auto throwing = std::make_shared<MockLogger>();
    EXPECT_CALL(*throwing, write).WillOnce(Throw(std::runtime_error("disk full")));
    handle.setLogger(nullptr);
    handle.writeLog(log_level::info, "first");
    handle.writeLog(log_level::info, "second");

    // The exception leaves setLogger() when "first" has been taken from the queue and "second" is
    // still in it. The next logger therefore receives "second" alone.
    EXPECT_THROW(handle.setLogger(throwing), std::runtime_error);
    handle.setLogger(log);
    EXPECT_THAT(Texts(), ElementsAre("second"));
}

TEST_F(LoggerTest, EachLineArrivesOnceWhileLoggerAndNameAreReplaced)
{
    // 4 times 50 is 200 lines, so none is dropped even if all of them are written while no logger
    // is set.
    constexpr size_t kWriters = 4, kLines = 50; // Together they fit the queue.
    for (int round = 0; round < 20; ++round) {
        log->Clear();
        std::vector<std::jthread> writers;
        for (size_t i = 0; i < kWriters; ++i)
            writers.emplace_back([&] {
                for (size_t line = 0; line < kLines; ++line)
                    handle.writeLog(log_level::info, "line");
            });
        for (int i = 0; i < 50; ++i) {
            handle.setLogger(nullptr);
            // A long name is kept on the heap, so a writer that read it unguarded during the
            // change could touch freed memory.
            handle.setModuleName("a name too long for the small-string buffer");
            handle.setLogger(log);
            handle.setModuleName("Test");
        }
        // Destroying the threads joins them; the count is final only after that.
        writers.clear();
        ASSERT_EQ(log->Count("line"), kWriters * kLines);
    }
}

TEST_F(LoggerTest, BusyLoggerBlocksNeitherOtherWritersNorItsReplacement)
{
    const auto busy = std::make_shared<MockLogger>();
    EXPECT_CALL(*busy, write).WillOnce([&] {
        // The temporary thread is joined at the end of this statement, so the busy logger cannot
        // return before the inner thread has replaced it and written a line. A lock held across
        // write() would make this wait for ever.
        std::jthread([&] {
            handle.setLogger(log);
            handle.writeLog(log_level::info, "inner");
        });
    });
    handle.setLogger(busy);
    handle.writeLog(log_level::info, "outer");
    EXPECT_THAT(Texts(), ElementsAre("inner"));
}

TEST_F(LoggerTest, FunctionNamesLoseReturnTypeAndParameters)
{
    // The columns are the plain name, the full signature and the expected result. "DeviceList
    // Client::Device(int)" has the name inside its return type too, where the search must not
    // stop. For a lambda, the enclosing function is shown.
    const char* const cases[][3] = {
        {"MMSetLogger", "void MMSetLogger(jvoutil::ILogger*)", "MMSetLogger(...)"},
        {"Client", "Client::Client(Sink*)", "Client::Client(...)"},
        {"~Client", "virtual Client::~Client()", "Client::~Client()"},
        {"Reload", "virtual void Client::Reload() const", "Client::Reload()"},
        {"Device", "DeviceList Client::Device(int)", "Client::Device(...)"},
        {"Name", "const char *Client::Name()", "Client::Name()"},
        {"operator()", "Client::Join(int)::<lambda()>", "Client::Join(...)"},
        {"odd", "", "odd"},
    };
    for (const auto& [name, signature, expected] : cases)
        EXPECT_EQ(handle.getDetailedFuncName(name, signature), expected);
}

TEST_F(LoggerTest, StructuredLinesJoinTheirParametersAtTheirLevel)
{
    // FuncParam takes the value before the key, while the line shows key=value. With 1 as third
    // argument "Headset" is masked, with 2 the value stays readable.
    handle.writeDebugLog(FuncParam("Headset", "device", 1), FuncParam("TRUE", "state", 2));
    handle.writeInfoLog(FuncParam("x"), FuncParam("", "n"));
    handle.writeWarningLog(FuncParam(""), FuncParam("w"));
    handle.writeErrorLog(FuncParam("1"), FuncParam("2"), FuncParam("3"), FuncParam("4"), FuncParam("5"),
                         FuncParam("6"));
    EXPECT_THAT(log->Lines(),
                ElementsAre(IsLine(log_level::debug, "Test", "device=Hea****, state=TRUE"),
                            IsLine(log_level::info, "Test", "x, n="), IsLine(log_level::warning, "Test", "w"),
                            IsLine(log_level::error, "Test", "1, 2, 3, 4, 5, 6")));
}

TEST_F(LoggerTest, OnlyStructuredLinesAreCutIntoPieces)
{
    handle.writeInfoLog(FuncParam(std::string(5000, 'a')));
    handle.writeInfoLog(FuncParam(std::string(2046, 'b')));
    handle.writeLog(log_level::info, std::string(5000, 'c'));
    // 5000 characters become 2046 + 2046 + 908, and a line of exactly 2046 stays whole. writeLog()
    // passes its 5000 on uncut.
    EXPECT_THAT(Texts(), ElementsAre(SizeIs(2046), SizeIs(2046), SizeIs(908), SizeIs(2046), SizeIs(5000)));

    log->Clear();
    // A capacity of 3 gives pieces of two characters, "ab" and "c". For 1, 0 and INT_MIN that rule
    // leaves no usable piece length, and the line is written whole.
    for (const int capacity : {3, 1, 0, INT_MIN}) {
        handle.setLineCapacity(capacity);
        handle.writeInfoLog(FuncParam("abc"));
    }
    EXPECT_THAT(Texts(), ElementsAre("ab", "c", "abc", "abc", "abc"));
}

TEST_F(LoggerTest, NestedScopesEndInReverseOrder)
{
    {
        // The begin line comes from the constructor and the end line from the destructor. The
        // inner braces make both destructors run before the log is examined, the inner scope
        // first. The key of the first parameter is not printed.
        const LogFunction outer(FuncParam("Foo::bar()", "unused"), FuncParam("7", "id"));
        const LogFunction inner(FuncParam(""));
    }
    EXPECT_THAT(Texts(), ElementsAre("Foo::bar() -- begin:, id=7", " -- begin:", " -- end!", "Foo::bar() -- end!"));
    EXPECT_THAT(log->Lines(), Each(FieldsAre(log_level::info, "JVOUtility", _)));
}

TEST_F(LoggerTest, BlacklistAnnouncesNewWordsWithoutShowingThem)
{
    const auto body = [&] {
        LoggerUtil::addBlacklist("Unannounced");
        handle.dumpBlacklist();
        for (const char* word : {"Zanzibar", "Zanzibar", "Unannounced", ""})
            LoggerUtil::addBlacklist(word);
        // Adding a word again brings no further line, and the one line there is does not reveal
        // the word.
        EXPECT_THAT(log->Lines(), ElementsAre(IsLine(log_level::info, "UNKNOWN", "###BLKW###-")));
        // Matching respects case, so "zanzibar" stays. A hit keeps three letters: the eight of
        // "Zanzibar" become "Zan" and five stars.
        EXPECT_EQ(FuncParam::removeSensitiveInfo("ZanzibarZanzibar zanzibar Unannounced"),
                  "Zan*****Zan***** zanzibar Una********");
    };
    EXPECT_IN_FRESH_PROCESS(body, "");
}

TEST_F(LoggerTest, NotificationsHearOfEachLaterLoggerUntilTheModuleIsUnloaded)
{
    const auto body = [&] {
        std::vector<std::shared_ptr<ILogger>> heard;
        handle.addNotifiction(nullptr);
        handle.addNotifiction([&](const std::shared_ptr<ILogger>& logger) {
            // Adds a callback while callbacks are being called, which must neither deadlock nor
            // disturb the round in progress.
            handle.addNotifiction([](const std::shared_ptr<ILogger>&) {});
            heard.push_back(logger);
        });
        initModule();
        initModule();
        handle.setLogger(nullptr);
        // Two initModule() calls need two of these. After the first the module still counts as
        // loaded and the next logger is heard; after the second the callback stays silent.
        unInitModule();
        handle.setLogger(log);
        EXPECT_FALSE(isModuleUnloaded());

        unInitModule();
        handle.setLogger(log);
        EXPECT_TRUE(isModuleUnloaded());
        EXPECT_THAT(heard, ElementsAre(nullptr, log));
    };
    EXPECT_IN_FRESH_PROCESS(body, "");
}

TEST(LoggerAtExit, LoggerIsReleasedAndLateLinesAreDropped)
{
    struct Printer : ILogger {
        void write(log_level, const std::string&, const std::string& text) override { std::cerr << text << ';'; }
        ~Printer() override { std::cerr << "released;"; }
    };
    struct LateWriter {
        ~LateWriter()
        {
            LoggerUtil::sharedInstance("Test")->writeLog(log_level::error, "late");
            LoggerUtil::sharedInstance("Other")->writeErrorLog(FuncParam("late"));
            std::cerr << FuncParam::removeSensitiveInfo("survived");
        }
    };
    const auto body = [] {
        // Static objects are destroyed in reverse order of construction. These two come first, so
        // their destructors run after those of any statics that the lines below create on first
        // use.
        static const LateWriter first, second;
        LoggerUtil::addBlacklist("a word too long for the small-string buffer");
        LoggerUtil::sharedInstance("Test")->setLogger(std::make_shared<Printer>());
        LoggerUtil::sharedInstance("Test")->writeLog(log_level::info, "in time");
    };
    // The two late lines of each writer are missing, while masking still works in both
    // destructors. The anchors rule out further output.
    EXPECT_IN_FRESH_PROCESS(body, "^in time;released;survivedsurvived$");
}

} // namespace
