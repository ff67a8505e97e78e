// `vyx-host devices|select|test-speaker|test-mic`: the setup wizard on the terminal.
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace host {

struct WizardOptions {
    std::string microphone; ///< the unique name to save, for `select`
    std::string speaker;
    unsigned seconds = 4; ///< how long `test-mic` records
    bool verbose = false;
};

/// Adds the wizard's commands to the program's.
void AddWizardCommands(CLI::App& app, WizardOptions& options);

/// Runs the wizard's command if one was given, and returns the exit code; nothing for another command.
/// Needs a QCoreApplication.
std::optional<int> RunWizardCommand(const CLI::App& app, const WizardOptions& options);

} // namespace host
