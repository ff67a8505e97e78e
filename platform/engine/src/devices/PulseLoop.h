#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <mutex>
#include <thread>

namespace qor::devices {

/// libpulse's event loop on a thread of its own. Its callbacks run under Lock(), which every other
/// use of libpulse takes too. Unlike the library's own threaded loop, it allows waits that time out.
class PulseLoop {
public:
    PulseLoop();
    ~PulseLoop();

    /// On return no callback runs any more. Call it without the lock.
    void Stop();

    [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_mutex); }
    pa_mainloop_api* Api() const { return pa_mainloop_get_api(m_loop.get()); }

private:
    void Run();

    std::mutex m_mutex;
    const std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> m_loop;
    std::thread m_thread;
};

/// Lets a request run on by itself. It is null when the connection has just failed.
inline void Forget(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace qor::devices
