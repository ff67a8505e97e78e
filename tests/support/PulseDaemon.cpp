/*
 * Runs a PulseAudio server as a child process and drives it through command-line tools, which are
 * child processes too. The constructor points this program's environment at a socket in a
 * temporary folder; Start then launches the server, waits until it answers and loads the modules
 * that make up the devices. The device list survives Kill, so that Start can build the same
 * devices again under new module indices. Sound enters through one long-lived pacat per microphone
 * and leaves through one that lasts as long as a Listen. On destruction the processes end first,
 * then the environment is restored, and the folder goes last.
 */
#include "support/PulseDaemon.h"

#include "support/Wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace test {

namespace {

// Without norewinds a null sink renders two seconds ahead, and a new stream waits that long for its first data.
const std::string kNullSink = "rate=48000 channels=1 format=s16le norewinds=1";

// Both directions use the layout of Samples, raw 16-bit mono at 48 kHz, so bytes pass between
// pacat and a vector without conversion.
std::vector<std::string> Pacat(const std::string& mode, const std::string& device)
{
    return {"pacat", mode, "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--device=" + device};
}

// No value means that the variable is removed, which is not the same as setting it to an empty
// string.
void SetVariable(const std::string& variable, const std::optional<std::string>& value)
{
    if (value)
        setenv(variable.c_str(), value->c_str(), 1);
    else
        unsetenv(variable.c_str());
}

} // namespace

/// A child that ends with its object, or with the test program if that crashes.
class PulseDaemon::Process {
public:
    explicit Process(std::vector<std::string> arguments) : m_program(arguments[0])
    {
        // The array is built before the fork, because the child of a threaded program must not
        // allocate: another thread may have held the heap's lock at that moment. The pointers
        // refer to the strings in `arguments`, and execvp needs the null at the end.
        std::vector<char*> pointers;
        pointers.reserve(arguments.size() + 1);
        for (std::string& argument : arguments)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);

        int ends[2];
        // O_CLOEXEC keeps the pipe out of children started later; one that held the write end
        // would keep Read from seeing the end of the output. The copies that dup2 makes do not
        // carry the flag, so the child's own output survives execvp.
        if (pipe2(ends, O_CLOEXEC) != 0 || (m_id = fork()) < 0)
            throw std::runtime_error("cannot start " + m_program);
        if (m_id == 0) {
            // The kernel ties this signal to the thread that forked, not to the whole program, so
            // start a Process from a thread that outlives it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(ends[1], STDOUT_FILENO);
            dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
            execvp(pointers[0], pointers.data());
            // Reached only when execvp fails. _exit skips the exit handlers and buffered output
            // inherited from the parent, and 127 makes Succeeded return false.
            _exit(127);
        }
        // While the parent held this end open, reading would never come to an end.
        close(ends[1]);
        m_output = ends[0];
    }

    ~Process()
    {
        // After Succeeded the id is 0 and there is nothing left to end. SIGKILL also ends a
        // stopped process, so a frozen daemon does not block the wait.
        if (m_id > 0) {
            Signal(SIGKILL);
            waitpid(m_id, nullptr, 0);
        }
        close(m_output);
    }

    // Only for use before Succeeded sets the id to 0, since kill would then signal this program's
    // whole process group.
    void Signal(int signal) const { kill(m_id, signal); }

    /// The output, up to its end or to `limit` bytes.
    std::string Read(size_t limit = std::string::npos) const
    {
        std::string output;
        char buffer[4096];
        while (output.size() < limit) {
            // The patience applies to each wait for data, not to the whole output, so a long
            // recording may take longer as long as data keeps coming. A closed pipe also wakes
            // poll, and the read then returns 0 and ends the loop.
            pollfd readable{m_output, POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(kPatience.count())) == 0)
                throw std::runtime_error(m_program + " hangs");
            const ssize_t count = read(m_output, buffer, std::min(sizeof buffer, limit - output.size()));
            if (count <= 0)
                break;
            output.append(buffer, static_cast<size_t>(count));
        }
        return output;
    }

    // Waits without a time limit, so callers first Read to the end, which does have one. A child
    // ended by a signal counts as failed, like one with a non-zero exit code.
    bool Succeeded()
    {
        int status = -1;
        // Clearing the id keeps the destructor from signalling a number that the system may have
        // given to another process.
        waitpid(std::exchange(m_id, 0), &status, 0);
        return status == 0;
    }

private:
    const std::string m_program;
    pid_t m_id = 0;
    int m_output = -1;
};

bool PulseDaemon::IsInstalled()
{
    const char* path = getenv("PATH");
    const auto found = [&](const std::string& program) {
        // An unset PATH is treated as empty, so nothing is found.
        std::stringstream folders(path ? path : "");
        for (std::string folder; std::getline(folders, folder, ':');) {
            if (!folder.empty() && access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0)
                return true;
        }
        return false;
    };
    return std::ranges::all_of(std::array{"pulseaudio", "pactl", "pacat"}, found);
}

// Variables that were unset before are removed again. The member is declared before the processes,
// so this runs after they have ended.
PulseDaemon::SavedEnvironment::~SavedEnvironment()
{
    for (const auto& [variable, value] : *this)
        SetVariable(variable, value);
}

PulseDaemon::PulseDaemon() : m_devices{{kSpeaker, false, ""}, {kMicrophone, true, ""}}
{
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // client reads it. Without autospawn = no, a client could start a server of its own while this
    // one is down.
    std::ofstream(m_folder.File("client.conf")) << "autospawn = no\ncookie-file = " << m_folder.File("cookie") << '\n';
    Override("PULSE_CLIENTCONFIG", m_folder.File("client.conf"));
    Override("PULSE_SERVER", "unix:" + m_folder.File("socket"));
    Override("PULSE_RUNTIME_PATH", m_folder.File("runtime")); // the user's own stays untouched
    Override("PULSE_COOKIE", std::nullopt);
    // The test program's main sets this to "virtual"; it is absent while the daemon exists and
    // comes back afterwards.
    Override("VYX_AUDIO_DEVICES", std::nullopt);
    Start();
}

// Defined here because the unique_ptr members need the complete Process to delete it.
PulseDaemon::~PulseDaemon() = default;

// Call it once per variable: a second call would record the first override as the value to
// restore.
void PulseDaemon::Override(const std::string& variable, const std::optional<std::string>& value)
{
    const char* before = getenv(variable.c_str());
    m_environment[variable] = before ? std::optional<std::string>(before) : std::nullopt;
    SetVariable(variable, value);
}

void PulseDaemon::Kill()
{
    m_feeders.clear();
    m_daemon.reset();
    // SIGKILL gives the daemon no chance to remove its socket, so that is done here to leave the
    // path free for the next Start.
    std::filesystem::remove(m_folder.File("socket"));
}

void PulseDaemon::Start()
{
    // An empty environment keeps the daemon from the user's settings, state, display and session bus, and the paths
    // keep it in the folder even when the tests run as root. Shared memory is off because a daemon that is killed
    // would leave its segments behind.
    const std::string& home = m_folder.Path();
    // env replaces itself with pulseaudio instead of forking, so the id kept in m_daemon is the
    // daemon's own and Freeze reaches it.
    m_daemon = std::make_unique<Process>(std::vector<std::string>{
        "env", "-i", "HOME=" + home, "XDG_RUNTIME_DIR=" + home, "PULSE_RUNTIME_PATH=" + m_folder.File("runtime"),
        "PULSE_STATE_PATH=" + m_folder.File("state"), "DBUS_SESSION_BUS_ADDRESS=disabled:", "pulseaudio", "-n",
        "--system=no", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm", "--realtime=no",
        "--high-priority=no", "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_folder.File("socket")});

    const auto answers = [] {
        Process probe({"pactl", "info"});
        // Draining the output first puts Read's time limit on a pactl that gets no answer.
        probe.Read();
        return probe.Succeeded();
    };
    if (!WaitUntil(answers))
        throw std::runtime_error("pulseaudio does not start");
    for (Device& device : m_devices)
        Load(device);
    // Defaults are chosen once all devices exist. A standard device that was unplugged is no
    // longer listed and is passed over.
    for (const Device& device : m_devices) {
        if (device.name == kSpeaker || device.name == kMicrophone)
            MakeDefault(device.name);
    }
}

// A stopped process keeps its sockets open. Thaw it before calling anything that goes through
// Control, which waits for an answer.
void PulseDaemon::Freeze(bool frozen)
{
    m_daemon->Signal(frozen ? SIGSTOP : SIGCONT);
}

void PulseDaemon::Load(Device& device)
{
    // Indices from an earlier daemon mean nothing to a new one.
    device.modules.clear();
    const auto load = [&](const std::string& module, const std::string& arguments) {
        // pactl prints the index with a line break. Going through a number turns "23\n" into "23"
        // and throws if no number was printed.
        const std::string index = std::to_string(std::stoi(Control({"load-module", module, arguments})));
        // Newest first, so that Unplug removes a module before the one it builds on.
        device.modules.insert(device.modules.begin(), index);
    };
    // For a speaker "usb" with "device.bus=usb" the argument becomes
    // sink_properties='device.description=usb device.bus=usb'.
    const std::string properties = "_properties='device.description=" + device.name + ' ' + device.properties + '\'';
    if (!device.isMicrophone) {
        load("module-null-sink", kNullSink + " sink_name=" + device.name + " sink" + properties);
        return;
    }
    // The server ranks modems last when it picks a default.
    const std::string feed = device.name + ".feed";
    load("module-null-sink", kNullSink + " sink_name=" + feed + " sink_properties=device.class=modem");
    // Turns the monitor of the feed sink into a source with the microphone's name. The sink has to
    // be loaded first, as `master` refers to it.
    load("module-remap-source", "master=" + feed + ".monitor source_name=" + device.name + " source" + properties);
}

void PulseDaemon::PlugSpeaker(const std::string& name, const std::string& properties)
{
    Load(m_devices.emplace_back(Device{name, false, properties}));
}

void PulseDaemon::PlugMicrophone(const std::string& name, const std::string& properties)
{
    Load(m_devices.emplace_back(Device{name, true, properties}));
}

void PulseDaemon::Unplug(const std::string& name)
{
    // The feeder plays into a sink that is about to go, so it ends first.
    m_feeders.erase(name);
    for (const std::string& module : Find(name).modules)
        Control({"unload-module", module});
    // Once off the list, the device is not brought back by a later Start.
    m_devices.erase(std::ranges::find(m_devices, name, &Device::name));
}

void PulseDaemon::MakeDefault(const std::string& name)
{
    Control({Command("set-default", name, ""), name});
}

void PulseDaemon::Echo(const std::string& speaker, const std::string& microphone, std::chrono::milliseconds delay)
{
    // Find gives a const device, but the module list has to change, hence the second search; Find
    // still throws for an unknown name.
    const auto heard = std::ranges::find(m_devices, Find(microphone).name, &Device::name);
    // The loopback plays into the microphone's feed sink, where the server mixes it with what Feed
    // plays. With the standard devices and 100 ms this begins source=test-speaker.monitor
    // sink=test-microphone.feed latency_msec=100.
    const std::string arguments = "source=" + Find(speaker).name + ".monitor sink=" + heard->name +
                                  ".feed latency_msec=" + std::to_string(delay.count()) +
                                  " adjust_time=0 source_dont_move=1 sink_dont_move=1 remix=0";
    // Filed under the microphone and in front, so that Unplug removes the loopback before the sink
    // it plays into.
    heard->modules.insert(heard->modules.begin(),
                          std::to_string(std::stoi(Control({"load-module", "module-loopback", arguments}))));
}

void PulseDaemon::SetVolume(const std::string& name, int percent)
{
    Control({Command("set", name, "-volume"), name, std::to_string(percent) + '%'});
}

void PulseDaemon::SetMuted(const std::string& name, bool muted)
{
    Control({Command("set", name, "-mute"), name, muted ? "1" : "0"});
}

int PulseDaemon::Volume(const std::string& name) const
{
    // "Volume: mono: 32768 /  50% / -18.06 dB"
    const std::string text = Control({Command("get", name, "-volume"), name});
    // stoi skips the blanks after the first slash and stops at the percent sign, which gives 50
    // for the line above. Only the first channel is read.
    return std::stoi(text.substr(text.find('/') + 1));
}

bool PulseDaemon::IsMuted(const std::string& name) const
{
    // The English words can be relied on because Control runs pactl with LC_ALL=C.
    return Control({Command("get", name, "-mute"), name}).starts_with("Mute: yes");
}

void PulseDaemon::Feed(const std::string& microphone, SampleView samples)
{
    // The old pacat may still be reading the file that is overwritten next, so it ends first.
    m_feeders.erase(microphone);
    const std::string file = m_folder.File(microphone + ".raw");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size_bytes()));
    auto command = Pacat("--playback", Find(microphone).name + ".feed");
    command.push_back(file);
    m_feeders[microphone] = std::make_unique<Process>(command);
}

Samples PulseDaemon::Listen(const std::string& speaker, std::chrono::milliseconds duration) const
{
    auto command = Pacat("--record", Find(speaker).name + ".monitor");
    command.emplace_back("--latency-msec=20");
    // 500 ms make 24000 samples, or 48000 bytes.
    Samples heard(SampleCount(duration));
    const size_t size = heard.size() * sizeof(int16_t);
    // pacat records without end; Read stops at the wanted size and the temporary Process is killed
    // with this statement. Fewer bytes copied means that pacat ended early.
    if (Process(command).Read(size).copy(reinterpret_cast<char*>(heard.data()), size) != size)
        throw std::runtime_error("cannot listen to " + speaker);
    return heard;
}

std::string PulseDaemon::Control(std::vector<std::string> arguments) const
{
    // Kept for the error message, since the arguments are moved away below.
    const std::string command = arguments.at(0);
    arguments.insert(arguments.begin(), {"env", "LC_ALL=C", "pactl"});
    Process pactl(std::move(arguments));
    std::string output = pactl.Read();
    if (!pactl.Succeeded())
        throw std::runtime_error("pactl " + command + " failed");
    return output;
}

// The reference holds only until a device is plugged in or unplugged.
const PulseDaemon::Device& PulseDaemon::Find(const std::string& name) const
{
    const auto found = std::ranges::find(m_devices, name, &Device::name);
    if (found == m_devices.end())
        throw std::invalid_argument("no device is named " + name);
    return *found;
}

// "set", a microphone and "-volume" give "set-source-volume"; a speaker gives "set-sink-volume".
std::string PulseDaemon::Command(const std::string& verb, const std::string& name, const std::string& attribute) const
{
    return verb + (Find(name).isMicrophone ? "-source" : "-sink") + attribute;
}

} // namespace test
