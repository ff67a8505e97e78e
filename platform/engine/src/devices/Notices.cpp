#include "devices/Notices.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace qor::devices {

namespace {

void AddChanges(const DeviceInfo& before, const DeviceInfo& after, std::vector<Notice>& notices)
{
    if (before.dataSource != after.dataSource)
        notices.push_back({after.direction, after.uniqueName, kDeviceDataSourceChanged});

    for (const QorVolumeControlType scope : kScopes) {
        const Volume& volume = after.volumes[scope];
        const auto add = [&](QorVolumeEventType type) {
            const QorEventDataVolumeChanged event{static_cast<int32_t>(volume.level), volume.muted, type,
                                                  after.direction, scope};
            notices.push_back({after.direction, after.uniqueName, event});
        };
        if (volume.level != before.volumes[scope].level)
            add(kVolumeChanged);
        if (volume.muted != before.volumes[scope].muted)
            add(kMuteChanged);
    }
}

} // namespace

std::vector<Notice> Differences(const DeviceState& before, const DeviceState& after)
{
    std::vector<Notice> notices;
    for (const DeviceInfo& device : before.devices) {
        if (!after.Find(device.direction, device.uniqueName))
            notices.push_back({device.direction, device.uniqueName, kDeviceRemoved});
    }
    for (const DeviceInfo& device : after.devices) {
        if (const DeviceInfo* known = before.Find(device.direction, device.uniqueName))
            AddChanges(*known, device, notices);
        else
            notices.push_back({device.direction, device.uniqueName, kDeviceAdded});
    }
    for (const QorDeviceInOutType direction : kDirections) {
        if (before.defaults[direction] != after.defaults[direction])
            notices.push_back({direction, after.defaults[direction], kDefaultDeviceChanged});
    }
    return notices;
}

// The thread shares this with the board, which a listener may destroy from inside its callback.
struct NoticeBoard::Shared {
    static constexpr Id kNobody = 0;

    struct Delivery {
        Id id;
        Listener listener;
        Notice notice;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::map<Id, Listener> listeners;
    std::deque<Delivery> queue;
    Id lastId = kNobody;
    Id running = kNobody;
    bool stopping = false;
    std::thread thread;

    bool IsOwnThread() const { return thread.get_id() == std::this_thread::get_id(); }

    void Run()
    {
        pthread_setname_np(pthread_self(), "qor-notices");
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            const Delivery delivery = std::move(queue.front());
            queue.pop_front();

            running = delivery.id;
            lock.unlock();
            Deliver(delivery);
            lock.lock();
            running = kNobody;
            changed.notify_all();
        }
    }

    static void Deliver(const Delivery& delivery)
    {
        try {
            delivery.listener(delivery.notice);
        } catch (...) {
            // One observer's failure must not take the notices from the others, nor end the thread.
        }
    }
};

NoticeBoard::NoticeBoard() : m_shared(std::make_shared<Shared>()) {}

NoticeBoard::~NoticeBoard()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->changed.notify_all();
    lock.unlock();

    if (m_shared->IsOwnThread())
        m_shared->thread.detach();
    else if (m_shared->thread.joinable())
        m_shared->thread.join();
}

NoticeBoard::Id NoticeBoard::Subscribe(Listener listener)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->listeners.emplace(++m_shared->lastId, std::move(listener));
    return m_shared->lastId;
}

void NoticeBoard::Unsubscribe(Id id)
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->listeners.erase(id);
    std::erase_if(m_shared->queue, [id](const Shared::Delivery& queued) { return queued.id == id; });
    if (!m_shared->IsOwnThread())
        m_shared->changed.wait(lock, [&] { return m_shared->running != id; });
}

void NoticeBoard::Post(const std::vector<Notice>& notices)
{
    const std::lock_guard lock(m_shared->mutex);
    for (const Notice& notice : notices) {
        for (const auto& [id, listener] : m_shared->listeners)
            m_shared->queue.push_back({id, listener, notice});
    }
    if (m_shared->queue.empty())
        return;
    if (!m_shared->thread.joinable())
        m_shared->thread = std::thread([shared = m_shared] { shared->Run(); });
    m_shared->changed.notify_all();
}

} // namespace qor::devices
