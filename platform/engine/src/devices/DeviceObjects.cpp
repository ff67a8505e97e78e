#include "devices/DeviceObjects.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

namespace qor::devices {

namespace {

bool IsKnown(QorDeviceInOutType direction)
{
    return direction < kDirections.size();
}

bool IsKnown(QorVolumeControlType scope)
{
    return scope < kScopes.size();
}

QorResult CopyText(const std::string& text, char* buffer, int& length)
{
    if (!buffer || length <= 0)
        return kInvalidArgument;
    const size_t copied = text.copy(buffer, static_cast<size_t>(length) - 1);
    buffer[copied] = '\0';
    length = static_cast<int>(copied);
    return kOk;
}

class Device final : public RefCounted<IQorMediaDevice> {
public:
    explicit Device(DeviceInfo info) : m_info(std::move(info)) {}

    /// Null for null and for a device that is not ours.
    static const DeviceInfo* InfoOf(IQorMediaDevice* device)
    {
        const auto* ours = dynamic_cast<const Device*>(device);
        return ours ? &ours->m_info : nullptr;
    }

    QorResult GetUniqueName(char* buffer, int& length) override { return CopyText(m_info.uniqueName, buffer, length); }

    QorResult GetFriendlyName(char* buffer, int& length) override
    {
        return CopyText(m_info.friendlyName, buffer, length);
    }

    QorResult GetShortName(char* buffer, int& length) override { return CopyText(m_info.shortName, buffer, length); }

    QorResult GetInterfaceID(char* buffer, int& length) override
    {
        return CopyText(m_info.interfaceId, buffer, length);
    }

    QorResult GetUSBSerialNumber(char* buffer, int& length) override
    {
        return CopyText(m_info.usbSerialNumber, buffer, length);
    }

    QorResult GetBlueToothAdapterID(char* buffer, int& length) override
    {
        return CopyText(m_info.blueToothAdapterId, buffer, length);
    }

    QorResult IsSameDevice(IQorMediaDevice* other) override
    {
        const DeviceInfo* info = InfoOf(other);
        const bool same = info && info->direction == m_info.direction && info->uniqueName == m_info.uniqueName;
        return same ? kOk : kFail;
    }

    QorResult IsSameUniqueName(const char* name, int length) override
    {
        if (!name || length < 0)
            return kFail;
        const std::string_view given(name, strnlen(name, static_cast<size_t>(length)));
        return given == m_info.uniqueName ? kOk : kFail;
    }

    QorResult GetInOutType(QorDeviceInOutType& direction) override
    {
        direction = m_info.direction;
        return kOk;
    }

    QorResult GetTransType(QorDeviceTransType& type) override
    {
        type = m_info.transport;
        return kOk;
    }

    QorResult GetBlueToothMode(QorBlueToothMode& mode) override
    {
        mode = m_info.blueToothMode;
        return kOk;
    }

private:
    const DeviceInfo m_info;
};

class Enumerator final : public RefCounted<IQorDeviceEnumerator> {
public:
    Enumerator(const DeviceState& state, QorDeviceInOutType direction)
    {
        for (const DeviceInfo& device : state.devices) {
            if (device.direction == direction)
                m_devices.push_back(device);
        }
    }

    QorResult GetNumber(int& count) override
    {
        count = static_cast<int>(m_devices.size());
        return kOk;
    }

    QorResult GetDevice(int index, IQorMediaDevice** device) override
    {
        if (!device)
            return kInvalidArgument;
        *device = nullptr;
        if (index < 0 || index >= std::ssize(m_devices))
            return kNotFound;
        *device = MakeRef<Device>(m_devices[static_cast<size_t>(index)]).Detach();
        return kOk;
    }

    bool IsPairedDevice(IQorMediaDevice* playback, IQorMediaDevice* capture) override
    {
        const DeviceInfo* speaker = Device::InfoOf(playback);
        const DeviceInfo* microphone = Device::InfoOf(capture);
        return speaker && microphone && speaker->direction == kDevicePlayback &&
               microphone->direction == kDeviceCapture && !speaker->card.empty() && speaker->card == microphone->card;
    }

private:
    std::vector<DeviceInfo> m_devices;
};

/// A notifier's observers, each with a subscription of its own so that removing one never waits
/// for another's callback.
class Observers {
public:
    explicit Observers(std::shared_ptr<Backend> backend) : m_backend(std::move(backend)) {}

    ~Observers()
    {
        for (const auto& [observer, id] : m_subscriptions)
            m_backend->Notices().Unsubscribe(id);
    }

    QorResult Add(const void* observer, NoticeBoard::Listener listener)
    {
        if (!observer)
            return kInvalidArgument;
        const std::lock_guard lock(m_mutex);
        if (!m_subscriptions.contains(observer))
            m_subscriptions[observer] = m_backend->Notices().Subscribe(std::move(listener));
        return kOk;
    }

    QorResult Remove(const void* observer)
    {
        if (!observer)
            return kInvalidArgument;
        std::unique_lock lock(m_mutex);
        const auto subscription = m_subscriptions.extract(observer);
        lock.unlock();
        if (!subscription)
            return kNotFound;
        m_backend->Notices().Unsubscribe(subscription.mapped());
        return kOk;
    }

private:
    const std::shared_ptr<Backend> m_backend;
    std::mutex m_mutex;
    std::map<const void*, NoticeBoard::Id> m_subscriptions;
};

class DeviceNotifier final : public RefCounted<IQorMediaEventNotifier> {
public:
    DeviceNotifier(std::shared_ptr<Backend> backend, QorDeviceInOutType direction)
        : m_direction(direction), m_observers(std::move(backend))
    {}

    QorResult AddObserver(const _tagUUID& id, IQorMediaDeviceObserver* observer) override
    {
        if (id != kDeviceObserverId)
            return kInvalidArgument;
        return m_observers.Add(observer, [this, observer](const Notice& notice) {
            const auto* change = std::get_if<QorDeviceChangeType>(&notice.change);
            if (!change || notice.direction != m_direction)
                return;
            QorEventDataDeviceChanged event{notice.uniqueName.c_str(), static_cast<uint32_t>(notice.uniqueName.size()),
                                            *change};
            observer->OnDeviceChanged(this, event);
        });
    }

    QorResult RemoveObserver(const _tagUUID& id, IQorMediaDeviceObserver* observer) override
    {
        return id == kDeviceObserverId ? m_observers.Remove(observer) : kInvalidArgument;
    }

    QorResult AddObserver(const _tagUUID&, IQorAudioVolumeObserver*) override { return kInvalidArgument; }
    QorResult RemoveObserver(const _tagUUID&, IQorAudioVolumeObserver*) override { return kInvalidArgument; }

private:
    const QorDeviceInOutType m_direction;
    Observers m_observers; // Last: the callbacks end before the other members go.
};

class NotifyingController : public IQorAudioVolumeController, public IQorAudioVolumeNotifier {};

class VolumeController final : public RefCounted<NotifyingController> {
public:
    VolumeController(const std::shared_ptr<Backend>& backend, const DeviceInfo& device)
        : m_backend(backend), m_direction(device.direction), m_uniqueName(device.uniqueName), m_observers(backend)
    {}

    QorResult SetVolume(uint32_t volume, QorVolumeControlType type) override
    {
        return Change(type, {.level = std::min(volume, kMaxVolume)});
    }

    QorResult Mute(QorVolumeControlType type) override { return Change(type, {.muted = true}); }
    QorResult UnMute(QorVolumeControlType type) override { return Change(type, {.muted = false}); }
    uint32_t GetVolume(QorVolumeControlType type) override { return Current(type).level; }
    bool IsMuted(QorVolumeControlType type) override { return Current(type).muted; }

    QorResult AddObserver(const _tagUUID& id, IQorAudioVolumeObserver* observer) override
    {
        if (id != kVolumeObserverId)
            return kInvalidArgument;
        return m_observers.Add(observer, [this, observer](const Notice& notice) {
            const auto* change = std::get_if<QorEventDataVolumeChanged>(&notice.change);
            if (!change || notice.direction != m_direction || notice.uniqueName != m_uniqueName)
                return;
            QorEventDataVolumeChanged event = *change;
            observer->OnVolumeChange(this, event);
        });
    }

    QorResult RemoveObserver(const _tagUUID& id, IQorAudioVolumeObserver* observer) override
    {
        return id == kVolumeObserverId ? m_observers.Remove(observer) : kInvalidArgument;
    }

    QorResult AddObserver(const _tagUUID&, IQorMediaDeviceObserver*) override { return kInvalidArgument; }
    QorResult RemoveObserver(const _tagUUID&, IQorMediaDeviceObserver*) override { return kInvalidArgument; }

private:
    QorResult Change(QorVolumeControlType scope, const VolumeChange& change)
    {
        if (!IsKnown(scope))
            return kInvalidArgument;
        return m_backend->ChangeVolume(m_direction, m_uniqueName, scope, change) ? kOk : kNotFound;
    }

    Volume Current(QorVolumeControlType scope) const
    {
        const auto state = m_backend->State();
        const DeviceInfo* device = state->Find(m_direction, m_uniqueName);
        return device && IsKnown(scope) ? device->volumes[scope] : Volume{0, false};
    }

    const std::shared_ptr<Backend> m_backend;
    const QorDeviceInOutType m_direction;
    const std::string m_uniqueName;
    Observers m_observers; // Last: the callbacks end before the other members go.
};

} // namespace

Ref<IQorDeviceEnumerator> MakeEnumerator(const Backend& backend, QorDeviceInOutType direction)
{
    if (!IsKnown(direction))
        return nullptr;
    return MakeRef<Enumerator>(*backend.State(), direction);
}

Ref<IQorMediaDevice> MakeDefaultDevice(const Backend& backend, QorDeviceInOutType direction)
{
    const auto state = backend.State();
    const DeviceInfo* device = IsKnown(direction) ? state->Find(direction, {}) : nullptr;
    if (!device)
        return nullptr;
    return MakeRef<Device>(*device);
}

Ref<IQorMediaEventNotifier> MakeDeviceNotifier(std::shared_ptr<Backend> backend, QorDeviceInOutType direction)
{
    if (!IsKnown(direction))
        return nullptr;
    return MakeRef<DeviceNotifier>(std::move(backend), direction);
}

Ref<IQorAudioVolumeController> MakeVolumeController(const std::shared_ptr<Backend>& backend,
                                                    QorDeviceInOutType direction, const std::string& uniqueName)
{
    if (!IsKnown(direction))
        return nullptr;
    const auto state = backend->State();
    const DeviceInfo* device = state->Find(direction, uniqueName);
    if (!device)
        device = state->Find(direction, {});
    if (!device)
        return nullptr;
    return MakeRef<VolumeController>(backend, *device);
}

std::string UniqueNameOf(IQorMediaDevice* device)
{
    const DeviceInfo* info = Device::InfoOf(device);
    return info ? info->uniqueName : "";
}

} // namespace qor::devices
