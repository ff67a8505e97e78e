// `vyx-host call`: one participant of a conference, on the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

struct CallOptions {
    std::string server; ///< ADDRESS:PORT
    std::string name;
    std::string trust; ///< a PEM file
    std::optional<uint32_t> node;
    uint64_t conference = 1;
    std::string capture;
    std::string render;
    std::optional<unsigned> seconds;
    std::string encryption = "gcm";
    bool hybrid = false;
    bool muted = false;
    bool tcp = false;
    bool thin = false;
    bool noProcessing = false;
    bool verbose = false;
};

/// The process's exit codes.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,       ///< a wrong option, or a setting missing from the environment
    kExitCertificate = 2, ///< the server's certificate is not trusted
    kExitJoin = 3,        ///< no server, a refused ticket, or a call that failed
    kExitDevice = 4,      ///< no speaker
    kExitFile = 5,        ///< a file that cannot be read or written
    kExitMediaKeys = 6,   ///< the server's media keys are missing or unusable, so nothing could be sent
};

/// Runs the call until the user leaves, the time is up or it fails. Needs a QCoreApplication.
int RunCall(const CallOptions& options);

} // namespace host
