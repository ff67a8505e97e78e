/*
 * Runs one conference participant in a terminal: it checks the options, sets up the audio library,
 * joins, prints what happens and turns the outcome into an exit code. Run calls Prepare and then
 * Initialise, where a Failure ends the attempt early, and afterwards hands control to the Qt event
 * loop. The library's notices arrive on its own threads, and Post queues them to the main thread,
 * so the call's state is changed there without locks. Timers, keys, signals and fatal notices all
 * end that loop, after which Leave takes the client down.
 */
#include "CallCommand.h"

#include "HostServices.h"

#include <vyxaudio/AudioClient.h>
#include <vyxaudio/Library.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace host {
namespace {

using namespace std::chrono_literals;

// Without a join by then, the call gives up, so that a wrong address ends within 15 s.
constexpr auto kJoinPatience = 12s;
// A participant who goes on speaking is shown again after this pause.
constexpr auto kSpeakerQuiet = 5s;

constexpr uint16_t kSFrameSuite = 4; // AES-128-GCM with SHA-256
constexpr uint16_t kEpochBits = 8;
constexpr size_t kEndToEndKeyLength = 32;

// The write end is global because a signal handler receives no context. Run fills both ends before
// it installs the handler.
int g_signalPipe[2] = {-1, -1};

// Only write is called here, since it is async-signal-safe while Qt's functions are not. The byte
// wakes the notifier on the read end, which quits the loop on the main thread; its value is not
// examined.
void OnSignal(int)
{
    const char byte = 'q';
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// Carries the exit code along with the message, so that set-up steps at any depth can stop and Run
// alone prints the text and returns the code.
struct Failure : std::runtime_error {
    Failure(ExitCode code, const std::string& what) : std::runtime_error(what), code(code) {}
    ExitCode code;
};

std::pair<std::string, uint16_t> SplitServer(const std::string& server)
{
    // The last colon separates the port, so an address may contain colons itself. For "host:7000"
    // the colon is at 4, which gives "host" and 7000; a colon at 0 would leave the address empty.
    const size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw Failure(kExitUsage, "--server needs ADDRESS:PORT, not \"" + server + "\"");
    const std::string port = server.substr(colon + 1);
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    // The end pointer must reach the terminator, so "70x" is refused although strtoul reads 70
    // from it. The range check comes before the cast to 16 bits, which would otherwise turn 65537
    // into 1.
    if (port.empty() || *end != '\0' || number == 0 || number > 65535)
        throw Failure(kExitUsage, "--server has no valid port in \"" + server + "\"");
    std::string address = server.substr(0, colon);
    // MMStartAudio takes the address length as a uint8_t, so 255 is the longest that Initialise
    // can pass without truncation.
    if (address.size() > 255)
        throw Failure(kExitUsage, "--server has too long an address");
    return {address, static_cast<uint16_t>(number)};
}

// Reads in binary mode, so the bytes arrive unchanged. The argument `what` only names the file's
// role in the error message.
std::string ReadFile(const std::string& path, const char* what)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Failure(kExitFile, std::string("cannot read the ") + what + " \"" + path + "\"");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void CheckWritable(const std::string& path)
{
    // This must be asked before the open, because O_CREAT makes the file and would hide whether it
    // was there.
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    // There is no O_TRUNC, so testing an existing recording leaves its contents alone. A file that
    // the test itself created is removed again below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        throw Failure(kExitFile, "cannot write the render file \"" + path + "\": " + std::strerror(errno));
    ::close(fd);
    if (!existed)
        ::unlink(path.c_str());
}

/// 64 hexadecimal digits; throws otherwise. The key itself is never shown.
std::vector<uint8_t> EndToEndKey()
{
    // An unset variable is treated as an empty string, so both cases fail the length check with
    // the same message.
    const char* text = std::getenv("VYX_E2E_KEY");
    const std::string hex = text ? text : "";
    if (hex.size() != 2 * kEndToEndKeyLength)
        throw Failure(kExitUsage, "VYX_E2E_KEY must hold the end-to-end key as 64 hexadecimal digits");
    std::vector<uint8_t> key;
    // Two digits make one byte, the high half first: "1f" gives 1 << 4 | 15, which is 31. The even
    // length checked above keeps at + 1 inside the string.
    for (size_t at = 0; at < hex.size(); at += 2) {
        const auto digit = [&](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            throw Failure(kExitUsage, "VYX_E2E_KEY must hold the end-to-end key as 64 hexadecimal digits");
        };
        key.push_back(static_cast<uint8_t>(digit(hex[at]) << 4 | digit(hex[at + 1])));
    }
    return key;
}

/// Every participant must hold the same random bytes and meeting key, which a real host receives with the meeting's
/// details. This one derives them from what all its participants share: the ticket and the conference id.
std::pair<std::vector<uint8_t>, uint32_t> MeetingSecrets(const std::string& ticket, uint64_t conference)
{
    // The label, the ticket and the conference number in decimal are hashed in this order. Hosts
    // must agree on all three and on their order, or they derive different values for the same
    // meeting.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("vyx-host meeting secrets");
    hash.addData(ticket.data(), static_cast<int>(ticket.size()));
    hash.addData(std::to_string(conference).c_str());
    QByteArray digest = hash.result();
    const auto* bytes = reinterpret_cast<const uint8_t*>(digest.constData());
    // SHA-256 yields 32 bytes: 0 to 15 become the random bytes, and 16 to 19 the meeting key with
    // the highest byte first, so that the result does not depend on the machine's byte order. For
    // example, 00 00 01 02 gives 258.
    std::vector<uint8_t> random(bytes, bytes + 16);
    const uint32_t meetingKey =
        uint32_t{bytes[16]} << 24 | uint32_t{bytes[17]} << 16 | uint32_t{bytes[18]} << 8 | bytes[19];
    // `bytes` points into the digest, so both results have to be copied out before this overwrites
    // it.
    digest.fill('\0');
    return {std::move(random), meetingKey};
}

// Turns a session error into advice for the user. An error without a case of its own still appears
// by number.
std::string JoinFailure(int error, const CallOptions& options)
{
    const std::string& server = options.server;
    switch (error) {
    case MM_SESSION_ERROR_UNREACHABLE:
    case MM_SESSION_ERROR_CONNECTION_LOST:
    // A join that ended without a reported error has no better explanation, so it shares the text
    // for a server that cannot be reached.
    case MM_SESSION_ERROR_NONE:
        return "cannot reach the server at " + server + ": is vyx-server running there?";
    case MM_SESSION_ERROR_HANDSHAKE:
    case MM_SESSION_ERROR_PROTOCOL:
        return "what answers at " + server + " is no conference server";
    case MM_SESSION_ERROR_TICKET:
        return "the server refused the ticket: set VYX_TICKET to the server's ticket";
    case MM_SESSION_ERROR_CERT_UNTRUSTED:
    case MM_SESSION_ERROR_CERT_REFUSED:
        // With --trust given, advising the user to pass it would not help, so the message names
        // the file that did not match instead.
        if (!options.trust.empty())
            return "the server's certificate is not trusted: it is neither " + options.trust +
                   " nor signed by it, or it has expired";
        return "the server's certificate is not trusted: pass it with --trust CERT";
    case MM_SESSION_ERROR_CERT_NAME:
        return "the server's certificate is made out to another host than " + server +
               ": use the address that it names";
    default:
        return "the join failed with error " + std::to_string(error);
    }
}

// The value must point to a VyxAudiodeviceID. The length is bounded by the array, so a name that
// fills it without a terminator is not read past its end.
std::string DeviceName(const void* value)
{
    const auto* device = static_cast<const VyxAudiodeviceID*>(value);
    return std::string(device->sFriendlyName, strnlen(device->sFriendlyName, sizeof(device->sFriendlyName)));
}

/// The participant on the terminal. Notices arrive on the library's threads and are handled on the main thread.
class Call : public IMMAudioClientSink {
public:
    explicit Call(const CallOptions& options) : m_options(options) {}

    int Run();

    // The client's notices.
    void OnAudioStatusNotify(uint32_t code, uint32_t value) override
    {
        // The arguments are captured by value, because the lambda runs after this method has
        // returned to the library.
        Post([this, code, value] { Status(code, value); });
    }
    void OnUserNotify(uint32_t nodeId, uint32_t code) override
    {
        Post([this, nodeId, code] {
            if (nodeId == m_nodeId)
                return;
            // The set's own result tells whether anything changed, so a repeated join, or a leave
            // of someone never seen, prints nothing.
            if (code == MM_NOTIFY_USER_JOIN && m_present.insert(nodeId).second)
                Say("participant " + std::to_string(nodeId) + " came");
            else if (code == MM_NOTIFY_USER_LEAVE && m_present.erase(nodeId))
                Say("participant " + std::to_string(nodeId) + " left");
        });
    }
    void OnMuteNotify(uint32_t nodeId, uint32_t code) override
    {
        Post([this, nodeId, code] {
            if (nodeId == m_nodeId)
                return;
            const bool muted = code == MM_NOTIFY_MUTED_BY_OTHER || code == MM_NOTIFY_MUTED_BY_SELF;
            const auto known = m_muted.find(nodeId);
            // Only a change is printed, but the first notice about a participant always counts as
            // one, even when it says unmuted.
            if (known != m_muted.end() && known->second == muted)
                return;
            m_muted[nodeId] = muted;
            Say("participant " + std::to_string(nodeId) + (muted ? " is muted" : " is unmuted"));
        });
    }
    void OnActiveSpeakerChanged(uint32_t nodeId) override
    {
        Post([this, nodeId] {
            // Repeated while the participant speaks: one line for each stretch of speech.
            const auto now = std::chrono::steady_clock::now();
            const auto last = m_lastSpoke.find(nodeId);
            if (last == m_lastSpoke.end() || now - last->second > kSpeakerQuiet)
                Say(nodeId == m_nodeId ? std::string("you speak")
                                       : "participant " + std::to_string(nodeId) + " speaks");
            // The time is stored for silent repeats too, so the pause is measured from the last
            // notice and not from the last printed line. Notices at 0, 4 and 8 s print once;
            // another at 14 s prints again, because 6 s have passed.
            m_lastSpoke[nodeId] = now;
        });
    }
    // m_selfMuted follows what the library reports, not what was asked of it. The m key takes its
    // next state from this field.
    void OnMicMuteNotify(bool muted, bool mayUnmute) override
    {
        Post([this, muted, mayUnmute] {
            if (m_selfMuted == muted)
                return;
            m_selfMuted = muted;
            Say(muted ? (mayUnmute ? "you are muted" : "you are muted by another") : "you are unmuted");
        });
    }
    // The type behind `value` depends on the code. Each case that needs it copies the data out
    // before posting, since the pointer is not kept beyond this call.
    void OnVDINotify(uint32_t code, void* value) override
    {
        if (!value)
            return;
        switch (code) {
        case MM_NOTIFY_CIPHER_INFO: {
            const auto* cipher = static_cast<const tagAudioMediaCipherType*>(value);
            const std::string text =
                std::string("media cipher ") + (cipher->cipher ? cipher->cipher : "") + (cipher->srtp ? " (SRTP)" : "");
            Post([this, text] {
                // Stores the new text and compares it with the old one in one step, so the same
                // cipher reported again stays silent.
                if (std::exchange(m_cipher, text) != text)
                    Say(text);
            });
            break;
        }
        case MM_NOTIFY_MEDIA_ERROR: {
            const int error = *static_cast<const int*>(value);
            Post([this, error] { MediaError(error); });
            break;
        }
        case MM_NOTIFY_ERROR_INFO: {
            const int error = *static_cast<const int*>(value);
            // Only remembered here. Status and the timers in Run read it later, when they have to
            // explain why a join failed.
            Post([this, error] { m_lastError = error; });
            break;
        }
        case MM_NOTIFY_USER_ID:
            Post([this] { CallTelephony(); });
            break;
        case MM_NOTIFY_DEFAULT_MIC_CHANGED: {
            const std::string text = "the default microphone is now " + DeviceName(value);
            Post([this, text] { Say(text); });
            break;
        }
        case MM_NOTIFY_DEFAULT_SPEAKER_CHANGED: {
            const std::string text = "the default speaker is now " + DeviceName(value);
            Post([this, text] { Say(text); });
            break;
        }
        default:
            break;
        }
    }
    void OnCurrentDeviceChanged() override
    {
        Post([this] { ShowDevices(); });
    }
    void OnDeviceChangeNotify(int change) override
    {
        Post([this, change] { Say(change == kAudioDeviceAdded ? "a device was plugged in" : "a device was removed"); });
    }
    void OnAudioIssueChanged(uint32_t issue) override
    {
        Post([this, issue] {
            // m_issue starts as AUDIO_STATUS_FINE, so a first report that all is fine prints
            // nothing, and "fine again" follows only a change from another state.
            if (issue == m_issue)
                return;
            m_issue = issue;
            switch (issue) {
            case AUDIO_VARNEX_DEVICE_STATUS_SPEAKER_MUTE:
                return Say("the speaker is muted in the system: unmute it to hear the others");
            case AUDIO_DEVICE_STATUS_MICROPHONE_MUTE:
                return Say("the microphone is muted in the system: unmute it to be heard");
            case AUDIO_DEVICE_STATUS_MISCONFIG:
                return Say("the microphone is not set up right");
            default:
                return Say("the devices are fine again");
            }
        });
    }

private:
    // Queued even when the caller is already on the main thread, so work never runs inside the
    // notice that posted it. What is posted during Initialise waits until Run enters the event
    // loop.
    void Post(std::function<void()> work)
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
    static void Say(const std::string& line) { std::cout << line << std::endl; }
    void Fail(ExitCode code, const std::string& line)
    {
        // The first failure decides the exit code. Later ones are still printed, but they mostly
        // follow from the first.
        if (m_exitCode == kExitOk)
            m_exitCode = code;
        std::cerr << "vyx-host: " << line << std::endl;
        QCoreApplication::exit(code);
    }

    void Prepare();
    void Initialise();
    void Status(uint32_t code, uint32_t value);
    void MediaError(int error);
    void CallTelephony();
    void ShowDevices();
    void ReadKeys();
    void Leave();

    // A reference, so the options must outlive the call; RunCall's caller holds them until Run
    // returns.
    const CallOptions& m_options;
    std::string m_address;
    uint16_t m_port = 0;
    uint32_t m_nodeId = 0;
    std::shared_ptr<StderrLogger> m_logger;
    SettingsFile m_settings;
    // The client gets the address of this object, as it does of the telemetry sender. Leave
    // destroys the client before the members go.
    MeetingConfig m_config;
    std::unique_ptr<TelemetrySender> m_telemetry;
    IMMAudioClient* m_client = nullptr;
    std::vector<uint8_t> m_endToEndKey;
    int m_exitCode = kExitOk;
    int m_devicesAtStart = kAudioDevicesNormal;
    bool m_joined = false;
    bool m_called = false;
    bool m_selfMuted = false;
    int m_lastError = 0;
    uint32_t m_issue = AUDIO_STATUS_FINE;
    std::string m_devices;
    std::string m_cipher;
    std::set<uint32_t> m_present;
    std::map<uint32_t, bool> m_muted;
    std::map<uint32_t, std::chrono::steady_clock::time_point> m_lastSpoke;
};

// Checks everything the user supplied before touching the library, so that a wrong option ends the
// program quickly. The logger, the storage and the settings are handed over before InitQor4Audio.
void Call::Prepare()
{
    std::tie(m_address, m_port) = SplitServer(m_options.server);
    if (const char* ticket = std::getenv("VYX_TICKET"); !ticket || !*ticket)
        throw Failure(kExitUsage, "VYX_TICKET is not set: set it to the conference's ticket");
    if (m_options.encryption == "e2e" || m_options.encryption == "sframe")
        m_endToEndKey = EndToEndKey();
    // The contents are discarded: reading the file merely shows now, rather than in the middle of
    // the call, that it can be opened.
    if (!m_options.capture.empty())
        ReadFile(m_options.capture, "capture file");
    if (!m_options.render.empty())
        CheckWritable(m_options.render);
    std::random_device random;
    // Without --node the id is drawn from 1000 to 1000999, so two participants seldom clash but
    // are not guaranteed to differ.
    m_nodeId = m_options.node ? *m_options.node : 1000 + random() % 1000000;

    m_logger = std::make_shared<StderrLogger>(m_options.verbose);
    m_telemetry = std::make_unique<TelemetrySender>(m_options.verbose);
    MMSetLogger(m_logger.get());
    MMSetLocalStorage(&m_settings);
    StdAudioRegValue settings = m_settings.Load();
    // Changes only the copy passed to the library; nothing is written to the settings file here.
    if (m_options.noProcessing) {
        settings.m_nOriginalSound = 1;
        settings.m_nAGC = 0;
    }
    MMSetAudioRegValue(&settings);
    InitQor4Audio(false);
    // Kept for Initialise, which uses it to tell a missing sound server from a missing speaker
    // when the audio cannot start.
    m_devicesAtStart = MMIsAudioDeviceNormal();

    const std::map<std::string, std::map<std::string, bool>> switches = {
        {"gcm", {{"FeaturePayLoads/EnableAES256GCMForNonE2E", true}}},
        {"srtp", {{"FeaturePayLoads/EnableSecureAudioAndVideo", true}}},
        {"sframe", {{"EnableModernizeE2EE", true}}},
    };
    // This assignment replaces the whole map, so the TCP switch has to be added after it. Modes
    // without an entry, such as "cbc" or "none", leave the defaults in force.
    if (const auto found = switches.find(m_options.encryption); found != switches.end())
        m_config.switches = found->second;
    if (m_options.tcp)
        m_config.switches["EnableMediaOverTCP"] = true;
}

// Runs after the client exists and before audio is initialised. The order matters: the reset sets
// the suite and the epoch width, then a key is added for epoch 1, and only then is that epoch put
// to use.
void Call::ReadKeys()
{
    if (m_options.encryption != "sframe")
        return;
    MM_UPDATE_EPOCH_INFO reset{
        .action = MM_UPDATE_EPOCH_INFO_RESET, .cipherSuite = kSFrameSuite, .epochBits = kEpochBits};
    m_client->UpdateEpochKey(reset);
    MM_UPDATE_EPOCH_INFO add{.action = MM_UPDATE_EPOCH_INFO_ADD_KEY,
                             .epochId = 1,
                             .key = m_endToEndKey,
                             .senderId = m_nodeId,
                             .senderIdBits = 16};
    m_client->UpdateEpochKey(add);
    m_client->SetUseEpoch(1);
}

// Creates the client, applies the options to it, initialises the audio in one of three ways and
// starts the join. A zero result from MMStartAudio means only that the join has begun; its outcome
// comes later through Status.
void Call::Initialise()
{
    if (MMCreateAudioCC(this, &m_client, m_options.thin, nullptr) != kAudioCCOk || !m_client)
        throw Failure(kExitDevice, "the audio client cannot be made");
    m_client->MMSetMeetingConfig(static_cast<IMeetingConfig*>(&m_config));
    m_client->MMSetTelemetrySender(m_telemetry.get());
    if (!m_options.trust.empty()) {
        const std::string pem = ReadFile(m_options.trust, "certificate");
        m_client->MMSetTrustedRootCert(pem.c_str(), pem.size());
    }
    if (!m_options.capture.empty())
        m_client->SetFileCapture(m_options.capture.c_str(), true);
    if (!m_options.render.empty())
        m_client->SetFileRender(m_options.render.c_str(), false);
    if (m_options.muted)
        m_client->MMSetMuteBeforeActive(kJoinMutedBySelf);
    if (m_options.encryption == "cbc")
        m_client->MMSetEncryptFlag(1);
    ReadKeys();

    const char* ticketText = std::getenv("VYX_TICKET");
    const std::string ticket = ticketText ? ticketText : "";
    const auto* ticketBytes = reinterpret_cast<const uint8_t*>(ticket.data());
    const auto ticketLength = static_cast<uint32_t>(ticket.size());
    // Every mode but "none" passes 2. What sets the modes apart is configured elsewhere: by
    // switches, by the encrypt flag or by the end-to-end key.
    const uint8_t encryption = m_options.encryption == "none" ? 0 : 2;
    auto [random, meetingKey] = MeetingSecrets(ticket, m_options.conference);
    const uint32_t siteId = 1;
    int result = 0;
    if (m_options.hybrid) {
        tagStdVoIPUserInfoEx user;
        user.strUserName = m_options.name.c_str();
        user.dwNodeID = m_nodeId;
        result = m_client->MMInitHybridAudio(ticketBytes, ticketLength, &user, encryption, random.data(),
                                             static_cast<uint32_t>(random.size()), meetingKey, siteId,
                                             m_options.conference, true, kHybridSessionType);
    } else {
        tagStdVoIPUserInfo user;
        user.strUserName = m_options.name.c_str();
        user.dwNodeID = m_nodeId;
        // This initialisation takes the end-to-end key in place of the random bytes that the other
        // two receive.
        if (m_options.encryption == "e2e")
            result = m_client->MMInitLegacyAudio(ticketBytes, ticketLength, &user, encryption, meetingKey, siteId,
                                                 m_options.conference, true, 1, m_endToEndKey.data(),
                                                 static_cast<uint32_t>(m_endToEndKey.size()));
        else
            result = m_client->MMInitAudio(ticketBytes, ticketLength, &user, encryption, random.data(),
                                           static_cast<uint32_t>(random.size()), meetingKey, siteId,
                                           m_options.conference, true);
    }
    // Done only after the initialisation calls, which read these bytes.
    std::fill(random.begin(), random.end(), 0);
    // Without any device the sound server is missing, rather than a speaker.
    if (result != 0 && m_devicesAtStart == kAudioNoDevices)
        throw Failure(
            kExitDevice,
            "no sound devices: start the sound server (PulseAudio or PipeWire), or set VYX_AUDIO_DEVICES=virtual");
    if (result != 0)
        throw Failure(kExitDevice, "no speaker to play the call: plug one in, or set VYX_AUDIO_DEVICES=virtual");
    // The narrowing cast keeps the length intact because SplitServer limits the address to 255
    // bytes.
    if (m_client->MMStartAudio(reinterpret_cast<const uint8_t*>(m_address.data()),
                               static_cast<uint8_t>(m_address.size()), m_port, nullptr, false) != 0)
        throw Failure(kExitJoin, "the join cannot start");
}

// Handles the certificate question and the results of joining; other codes are ignored. It runs on
// the main thread through Post, so it may touch m_joined and end the loop directly.
void Call::Status(uint32_t code, uint32_t value)
{
    if (code == MM_NOTIFY_JOIN_PENDING_CERT) {
        // The join waits for an answer about the certificate. It is refused without asking the
        // user, and the call then ends with its own exit code.
        m_client->MMSetCertificationAction(kServerCertificate, MM_CERTIFICATION_REFUSE);
        // The value says why the certificate was not trusted: made out to another host, or not signed by a root
        // that the client trusts.
        const int why =
            value == MM_SESSION_ERROR_CERT_NAME ? MM_SESSION_ERROR_CERT_NAME : MM_SESSION_ERROR_CERT_UNTRUSTED;
        return Fail(kExitCertificate, JoinFailure(why, m_options));
    }
    if (code != MM_NOTIFY_JOIN_RESULT && code != MM_NOTIFY_REJOIN_RESULT)
        return;
    switch (value) {
    case kAudioJoined:
        // A first success prints the conference and the node, whichever of the two codes brings
        // it. Once joined, a repeated plain join result is silent and only a rejoin result prints
        // "joined again".
        if (!m_joined || code == MM_NOTIFY_REJOIN_RESULT)
            Say(m_joined ? "joined again"
                         : "joined conference " + std::to_string(m_options.conference) + " as " + m_options.name +
                               " (node " + std::to_string(m_nodeId) + ")");
        m_joined = true;
        break;
    case kAudioJoinRetrying:
        // Retries before the first join are not shown; the join deadline in Run limits how long
        // they can last.
        if (m_joined)
            Say("the connection was lost; joining again");
        break;
    case kAudioJoinFailed:
        return Fail(kExitJoin, JoinFailure(m_lastError, m_options));
    case kAudioCallFailed:
        return Fail(kExitJoin, "the telephony call failed (error " + std::to_string(m_lastError) + ")");
    case kAudioLeft:
        Say("left the conference");
        QCoreApplication::exit(kExitOk);
        break;
    default:
        break;
    }
}

// A failed media cipher stops all sound and ends the call. Payloads that cannot be decrypted
// concern a participant with other keys, so the call goes on.
void Call::MediaError(int error)
{
    if (error == qor::kMediaCipherFailed)
        return Fail(kExitMediaKeys, "the server's media keys are missing or unusable: nothing can be sent or heard");
    if (error == qor::kPayloadsUndecryptable)
        Say("a participant cannot be heard: its media keys differ from ours");
}

void Call::ShowDevices()
{
    // A device notice may still be queued when there is no client to ask.
    if (!m_client)
        return;
    // A side that follows the system's default has no device of its own.
    const auto name = [](auto inUse, auto byDefault) {
        VyxAudiodeviceID device{};
        // The two queries signal success differently: 0 for the device in use, 1 for the default.
        // If neither answers, the side is shown as "none".
        if (inUse(device) == 0)
            return DeviceName(&device);
        if (byDefault(device) == 1)
            return DeviceName(&device) + " (the system's default)";
        return std::string("none");
    };
    IMMAudioClient& client = *m_client;
    const std::string devices = "microphone: " +
                                name([&](auto& d) { return client.MMGetUsingMicrophoneDevice(d); },
                                     [&](auto& d) { return client.MMGetDefaultMicrophoneDevice(d); }) +
                                ", speaker: " +
                                name([&](auto& d) { return client.MMGetUsingSpeakerDevice(d); },
                                     [&](auto& d) { return client.MMGetDefaultSpeakerDevice(d); });
    if (std::exchange(m_devices, devices) != devices)
        Say(devices);
}

void Call::CallTelephony()
{
    if (!m_options.hybrid || m_called)
        return;
    // Set before the call is made, so a further user id notice does not place a second one.
    m_called = true;
    const std::string conference = std::to_string(m_options.conference);
    tagStdVoIPSessionInfoEx info;
    info.dwHybridEnabled = 1;
    info.strAppSrvAddr = m_address.c_str();
    // The structure holds bare pointers, so `conference` and m_address must stay alive until
    // MMCallMediaServer returns.
    info.dwPelsoConfId = conference.c_str();
    m_client->MMCallMediaServer(&info, nullptr, false);
}

// Stops the audio before destroying the client. Clearing the pointer makes a second call do
// nothing and lets the other methods see that the client is gone.
void Call::Leave()
{
    if (!m_client)
        return;
    m_client->MMStopAudio(0);
    MMDestroyAudioCC(m_client, nullptr);
    m_client = nullptr;
    UnInitQor4Audio();
}

int Call::Run()
{
    try {
        Prepare();
        Initialise();
    } catch (const Failure& failure) {
        std::cerr << "vyx-host: " << failure.what() << std::endl;
        // Needed on this path too, since Initialise can fail after the client was made. If Prepare
        // failed, there is no client and this returns at once.
        Leave();
        return failure.code;
    }

    QTimer joinDeadline;
    joinDeadline.setSingleShot(true);
    QObject::connect(&joinDeadline, &QTimer::timeout, [this] {
        if (!m_joined)
            Fail(kExitJoin, JoinFailure(m_lastError, m_options));
    });
    // Started after Initialise, so set-up time does not count. The timer is not stopped on
    // success; its handler simply does nothing once m_joined is set.
    joinDeadline.start(kJoinPatience);

    QTimer end;
    end.setSingleShot(true);
    // Reaching the time limit is a success only if the join worked. With a limit of 5 s and no
    // join by then, the call fails at 5 s, before the 12 s deadline.
    QObject::connect(&end, &QTimer::timeout, [this] {
        if (m_joined)
            QCoreApplication::exit(kExitOk);
        else
            Fail(kExitJoin, JoinFailure(m_lastError, m_options));
    });
    if (m_options.seconds)
        end.start(std::chrono::seconds(*m_options.seconds));

    // Keys from the terminal: m toggles mute, q leaves. The end of the input does not end the call.
    QSocketNotifier keys(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&keys, &QSocketNotifier::activated, [this, &keys] {
        char buffer[64];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (count <= 0) {
            // At the end of input the descriptor stays readable, so the notifier would fire
            // without pause if it were left on.
            keys.setEnabled(false);
            return;
        }
        // One read can bring several keys, and each is handled in turn. Others, such as the
        // newline of a line-buffered terminal, are ignored.
        for (const char key : std::string_view(buffer, static_cast<size_t>(count))) {
            if (key == 'q')
                QCoreApplication::exit(kExitOk);
            else if (key == 'm' && m_client)
                m_client->MMMuteMicrophone(!m_selfMuted);
        }
    });

    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1.
    if (::pipe(g_signalPipe) != 0)
        throw std::runtime_error("cannot make a pipe");
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    QSocketNotifier stops(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stops, &QSocketNotifier::activated, [] { QCoreApplication::exit(kExitOk); });

    const int code = QCoreApplication::exec();
    // The default actions return before Leave, so a second Ctrl+C can still end the process if
    // leaving takes long.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    Leave();
    if (m_joined)
        Say("left");
    // A recorded failure wins over the loop's own code, so a later exit with kExitOk, for instance
    // from kAudioLeft, cannot hide it.
    return m_exitCode != kExitOk ? m_exitCode : code;
}

} // namespace

// Blocks until the call is over, because Run contains the event loop.
int RunCall(const CallOptions& options)
{
    Call call(options);
    return call.Run();
}

} // namespace host
