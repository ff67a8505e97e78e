/*
 * Checks the text that the logging macros build, by letting the member functions of a sample class
 * and one free function log through them into the capture. The expected lines hold the qualified
 * function name, the message and, for some macros, the object's address. A failed check also
 * prints its line number, which the samples pass to the tests through the static checkLine. A test
 * must read that number before it calls the next sample, which overwrites it.
 */
#include "LoggingFixture.h"

#include "util/Log.h"

#include <cstdint>
#include <sstream>

using namespace jvoutil;
using namespace testing;

namespace sample {

// The underlying type is a byte, which a stream would print as a character; the log is expected to
// show the number 7.
enum class Mode : uint8_t { kLoud = 7 };

constexpr int kNoConnection = -1;
constexpr int kMissingArgument = 2;

class CSampleChannel {
public:
    int SetUseEpoch(uint64_t epochId, const char* label)
    {
        VYX_LOG_INFO_THIS("epochId = " << epochId << ", label = " << label);
        // Gives the line of the check below, so these two statements must stay next to each other.
        checkLine = __LINE__ + 1;
        // On a false condition the macro logs and returns its second argument, so the end is
        // reached only with a connection.
        VYX_CHECK_THIS(m_connected, kNoConnection);
        return 0;
    }

    void Close()
    {
        checkLine = __LINE__ + 1;
        // Reports the given name in place of the expression, and leaves the function, so the debug
        // line below is then not written.
        VYX_CHECK_AS(m_connected, "m_pMediaConn");
        VYX_LOG_DEBUG("mode = " << Mode::kLoud << ", byte = " << uint8_t{65} << ", bytes = " << m_bytes);
    }

    void Reopen()
    {
        // Reports a failure without a condition and without returning; the warning below still
        // follows.
        VYX_LOG_FAILED_THIS("m_bOpen");
        VYX_LOG_WARNING(",end");
    }

    bool m_connected = false;
    const unsigned char* m_bytes = nullptr;
    static inline int checkLine = 0;
};

} // namespace sample

// Exported functions stand outside any namespace.
static int MMCreateSample(void* pAudioClientSink)
{
    sample::CSampleChannel::checkLine = __LINE__ + 1;
    VYX_CHECK(pAudioClientSink, sample::kMissingArgument);
    VYX_LOG_ERROR("created");
    return 0;
}

namespace {

// Writes the address through a stream, to match how the macros print it after "this = ".
std::string AddressOf(const void* object)
{
    std::ostringstream text;
    text << object;
    return text.str();
}

class LogLineTest : public LoggingFixture {
protected:
    // The lines of the library go to the handle that MMSetLogger renames; here it keeps its first name.
    const std::string module = LoggerUtil::sharedInstance("UNKNOWN")->getModuleName();
};

TEST_F(LogLineTest, LineNamesItsFunctionThenGivesItsText)
{
    sample::CSampleChannel channel;
    channel.m_connected = true;
    EXPECT_EQ(channel.SetUseEpoch(5, nullptr), 0);
    channel.Close();
    // The check asks only for a pointer that is not null, so the address of any object will do.
    int sink = 0;
    EXPECT_EQ(MMCreateSample(&sink), 0);

    const std::string self = ", this = " + AddressOf(&channel);
    // A function with parameters is shown with "(...)", one without them with "()". The null label
    // becomes "(null)" and the null byte pointer 0.
    EXPECT_THAT(
        log->Lines(),
        ElementsAre(IsLine(log_level::info, module,
                           "[VYX-AUDIO]sample::CSampleChannel::SetUseEpoch(...) epochId = 5, label = (null)" + self),
                    IsLine(log_level::debug, module,
                           "[VYX-AUDIO]sample::CSampleChannel::Close() mode = 7, byte = 65, bytes = 0"),
                    IsLine(log_level::error, module, "[VYX-AUDIO]MMCreateSample(...) created")));
}

TEST_F(LogLineTest, FailedCheckNamesTheFunctionAgainWithLineAndExpression)
{
    sample::CSampleChannel channel;
    // Reads checkLine at the moment of the call, so it has to run directly after the sample
    // function whose line it names.
    const auto at = [](const char* function) {
        return std::string(function) + ":" + std::to_string(sample::CSampleChannel::checkLine) + " Failed: ";
    };
    const std::string self = ", this = " + AddressOf(&channel);

    EXPECT_EQ(channel.SetUseEpoch(5, "x"), sample::kNoConnection);
    const std::string epochLine = at("sample::CSampleChannel::SetUseEpoch(...)");
    channel.Close();
    const std::string closeLine = at("sample::CSampleChannel::Close()");
    EXPECT_EQ(MMCreateSample(nullptr), sample::kMissingArgument);
    const std::string createLine = at("MMCreateSample(...)");
    channel.Reopen();

    // SetUseEpoch() gives two lines, because it logs before its check, while Close() and
    // MMCreateSample() stop at theirs with one. Reopen() does not record its line number, so only
    // the start and the end of that text are compared.
    EXPECT_THAT(
        log->Lines(),
        ElementsAre(
            FieldsAre(log_level::info, module, HasSubstr("label = x")),
            IsLine(log_level::error, module,
                   "[VYX-AUDIO]sample::CSampleChannel::SetUseEpoch(...) " + epochLine + "m_connected" + self),
            IsLine(log_level::error, module,
                   "[VYX-AUDIO]sample::CSampleChannel::Close() " + closeLine + "m_pMediaConn"),
            IsLine(log_level::error, module, "[VYX-AUDIO]MMCreateSample(...) " + createLine + "pAudioClientSink"),
            FieldsAre(log_level::error, module,
                      AllOf(StartsWith("[VYX-AUDIO]sample::CSampleChannel::Reopen() "
                                       "sample::CSampleChannel::Reopen():"),
                            EndsWith(" Failed: m_bOpen" + self))),
            IsLine(log_level::warning, module, "[VYX-AUDIO]sample::CSampleChannel::Reopen() ,end")));
}

TEST_F(LogLineTest, LoggerThatThrowsDoesNotStopTheOperation)
{
    struct ThrowingLogger : ILogger {
        void write(log_level, const std::string&, const std::string&) override { throw std::runtime_error("full"); }
    };
    manager.setLogger(std::make_shared<ThrowingLogger>());
    sample::CSampleChannel channel;
    // The result shows two things: the exception did not escape from the macros, and the failed
    // check still returned its value.
    EXPECT_EQ(channel.SetUseEpoch(1, "x"), sample::kNoConnection);
}

} // namespace
