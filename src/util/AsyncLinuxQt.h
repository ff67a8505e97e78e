#pragma once

#include "util/AsyncPlatform.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <atomic>

namespace jvoutil {

/// Carries an item, which it does not own, to the main thread.
class VYX_EXPORT AsyncEvent : public QEvent {
public:
    static constexpr Type kDeliver = static_cast<Type>(1016);
    static constexpr Type kDestroyed = static_cast<Type>(1017);

    AsyncEvent(Type type, void* item) : QEvent(type), m_item(item) {}
    ~AsyncEvent() override;

    void* item() const { return m_item; }

private:
    void* m_item;
};

/// The dispatcher's platform on Qt: a widget that is never shown. It may be deleted from inside its
/// own tick or delivery.
class VYX_EXPORT Async_Linux_Qt : public IAsyncPlatform, public QWidget {
public:
    explicit Async_Linux_Qt(QWidget* parent);
    ~Async_Linux_Qt() override;

    bool initialize(std::function<void()> tick, std::function<void(void*)> deliver) override;
    bool destroy() override;
    bool dispatchMainThread(void* item) override;
    void* setupTimer(int seconds, std::function<void()> func) override;
    bool killTimer(void* handle) override;
    bool verifyAccess() override;

    bool event(QEvent* event) override;

private:
    bool setupTimer();
    void onTimeout();
    void post(QEvent::Type type, void* item);

    const Qt::HANDLE m_mainThread;
    std::unique_ptr<QTimer> m_timer;
    std::function<void()> m_tick;
    std::function<void(void*)> m_deliver;
    std::atomic<bool> m_destroyed{false};
    // Orders an event's making before its delivery. Qt's own lock does too, but ThreadSanitizer cannot see it.
    std::atomic<unsigned> m_posted{0};
};

} // namespace jvoutil
