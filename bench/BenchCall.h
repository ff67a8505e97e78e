#pragma once

// What the latency, roster and memory programs share: a host that timestamps its notices, a client that it joins to a
// conference server by the public interface, the table row that each program prints and how each program runs.
#include <vyxaudio/AudioClient.h>
#include <vyxaudio/Library.h>
#include <vyxaudio/Logger.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline const std::string kTicket = "ticket-for-the-benchmarks";
inline constexpr uint32_t kSiteId = 77;
inline constexpr uint64_t kConferenceId = 4343;

/// One row of the table: what, measured, target, met.
inline std::string FormatRow(const std::string& what, const std::string& measured, const std::string& target, bool met)
{
    return "| " + what + " | " + measured + " | " + target + " | " + (met ? "yes" : "no") + " |\n";
}

/// Prints a row on stdout, where only the table goes.
inline void Row(const std::string& what, const std::string& measured, const std::string& target, bool met)
{
    std::fputs(FormatRow(what, measured, target, met).c_str(), stdout);
    std::fflush(stdout);
}

inline std::string Fixed(double value, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

/// The median of the values, which it sorts.
inline double Median(std::vector<double>& values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// A host's logger that drops every line, as a host that writes them to a file costs about as little.
class QuietLogger : public jvoutil::ILogger {
public:
    void write(jvoutil::log_level, const std::string&, const std::string&) override {}
};

/// A host that notes when its client has joined. The notices come on any thread.
class Host : public IMMAudioClientSink {
public:
    void OnAudioStatusNotify(uint32_t code, uint32_t value) override
    {
        if (code != MM_NOTIFY_JOIN_RESULT)
            return;
        if (value == kAudioJoined) {
            m_joinedAt.store(Clock::now().time_since_epoch().count());
            m_joined = true;
        } else {
            m_failed = true;
        }
    }

    void Reset()
    {
        m_joined = false;
        m_failed = false;
    }
    bool Joined() const { return m_joined; }
    bool Failed() const { return m_failed; }
    Clock::time_point JoinedAt() const { return Clock::time_point(Clock::duration(m_joinedAt.load())); }

private:
    std::atomic<bool> m_joined = false;
    std::atomic<bool> m_failed = false;
    std::atomic<Clock::rep> m_joinedAt = 0;
};

/// Runs the main thread's events and timers until the condition holds; false when it did not within the time.
/// `heartBeat` is the library's DoThreadHeartBeat, which a program that loads the library by hand looks up.
inline bool RunUntil(const std::function<void()>& heartBeat, const std::function<bool()>& condition,
                     std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        heartBeat();
        if (condition())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100us);
    }
}

/// Where the conference server listens.
struct Where {
    std::string address;
    uint16_t port = 0;
};

/// Initialises the client for the conference and starts its join, noting when MMStartAudio was called. False when
/// either call fails.
inline bool StartJoin(IMMAudioClient& client, const Where& where, const std::string& name, uint32_t nodeId,
                      Clock::time_point* started = nullptr)
{
    const std::vector<uint8_t> random(16, 0x5A);
    tagStdVoIPUserInfo user;
    user.strUserName = name.c_str();
    user.dwNodeID = nodeId;
    if (client.MMInitAudio(reinterpret_cast<const uint8_t*>(kTicket.data()), static_cast<uint32_t>(kTicket.size()),
                           &user, 0, random.data(), static_cast<uint32_t>(random.size()), 0x1234, kSiteId,
                           kConferenceId, false) != 0)
        return false;
    if (started)
        *started = Clock::now();
    return client.MMStartAudio(reinterpret_cast<const uint8_t*>(where.address.data()),
                               static_cast<uint8_t>(where.address.size()), where.port, nullptr, false) == 0;
}

/// The resident set of this process, in bytes.
inline double ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) * 1024;
    return 0;
}

/// Runs a program's measurements on the virtual sound devices, with no display; what they throw ends the program
/// with its message and 1. Returns what they return.
inline int RunProgram(const std::function<int()>& measure)
{
    try {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("VYX_AUDIO_DEVICES", "virtual", 1);
        return measure();
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}

} // namespace bench
