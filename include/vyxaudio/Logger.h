#pragma once

#include <memory>
#include <string>

namespace jvoutil {

enum class log_level : int { debug = 0, info = 1, warning = 2, error = 3 };

/// The host's logger, handed over with MMSetLogger. A std::shared_ptr must own it by then: the library keeps a share.
class ILogger : public std::enable_shared_from_this<ILogger> {
public:
    /// Receives one line, without a line break. Called on any thread, also on several at once.
    virtual void write(log_level level, const std::string& module, const std::string& text) = 0;

    virtual ~ILogger() = default;
};

} // namespace jvoutil
