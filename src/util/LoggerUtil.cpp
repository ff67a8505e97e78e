#include "util/LoggerUtil.h"

#include "util/LogInstanceManager.h"
#include "util/Masking.h"

#include <algorithm>
#include <atomic>

namespace jvoutil {
namespace {

std::atomic<bool> g_announceBlacklist{false};

LogInstanceManager& Manager()
{
    return *LogInstanceManager::sharedInstance();
}

} // namespace

LoggerUtil::LoggerUtil(const std::string& module) : m_moduleName(module) {}

LoggerUtil::~LoggerUtil() = default;

LoggerUtil* LoggerUtil::sharedInstance(const std::string& module)
{
    return Manager().getLoggerUtil(module);
}

void LoggerUtil::setModuleName(const std::string& name)
{
    std::string replacement = name;
    const std::lock_guard lock(m_nameLock);
    m_moduleName.swap(replacement);
}

std::string LoggerUtil::getModuleName()
{
    const std::lock_guard lock(m_nameLock);
    return m_moduleName;
}

std::string LoggerUtil::getDetailedFuncName(const std::string& shortName, const std::string& prettyName)
{
    // With its parenthesis, the name cannot be mistaken for a piece of the return type. A lambda's
    // short name is not in its signature at all: the enclosing function stands for it.
    const size_t name = prettyName.find(shortName + '(');
    const size_t open = name != std::string::npos ? name + shortName.size() : prettyName.find('(');
    if (open == std::string::npos)
        return shortName;

    // Clang writes the "*" or "&" of a return type next to the name. npos + 1 is 0.
    const size_t start = prettyName.find_last_of(" *&", std::min(name, open)) + 1;
    return prettyName.substr(start, open - start) + (prettyName[open + 1] == ')' ? "()" : "(...)");
}

void LoggerUtil::writeLog(log_level level, const std::string& text)
{
    Manager().writeLog(level, text, getModuleName());
}

void LoggerUtil::writeInPieces(log_level level, const std::string& text)
{
    Manager().writeLogInternal(level, text, getModuleName());
}

void LoggerUtil::setLogger(std::shared_ptr<ILogger> logger)
{
    Manager().setLogger(std::move(logger));
}

std::shared_ptr<ILogger> LoggerUtil::getLogger()
{
    return Manager().getLogger();
}

void LoggerUtil::addNotifiction(LoggerNotification fn)
{
    Manager().addNotifiction(std::move(fn));
}

void LoggerUtil::setLineCapacity(int capacity)
{
    Manager().setLineCapacity(capacity);
}

int LoggerUtil::getLineCapacity()
{
    return Manager().getLineCapacity();
}

void LoggerUtil::addBlacklist(const std::string& word)
{
    if (AddToBlacklist(word) && g_announceBlacklist)
        sharedInstance("")->writeLog(log_level::info, "###BLKW###-");
}

void LoggerUtil::dumpBlacklist()
{
    g_announceBlacklist = true;
}

} // namespace jvoutil
