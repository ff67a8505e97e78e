#pragma once

#include <mutex>

/// Keeps the session's callbacks out of the host's teardown. Without it, a join that is reported at that moment would
/// start the timers and the capture again just after the teardown has stopped them.
class CallbackGate {
public:
    /// Held by a callback for its whole run. False while the gate is closed: the callback then does nothing.
    class Pass {
    public:
        explicit Pass(CallbackGate& gate) : m_lock(gate.m_mutex), m_open(gate.m_closures == 0) {}
        explicit operator bool() const { return m_open; }

    private:
        std::lock_guard<std::recursive_mutex> m_lock;
        bool m_open;
    };

    /// Waits for a running callback, then keeps the gate closed for as long as it lives. It holds no lock meanwhile,
    /// so its owner may wait for the session's thread.
    class Closure {
    public:
        explicit Closure(CallbackGate& gate) : m_gate(gate) { m_gate.AddClosures(1); }
        ~Closure() { m_gate.AddClosures(-1); }

        Closure(const Closure&) = delete;
        Closure& operator=(const Closure&) = delete;

    private:
        CallbackGate& m_gate;
    };

private:
    void AddClosures(int count)
    {
        const std::lock_guard lock(m_mutex);
        m_closures += count;
    }

    std::recursive_mutex m_mutex;
    int m_closures = 0;
};
