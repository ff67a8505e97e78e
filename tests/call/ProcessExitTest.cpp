#include "CallFixture.h"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace test {
namespace {

class QuietHost : public IMMAudioClientSink {};

// The children of the test below, each run in a process of its own. They leave the library initialised, as a host
// may, and the process ends with the library's own clean-up at exit.
void ClientWithoutUninitialisation()
{
    QuietHost host;
    IMMAudioClient* client = nullptr;
    ASSERT_EQ(MMCreateAudioCC(&host, &client, false, nullptr), kAudioCCOk);
    MMDestroyAudioCC(client, nullptr);
}

// The same after a call, whose engine and session threads have come and gone.
void CallWithoutUninitialisation()
{
    server::Server server{{.ticket = kTicket}};
    server.Start();
    Party party(std::make_shared<LogCapture>());
    const std::string pem = server.Certificate();
    party.Client().MMSetTrustedRootCert(pem.c_str(), pem.size());
    ASSERT_TRUE(party.Join(server, {.name = "A", .nodeId = 1001, .speech = 0}));
}

const struct {
    const char* name;
    void (*run)();
} kChildren[] = {
    {"ClientWithoutUninitialisation", ClientWithoutUninitialisation},
    {"CallWithoutUninitialisation", CallWithoutUninitialisation},
};

/// Set in a child's environment. The children are tests only there, so that the test list holds none of them.
constexpr const char* kChildVariable = "VYX_PROCESS_EXIT_CHILD";
constexpr const char* kChildSuite = "ProcessExitChild";

class Child : public testing::Test {
public:
    explicit Child(void (*run)()) : m_run(run) {}
    void TestBody() override { m_run(); }

private:
    void (*const m_run)();
};

[[maybe_unused]] const bool kChildrenRegistered = [] {
    if (!std::getenv(kChildVariable))
        return false;
    for (const auto& child : kChildren)
        testing::RegisterTest(kChildSuite, child.name, nullptr, nullptr, __FILE__, __LINE__,
                              [run = child.run]() -> testing::Test* { return new Child(run); });
    return true;
}();

/// Runs one child in a process of its own; its exit status, or nothing when it had to be killed.
std::optional<int> RunAlone(const std::string& name)
{
    std::string program = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=") + kChildSuite + "." + name;
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::string mark = std::string(kChildVariable) + "=1";
    std::vector<char*> environment{mark.data()};
    for (char** variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    environment.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environment.data()) != 0)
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
    for (const auto& child : kChildren) {
        SCOPED_TRACE(child.name);
        const std::optional<int> status = RunAlone(child.name);
        ASSERT_TRUE(status) << "the process did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
}

} // namespace
} // namespace test
