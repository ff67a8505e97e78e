#include "CallFixture.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace test {
namespace {

class QuietHost : public IMMAudioClientSink {};

// Runs only in the process that the next test starts: it leaves the library initialised, as a host may, and the
// process ends with the library's own clean-up at exit.
TEST(ProcessExitTest, DISABLED_ClientWithoutUninitialisation)
{
    QuietHost host;
    IMMAudioClient* client = nullptr;
    ASSERT_EQ(MMCreateAudioCC(&host, &client, false, nullptr), kAudioCCOk);
    MMDestroyAudioCC(client, nullptr);
}

// The same after a call, whose engine and session threads have come and gone.
TEST(ProcessExitTest, DISABLED_CallWithoutUninitialisation)
{
    server::Server server{{.ticket = kTicket}};
    server.Start();
    Party party(std::make_shared<LogCapture>());
    const std::string pem = server.Certificate();
    party.Client().MMSetTrustedRootCert(pem.c_str(), pem.size());
    ASSERT_TRUE(party.Join(server, {.name = "A", .nodeId = 1001, .speech = 0}));
}

/// Runs one test of this program in a process of its own; its exit status, or nothing when it had to be killed.
std::optional<int> RunAlone(const std::string& test)
{
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return std::nullopt;
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return std::nullopt;
    }
    return status;
}

// A sanitizer's report at exit makes the exit status non-zero.
TEST(ProcessExitTest, AProcessThatNeverUninitialisesTheLibraryExitsCleanly)
{
    for (const char* test : {"ClientWithoutUninitialisation", "CallWithoutUninitialisation"}) {
        SCOPED_TRACE(test);
        const std::optional<int> status = RunAlone(std::string("ProcessExitTest.DISABLED_") + test);
        ASSERT_TRUE(status) << "the process did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
}

} // namespace
} // namespace test
