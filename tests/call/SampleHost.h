#pragma once

// The sample host run as a child process, as a user starts it, with the virtual devices and a settings folder of its
// own.

#include "CallFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace test {

/// What the sample host did: its exit code (-1 when it did not end by itself), and what it wrote.
struct SampleHostRun {
    int code = -1;
    std::string said;
};

/// Runs the sample host with `arguments` (the command and its options) and the call tests' ticket, in `dir`; kills it
/// when it has not ended within the patience of the tests.
inline SampleHostRun RunSampleHost(const std::vector<std::string>& arguments, const TempDir& dir)
{
    const std::string output = dir.File("host.out");
    std::vector<std::string> texts{VYX_HOST_FILE};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables{"VYX_TICKET=" + kTicket, "VYX_AUDIO_DEVICES=virtual",
                                       "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir.File("config")};
#if defined(__SANITIZE_THREAD__)
    // The sample host hands each notice to its main thread through Qt, which is not instrumented: the sanitizer
    // cannot see the lock under which the queued call changes hands.
    const std::string suppressions = dir.File("tsan.supp");
    std::ofstream(suppressions) << "race:libQt5Core.so\n";
    const char* options = std::getenv("TSAN_OPTIONS");
    variables.push_back("TSAN_OPTIONS=" + std::string(options ? options : "") + ":suppressions=" + suppressions);
#endif
    for (char** variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    const auto pointers = [](std::vector<std::string>& list) {
        std::vector<char*> pointed(list.size() + 1, nullptr);
        std::ranges::transform(list, pointed.begin(), [](std::string& text) { return text.data(); });
        return pointed;
    };
    std::vector<char*> argv = pointers(texts);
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

} // namespace test
