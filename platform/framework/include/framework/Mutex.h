/*
 * Wraps pthread mutexes so that the type picks plain or recursive locking, and adds a guard that
 * remembers whether it holds the lock, which lets callers release it early without a second unlock
 * at scope end.
 */
#pragma once

#include "framework/Result.h"

#include <pthread.h>

/// Lock and UnLock return 0 on success.
class CCmMutexThreadBase {
public:
    CCmMutexThreadBase(const CCmMutexThreadBase&) = delete;
    CCmMutexThreadBase& operator=(const CCmMutexThreadBase&) = delete;

    CmResult Lock() { return pthread_mutex_lock(&m_mutex); }
    CmResult UnLock() { return pthread_mutex_unlock(&m_mutex); }

protected:
    explicit CCmMutexThreadBase(int type)
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, type);
        pthread_mutex_init(&m_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~CCmMutexThreadBase() { pthread_mutex_destroy(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

// Not recursive: a thread that locks it again while holding it blocks forever.
class CCmMutexThread : public CCmMutexThreadBase {
public:
    CCmMutexThread() : CCmMutexThreadBase(PTHREAD_MUTEX_NORMAL) {}
};

// The owning thread may lock it again; other threads get in only after as many UnLock calls as
// Lock calls.
class CCmMutexThreadRecursive : public CCmMutexThreadBase {
public:
    CCmMutexThreadRecursive() : CCmMutexThreadBase(PTHREAD_MUTEX_RECURSIVE) {}
};

/// A scoped lock that may be released early and taken again.
template <typename Mutex>
class CCmMutexGuardT {
public:
    explicit CCmMutexGuardT(Mutex& mutex) : m_mutex(mutex) { Lock(); }
    ~CCmMutexGuardT() { UnLock(); }

    CCmMutexGuardT(const CCmMutexGuardT&) = delete;
    CCmMutexGuardT& operator=(const CCmMutexGuardT&) = delete;

    CmResult Lock()
    {
        const CmResult result = m_mutex.Lock();
        // A failed lock leaves the flag false, so the destructor does not unlock a mutex this
        // guard never took. The flag does not count: call Lock again only after UnLock.
        m_held = result == CM_OK;
        return result;
    }

    CmResult UnLock()
    {
        if (!m_held)
            return CM_OK;
        m_held = false;
        return m_mutex.UnLock();
    }

private:
    Mutex& m_mutex;
    bool m_held = false;
};
