#pragma once

#include <vyxaudio/Export.h>

#include <functional>
#include <string>

namespace jvoutil {

/// Runs functions and timers on the main thread: the one that first called initAsync, which must
/// run the event loop of a QApplication.
///
/// initAsync and destroyAsync belong to the main thread; any thread may call the rest. Without a
/// dispatcher those do nothing and return null or false. A handle is void once its call or one-shot
/// timer has run, or once it has been cancelled: a later item may get the same one.
class VYX_EXPORT AsyncUtil {
public:
    /// Who set up a timer; logged when its callback runs a nested event loop.
    struct AsyncDebugInfo {
        std::string functionName;
        int lineNumber = 0;
    };

    /// False when the dispatcher cannot run. Match every call, failed or not, with destroyAsync.
    static bool initAsync();
    /// The last call drops all timers and posted calls.
    static void destroyAsync();

    /// Fires every so many seconds, counted from the last firing. A negative period never fires.
    static void* setupTimer(int seconds, std::function<void()> func);
    static void* setupTimer(int seconds, std::function<void()> func, const AsyncDebugInfo& info);

    /// Fires once. With a delay of 0 this is asyncCall, and the handle is one for asyncCancel.
    static void* delayCall(int milliseconds, std::function<void()> func);
    static void* delayCall(int milliseconds, std::function<void()> func, const AsyncDebugInfo& info);

    /// Posts the function. Calls run in posting order.
    static void* asyncCall(std::function<void()> func);
    static void* asyncCall(std::function<void()> func, const AsyncDebugInfo& info);

    /// On the main thread runs the function at once and returns null; elsewhere this is asyncCall.
    static void* switchMainThread(std::function<void()> func);
    static void* switchMainThread(std::function<void()> func, const AsyncDebugInfo& info);

    /// From another thread, waits for a timer callback that is running.
    static void killTimer(void* handle);
    /// False when the call has already been delivered.
    static bool asyncCancel(void* handle);
};

/// Counted, on the main thread: the first initModule starts the dispatcher and the last
/// unInitModule stops it. Both return true, since the rest of the module works without it.
VYX_EXPORT bool initModule();
VYX_EXPORT bool unInitModule();

} // namespace jvoutil
