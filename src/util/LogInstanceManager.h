#pragma once

#include "util/LoggerUtil.h"

#include <array>
#include <atomic>
#include <unordered_map>
#include <vector>

namespace jvoutil {

/// Holds the host's logger, the modules' handles and the lines written before there is a logger.
/// Safe from any thread. Once the process is exiting it drops every line.
class VYX_EXPORT LogInstanceManager {
public:
    static LogInstanceManager* sharedInstance();

    LoggerUtil* getLoggerUtil(const std::string& module);

    void writeLog(log_level level, const std::string& text, const std::string& module);

    /// writeLog in pieces that fit the line capacity.
    void writeLogInternal(log_level level, const std::string& text, const std::string& module);

    void setLogger(std::shared_ptr<ILogger> logger);
    std::shared_ptr<ILogger> getLogger();

    /// Hands the queued lines to the logger, if there is one.
    void dumpPreSavedLogs();

    void addNotifiction(LoggerNotification fn);

    void setLineCapacity(int capacity);
    int getLineCapacity();

    /// While false, lines are neither written nor queued.
    void setEnableLogFlag(bool enable);

private:
    template <class T>
    friend T& ProcessWide();

    struct Line {
        log_level level;
        std::string module;
        std::string text;
    };

    struct Preset {
        explicit Preset(const char* name) : key(name), handle(name) {}
        const char* key;
        LoggerUtil handle;
    };

    static constexpr int kDefaultLineCapacity = 2047;
    static constexpr size_t kMaxQueuedLines = 200;

    LogInstanceManager();
    void release();
    void replaceLogger(std::shared_ptr<ILogger> logger);
    void notify(const std::shared_ptr<ILogger>& logger);

    std::atomic<bool> m_destroyed{false};
    std::atomic<int> m_lineCapacity{kDefaultLineCapacity};
    std::atomic<bool> m_enabled{true};

    std::mutex m_loggerLock; // Held only to copy or swap the pointer.
    std::shared_ptr<ILogger> m_logger;

    std::recursive_mutex m_notificationLock;
    std::vector<LoggerNotification> m_notifications;

    std::recursive_mutex m_queueLock;
    std::vector<Line> m_queue;

    std::recursive_mutex m_mapLock;
    std::unordered_map<std::string, std::unique_ptr<LoggerUtil>> m_modules;

    // Never destroyed, so the library's threads may go on logging while the process exits.
    std::array<Preset, 4> m_presets;
    LoggerUtil m_standBy{""};
};

/// Makes isModuleUnloaded() true.
void MarkModuleUnloaded();

} // namespace jvoutil
