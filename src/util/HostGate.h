// The one way by which the library calls the host's code.
#pragma once

#include <condition_variable>
#include <mutex>
#include <new>

/// Every call into an object of the host's (a client's sink, telemetry sender and meeting configuration, the local
/// storage, the logger) passes through a gate. The gate knows which threads are inside the host's code, so that a
/// host which destroys a client from there is told apart and its destruction put off, and it can be closed: after
/// Close no call passes, and those of other threads have ended.
class HostGate {
public:
    /// Held by the caller for the length of one call into the host. False when the gate is closed: the call is not
    /// to be made. While it is held, IsHostCallRunning() is true on its thread.
    class Pass {
    public:
        explicit Pass(HostGate& gate);
        ~Pass();
        explicit operator bool() const { return m_open; }

        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        friend class HostGate;

        HostGate& m_gate;
        const bool m_open;
        const Pass* const m_outer; // the pass that the thread held before this one
    };

    HostGate() = default;
    HostGate(const HostGate&) = delete;
    HostGate& operator=(const HostGate&) = delete;

    /// Whether the calling thread is inside the host's code, through any gate.
    static bool IsHostCallRunning();

    /// Lets no further call through, then waits for the calls in progress on other threads; one on the calling
    /// thread is its caller's and goes on. False, at once, when the gate was closed already.
    bool Close();

    /// Waits for the calls in progress on other threads, and lets later ones through.
    void Drain();

private:
    /// Needs m_mutex held.
    void WaitForOtherThreads(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_callEnded;
    bool m_closed = false;
    int m_running = 0; // calls in progress, on all threads
};

/// A gate that is never destroyed, for one that threads may pass while the process ends. It lives in the library's
/// own memory, not the heap, so that an unloaded library leaves nothing behind.
class LastingHostGate {
public:
    LastingHostGate() { new (m_storage) HostGate; }
    HostGate& operator*() { return *std::launder(reinterpret_cast<HostGate*>(m_storage)); }

private:
    alignas(HostGate) unsigned char m_storage[sizeof(HostGate)];
};

/// The gate of the host's logger, which is never closed: the library holds a share of the logger.
HostGate& LoggerGate();
