/*
 * Runs the audio setup wizard from the command line: listing devices, saving a choice, and testing
 * the speaker or the microphone. AddWizardCommands binds the options before parsing;
 * RunWizardCommand then checks which command was parsed, builds one WizardSession and hands it to
 * that command's function. The session is also the library's sink: callbacks record finished tests
 * and volume reports in its fields, and RunUntil pumps events until a condition on those fields
 * holds. Whatever waits for the library has to wait through RunUntil, since no other event loop
 * runs here.
 */
#include "WizardCommand.h"

#include "CallCommand.h"
#include "HostServices.h"

#include <vyxaudio/Library.h>
#include <vyxaudio/Wizard.h>

#include <CLI/CLI.hpp>
#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace host {
namespace {

using namespace std::chrono_literals;

// Stops at the first NUL or at kDeviceTextSize, so a field filled to its last byte without a
// terminator is still read within its bounds.
std::string Text(const char (&field)[kDeviceTextSize])
{
    return std::string(field, strnlen(field, kDeviceTextSize));
}

/// "[#####     ]" for a level from 0 to 9.
std::string Meter(unsigned level)
{
    // Without the clamp a level of 12 would make 9 - level wrap around to a huge unsigned count,
    // and the string of spaces could not be built.
    level = std::min(level, 9u);
    return '[' + std::string(level, '#') + std::string(9 - level, ' ') + ']';
}

/// The process's wizard, set up with the user's settings, for as long as it lives.
class WizardSession : public IAudioWizardSink {
public:
    // The logger, the storage and the saved settings are handed over before InitQor4Audio, and the
    // wizard is made after it. The library gets raw pointers to m_logger's object and m_settings,
    // so both are members and not locals.
    explicit WizardSession(bool verbose) : m_logger(std::make_shared<StderrLogger>(verbose))
    {
        MMSetLogger(m_logger.get());
        MMSetLocalStorage(&m_settings);
        StdAudioRegValue settings = m_settings.Load();
        MMSetAudioRegValue(&settings);
        InitQor4Audio(false);
        MMCreateAudioWizardCtrl(m_wizard, this);
        if (!m_wizard)
            throw std::runtime_error("the setup wizard cannot be made");
        if (m_wizard->init() != AW_OK)
            throw std::runtime_error("no media engine");
        // The devices are applied once the wizard's media line is ready, and each is then reported again.
        RunUntil([&] { return m_playVolumes >= 2 && m_recordVolumes >= 2; }, 3s);
    }

    // The wizard goes before the library is shut down, the reverse of the setup. Members are
    // destroyed after this body, so the logger and the settings file still exist during both
    // calls.
    ~WizardSession() override
    {
        MMDestroyAudioWizardCtrl(m_wizard);
        UnInitQor4Audio();
    }

    // The library holds `this` as its sink, and a copy would destroy the same wizard a second
    // time.
    WizardSession(const WizardSession&) = delete;
    WizardSession& operator=(const WizardSession&) = delete;

    IAudioWizardImpl& Wizard() { return *m_wizard; }

    /// Runs the library's timers and events until the condition holds or the time is up.
    bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The condition is tested before the clock, so one that already holds returns true at
        // once, even with a timeout of zero, and one met during the last pass still counts.
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            QCoreApplication::processEvents();
            MMDoThreadHeartBeat();
            // Keeps the wait from taking a whole core, at the price of noticing a change up to
            // about 5 ms late.
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Compares with the type reported last: TestSpeaker waits for 1, TestMicrophone's playback for
    // 0. Nothing resets the field, which is enough for a session that runs one command.
    bool Finished(unsigned type) const { return m_finished == static_cast<int>(type); }
    // Also the meter's switch: null turns it off. Only the pointer is kept, so the text must
    // outlive its use; the callers pass string literals.
    void ShowLevels(const char* label) { m_label = label; }

private:
    void OnPlayLevelChanged(unsigned level) override { Show(level); }
    void OnRecordLevelChanged(unsigned level) override { Show(level); }
    void OnDeviceListItemChanged(int, const char*, int) override {}
    void OnRecordVolumeChanged(unsigned) override { ++m_recordVolumes; }
    void OnPlayVolumeChanged(unsigned) override { ++m_playVolumes; }
    void OnRecordMuteChanged(bool) override {}
    void OnPlayMuteChanged(bool) override {}
    void OnTestFinished(unsigned type) override { m_finished = static_cast<int>(type); }
    void OnDefaultDeviceUpdate(int, const char*) override {}
    void OnDeviceListChanged(int, VYXAUDIODEVICELIST&) override {}
    // `data` is read as an int for WIZARD_NOTIFY_ERROR only. The error is printed but does not end
    // the wait: a test still runs until it finishes or its time is up.
    void OnWizardNotify(int code, void* data) override
    {
        if (code == WIZARD_NOTIFY_ERROR)
            std::cerr << "\nvyx-host: the device failed, error " << *static_cast<int*>(data) << '\n';
    }

    void Show(unsigned level)
    {
        // The carriage return redraws the meter in place. Meter's text has the same width for
        // every level, so a shorter bar leaves nothing of a longer one behind; the flush is needed
        // as no newline follows.
        if (m_label)
            std::cout << '\r' << m_label << ' ' << Meter(level) << std::flush;
    }

    std::shared_ptr<StderrLogger> m_logger;
    SettingsFile m_settings;
    IAudioWizardImpl* m_wizard = nullptr;
    // The constructor waits for two reports of each kind, for 3 s at most, and goes on either way,
    // so a machine without devices still gets a session.
    int m_playVolumes = 0;
    int m_recordVolumes = 0;
    // -1 matches neither test type until a test has finished.
    int m_finished = -1;
    const char* m_label = nullptr;
};

void PrintSide(const char* title, const VYXAUDIODEVICELIST& list, const std::string& defaultId,
               const std::string& savedId)
{
    std::cout << title << ":\n";
    if (list.empty())
        std::cout << "  (none)\n";
    for (const VyxAudiodeviceID& device : list) {
        const std::string id = Text(device.sCoreID);
        std::cout << "  " << id << "  \"" << Text(device.sFriendlyName) << '"';
        if (id == defaultId)
            std::cout << "  [default]";
        if (id == savedId)
            std::cout << "  [saved]";
        std::cout << '\n';
    }
}

int ListDevices(WizardSession& session)
{
    IAudioWizardImpl& wizard = session.Wizard();
    // The list and both devices are made anew on each pass, so nothing of the microphones can show
    // up among the speakers.
    for (const bool microphones : {true, false}) {
        VYXAUDIODEVICELIST list;
        VyxAudiodeviceID fallback{};
        VyxAudiodeviceID saved{};
        microphones ? wizard.GetRecordDeviceList(list) : wizard.GetPlayDeviceList(list);
        microphones ? wizard.GetDefaultRecordDevice(fallback) : wizard.GetDefaultPlayDevice(fallback);
        microphones ? wizard.GetInitRecordDevice(saved) : wizard.GetInitPlayDevice(saved);
        PrintSide(microphones ? "microphones" : "speakers", list, Text(fallback.sCoreID), Text(saved.sCoreID));
    }
    return kExitOk;
}

// Compares the whole id, case included, and the first match wins. The device is returned as a
// copy, so it does not depend on the list.
std::optional<VyxAudiodeviceID> Find(const VYXAUDIODEVICELIST& list, const std::string& id)
{
    for (const VyxAudiodeviceID& device : list)
        if (Text(device.sCoreID) == id)
            return device;
    return std::nullopt;
}

int Select(WizardSession& session, const WizardOptions& options)
{
    IAudioWizardImpl& wizard = session.Wizard();
    VYXAUDIODEVICELIST microphones;
    VYXAUDIODEVICELIST speakers;
    wizard.GetRecordDeviceList(microphones);
    wizard.GetPlayDeviceList(speakers);
    // An empty option means that this side was not asked for, which the checks below tell apart
    // from an id that was not found. Both ids are checked before either is saved, so a mistyped
    // speaker does not leave a new microphone behind.
    const auto microphone = options.microphone.empty() ? std::nullopt : Find(microphones, options.microphone);
    const auto speaker = options.speaker.empty() ? std::nullopt : Find(speakers, options.speaker);
    if (!options.microphone.empty() && !microphone) {
        std::cerr << "vyx-host: no microphone \"" << options.microphone << "\" (see vyx-host devices)\n";
        return kExitDevice;
    }
    if (!options.speaker.empty() && !speaker) {
        std::cerr << "vyx-host: no speaker \"" << options.speaker << "\" (see vyx-host devices)\n";
        return kExitDevice;
    }
    // A chosen device no longer follows the system's default.
    if (microphone) {
        wizard.SaveInputASD(false);
        wizard.SaveRecordDevice(*microphone);
        std::cout << "microphone " << options.microphone << " saved\n";
    }
    if (speaker) {
        wizard.SaveOutputASD(false);
        wizard.SavePlayDevice(*speaker);
        std::cout << "speaker " << options.speaker << " saved\n";
    }
    wizard.WizardClose(true);
    return kExitOk;
}

int TestSpeaker(WizardSession& session)
{
    IAudioWizardImpl& wizard = session.Wizard();
    if (wizard.GetPlayDeviceNum() == 0) {
        std::cerr << "vyx-host: no speaker\n";
        return kExitDevice;
    }
    wizard.WizardOpen();
    session.ShowLevels("speaker");
    wizard.StartPlay(false);
    const bool finished = session.RunUntil([&] { return session.Finished(1); }, 10s);
    // Turned off before closing, so that a late level cannot draw over the result.
    session.ShowLevels(nullptr);
    wizard.WizardClose(false);
    std::cout << (finished ? "\nthe chime has played\n" : "\nthe chime did not finish\n");
    return finished ? kExitOk : kExitDevice;
}

int TestMicrophone(WizardSession& session, const WizardOptions& options)
{
    IAudioWizardImpl& wizard = session.Wizard();
    if (wizard.GetRecordDeviceNum() == 0) {
        std::cerr << "vyx-host: no microphone\n";
        return kExitDevice;
    }
    // The playback needs a speaker, so this is checked before the user is asked to speak.
    if (wizard.GetPlayDeviceNum() == 0) {
        std::cerr << "vyx-host: no speaker\n";
        return kExitDevice;
    }
    wizard.WizardOpen();
    std::cout << "speak now, for " << options.seconds << " s\n";
    session.ShowLevels("microphone");
    wizard.StartRecord();
    wizard.TestMicrophone(WIZARD_MIC_TEST_RECORD);
    // The condition never holds, so this simply keeps the library running for the whole recording
    // time; the result is false by design and ignored.
    session.RunUntil([] { return false; }, std::chrono::seconds(options.seconds));
    wizard.StopRecord();
    std::cout << "\nplaying it back\n";
    session.ShowLevels("speaker");
    wizard.TestMicrophone(WIZARD_MIC_TEST_PLAYBACK);
    // The playback gets five seconds more than the recording took: 9 s for the default of 4.
    // Running out of time gives kExitDevice.
    const bool finished =
        session.RunUntil([&] { return session.Finished(0); }, std::chrono::seconds(options.seconds + 5));
    session.ShowLevels(nullptr);
    wizard.WizardClose(false);
    std::cout << (finished ? "\ndone\n" : "\nthe playback did not finish\n");
    return finished ? kExitOk : kExitDevice;
}

} // namespace

// The names here must match those that RunWizardCommand looks up. All four --verbose flags write
// the same field, and `options` must still exist when the program parses.
void AddWizardCommands(CLI::App& app, WizardOptions& options)
{
    app.add_subcommand("devices", "lists the microphones and speakers, with the default and the saved ones")
        ->add_flag("--verbose", options.verbose, "shows the library's log");
    CLI::App* select = app.add_subcommand("select", "saves the microphone and the speaker that calls use");
    select->add_option("--mic", options.microphone, "the microphone's id, as `devices` shows it");
    select->add_option("--speaker", options.speaker, "the speaker's id");
    select->add_flag("--verbose", options.verbose, "shows the library's log");
    app.add_subcommand("test-speaker", "plays a chime on the speaker")
        ->add_flag("--verbose", options.verbose, "shows the library's log");
    CLI::App* mic = app.add_subcommand("test-mic", "records a few seconds and plays them back");
    // A value outside 1 to 30 fails in parsing, before any device is opened.
    mic->add_option("--seconds", options.seconds, "how long to record")->check(CLI::Range(1, 30));
    mic->add_flag("--verbose", options.verbose, "shows the library's log");
}

std::optional<int> RunWizardCommand(const CLI::App& app, const WizardOptions& options)
{
    const auto given = [&](const char* name) { return app.get_subcommand(name)->parsed(); };
    if (!given("devices") && !given("select") && !given("test-speaker") && !given("test-mic"))
        return std::nullopt;
    // Checked before the session is made, so this mistake is reported without starting the audio
    // library.
    if (given("select") && options.microphone.empty() && options.speaker.empty()) {
        std::cerr << "vyx-host: select needs --mic or --speaker\n";
        return kExitUsage;
    }
    // Made only once a wizard command is certain, so `call` never sets up a wizard. It is
    // destroyed after the command's function has returned its code; an exception from its
    // constructor is left to the caller.
    WizardSession session(options.verbose);
    if (given("devices"))
        return ListDevices(session);
    if (given("select"))
        return Select(session, options);
    if (given("test-speaker"))
        return TestSpeaker(session);
    return TestMicrophone(session, options);
}

} // namespace host
