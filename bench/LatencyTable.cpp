// How long a join takes, and how long a sound takes from one user's microphone to another's speaker, all on loopback
// with the conference server on a thread of this process.
//
// Mouth to ear is measured from the moment a click enters the capture device to the moment it leaves the playback
// device: on the virtual devices by the room's own clock, through a private sound server by two recording streams of
// this program, one on the microphone that the speaking client captures and one on the monitor of the speaker that
// the listening client plays to. The listener joins muted, so the speaker plays nothing but what the listener hears.
#include "BenchCall.h"

#include "engine/VirtualDevices.h"
#include "framework/Thread.h"
#include "server/Server.h"
#include "support/Audio.h"
#include "support/PulseDaemon.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string_view>
#include <unistd.h>

extern char** environ;

namespace {

using namespace bench;

constexpr int kRate = 48000;
constexpr int kJoins = 20;
constexpr int kClicks = 10;
constexpr double kJoinTargetMs = 20;
constexpr double kVirtualTargetMs = 70;
constexpr double kPulseTargetMs = 110;
/// The sound that is timed: 400 ms of speech from its first loud sample on, since a tone soon counts as noise to the
/// noise suppressor. It has arrived where a sample is as loud as that first one.
constexpr int kClickThreshold = 4096;
/// Each click comes a few milliseconds later in the 20 ms packet than the one before, so that they sample every phase
/// of the sender's packets and of the devices' blocks.
constexpr auto kClickSpacing = 1200ms;
constexpr auto kClickStagger = 7ms;

std::vector<int16_t> Click()
{
    const test::Samples speech = test::Speech(0, kRate);
    const auto loud =
        std::find_if(speech.begin(), speech.end(), [](int16_t x) { return std::abs(x) >= kClickThreshold; });
    const auto length = std::min<std::ptrdiff_t>(kRate * 4 / 10, speech.end() - loud);
    return {loud, loud + length};
}

/// One party of the call: a host and its client.
struct Party {
    Party()
    {
        if (MMCreateAudioCC(&host, &client, false, nullptr) != kAudioCCOk)
            throw std::runtime_error("no client");
    }
    ~Party()
    {
        client->MMStopAudio(0);
        MMDestroyAudioCC(client, nullptr);
    }
    Party(const Party&) = delete;
    Party& operator=(const Party&) = delete;

    /// Joins and waits for it. Returns the time from MMStartAudio to the joined notice, or nothing on a failure.
    std::optional<Clock::duration> Join(const Where& where, const std::string& name, uint32_t nodeId)
    {
        host.Reset();
        Clock::time_point started;
        if (!StartJoin(*client, where, name, nodeId, &started))
            return std::nullopt;
        if (!RunUntil(DoThreadHeartBeat, [this] { return host.Joined() || host.Failed(); }) || !host.Joined())
            return std::nullopt;
        return host.JoinedAt() - started;
    }

    Host host;
    IMMAudioClient* client = nullptr;
};

/// The conference server and the library, for as long as it lives.
struct Conference {
    Conference()
    {
        MMSetLogger(logger.get());
        InitQor4Audio(false);
        server.Start();
        where = {server.Address(), server.Port()};
    }
    ~Conference()
    {
        server.Stop();
        UnInitQor4Audio();
        MMSetLogger(nullptr);
    }
    /// Trust is process-wide, so any client will do to set it.
    void Trust(IMMAudioClient& client)
    {
        const std::string pem = server.Certificate();
        client.MMSetTrustedRootCert(pem.c_str(), pem.size());
    }

    std::shared_ptr<QuietLogger> logger = std::make_shared<QuietLogger>();
    server::Server server{{.ticket = kTicket}};
    Where where;
};

/// The speaker and the listener of a mouth-to-ear measurement, in a conference of their own. The listener joins
/// muted, so the speaker plays nothing but what the listener hears.
struct MouthToEar {
    /// Joins the listener, then the speaker; false when either fails.
    bool Join()
    {
        conference.Trust(*listener.client);
        listener.client->MMSetMuteBeforeActive(kJoinMutedBySelf);
        return listener.Join(conference.where, "B", 2002) && speaker.Join(conference.where, "A", 1001);
    }

    Conference conference;
    Party listener;
    Party speaker;
};

std::string JoinRow(Conference& conference)
{
    Party party;
    conference.Trust(*party.client);
    std::vector<double> times;
    for (int i = 0; i < kJoins; ++i) {
        const auto took = party.Join(conference.where, "A", 1001);
        if (!took) {
            std::cerr << "join " << i << " failed\n";
            break;
        }
        times.push_back(Milliseconds(*took));
        std::cerr << "join " << i << ": " << Fixed(times.back(), 2) << " ms\n";
        party.client->MMStopAudio(0);
    }
    const std::string what =
        "MMStartAudio to the joined notice, loopback, TLS (median, worst of " + std::to_string(kJoins) + " joins)";
    if (times.size() < kJoins)
        return FormatRow(what, "join failed", "20 ms or less", false);
    // The first join of a process reads the system's root certificates, which later joins share.
    const double first = times.front();
    const double worst = *std::max_element(times.begin(), times.end());
    std::vector<double> later(times.begin() + 1, times.end());
    const double worstLater = *std::max_element(later.begin(), later.end());
    const double median = Median(times);
    return FormatRow(what,
                     Fixed(median) + " ms, worst " + Fixed(worst) + " ms (the process's first " + Fixed(first) +
                         " ms, the others " + Fixed(worstLater) + " ms or less)",
                     "20 ms or less", worst <= kJoinTargetMs);
}

std::string LatencyFigure(std::vector<double> latencies, double target, bool& met)
{
    if (latencies.size() < kClicks / 2) {
        met = false;
        return "only " + std::to_string(latencies.size()) + " of " + std::to_string(kClicks) + " clicks arrived";
    }
    const double worst = *std::max_element(latencies.begin(), latencies.end());
    const double median = Median(latencies);
    met = worst <= target && latencies.size() == kClicks;
    return Fixed(median) + " ms, worst " + Fixed(worst) + " ms";
}

/// Positions on the virtual room's clock: samples of the steady clock.
int64_t PositionNow()
{
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() * kRate /
        1'000'000'000);
}

std::string VirtualRow()
{
    qor::VirtualDevices devices;
    // Made before any stream plays to the speaker, the tap begins now and holds every sample played since.
    const int64_t tapStart = PositionNow();
    qor::SpeakerTap tap = devices.Tap(qor::VirtualDevices::kSpeaker);
    std::vector<int16_t> played;
    const auto keepPlayed = [&] {
        const std::vector<int16_t> more = tap.Take();
        played.insert(played.end(), more.begin(), more.end());
    };

    std::vector<double> latencies;
    {
        MouthToEar call;
        if (!call.Join()) {
            return FormatRow("Mouth to ear, loopback, virtual devices", "join failed", "70 ms or less", false);
        }
        (void)RunUntil(
            DoThreadHeartBeat, [] { return false; }, 1500ms);
        keepPlayed();

        const std::vector<int16_t> click = Click();
        for (int i = 0; i < kClicks; ++i) {
            const int64_t fedAt = PositionNow();
            devices.Feed(qor::VirtualDevices::kMicrophone, click);
            const auto searchFrom = static_cast<size_t>(std::max<int64_t>(0, fedAt - tapStart));
            (void)RunUntil(
                DoThreadHeartBeat,
                [&] {
                    keepPlayed();
                    return false;
                },
                kClickSpacing + i * kClickStagger);
            for (size_t at = searchFrom; at < played.size(); ++at) {
                if (std::abs(played[at]) >= kClickThreshold) {
                    const double ms = static_cast<double>(tapStart + static_cast<int64_t>(at) - fedAt) * 1000 / kRate;
                    latencies.push_back(ms);
                    std::cerr << "virtual click " << i << ": " << Fixed(ms, 2) << " ms\n";
                    break;
                }
            }
        }
    }
    bool met = false;
    const std::string figure = LatencyFigure(latencies, kVirtualTargetMs, met);
    return FormatRow("Mouth to ear, loopback, virtual devices (median, worst of " + std::to_string(kClicks) +
                         " clicks)",
                     figure, "70 ms or less", met);
}

/// A stream of this program on the private sound server, which notes when each click passed it.
class Recorder {
public:
    explicit Recorder(const std::string& device) { m_stream = Open(PA_STREAM_RECORD, device); }
    ~Recorder()
    {
        Stop();
        if (m_stream)
            pa_simple_free(m_stream);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void Start()
    {
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    /// When each click began, by the steady clock.
    std::vector<Clock::time_point> Onsets() const
    {
        const std::lock_guard lock(m_mutex);
        return m_onsets;
    }

    /// A stream with small buffers, so that a sample is handed over soon after it passes.
    static pa_simple* Open(pa_stream_direction_t direction, const std::string& device)
    {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        const auto fiveMs = static_cast<uint32_t>(kRate / 200 * sizeof(int16_t));
        const pa_buffer_attr attributes{.maxlength = UINT32_MAX,
                                        .tlength = 4 * fiveMs,
                                        .prebuf = UINT32_MAX,
                                        .minreq = UINT32_MAX,
                                        .fragsize = fiveMs};
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "latency-bench", direction, device.c_str(), "bench", &spec, nullptr,
                                          &attributes, &error);
        if (!stream)
            throw std::runtime_error("cannot open " + device + ": " + pa_strerror(error));
        return stream;
    }

private:
    void Run()
    {
        std::vector<int16_t> block(kRate / 200);
        Clock::time_point lastLoud;
        int error = 0;
        while (!m_stop) {
            if (pa_simple_read(m_stream, block.data(), block.size() * sizeof(int16_t), &error) < 0)
                return;
            const Clock::time_point now = Clock::now();
            const pa_usec_t latency = pa_simple_get_latency(m_stream, &error);
            // The block's last sample passed the device `latency` before now.
            const Clock::time_point end = now - std::chrono::microseconds(latency);
            for (size_t i = 0; i < block.size(); ++i) {
                if (std::abs(block[i]) < kClickThreshold)
                    continue;
                const auto at =
                    end - std::chrono::microseconds(static_cast<int64_t>((block.size() - 1 - i) * 1'000'000 / kRate));
                if (at - lastLoud > 300ms) {
                    const std::lock_guard lock(m_mutex);
                    m_onsets.push_back(at);
                }
                lastLoud = at;
            }
        }
    }

    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_onsets;
};

/// Runs in a process of its own, since the library takes up its sound system once, when it is first used.
int PulseRow()
{
    const std::string what =
        "Mouth to ear, loopback, through PulseAudio (median, worst of " + std::to_string(kClicks) + " clicks)";
    if (!test::PulseDaemon::IsInstalled()) {
        Row(what, "no PulseAudio installed", "110 ms or less", false);
        return 0;
    }
    test::PulseDaemon daemon;
    std::vector<double> latencies;
    {
        MouthToEar call;
        if (!call.Join()) {
            Row(what, "join failed", "110 ms or less", false);
            return 0;
        }
        Recorder mouth(test::PulseDaemon::kMicrophone);
        Recorder ear(std::string(test::PulseDaemon::kSpeaker) + ".monitor");
        pa_simple* feed = Recorder::Open(PA_STREAM_PLAYBACK, std::string(test::PulseDaemon::kMicrophone) + ".feed");
        mouth.Start();
        ear.Start();

        // Silence between the clicks keeps the feeding stream running, so each click goes out as it is written.
        std::atomic<bool> feeding = true;
        std::atomic<int> clicksDue = 0;
        std::thread feeder([&] {
            const std::vector<int16_t> click = Click();
            const std::vector<int16_t> silence(click.size());
            int error = 0;
            while (feeding) {
                const bool loud = clicksDue > 0;
                if (loud)
                    --clicksDue;
                const auto& block = loud ? click : silence;
                if (pa_simple_write(feed, block.data(), block.size() * sizeof(int16_t), &error) < 0)
                    return;
            }
        });
        (void)RunUntil(
            DoThreadHeartBeat, [] { return false; }, 1500ms);
        for (int i = 0; i < kClicks; ++i) {
            ++clicksDue;
            (void)RunUntil(
                DoThreadHeartBeat, [] { return false; }, kClickSpacing + i * kClickStagger);
        }
        feeding = false;
        feeder.join();
        mouth.Stop();
        ear.Stop();
        pa_simple_free(feed);

        const auto spoken = mouth.Onsets();
        const auto heard = ear.Onsets();
        for (const Clock::time_point at : spoken) {
            const auto arrived = std::find_if(heard.begin(), heard.end(),
                                              [&](Clock::time_point when) { return when >= at && when - at < 1s; });
            if (arrived == heard.end())
                continue;
            latencies.push_back(Milliseconds(*arrived - at));
            std::cerr << "pulse click: " << Fixed(latencies.back(), 2) << " ms\n";
        }
        std::cerr << spoken.size() << " clicks entered the microphone, " << heard.size() << " left the speaker\n";
    }
    bool met = false;
    const std::string figure = LatencyFigure(latencies, kPulseTargetMs, met);
    Row(what, figure, "110 ms or less", met);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::RunProgram([&] {
        CCmThreadManager::Instance();
        if (argc > 1 && std::string_view(argv[1]) == "--pulse")
            return PulseRow();

        // The speaker's tap must begin before any stream has played to it, so the sound goes first.
        const std::string mouthToEar = VirtualRow();
        std::string join;
        {
            Conference conference;
            join = JoinRow(conference);
        }
        std::fputs((join + mouthToEar).c_str(), stdout);

        std::fflush(stdout);
        char pulse[] = "--pulse";
        char* arguments[] = {argv[0], pulse, nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environ) != 0) {
            std::cerr << "cannot start the PulseAudio measurement\n";
            return 1;
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    });
}
