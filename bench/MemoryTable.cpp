// What the library costs a host in memory, and whether joining and leaving again and again costs more each time.
//
// The host is this process with Qt 5 loaded, as the conferencing application has it. The library is loaded by hand,
// as a host loads it, and called through its exports only; the conference server runs in a child process, so none of
// its memory counts. The figure is the resident set with one client joined and talking, less the host's before the
// library was loaded. Growth is compared after 50 and after 500 joins and leaves of that client, both by the resident
// set and by the heap in use.
#include "BenchCall.h"

#include "server/Server.h"
#include "support/Audio.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace {

using namespace bench;

constexpr double kMegabyte = 1024.0 * 1024.0;
constexpr double kTargetMegabytes = 15;
constexpr int kFirstCycles = 50;
constexpr int kCycles = 500;
/// Allocator slack and the odd lazily made table; a leak of a few hundred bytes a cycle shows well above it.
constexpr double kGrowthSlackBytes = 64 * 1024;

double HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

/// The conference server in a child process. It serves until its control pipe closes.
class ServerProcess {
public:
    ServerProcess()
    {
        int report[2];
        int control[2];
        if (pipe(report) != 0 || pipe(control) != 0)
            throw std::runtime_error("no pipe");
        m_child = fork();
        if (m_child < 0)
            throw std::runtime_error("no fork");
        if (m_child == 0) {
            close(report[0]);
            close(control[1]);
            Serve(report[1], control[0]);
        }
        close(report[1]);
        close(control[0]);
        m_control = control[1];
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        close(report[0]);
        const size_t newline = text.find('\n');
        if (newline == std::string::npos)
            throw std::runtime_error("the server did not start");
        port = static_cast<uint16_t>(std::stoi(text.substr(0, newline)));
        certificate = text.substr(newline + 1);
    }
    ~ServerProcess()
    {
        close(m_control);
        waitpid(m_child, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port = 0;
    std::string certificate;

private:
    [[noreturn]] static void Serve(int report, int control)
    {
        try {
            server::Server server({.ticket = kTicket});
            server.Start();
            const std::string text = std::to_string(server.Port()) + "\n" + server.Certificate();
            for (size_t sent = 0; sent < text.size();) {
                const ssize_t wrote = write(report, text.data() + sent, text.size() - sent);
                if (wrote <= 0)
                    break;
                sent += static_cast<size_t>(wrote);
            }
            close(report);
            char byte = 0;
            while (read(control, &byte, 1) > 0) {
            }
            server.Stop();
        } catch (const std::exception& error) {
            std::cerr << error.what() << '\n';
        }
        _exit(0);
    }

    pid_t m_child = -1;
    int m_control = -1;
};

/// The library's exports that the program calls, looked up as a host that loads it by hand does.
struct Library {
    explicit Library(const char* file)
    {
        m_handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            throw std::runtime_error(dlerror());
        Find(setLogger, "MMSetLogger");
        Find(init, "InitQor4Audio");
        Find(uninit, "UnInitQor4Audio");
        Find(create, "MMCreateAudioCC");
        Find(destroy, "MMDestroyAudioCC");
        Find(heartBeat, "MMDoThreadHeartBeat");
    }
    // Left loaded: a host unloads it only when it ends.

    template <typename Function>
    void Find(Function*& function, const char* name)
    {
        function = reinterpret_cast<Function*>(dlsym(m_handle, name));
        if (!function)
            throw std::runtime_error(std::string("no ") + name);
    }

    decltype(MMSetLogger)* setLogger = nullptr;
    decltype(InitQor4Audio)* init = nullptr;
    decltype(UnInitQor4Audio)* uninit = nullptr;
    decltype(MMCreateAudioCC)* create = nullptr;
    decltype(MMDestroyAudioCC)* destroy = nullptr;
    decltype(MMDoThreadHeartBeat)* heartBeat = nullptr;

private:
    void* m_handle = nullptr;
};

int Run()
{
    const std::string footprint = "Memory above the idle host, one client in a call";
    const std::string growth = "Memory growth from " + std::to_string(kFirstCycles) + " to " + std::to_string(kCycles) +
                               " joins and leaves (resident; heap in use)";
    ServerProcess server;
    const Where where{"127.0.0.1", server.port};
    const std::string speech = test::SpeechFile(0);

    const double bare = ResidentBytes();
    // What the conferencing application has loaded before it loads the library.
    for (const char* qt : {"libQt5Core.so.5", "libQt5Gui.so.5", "libQt5Widgets.so.5"})
        if (!dlopen(qt, RTLD_NOW | RTLD_GLOBAL))
            throw std::runtime_error(dlerror());
    const double idle = ResidentBytes();

    Library library(VYX_LIBRARY_FILE);
    auto logger = std::make_shared<QuietLogger>();
    library.setLogger(logger.get());
    library.init(false);
    Host host;
    IMMAudioClient* client = nullptr;
    if (library.create(&host, &client, false, nullptr) != kAudioCCOk)
        throw std::runtime_error("no client");
    client->MMSetTrustedRootCert(server.certificate.c_str(), server.certificate.size());
    client->SetFileCapture(speech.c_str(), true);

    const auto heartBeat = [&] { library.heartBeat(); };
    const auto join = [&] {
        host.Reset();
        return StartJoin(*client, where, "A", 1001) &&
               RunUntil(heartBeat, [&] { return host.Joined() || host.Failed(); }) && host.Joined();
    };
    if (!join()) {
        Row(footprint, "join failed", "under 15 MB", false);
        return 1;
    }
    (void)RunUntil(
        heartBeat, [] { return false; }, 3s);
    const double inCall = ResidentBytes();
    std::cerr << "resident: bare " << Fixed(bare / kMegabyte) << " MB, with Qt " << Fixed(idle / kMegabyte)
              << " MB, in a call " << Fixed(inCall / kMegabyte) << " MB\n";
    const double above = (inCall - idle) / kMegabyte;
    Row(footprint, Fixed(above) + " MB", "under 15 MB", above < kTargetMegabytes);

    double residentAfterFirst = 0;
    double heapAfterFirst = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        client->MMStopAudio(0);
        if (!join()) {
            Row(growth, "join " + std::to_string(cycle) + " failed", "none", false);
            return 1;
        }
        if (cycle == kFirstCycles) {
            client->MMStopAudio(0);
            (void)RunUntil(
                heartBeat, [] { return false; }, 500ms);
            residentAfterFirst = ResidentBytes();
            heapAfterFirst = HeapInUse();
            if (!join()) {
                Row(growth, "join failed", "none", false);
                return 1;
            }
        }
    }
    client->MMStopAudio(0);
    (void)RunUntil(
        heartBeat, [] { return false; }, 500ms);
    const double residentGrowth = ResidentBytes() - residentAfterFirst;
    const double heapGrowth = HeapInUse() - heapAfterFirst;
    std::cerr << "after " << kFirstCycles << ": resident " << Fixed(residentAfterFirst / kMegabyte, 2) << " MB, heap "
              << Fixed(heapAfterFirst / kMegabyte, 2) << " MB; growth to " << kCycles << ": resident "
              << Fixed(residentGrowth / 1024) << " KB, heap " << Fixed(heapGrowth / 1024) << " KB\n";
    Row(growth, Fixed(residentGrowth / 1024) + " KB; " + Fixed(heapGrowth / 1024) + " KB", "none (under 64 KB of heap)",
        heapGrowth < kGrowthSlackBytes);

    library.destroy(client, nullptr);
    library.uninit();
    library.setLogger(nullptr);
    return 0;
}

} // namespace

int main()
{
    return bench::RunProgram(Run);
}
