/*
 * Elects one thread as the main thread and gives it an event loop backed by a timerfd. The first
 * call of Instance from a thread that runs no task loop creates it; later calls and heartbeats
 * attach it to a Qt application living on that thread. From then on Qt reports the readable
 * descriptor to the bridge, which runs the pending work, while without Qt the host must call
 * DoThreadHeartBeat itself.
 */
#include "EventLoop.h"
#include "framework/Trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <pthread.h>
#include <sys/timerfd.h>

namespace {

/// Runs the main thread's work from the host's Qt event loop. Other threads only ever touch the descriptor.
class QtBridge final : public QSocketNotifier {
public:
    QtBridge(int descriptor, QObject* parent) : QSocketNotifier(descriptor, Read, parent) {}

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::SockAct)
            return QSocketNotifier::event(event);
        DoThreadHeartBeat();
        return true;
    }
};

class MainThread final : public ACmThread {
public:
    explicit MainThread(int descriptor) : m_descriptor(descriptor), m_loop(cm::EventLoop::Create(descriptor))
    {
        m_loop->BindToThisThread();
    }
    // The notifier goes before m_loop closes the descriptor it watches. If the application has
    // already deleted it as its child, the QPointer is null and nothing happens.
    ~MainThread() { delete m_bridge.data(); }

    const std::shared_ptr<cm::EventLoop>& Loop() const { return m_loop; }

    void AttachToQt()
    {
        // The bridge turns null when its application is destroyed, so a later call can attach to a
        // new one.
        if (!IsCurrent() || m_bridge)
            return;
        QCoreApplication* application = QCoreApplication::instance();
        if (application && application->thread() == QThread::currentThread())
            m_bridge = new QtBridge(m_descriptor, application);
    }

    ICmEventQueue* GetEventQueue() override { return m_loop.get(); }
    bool IsCurrent() const override { return m_loop->IsCurrent(); }
    CmResult Stop(int) override { return CM_ERROR_NOT_AVAILABLE; }
    CmResult Join() override { return CM_ERROR_NOT_AVAILABLE; }
    CmResult Destory(int) override { return CM_ERROR_NOT_AVAILABLE; }

private:
    const int m_descriptor;
    const std::shared_ptr<cm::EventLoop> m_loop;
    QPointer<QtBridge> m_bridge;
};

std::mutex g_electionMutex;
std::atomic<MainThread*> g_mainThread{nullptr};

/// Ends the main thread's queue when the library is unloaded.
struct MainThreadOwner {
    // The pointer is cleared first, so code that runs during the deletion cannot reach the dying
    // object through it.
    ~MainThreadOwner() { delete g_mainThread.exchange(nullptr); }
} g_owner;

void ElectMainThread()
{
    std::unique_lock lock(g_electionMutex);
    // Checked again under the lock, since another thread may have been elected while this one
    // waited.
    if (g_mainThread)
        return;
    const int descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (descriptor >= 0) {
        g_mainThread = new MainThread(descriptor);
        return;
    }
    // Released before tracing, because the sink may call Instance, which would lock this mutex
    // again.
    lock.unlock();
    CM_ERROR_TRACE("cannot make the main thread's timer descriptor");
}

} // namespace

std::shared_ptr<cm::EventLoop> cm::MainLoop()
{
    MainThread* thread = g_mainThread;
    return thread ? thread->Loop() : nullptr;
}

CCmThreadManager* CCmThreadManager::Instance()
{
    static CCmThreadManager manager;
    if (!g_mainThread && !cm::EventLoop::OfThisTaskThread())
        ElectMainThread();
    if (MainThread* thread = g_mainThread)
        thread->AttachToQt();
    return &manager;
}

ACmThread* CCmThreadManager::GetThread(int number)
{
    return number == kMainThread ? g_mainThread.load() : nullptr;
}

CmThreadId CCmThreadManager::GetThreadSelfId()
{
    return pthread_self();
}

int CCmThreadManager::IsThreadEqual(CmThreadId first, CmThreadId second)
{
    return pthread_equal(first, second);
}

void CCmThreadManager::SleepMs(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void DoThreadHeartBeat()
{
    MainThread* thread = g_mainThread;
    if (!thread || !thread->IsCurrent())
        return;
    // Catches an application created after the election.
    thread->AttachToQt();
    thread->Loop()->RunPending();
}
