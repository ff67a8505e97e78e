// The sample host: a console program that takes part in a conference through libvyxaudio.

#include "CallCommand.h"
#include "WizardCommand.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>

#include <iostream>

// As a function try block, this also covers setup, the wizard's session and the call: an exception
// that escapes them becomes one line on stderr and kExitUsage instead of ending in std::terminate.
int main(int argc, char** argv)
try {
    // Made first, because the wizard's commands pump Qt's events through it while they wait.
    QCoreApplication application(argc, argv);

    CLI::App app{"vyx-host: takes part in an audio conference"};
    app.require_subcommand(1);
    // CLI11 keeps references to these fields and fills them during parse, so `call`, like `wizard`
    // below, has to live at least as long as `app` is parsing.
    host::CallOptions call;
    CLI::App* command = app.add_subcommand("call", "joins a conference, talks and listens");
    command->add_option("--server", call.server, "the conference server, ADDRESS:PORT")->required();
    command->add_option("--name", call.name, "the name that the others see")->required();
    command->add_option("--trust", call.trust, "a PEM certificate to trust besides the system's");
    command->add_option("--node", call.node, "the node id; a random one by default");
    command->add_option("--conference", call.conference, "the conference id");
    command->add_option("--capture", call.capture, "an audio file to send in place of the microphone, looped");
    command->add_option("--render", call.render, "a WAV file that receives what is heard");
    command->add_option("--seconds", call.seconds, "leaves after this many seconds");
    command->add_option("--encryption", call.encryption, "none, cbc, gcm, srtp, e2e or sframe")
        ->check(CLI::IsMember({"none", "cbc", "gcm", "srtp", "e2e", "sframe"}));
    command->add_flag("--hybrid", call.hybrid, "joins in hybrid mode");
    command->add_flag("--muted", call.muted, "joins muted");
    command->add_flag("--tcp", call.tcp, "sends the media over TCP");
    command->add_flag("--thin", call.thin, "runs as a thin-client endpoint");
    command->add_flag("--no-processing", call.noProcessing, "original sound, without gain control");
    command->add_flag("--verbose", call.verbose, "shows the library's log and the metrics");
    host::WizardOptions wizard;
    host::AddWizardCommands(app, wizard);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help
        // would be reported as a usage error.
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::cerr << "vyx-host: " << error.what() << " (see vyx-host call --help)\n";
        return host::kExitUsage;
    }
    // The test is whether a code came back, not what it is, so an exit code of 0 returns here too.
    // Exactly one subcommand is required, so an empty result leaves only `call`.
    if (const auto code = host::RunWizardCommand(app, wizard))
        return *code;
    return host::RunCall(call);
} catch (const std::exception& error) {
    std::cerr << "vyx-host: " << error.what() << '\n';
    return host::kExitUsage;
}
