#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace conference_test {

/// The CPU time that one of this process's threads has used, from the kernel's account of it. The account stays
/// open, so that it can be read while the process has no descriptor to spare.
class ThreadCpu {
public:
    explicit ThreadCpu(const std::string& threadName)
    {
        DIR* tasks = opendir("/proc/self/task");
        while (const dirent* task = tasks ? readdir(tasks) : nullptr) {
            const std::string folder = std::string("/proc/self/task/") + task->d_name;
            if (ReadLine(folder + "/comm") == threadName)
                m_stat = open((folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (tasks)
            closedir(tasks);
    }
    ~ThreadCpu()
    {
        if (m_stat >= 0)
            close(m_stat);
    }
    ThreadCpu(const ThreadCpu&) = delete;
    ThreadCpu& operator=(const ThreadCpu&) = delete;

    bool IsFound() const { return m_stat >= 0; }

    /// Nothing when the account cannot be read.
    std::optional<std::chrono::milliseconds> Used() const
    {
        std::array<char, 1024> text{};
        const ssize_t size = pread(m_stat, text.data(), text.size() - 1, 0);
        const std::string_view stat(text.data(), size > 0 ? static_cast<size_t>(size) : 0);
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string_view::npos)
            return std::nullopt;
        // The fields after the name: the state is the first, user and system time the 12th and 13th.
        const char* field = stat.data() + nameEnd + 1;
        for (int i = 1; i <= 12 && field; ++i)
            if ((field = std::strchr(field, ' ')))
                ++field;
        if (!field)
            return std::nullopt;
        char* end = nullptr;
        const long long user = std::strtoll(field, &end, 10);
        const long long system = std::strtoll(end, nullptr, 10);
        return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
    }

private:
    static std::string ReadLine(const std::string& path)
    {
        std::array<char, 64> text{};
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t size = fd >= 0 ? read(fd, text.data(), text.size()) : 0;
        if (fd >= 0)
            close(fd);
        const std::string_view line(text.data(), size > 0 ? static_cast<size_t>(size) : 0);
        return std::string(line.substr(0, line.find('\n')));
    }

    int m_stat = -1;
};

} // namespace conference_test
