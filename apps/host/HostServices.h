// What a host lends the library: a logger, a store for the settings, the meeting's configuration and a receiver of
// the metrics.
#pragma once

#include <vyxaudio/HostServices.h>
#include <vyxaudio/Logger.h>
#include <vyxaudio/Settings.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace host {

/// Writes the library's lines to standard error when `verbose`, and otherwise drops them.
class StderrLogger : public jvoutil::ILogger {
public:
    explicit StderrLogger(bool verbose) : m_verbose(verbose) {}
    void write(jvoutil::log_level level, const std::string& module, const std::string& text) override;

private:
    const bool m_verbose;
    std::mutex m_mutex;
};

/// The settings, in an INI file of the user's configuration folder.
class SettingsFile : public jvoutil::ILocalStorage {
public:
    SettingsFile();
    bool saveAsStringWithPath(const std::string& path, const std::string& key, const std::string& value) override;
    bool deleteKeyWithPath(const std::string& path, const std::string& key) override;

    /// The settings as the library wants them at start-up.
    StdAudioRegValue Load() const;

private:
    const std::string m_file;
    std::mutex m_mutex;
};

/// The meeting's switches, as the command line chose them: booleans by their whole key, such as
/// "FeaturePayLoads/EnableAES256GCMForNonE2E", which is a key of its own and not a path into a JSON text.
class MeetingConfig : public IMeetingConfig {
public:
    std::map<std::string, bool> switches;

    std::string GetString(const std::string& key, const std::string& defaultValue) override;
    bool GetBool(const std::string& key, bool defaultValue) override;
    unsigned int GetUInt(const std::string& key, unsigned int defaultValue) override;
};

/// Shows the metrics on standard error when asked to, and otherwise drops them.
class TelemetrySender : public jvoutil::ITelemetrySender {
public:
    explicit TelemetrySender(bool verbose) : m_verbose(verbose) {}
    void SendTelemetryEvent(int code, const std::string& text, int value, const std::string& json) override;
    void SendTelemetryQuality(const std::string& category, const std::string& mediaType, const std::string& type,
                              const std::string& sessionId, const std::string& timeStamp, const std::string& version,
                              const std::string& payload) override;

private:
    const bool m_verbose;
    std::mutex m_mutex;
};

} // namespace host
