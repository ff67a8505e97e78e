#pragma once

#include "util/FuncParam.h"

#include <vyxaudio/Export.h>
#include <vyxaudio/Logger.h>

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace jvoutil {

/// The parameters of a structured line.
template <class... Params>
concept LineParams = sizeof...(Params) >= 1 && (std::same_as<Params, FuncParam> && ...);

using LoggerNotification = std::function<void(std::shared_ptr<ILogger>)>;

/// The logging handle of one module. Any thread may use it; the host's logger runs on that thread.
class VYX_EXPORT LoggerUtil {
public:
    explicit LoggerUtil(const std::string& module);
    virtual ~LoggerUtil();

    /// The module's handle, never null. "" means "UNKNOWN". Fetch it for each line, do not keep it.
    static LoggerUtil* sharedInstance(const std::string& module);

    /// Changes the name that this handle's lines carry, not the name under which it is found.
    void setModuleName(const std::string& name);
    std::string getModuleName();

    /// From __func__ and __PRETTY_FUNCTION__: "Class::function(...)", or "Class::function()".
    std::string getDetailedFuncName(const std::string& shortName, const std::string& prettyName);

    /// Writes the text as it is, neither split nor masked. An empty text is dropped.
    void writeLog(log_level level, const std::string& text);

    /// Joins the parameters and writes them in pieces that fit the line capacity.
    template <class... Params>
    requires LineParams<Params...>
    void writeLog(log_level level, const Params&... params)
    {
        std::string text;
        (params.appendString(text), ...);
        writeInPieces(level, text);
    }

    template <class... Params>
    void writeDebugLog(const FuncParam& first, const Params&... rest)
    {
        writeLog(log_level::debug, first, rest...);
    }

    template <class... Params>
    void writeInfoLog(const FuncParam& first, const Params&... rest)
    {
        writeLog(log_level::info, first, rest...);
    }

    template <class... Params>
    void writeWarningLog(const FuncParam& first, const Params&... rest)
    {
        writeLog(log_level::warning, first, rest...);
    }

    template <class... Params>
    void writeErrorLog(const FuncParam& first, const Params&... rest)
    {
        writeLog(log_level::error, first, rest...);
    }

    // The rest is process-wide, whichever handle it is called on.

    /// Hands the logger the lines queued so far. An empty pointer returns to queueing.
    void setLogger(std::shared_ptr<ILogger> logger);
    std::shared_ptr<ILogger> getLogger();

    /// The function is called at every later setLogger.
    void addNotifiction(LoggerNotification fn);

    /// A piece of a structured line is one byte shorter than this. Below 2, lines stay whole.
    void setLineCapacity(int capacity);
    int getLineCapacity();

    /// Has FuncParam::removeSensitiveInfo hide the word.
    static void addBlacklist(const std::string& word);

    /// From now on each new blacklisted word leaves a marker in the log, without the word.
    void dumpBlacklist();

private:
    void writeInPieces(log_level level, const std::string& text);

    std::mutex m_nameLock;
    std::string m_moduleName;
};

/// True for good once unInitModule has undone the last initModule.
VYX_EXPORT bool isModuleUnloaded();

} // namespace jvoutil
