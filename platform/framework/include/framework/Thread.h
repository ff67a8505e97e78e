#pragma once

#include "framework/Result.h"

#include <cstdint>
#include <functional>
#include <memory>

/// Work for another thread. Once handed to a queue it belongs to the queue, whatever the result.
class ICmEvent {
public:
    explicit ICmEvent(int id = 0) : m_id(id) {}

    virtual CmResult OnEventFire() = 0;
    /// Called exactly once, whether or not the event fired.
    virtual void OnDestorySelf() { delete this; }
    virtual ~ICmEvent() = default;

    int GetEventId() const { return m_id; }

private:
    int m_id;
};

/// A thread's events, run one at a time: higher priorities first, otherwise in the order of posting.
class ICmEventQueue {
public:
    static constexpr int kNormalPriority = 128;

    /// Returns at once; CM_ERROR_NOT_AVAILABLE when the thread has been stopped.
    virtual CmResult PostEvent(ICmEvent* event, int priority = kNormalPriority) = 0;
    /// Waits until the event has run and returns its result, or CM_ERROR_NOT_AVAILABLE when the thread stopped
    /// first. On the queue's own thread the event runs at once.
    virtual CmResult SendEvent(ICmEvent* event) = 0;

    CmResult Post(std::function<void()> work);
    CmResult Send(std::function<void()> work);

protected:
    ~ICmEventQueue() = default;
};

/// A thread that runs events and timers. The main thread refuses to be stopped, joined or destroyed.
class ACmThread {
public:
    virtual ICmEventQueue* GetEventQueue() = 0;
    /// Whether the caller runs on this thread.
    virtual bool IsCurrent() const = 0;

    /// Asks the thread to end after the event or tick in progress; waiting events are dropped.
    virtual CmResult Stop(int reason = 0) = 0;
    /// Waits for a stopped thread to end. On the thread itself it fails at once.
    virtual CmResult Join() = 0;
    /// Stops and joins the thread if that is still to do, and frees this object. On the thread itself it returns at
    /// once, and the thread ends when the callback in progress returns.
    virtual CmResult Destory(int reason = 0) = 0;
    /// No thread is ever killed: this is Destory.
    CmResult Terminate() { return Destory(); }

protected:
    ~ACmThread() = default;
};

/// Starts a named task thread; `thread` is null on failure. Every task thread has a queue and timers and can be
/// joined, so the last three arguments change nothing.
CmResult CreateUserTaskThread(const char* name, ACmThread*& thread, int flags = 1, int withTimers = 1,
                              uint32_t type = 0xFFFFFFFF);

struct TaskThreadDeleter {
    void operator()(ACmThread* thread) const { thread->Destory(); }
};
/// Owns a task thread: dropping it stops, joins and frees the thread.
using TaskThreadPtr = std::unique_ptr<ACmThread, TaskThreadDeleter>;

/// CreateUserTaskThread with an owner; null on failure.
TaskThreadPtr StartTaskThread(const char* name);

using CmThreadId = unsigned long;

class CCmThreadManager {
public:
    static constexpr int kMainThread = 0;

    /// The first thread other than a task thread to call this becomes the main thread. When a Qt application lives
    /// on it by the time of a call, its event loop runs the main thread's events and timers from then on.
    static CCmThreadManager* Instance();

    /// The main thread for kMainThread; null for any other number, and while there is no main thread.
    ACmThread* GetThread(int number);

    static CmThreadId GetThreadSelfId();
    static int IsThreadEqual(CmThreadId first, CmThreadId second);
    static void SleepMs(uint32_t milliseconds);

private:
    CCmThreadManager() = default;
};

/// Runs the main thread's waiting events and due timers. On any other thread it does nothing.
void DoThreadHeartBeat();
