#include "util/AsyncLinuxQt.h"

#include <QApplication>
#include <QThread>

#include <chrono>

namespace jvoutil {
namespace {

constexpr std::chrono::milliseconds kTickInterval{10};

} // namespace

std::shared_ptr<IAsyncPlatform> IAsyncPlatform::createInstance()
{
    // Qt aborts the process when a widget is made without one.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    return std::make_shared<Async_Linux_Qt>(nullptr);
}

AsyncEvent::~AsyncEvent() = default;

Async_Linux_Qt::Async_Linux_Qt(QWidget* parent) : QWidget(parent), m_mainThread(QThread::currentThreadId()) {}

Async_Linux_Qt::~Async_Linux_Qt()
{
    if (!m_destroyed)
        Async_Linux_Qt::destroy();
}

bool Async_Linux_Qt::initialize(std::function<void()> tick, std::function<void(void*)> deliver)
{
    m_tick = std::move(tick);
    m_deliver = std::move(deliver);
    m_destroyed = false;
    return setupTimer();
}

bool Async_Linux_Qt::setupTimer()
{
    m_timer = std::make_unique<QTimer>(this);
    m_timer->setInterval(kTickInterval);
    connect(
        m_timer.get(), &QTimer::timeout, this, [this] { onTimeout(); }, Qt::DirectConnection);
    m_timer->start();
    return true;
}

void Async_Linux_Qt::onTimeout()
{
    if (m_destroyed)
        m_timer->stop();
    else if (const auto tick = m_tick) // A copy, since the call may delete this object.
        tick();
}

bool Async_Linux_Qt::destroy()
{
    // Only its own thread can stop a QTimer; for any other, the next timeout does it.
    m_destroyed = true;
    if (!verifyAccess())
        post(AsyncEvent::kDestroyed, nullptr);
    else if (m_timer)
        m_timer->stop();
    return true;
}

bool Async_Linux_Qt::dispatchMainThread(void* item)
{
    if (!item)
        return false;
    post(AsyncEvent::kDeliver, item);
    return true;
}

void Async_Linux_Qt::post(QEvent::Type type, void* item)
{
    auto* event = new AsyncEvent(type, item); // Qt owns it once it is posted.
    m_posted.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(this, event);
}

void* Async_Linux_Qt::setupTimer(int /*seconds*/, std::function<void()> /*func*/)
{
    return nullptr;
}

bool Async_Linux_Qt::killTimer(void* /*handle*/)
{
    return false;
}

bool Async_Linux_Qt::verifyAccess()
{
    return QThread::currentThreadId() == m_mainThread;
}

bool Async_Linux_Qt::event(QEvent* event)
{
    m_posted.load(std::memory_order_acquire);
    if (!event || event->type() != AsyncEvent::kDeliver)
        return false;

    const auto* carrier = dynamic_cast<const AsyncEvent*>(event);
    const auto deliver = m_deliver; // A copy, since the call may delete this object.
    if (carrier && carrier->item() && deliver)
        deliver(carrier->item());
    return false;
}

} // namespace jvoutil
