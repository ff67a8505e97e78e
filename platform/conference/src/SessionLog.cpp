#include "SessionLog.h"

#include "conference/Session.h"

#include <vyxaudio/Logger.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace conference {
namespace {

constexpr char kModule[] = "SESSION";

struct LoggerSlot {
    std::mutex mutex;
    std::shared_ptr<jvoutil::ILogger> logger;
    /// Lines being written; a new logger waits for them, so that the old one is not called after the swap.
    std::atomic<uint32_t> writing = 0;
};

LoggerSlot& Slot()
{
    static LoggerSlot slot;
    return slot;
}

} // namespace

void WriteLog(LogLevel level, const std::string& text)
{
    LoggerSlot& slot = Slot();
    std::shared_ptr<jvoutil::ILogger> logger;
    {
        const std::lock_guard lock(slot.mutex);
        if (!slot.logger)
            return;
        logger = slot.logger;
        ++slot.writing;
    }
    try {
        logger->write(static_cast<jvoutil::log_level>(level), kModule, text);
    } catch (...) {
        // A host's logger that throws loses the line, not the session.
    }
    logger.reset();
    if (--slot.writing == 0)
        slot.writing.notify_all();
}

void SetLogger(jvoutil::ILogger* logger)
{
    LoggerSlot& slot = Slot();
    std::shared_ptr<jvoutil::ILogger> shared;
    if (logger) {
        try {
            shared = logger->shared_from_this();
        } catch (const std::bad_weak_ptr&) {
            // A logger that no shared pointer owns cannot be kept safely; it is not used.
        }
    }
    std::shared_ptr<jvoutil::ILogger> earlier;
    {
        const std::lock_guard lock(slot.mutex);
        earlier = std::exchange(slot.logger, std::move(shared));
    }
    for (uint32_t writing = slot.writing; writing != 0; writing = slot.writing)
        slot.writing.wait(writing);
}

} // namespace conference

void MMSetClientSessionLogger(jvoutil::ILogger* logger)
{
    conference::SetLogger(logger);
}
