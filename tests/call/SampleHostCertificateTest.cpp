// The sample host names the cause of a certificate that the client does not trust, as the library reports it.

#include "CallFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace test {
namespace {

constexpr int kExitCertificate = 2; // as the sample host's guide lists it

/// Runs the sample host's call against `address` with the arguments given; its exit code, and what it said.
std::pair<int, std::string> RunSampleHost(const std::string& address, std::vector<std::string> more, const TempDir& dir)
{
    const std::string output = dir.File("host.out");
    std::vector<std::string> arguments{VYX_HOST_FILE, "call", "--server", address, "--name", "H", "--seconds", "2"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::vector<std::string> variables{"VYX_TICKET=" + kTicket, "VYX_AUDIO_DEVICES=virtual",
                                       "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir.File("config")};
    for (char** variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list(texts.size() + 1, nullptr);
        std::ranges::transform(texts, list.begin(), [](std::string& text) { return text.data(); });
        return list;
    };
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> environment = pointers(variables);

    // Its input stays open until it has ended, so that it does not read the end of it as the user leaving.
    int input[2] = {-1, -1};
    if (pipe2(input, O_CLOEXEC) != 0)
        return {-1, "no pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    int status = -1;
    if (spawned == 0 && !WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; })) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(input[1]);
    std::ostringstream said;
    said << std::ifstream(output).rdbuf();
    return {spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, said.str()};
}

struct CertificateCase {
    const char* name;
    const char* host;    ///< by which the sample host names the server, whose certificate names 127.0.0.1
    const char* trusted; ///< "server", "another" or none
    const char* cause;   ///< what the sample host says
};

class SampleHostCertificateTest : public CallTest, public testing::WithParamInterface<CertificateCase> {
protected:
    server::Server m_another{{.ticket = kTicket}};
};

TEST_P(SampleHostCertificateTest, NamesWhyTheCertificateIsNotTrusted)
{
    const CertificateCase& given = GetParam();
    m_another.Start();
    const TempDir dir;
    std::vector<std::string> trust;
    if (given.trusted) {
        const std::string pem = dir.File("trusted.pem");
        std::ofstream(pem) << (std::string(given.trusted) == "server" ? m_server : m_another).Certificate();
        trust = {"--trust", pem};
    }
    const auto [code, said] =
        RunSampleHost(std::string(given.host) + ":" + std::to_string(m_server.Port()), trust, dir);
    EXPECT_EQ(code, kExitCertificate) << said;
    EXPECT_NE(said.find(given.cause), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SampleHostCertificateTest,
    testing::Values(CertificateCase{"NoneGiven", "127.0.0.1", nullptr, "pass it with --trust CERT"},
                    CertificateCase{"AnotherGiven", "127.0.0.1", "another", "nor signed by it"},
                    CertificateCase{"ItsOwnForAnotherName", "localhost", "server", "made out to another host"}),
    [](const testing::TestParamInfo<CertificateCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace test
