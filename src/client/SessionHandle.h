#pragma once

#include "conference/Session.h"

#include <atomic>
#include <cstdint>

/// Holds the session object, which one thread may end while others send through it. A lease costs two atomic
/// operations and never waits, so an audio thread can take one for every packet.
class SessionHandle {
public:
    /// Keeps the session alive; empty when there is none.
    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease()
        {
            if (--m_handle.m_leases == 0)
                m_handle.m_leases.notify_all();
        }

        explicit operator bool() const { return m_session != nullptr; }
        IMmClientSession* operator->() const { return m_session; }
        IMmClientSession* Get() const { return m_session; }

    private:
        friend SessionHandle;

        // Counting comes before looking: whoever takes the session out afterwards is sure to see the count.
        explicit Lease(const SessionHandle& handle) : m_handle(handle)
        {
            ++m_handle.m_leases;
            m_session = m_handle.m_session;
        }

        const SessionHandle& m_handle;
        IMmClientSession* m_session;
    };

    explicit operator bool() const { return m_session != nullptr; }
    [[nodiscard]] Lease Acquire() const { return Lease(*this); }

    void Set(IMmClientSession* session) { m_session = session; }

    /// Takes the session out and waits for the leases on it, so the caller must hold none. Of several callers one
    /// gets the session and the others null.
    [[nodiscard]] IMmClientSession* Take()
    {
        IMmClientSession* session = m_session.exchange(nullptr);
        for (uint32_t leases = m_leases; session && leases != 0; leases = m_leases)
            m_leases.wait(leases);
        return session;
    }

private:
    std::atomic<IMmClientSession*> m_session = nullptr;
    mutable std::atomic<uint32_t> m_leases = 0;
};
