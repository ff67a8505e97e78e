// What one client costs in processor time, beside what its codec and its sound processing cost on their own.
//
// The floors are tight loops over the same speech, at the settings that the calls use: the codec floor is Opus
// encoding and decoding, the full floor adds echo cancellation and preprocessing. The calls run on loopback through
// a vyx-server of their own, each party a process on virtual sound devices. A call's figure is the measured
// process's user and system time, read from /proc/PID/stat, over a steady window that starts after the join; the
// idle figures are read by the idle client itself with getrusage, which is finer than the kernel's clock ticks.
//
// The two-party encrypted call runs vyx-host with --thin --no-processing --capture. The processed and the muted
// calls run a host of this program (`vyx-bench-cpu client ...`), which speaks into its virtual microphone and lets
// that microphone hear its speaker, so that the echo canceller has an echo to remove: a file captured in place of
// the microphone has none, and the engine does not cancel it.
//
//   vyx-bench-cpu [--short]     prints the rows on stdout, the progress on stderr; VYX_BENCH_SHORT=1 is --short
#include "GradedSeconds.h"

#include "channel/MediaSetup.h"
#include "engine/VirtualDevices.h"
#include "mqd/Listener.h"

#include <vyxaudio/AudioClient.h>
#include <vyxaudio/AudioClientSink.h>
#include <vyxaudio/HostServices.h>
#include <vyxaudio/Library.h>
#include <vyxaudio/Logger.h>
#include <vyxaudio/Settings.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimer>

#include <opus/opus.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using bench::GradedSeconds;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kFrame = kRate / 100;   // the engine's 10 ms frame
constexpr int kPacket = kRate / 50;   // its 20 ms packet
constexpr int kEchoTail = kRate / 10; // its echo canceller's 100 ms tail
constexpr int kNoiseSuppressDb = -25; // its suppressor's attenuation
constexpr double kThinTarget = 1.8;
constexpr double kProcessedTarget = 2.5;
constexpr double kIdleTarget = 0.1;

// ---------------------------------------------------------------------------------------------------------------
// Small helpers

void Progress(const std::string& line)
{
    std::cerr << "vyx-bench-cpu: " << line << std::endl;
}

void Row(const std::string& what, const std::string& measured, const std::string& target, bool met)
{
    std::printf("| %s | %s | %s | %s |\n", what.c_str(), measured.c_str(), target.c_str(), met ? "yes" : "no");
    std::fflush(stdout);
}

std::string Fixed(double value, int decimals = 2)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Percent(double value)
{
    return Fixed(value, value < 0.1 ? 3 : 2) + " %";
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ProcessSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---------------------------------------------------------------------------------------------------------------
// Speech

/// The arguments as execve takes them; they point into `args`.
std::vector<char*> Argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

void WriteWav(const fs::path& path, const std::vector<int16_t>& samples)
{
    std::ofstream file(path, std::ios::binary);
    const auto word = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.put(static_cast<char>(value >> (8 * i) & 0xFF));
    };
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    file.write("RIFF", 4);
    word(36 + dataBytes, 4);
    file.write("WAVEfmt ", 8);
    word(16, 4);
    word(1, 2); // PCM
    word(1, 2); // mono
    word(kRate, 4);
    word(kRate * 2, 4);
    word(2, 2);
    word(16, 2);
    file.write("data", 4);
    word(dataBytes, 4);
    for (const int16_t sample : samples)
        word(static_cast<uint16_t>(sample), 2);
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

/// The samples of a 16-bit mono WAV file, at its own rate; empty when it is not one.
std::vector<int16_t> ReadWav(const fs::path& path, int& rate)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto word = [&](size_t at, int count) {
        uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
        return value;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return {};
    bool mono16 = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = std::min<size_t>(word(at + 4, 4), bytes.size() - at - 8);
        if (id == "fmt " && size >= 16) {
            mono16 = word(at + 8, 2) == 1 && word(at + 10, 2) == 1 && word(at + 22, 2) == 16;
            rate = static_cast<int>(word(at + 12, 4));
        } else if (id == "data" && mono16) {
            std::vector<int16_t> samples(size / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

std::vector<int16_t> Resample(const std::vector<int16_t>& in, int from)
{
    if (from == kRate)
        return in;
    int error = 0;
    SpeexResamplerState* resampler =
        speex_resampler_init(1, static_cast<spx_uint32_t>(from), kRate, SPEEX_RESAMPLER_QUALITY_DEFAULT, &error);
    std::vector<int16_t> out(in.size() * kRate / static_cast<size_t>(from) + 1024);
    auto inLength = static_cast<spx_uint32_t>(in.size());
    auto outLength = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_int(resampler, 0, in.data(), &inLength, out.data(), &outLength);
    speex_resampler_destroy(resampler);
    out.resize(outLength);
    return out;
}

/// Voiced syllables with pauses between words and sentences, when no speech synthesiser is at hand.
std::vector<int16_t> SyntheticSpeech(double seconds)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<int16_t> out;
    while (out.size() < static_cast<size_t>(seconds * kRate)) {
        const int syllables = 2 + static_cast<int>(uniform(random) * 8);
        for (int s = 0; s < syllables; ++s) {
            const double pitch = 100 + 120 * uniform(random);
            const int length = static_cast<int>((0.12 + 0.15 * uniform(random)) * kRate);
            for (int n = 0; n < length; ++n) {
                const double t = static_cast<double>(n) / kRate;
                const double envelope = std::sin(M_PI * n / length);
                double value = 0;
                for (int h = 1; h <= 12; ++h)
                    value += std::sin(2 * M_PI * pitch * h * t) / h * (1 + std::sin(h * 0.7 + s));
                value += (uniform(random) - 0.5) * 0.3;
                out.push_back(static_cast<int16_t>(std::clamp(value * envelope * 4000, -32767.0, 32767.0)));
            }
        }
        out.insert(out.end(), static_cast<size_t>((0.15 + 0.6 * uniform(random)) * kRate), int16_t{0});
    }
    return out;
}

/// Spoken sentences at 48 kHz: the speech synthesiser's when it runs, synthetic syllables otherwise.
std::vector<int16_t> MakeSpeech(const fs::path& folder)
{
    const fs::path raw = folder / "synthesised.wav";
    const std::string text = "Hello, this is the benchmark speaking through the conference server. The weather is "
                             "fine today, and the trains run on time. Let us meet again next week to talk about "
                             "the plans for the summer.";
    std::vector<std::string> args = {"espeak-ng", "-s", "150", "-w", raw.string(), text};
    std::vector<char*> argv = Argv(args);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int status = -1;
    if (posix_spawnp(&pid, "espeak-ng", &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    int rate = 0;
    std::vector<int16_t> speech = status == 0 ? ReadWav(raw, rate) : std::vector<int16_t>{};
    if (speech.size() > static_cast<size_t>(rate) * 3) {
        Progress("speech from espeak-ng, " + Fixed(static_cast<double>(speech.size()) / rate, 1) + " s");
        return Resample(speech, rate);
    }
    Progress("espeak-ng is missing: synthetic speech");
    return SyntheticSpeech(12);
}

// ---------------------------------------------------------------------------------------------------------------
// The floors

/// What the engine's encoder does with a codec set-up: bit rate, top frequency, discontinuous transmission.
struct CodecSettings {
    const char* name;
    CodecSetup codec;
};

int OpusBandwidth(int hertz)
{
    if (hertz >= 20000)
        return OPUS_BANDWIDTH_FULLBAND;
    if (hertz >= 12000)
        return OPUS_BANDWIDTH_SUPERWIDEBAND;
    return OPUS_BANDWIDTH_WIDEBAND;
}

std::string BandName(int hertz)
{
    return hertz >= 20000 ? "full band" : hertz >= 12000 ? "super-wideband" : "wideband";
}

/// Where the loops leave what the codec returns, so that no call is left out.
std::atomic<long> g_kept = 0;

struct Floor {
    double percent = 0; ///< of one core, for real time
    int complexity = 0;
};

/// One pass over `seconds` of the speech, the way one client treats it: the near speech, with an echo of the far
/// speech in it, cancelled and preprocessed when `processing`, then encoded in 20 ms packets; and one packet of the
/// far party decoded for each. Returns the thread's processor time as a share of real time.
Floor CodecPass(const std::vector<int16_t>& speech, const CodecSetup& codec, bool processing, double seconds)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    OpusEncoder* farEncoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
    for (OpusEncoder* each : {encoder, farEncoder}) {
        opus_encoder_ctl(each, OPUS_SET_BITRATE(codec.bitsPerSecond));
        opus_encoder_ctl(each, OPUS_SET_MAX_BANDWIDTH(OpusBandwidth(codec.bandwidthHz)));
        opus_encoder_ctl(each, OPUS_SET_INBAND_FEC(0));
        opus_encoder_ctl(each, OPUS_SET_PACKET_LOSS_PERC(0));
        opus_encoder_ctl(each, OPUS_SET_DTX(1));
    }
    Floor floor;
    opus_encoder_ctl(encoder, OPUS_GET_COMPLEXITY(&floor.complexity));

    SpeexEchoState* echo = speex_echo_state_init(kFrame, kEchoTail);
    SpeexPreprocessState* preprocess = speex_preprocess_state_init(kFrame, kRate);
    int rate = kRate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    int on = 1;
    int suppress = kNoiseSuppressDb;
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);

    // The far party speaks the same sentences from half-way through; the near microphone hears them 50 ms late.
    const size_t length = speech.size();
    const auto near = [&](size_t n) { return speech[n % length]; };
    const auto far = [&](size_t n) { return speech[(n + length / 2) % length]; };
    const auto packets = static_cast<size_t>(seconds * 50);
    std::vector<std::vector<unsigned char>> farPackets(packets);
    std::vector<int16_t> block(kPacket);
    for (size_t p = 0; p < packets; ++p) {
        for (int i = 0; i < kPacket; ++i)
            block[static_cast<size_t>(i)] = far(p * kPacket + static_cast<size_t>(i));
        farPackets[p].resize(1500);
        const int bytes = opus_encode(farEncoder, block.data(), kPacket, farPackets[p].data(), 1500);
        farPackets[p].resize(static_cast<size_t>(std::max(bytes, 0)));
    }

    std::vector<int16_t> mic(kFrame), played(kFrame), cleaned(kFrame), decoded(kPacket);
    std::vector<unsigned char> encoded(1500);
    const double start = ThreadSeconds();
    for (size_t p = 0; p < packets; ++p) {
        for (int f = 0; f < 2; ++f) {
            const size_t at = p * kPacket + static_cast<size_t>(f * kFrame);
            for (int i = 0; i < kFrame; ++i) {
                const size_t n = at + static_cast<size_t>(i);
                played[static_cast<size_t>(i)] = far(n);
                const int echoed = n >= kRate / 20 ? far(n - kRate / 20) * 3 / 10 : 0;
                mic[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(near(n) + echoed, -32768, 32767));
            }
            if (processing) {
                speex_echo_cancellation(echo, mic.data(), played.data(), cleaned.data());
                speex_preprocess_run(preprocess, cleaned.data());
            } else {
                cleaned = mic;
            }
            std::copy(cleaned.begin(), cleaned.end(), block.begin() + f * kFrame);
        }
        g_kept += opus_encode(encoder, block.data(), kPacket, encoded.data(), static_cast<opus_int32>(encoded.size()));
        const auto& incoming = farPackets[p];
        g_kept += opus_decode(decoder, incoming.empty() ? nullptr : incoming.data(),
                              static_cast<opus_int32>(incoming.size()), decoded.data(), kPacket, 0);
    }
    floor.percent = (ThreadSeconds() - start) / seconds * 100;

    opus_encoder_destroy(encoder);
    opus_encoder_destroy(farEncoder);
    opus_decoder_destroy(decoder);
    speex_echo_state_destroy(echo);
    speex_preprocess_state_destroy(preprocess);
    return floor;
}

Floor MeasureFloor(const std::vector<int16_t>& speech, const CodecSetup& codec, bool processing, double seconds)
{
    std::vector<double> runs;
    Floor floor;
    for (int run = 0; run < 3; ++run) {
        floor = CodecPass(speech, codec, processing, seconds);
        runs.push_back(floor.percent);
    }
    floor.percent = Median(runs);
    return floor;
}

// ---------------------------------------------------------------------------------------------------------------
// Grading beside the codec

/// Processor milliseconds for grading one second of 48 kHz speech, from the first packet to its statistics.
double GradingMs(const std::vector<int16_t>& speech, int seconds)
{
    GradedSeconds sink;
    KalMQDListener listener;
    listener.addStatsSink(&sink);
    qor::_tagAudioRawFormat format;
    format.iChannels = 1;
    format.iSampleRate = kRate;
    format.iBitsPerSample = 16;
    std::vector<int16_t> packet(kFrame);
    const double start = ProcessSeconds();
    for (int second = 0; second < seconds; ++second) {
        for (int p = 0; p < 100; ++p) {
            for (int i = 0; i < kFrame; ++i)
                packet[static_cast<size_t>(i)] =
                    speech[(static_cast<size_t>(second) * kRate + static_cast<size_t>(p * kFrame + i)) % speech.size()];
            listener.RenderMediaData(0, qor::QorMediaFormat_AudioRaw, &format,
                                     reinterpret_cast<unsigned char*>(packet.data()), kFrame * 2);
        }
        sink.WaitFor(second + 1);
    }
    const double spent = ProcessSeconds() - start;
    listener.removeStatsSink(&sink);
    return spent / seconds * 1000;
}

/// Processor milliseconds for Opus at complexity 10 to encode and decode one second of the speech.
double OpusTenMs(const std::vector<int16_t>& speech, int seconds)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10));
    std::vector<int16_t> block(kPacket), decoded(kPacket);
    std::vector<unsigned char> encoded(1500);
    const double start = ThreadSeconds();
    for (size_t p = 0; p < static_cast<size_t>(seconds) * 50; ++p) {
        for (size_t i = 0; i < kPacket; ++i)
            block[i] = speech[(p * kPacket + i) % speech.size()];
        const int bytes = opus_encode(encoder, block.data(), kPacket, encoded.data(), 1500);
        g_kept += opus_decode(decoder, encoded.data(), bytes, decoded.data(), kPacket, 0);
    }
    const double spent = ThreadSeconds() - start;
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
    return spent / seconds * 1000;
}

// ---------------------------------------------------------------------------------------------------------------
// Processes

std::vector<pid_t> g_children;

void StopAllChildren(int)
{
    for (const pid_t pid : g_children)
        kill(pid, SIGTERM);
    _exit(1);
}

struct Child {
    pid_t pid = -1;
    fs::path output;
};

Child Spawn(std::vector<std::string> args, const fs::path& output)
{
    std::vector<char*> argv = Argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    Child child;
    child.output = output;
    const int result = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(result));
    g_children.push_back(child.pid);
    return child;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Exited(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

/// Waits until the child has written `text`; throws when it ends or takes longer than `timeout`.
void WaitForText(const Child& child, const std::string& text, std::chrono::seconds timeout = 30s)
{
    const auto deadline = Clock::now() + timeout;
    while (ReadAll(child.output).find(text) == std::string::npos) {
        if (Clock::now() > deadline || Exited(child.pid)) {
            std::cerr << ReadAll(child.output);
            throw std::runtime_error("a child did not write \"" + text + "\": " + child.output.string());
        }
        std::this_thread::sleep_for(50ms);
    }
}

void Stop(std::vector<Child>& children)
{
    for (const Child& child : children)
        kill(child.pid, SIGTERM);
    for (const Child& child : children) {
        const auto deadline = Clock::now() + 10s;
        int status = 0;
        while (waitpid(child.pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(child.pid, SIGKILL);
                waitpid(child.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        std::erase(g_children, child.pid);
    }
    children.clear();
}

/// User and system time of a process, all its threads, in seconds.
double ProcessCpu(pid_t pid)
{
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
        throw std::runtime_error("process " + std::to_string(pid) + " is gone");
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3, utime 14 and stime 15.
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// The share of one core that each process takes over the window, in percent.
std::vector<double> MeasureCpu(const std::vector<pid_t>& pids, std::chrono::milliseconds window)
{
    std::vector<double> before;
    before.reserve(pids.size());
    for (const pid_t pid : pids)
        before.push_back(ProcessCpu(pid));
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> shares;
    shares.reserve(pids.size());
    for (size_t i = 0; i < pids.size(); ++i)
        shares.push_back((ProcessCpu(pids[i]) - before[i]) / wall * 100);
    return shares;
}

// ---------------------------------------------------------------------------------------------------------------
// The host of this program, which the processed, muted and idle rows measure

class QuietLogger : public jvoutil::ILogger {
public:
    void write(jvoutil::log_level, const std::string&, const std::string&) override {}
};

class Switches : public IMeetingConfig {
public:
    std::string GetString(const std::string&, const std::string& defaultValue) override { return defaultValue; }
    bool GetBool(const std::string& key, bool defaultValue) override
    {
        // vyx-host's default media cipher, so that both kinds of party speak alike.
        return key == "FeaturePayLoads/EnableAES256GCMForNonE2E" ? true : defaultValue;
    }
    unsigned int GetUInt(const std::string&, unsigned int defaultValue) override { return defaultValue; }
};

class ClientHost : public IMMAudioClientSink {
public:
    void OnAudioStatusNotify(uint32_t code, uint32_t value) override
    {
        if (code == MM_NOTIFY_JOIN_RESULT || code == MM_NOTIFY_REJOIN_RESULT) {
            if (value == kAudioJoined)
                joined = true;
            else if (value == kAudioJoinFailed || value == kAudioCallFailed)
                failed = true;
        }
    }
    std::atomic<bool> joined = false;
    std::atomic<bool> failed = false;
};

std::atomic<bool> g_stop = false;

void OnStopSignal(int)
{
    g_stop = true;
}

/// The same random bytes and meeting key as vyx-host derives from the ticket and the conference.
std::pair<std::vector<uint8_t>, uint32_t> MeetingSecrets(const std::string& ticket, uint64_t conference)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("vyx-host meeting secrets");
    hash.addData(ticket.data(), static_cast<int>(ticket.size()));
    hash.addData(std::to_string(conference).c_str());
    const QByteArray digest = hash.result();
    const auto* bytes = reinterpret_cast<const uint8_t*>(digest.constData());
    std::vector<uint8_t> random(bytes, bytes + 16);
    const uint32_t meetingKey =
        uint32_t{bytes[16]} << 24 | uint32_t{bytes[17]} << 16 | uint32_t{bytes[18]} << 8 | bytes[19];
    return {std::move(random), meetingKey};
}

/// Runs the main thread's event loop, as a Qt host does, until the condition holds or the time is up.
bool Spin(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition() || g_stop || Clock::now() > deadline)
            QCoreApplication::exit(0);
    });
    poll.start(50ms);
    QCoreApplication::exec();
    return condition();
}

/// Lets the main thread's event loop run for the duration, as an idle host's does.
void Idle(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    timer.start(duration);
    QCoreApplication::exec();
}

struct ClientOptions {
    std::string mode; ///< "talk", "muted" or "idle"
    std::string server;
    std::string trust;
    std::string speech;
    uint32_t node = 0;
    uint64_t conference = 1;
    int window = 10; ///< seconds, the idle mode's measurements
};

/// `vyx-bench-cpu client MODE SERVER TRUST SPEECH NODE CONFERENCE WINDOW`: a host with its full processing, which
/// joins and stays until it is stopped ("talk", "muted"), or measures itself created and after leaving ("idle").
int RunClient(int argc, char** argv)
{
    if (argc != 9)
        return 1;
    ClientOptions options{
        argv[2],           argv[3], argv[4], argv[5], static_cast<uint32_t>(std::stoul(argv[6])), std::stoull(argv[7]),
        std::stoi(argv[8])};
    QCoreApplication application(argc, argv);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGINT, OnStopSignal);

    qor::VirtualDevices room;
    auto logger = std::make_shared<QuietLogger>();
    MMSetLogger(logger.get());
    StdAudioRegValue settings; // processing on, gain control on
    MMSetAudioRegValue(&settings);
    InitQor4Audio(false);
    ClientHost host;
    Switches switches;
    IMMAudioClient* client = nullptr;
    if (MMCreateAudioCC(&host, &client, false, nullptr) != kAudioCCOk || !client)
        return 2;
    const std::string window = std::to_string(options.window);
    if (options.mode == "idle") {
        std::cout << "created" << std::endl;
        Idle(1s);
        double start = ProcessSeconds();
        Idle(std::chrono::seconds(options.window));
        std::cout << "created-cpu " << (ProcessSeconds() - start) / options.window * 100 << std::endl;
    }

    client->MMSetMeetingConfig(static_cast<IMeetingConfig*>(&switches));
    const std::string pem = ReadAll(options.trust);
    client->MMSetTrustedRootCert(pem.c_str(), pem.size());
    if (options.mode == "muted")
        client->MMSetMuteBeforeActive(kJoinMutedBySelf);
    const char* ticketText = std::getenv("VYX_TICKET");
    const std::string ticket = ticketText ? ticketText : "";
    auto [random, meetingKey] = MeetingSecrets(ticket, options.conference);
    tagStdVoIPUserInfo user;
    const std::string name = "bench-" + std::to_string(options.node);
    user.strUserName = name.c_str();
    user.dwNodeID = options.node;
    const size_t colon = options.server.rfind(':');
    const std::string address = options.server.substr(0, colon);
    const auto port = static_cast<uint16_t>(std::stoi(options.server.substr(colon + 1)));
    if (client->MMInitAudio(reinterpret_cast<const uint8_t*>(ticket.data()), static_cast<uint32_t>(ticket.size()),
                            &user, 2, random.data(), static_cast<uint32_t>(random.size()), meetingKey, 1,
                            options.conference, true) != 0 ||
        client->MMStartAudio(reinterpret_cast<const uint8_t*>(address.data()), static_cast<uint8_t>(address.size()),
                             port, nullptr, false) != 0)
        return 3;
    if (!Spin([&] { return host.joined || host.failed; }, 20s) || !host.joined) {
        std::cout << "the join failed" << std::endl;
        MMDestroyAudioCC(client, nullptr);
        UnInitQor4Audio();
        return 4;
    }
    if (options.mode == "talk") {
        int rate = 0;
        const std::vector<int16_t> speech = ReadWav(options.speech, rate);
        room.FeedLoop(qor::VirtualDevices::kMicrophone, speech);
        // The microphone hears the speaker a little later and softer, as in a room.
        room.SetEcho(qor::VirtualDevices::kSpeaker, qor::VirtualDevices::kMicrophone, 0.3, 50ms);
    }
    std::cout << "joined" << std::endl;

    if (options.mode == "idle") {
        Idle(2s);
        client->MMStopAudio(0);
        Idle(2s);
        std::cout << "left" << std::endl;
        const double start = ProcessSeconds();
        Idle(std::chrono::seconds(options.window));
        std::cout << "left-cpu " << (ProcessSeconds() - start) / options.window * 100 << std::endl;
    } else {
        Spin([] { return false; }, 24h);
        client->MMStopAudio(0);
    }
    room.StopFeeding(qor::VirtualDevices::kMicrophone);
    MMDestroyAudioCC(client, nullptr);
    UnInitQor4Audio();
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// The calls

struct Bench {
    fs::path bin;
    fs::path work;
    fs::path speech;
    fs::path cert;
    std::string server;
    Child serverProcess;
    std::chrono::milliseconds window{15000};
    int windowSeconds = 15;
    uint64_t nextConference = 100;
    int outputs = 0;

    fs::path Output(const std::string& name) { return work / (name + "-" + std::to_string(++outputs) + ".out"); }

    void StartServer()
    {
        cert = work / "server.pem";
        serverProcess = Spawn({(bin / "vyx-server").string(), "--listen", "127.0.0.1:0", "--write-cert", cert.string()},
                              Output("server"));
        WaitForText(serverProcess, "listening on ");
        const std::string out = ReadAll(serverProcess.output);
        const size_t at = out.find("listening on ") + 13;
        server = out.substr(at, out.find('\n', at) - at);
        Progress("vyx-server listens on " + server);
    }

    /// A vyx-host call in the conference, with the given options; its time limit ends it should this program die.
    Child Host(uint64_t conference, uint32_t node, const std::vector<std::string>& options)
    {
        std::vector<std::string> args = {(bin / "vyx-host").string(),
                                         "call",
                                         "--server",
                                         server,
                                         "--name",
                                         "party-" + std::to_string(node),
                                         "--node",
                                         std::to_string(node),
                                         "--conference",
                                         std::to_string(conference),
                                         "--trust",
                                         cert.string(),
                                         "--seconds",
                                         std::to_string(windowSeconds + 120)};
        args.insert(args.end(), options.begin(), options.end());
        return Spawn(args, Output("host-" + std::to_string(node)));
    }

    Child OwnClient(const std::string& mode, uint64_t conference, uint32_t node)
    {
        return Spawn({(bin / "vyx-bench-cpu").string(), "client", mode, server, cert.string(), speech.string(),
                      std::to_string(node), std::to_string(conference), std::to_string(windowSeconds)},
                     Output("client-" + mode));
    }

    static void Joined(const std::vector<Child>& children, const std::string& text = "joined")
    {
        for (const Child& child : children)
            WaitForText(child, text, 60s);
    }

    /// The measured process's share of a core, and the server's, in a steady window after the joins.
    std::pair<double, double> Measure(pid_t measured)
    {
        std::this_thread::sleep_for(3s);
        const auto shares = MeasureCpu({measured, serverProcess.pid}, window);
        return {shares[0], shares[1]};
    }
};

const std::vector<std::string> kThin = {"--thin", "--no-processing"};

std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

int RunTable(bool shortRun)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        throw std::runtime_error("cannot find this program");
    self[length] = '\0';
    Bench bench;
    bench.bin = fs::path(self).parent_path();
    bench.windowSeconds = shortRun ? 5 : 15;
    bench.window = std::chrono::seconds(bench.windowSeconds);
    const fs::path parent = bench.bin.parent_path() / "bench-work";
    fs::create_directories(parent);
    std::string pattern = (parent / "cpu-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder under " + parent.string());
    bench.work = pattern;

    std::signal(SIGINT, StopAllChildren);
    std::signal(SIGTERM, StopAllChildren);
    setenv("VYX_AUDIO_DEVICES", "virtual", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", (bench.work / "config").c_str(), 1);
    std::random_device device;
    char ticket[33];
    std::snprintf(ticket, sizeof ticket, "%08x%08x%08x%08x", device(), device(), device(), device());
    setenv("VYX_TICKET", ticket, 1);

    const std::vector<int16_t> speech = MakeSpeech(bench.work);
    bench.speech = bench.work / "speech.wav";
    WriteWav(bench.speech, speech);

    // The floors, at the two calls' settings: original sound codes in high definition, processed sound in the
    // standard set-up.
    const double floorSeconds = shortRun ? 20 : 60;
    const Floor codecFloor = MeasureFloor(speech, kHdCodec, false, floorSeconds);
    const Floor fullFloor = MeasureFloor(speech, kStandardCodec, true, floorSeconds);
    const auto codecName = [](const CodecSetup& codec, int complexity) {
        return "Opus " + std::to_string(codec.bitsPerSecond / 1000) + " kbit/s " + BandName(codec.bandwidthHz) +
               ", 20 ms, complexity " + std::to_string(complexity);
    };
    Progress("codec floor " + Percent(codecFloor.percent) + ", full floor " + Percent(fullFloor.percent));

    bench.StartServer();
    std::vector<Child> parties;

    // The two-party encrypted call.
    Progress("two-party call, thin, without processing");
    uint64_t conference = bench.nextConference++;
    parties.push_back(bench.Host(conference, 2001, With(kThin, {"--capture", bench.speech.string()})));
    parties.push_back(bench.Host(conference, 2002, With(kThin, {"--capture", bench.speech.string()})));
    Bench::Joined(parties, "joined conference");
    const auto [thin, thinServer] = bench.Measure(parties[1].pid);
    Stop(parties);

    // A vyx-host with those options, node `hostNode`, and a client of this program in that mode, the next node, in a
    // conference of their own: the client's share of a core once both have joined.
    const auto ownClientCall = [&](uint32_t hostNode, const std::vector<std::string>& hostOptions,
                                   const std::string& mode) {
        conference = bench.nextConference++;
        parties.push_back(bench.Host(conference, hostNode, hostOptions));
        parties.push_back(bench.OwnClient(mode, conference, hostNode + 1));
        Bench::Joined({parties[0]}, "joined conference");
        Bench::Joined({parties[1]});
        const double share = bench.Measure(parties[1].pid).first;
        Stop(parties);
        return share;
    };

    // Processing on: the host of this program speaks, with an echo, to a vyx-host that speaks too.
    Progress("two-party call with processing and grading");
    const double processed = ownClientCall(2003, {"--capture", bench.speech.string()}, "talk");

    // Muted, and the other party is silent.
    Progress("muted call, nobody speaks");
    const double muted = ownClientCall(2005, {}, "muted");

    // Created but not joined, and after leaving.
    Progress("idle client");
    conference = bench.nextConference++;
    parties.push_back(bench.OwnClient("idle", conference, 2007));
    Bench::Joined(parties, "left-cpu ");
    const std::string idleOut = ReadAll(parties[0].output);
    const auto figure = [&](const std::string& key) {
        const size_t at = idleOut.find(key);
        return std::stod(idleOut.substr(at + key.size()));
    };
    const double created = figure("created-cpu ");
    const double left = figure("left-cpu ");
    Stop(parties);

    Progress("grading");
    const int gradedSeconds = shortRun ? 5 : 20;
    const double grading = GradingMs(speech, gradedSeconds);
    const double opusTen = OpusTenMs(speech, gradedSeconds);

    Row("Codec floor: " + codecName(kHdCodec, codecFloor.complexity) + ", encode and decode",
        Percent(codecFloor.percent), "(the yardstick of the rows below)", true);
    Row("Full floor: " + codecName(kStandardCodec, fullFloor.complexity) +
            ", with echo cancellation, noise suppression and gain control",
        Percent(fullFloor.percent), "(the yardstick of the rows below)", true);
    Row("CPU, two-party encrypted call, `--thin --no-processing --capture FILE`",
        Percent(thin) + " (" + Fixed(thin / codecFloor.percent) + " x codec floor)",
        Fixed(kThinTarget, 1) + " x codec floor or less", thin <= kThinTarget * codecFloor.percent);
    Row("CPU with echo cancellation, noise suppression, gain control and grading (a microphone with an echo)",
        Percent(processed) + " (" + Fixed(processed / fullFloor.percent) + " x full floor)",
        Fixed(kProcessedTarget, 1) + " x full floor or less", processed <= kProcessedTarget * fullFloor.percent);
    Row("CPU when muted and nobody speaks", Percent(muted) + " (" + Fixed(muted / processed) + " of the above)",
        "half of the above or less", muted <= processed / 2);
    Row("CPU when created but not joined", Percent(created), "under 0.1 % of a core", created < kIdleTarget);
    Row("CPU after leaving", Percent(left), "under 0.1 % of a core", left < kIdleTarget);
    Row("Grading one second of 48 kHz audio",
        Fixed(grading, 1) + " ms, Opus complexity 10 takes " + Fixed(opusTen, 1) + " ms to encode and decode it",
        "no more than the codec", grading <= opusTen);

    // How the listener's share grows with the number of talkers.
    std::vector<std::pair<int, double>> talkers;
    for (const int count : {1, 3, 10, 30}) {
        Progress(std::to_string(count) + " talkers");
        conference = bench.nextConference++;
        parties.push_back(bench.Host(conference, 3000, kThin));
        for (int t = 0; t < count; ++t)
            parties.push_back(bench.Host(conference, static_cast<uint32_t>(3001 + t),
                                         With(kThin, {"--capture", bench.speech.string()})));
        Bench::Joined(parties, "joined conference");
        talkers.emplace_back(count, bench.Measure(parties[0].pid).first);
        Stop(parties);
    }

    // The server's share with a hundred participants, three of whom speak.
    Progress("100 participants");
    conference = bench.nextConference++;
    for (int p = 0; p < 100; ++p)
        parties.push_back(
            bench.Host(conference, static_cast<uint32_t>(4000 + p),
                       p < 3 ? With(kThin, {"--capture", bench.speech.string()}) : With(kThin, {"--muted"})));
    Bench::Joined(parties, "joined conference");
    const double hundredServer = bench.Measure(parties[0].pid).second;
    Stop(parties);

    std::printf("\n### A listener's CPU with simultaneous talkers (`--thin --no-processing`)\n\n");
    std::printf("| Talkers | Listener's CPU | Per talker |\n|---|---|---|\n");
    for (const auto& [count, share] : talkers)
        std::printf("| %d | %s | %s |\n", count, Percent(share).c_str(), Percent(share / count).c_str());
    std::printf("\n### The server's CPU\n\n| Participants | Talking | Server's CPU |\n|---|---|---|\n");
    std::printf("| 2 | 2 | %s |\n", Percent(thinServer).c_str());
    std::printf("| 100 | 3 | %s |\n", Percent(hundredServer).c_str());
    std::fflush(stdout);

    std::vector<Child> server = {bench.serverProcess};
    Stop(server);
    fs::remove_all(bench.work);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc > 1 && std::string(argv[1]) == "client")
            return RunClient(argc, argv);
        const char* shortSetting = std::getenv("VYX_BENCH_SHORT");
        bool shortRun = shortSetting && std::string(shortSetting) == "1";
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--short") {
                shortRun = true;
            } else {
                std::cerr << "usage: vyx-bench-cpu [--short]\n";
                return 1;
            }
        }
        return RunTable(shortRun);
    } catch (const std::exception& error) {
        std::cerr << "vyx-bench-cpu: " << error.what() << std::endl;
        for (const pid_t pid : g_children)
            kill(pid, SIGTERM);
        return 1;
    }
}
