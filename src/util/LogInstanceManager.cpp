#include "util/LogInstanceManager.h"

#include "util/HostGate.h"
#include "util/ProcessWide.h"

#include <string_view>

namespace jvoutil {
namespace {

constexpr const char* kDefaultModule = "UNKNOWN";

std::atomic<bool> g_moduleUnloaded{false};

// Frees the storage too, which clear() would keep. The elements die after the lock is released.
template <class Container>
void Discard(Container& container, std::recursive_mutex& mutex)
{
    Container discarded;
    const std::lock_guard lock(mutex);
    container.swap(discarded);
}

} // namespace

bool isModuleUnloaded()
{
    return g_moduleUnloaded;
}

void MarkModuleUnloaded()
{
    g_moduleUnloaded = true;
}

LogInstanceManager::LogInstanceManager()
    : m_presets{Preset("JVO"), Preset("QOR"), Preset("VYX"), Preset(kDefaultModule)}
{}

LogInstanceManager* LogInstanceManager::sharedInstance()
{
    return &ProcessWide<LogInstanceManager>();
}

void LogInstanceManager::release()
{
    m_destroyed = true;
    for (Preset& preset : m_presets)
        preset.handle.setModuleName({});
    Discard(m_modules, m_mapLock);
    Discard(m_queue, m_queueLock);
    Discard(m_notifications, m_notificationLock);
    replaceLogger(nullptr);
}

LoggerUtil* LogInstanceManager::getLoggerUtil(const std::string& module)
{
    if (m_destroyed)
        return &m_standBy;

    const std::string_view key = module.empty() ? kDefaultModule : std::string_view(module);
    for (Preset& preset : m_presets) {
        if (key == preset.key)
            return &preset.handle;
    }

    const std::lock_guard lock(m_mapLock);
    std::unique_ptr<LoggerUtil>& handle = m_modules[module];
    if (!handle)
        handle = std::make_unique<LoggerUtil>(module);
    return handle.get();
}

void LogInstanceManager::writeLog(log_level level, const std::string& text, const std::string& module)
{
    if (m_destroyed || !m_enabled || text.empty())
        return;

    std::shared_ptr<ILogger> logger = getLogger();
    if (!logger) {
        // A logger set after this second look still finds the line in the queue.
        const std::lock_guard lock(m_queueLock);
        logger = getLogger();
        if (!logger && m_queue.size() < kMaxQueuedLines)
            m_queue.push_back({level, module, text});
    }
    if (logger) {
        const HostGate::Pass pass(LoggerGate());
        logger->write(level, module, text);
    }
}

void LogInstanceManager::writeLogInternal(log_level level, const std::string& text, const std::string& module)
{
    const int capacity = m_lineCapacity;
    const size_t pieceLength = capacity < 2 ? text.size() : static_cast<size_t>(capacity - 1);
    for (size_t at = 0; at < text.size(); at += pieceLength)
        writeLog(level, text.substr(at, pieceLength), module);
}

// The exported signature takes the pointer by value.
void LogInstanceManager::setLogger(std::shared_ptr<ILogger> logger) // NOLINT(performance-unnecessary-value-param)
{
    replaceLogger(logger);
    dumpPreSavedLogs();
    notify(logger);
}

void LogInstanceManager::replaceLogger(std::shared_ptr<ILogger> logger)
{
    // The previous logger leaves with the parameter, after the lock: its destructor may log.
    const std::lock_guard lock(m_loggerLock);
    m_logger.swap(logger);
}

std::shared_ptr<ILogger> LogInstanceManager::getLogger()
{
    const std::lock_guard lock(m_loggerLock);
    return m_logger;
}

void LogInstanceManager::dumpPreSavedLogs()
{
    const std::shared_ptr<ILogger> logger = getLogger();
    if (!logger)
        return;

    // Line by line, so that a logger that throws loses only the line it was given.
    const std::lock_guard lock(m_queueLock);
    for (size_t left = m_queue.size(); left > 0 && !m_queue.empty(); --left) {
        const Line line = std::move(m_queue.front());
        m_queue.erase(m_queue.begin());
        const HostGate::Pass pass(LoggerGate());
        logger->write(line.level, line.module, line.text);
    }
}

void LogInstanceManager::addNotifiction(LoggerNotification fn)
{
    if (!fn)
        return;
    const std::lock_guard lock(m_notificationLock);
    m_notifications.push_back(std::move(fn));
}

void LogInstanceManager::notify(const std::shared_ptr<ILogger>& logger)
{
    if (isModuleUnloaded()) {
        Discard(m_notifications, m_notificationLock);
        return;
    }

    const std::lock_guard lock(m_notificationLock);
    const std::vector<LoggerNotification> registered = m_notifications; // One may add another.
    for (const LoggerNotification& notification : registered)
        notification(logger);
}

void LogInstanceManager::setLineCapacity(int capacity)
{
    m_lineCapacity = capacity;
}

int LogInstanceManager::getLineCapacity()
{
    return m_lineCapacity;
}

void LogInstanceManager::setEnableLogFlag(bool enable)
{
    m_enabled = enable;
}

} // namespace jvoutil
