/*
 * Creates the device objects that an application asks for and remembers which capture and playback
 * device it chose. The create methods check their arguments, have the devices namespace make an
 * object on the engine's backend and pass it on through HandOut. A DeviceController writes to the
 * DeviceChoice it shares with its engine; volume controllers are made from what is chosen there at
 * that moment, and one listener hears of changes. Separately, InitMediaEngine and
 * UninitMediaEngine count their callers and hold a backend reference on their behalf.
 */
#include "engine/MediaEngine.h"

#include "devices/DeviceObjects.h"
#include "support/Trace.h"

#include <mutex>

namespace qor {
namespace {

constexpr uint32_t kVersionMajor = 1;
constexpr uint32_t kVersionMinor = 0;
constexpr uint32_t kVersionPatch = 0;

bool IsDirection(QorDeviceInOutType direction)
{
    return direction == kDeviceCapture || direction == kDevicePlayback;
}

// Gives the caller the reference that object holds, so the caller must release it. A null object
// becomes kNotFound with *out set to null. When out itself is null, nothing is written and object
// drops its reference on return.
template <class T>
QorResult HandOut(Ref<T> object, T** out)
{
    if (!out)
        return kInvalidArgument;
    *out = object.Detach();
    return *out ? kOk : kNotFound;
}

// Shares ownership of the DeviceChoice, so it still works after the engine that made it is gone.
class DeviceController final : public RefCounted<IQorDeviceController> {
public:
    explicit DeviceController(std::shared_ptr<DeviceChoice> choice) : m_choice(std::move(choice)) {}

    QorResult SetCaptureDevice(IQorMediaDevice* device) override { return Choose(kDeviceCapture, device); }
    QorResult SetPlaybackDevice(IQorMediaDevice* device) override { return Choose(kDevicePlayback, device); }

private:
    QorResult Choose(QorDeviceInOutType direction, IQorMediaDevice* device)
    {
        QorDeviceInOutType actual = direction;
        // A null device skips the direction check. A device that fails to tell its direction, or
        // has the other one, is refused before the stored choice changes.
        if (device && (device->GetInOutType(actual) != kOk || actual != direction))
            return kInvalidArgument;
        m_choice->Choose(direction, devices::UniqueNameOf(device));
        return kOk;
    }

    const std::shared_ptr<DeviceChoice> m_choice;
};

/// Keeps the link to the sound system while InitMediaEngine calls are unpaired.
struct EngineUsers {
    std::mutex mutex;
    int count = 0;
    std::shared_ptr<devices::Backend> backend;
};

EngineUsers& Users()
{
    static EngineUsers users;
    return users;
}

} // namespace

std::string DeviceChoice::Chosen(QorDeviceInOutType direction) const
{
    return (direction == kDeviceCapture ? m_capture : m_playback).Load();
}

void DeviceChoice::Choose(QorDeviceInOutType direction, std::string uniqueName)
{
    (direction == kDeviceCapture ? m_capture : m_playback).Exchange(std::move(uniqueName));
    // The name is stored by now, so a listener that calls Chosen does not see the old one. The
    // local shared_ptr keeps the function alive if SetListener replaces it meanwhile, which means
    // that a replaced listener can still be running after SetListener returns.
    if (const auto listener = m_listener.Load())
        (*listener)(direction);
}

void DeviceChoice::SetListener(Listener listener)
{
    // An empty function is stored as a null pointer, because Choose tests the pointer alone and
    // calling an empty std::function throws.
    m_listener.Exchange(listener ? std::make_shared<Listener>(std::move(listener)) : nullptr);
}

MediaEngine::MediaEngine() : m_backend(devices::Backend::Acquire()), m_choice(std::make_shared<DeviceChoice>()) {}

QorResult MediaEngine::CreateDeviceEnumerator(QorSessionType type, QorDeviceInOutType direction,
                                              IQorDeviceEnumerator** enumerator)
{
    if (type != QorSessionType_Audio || !IsDirection(direction))
        return kInvalidArgument;
    return HandOut(devices::MakeEnumerator(*m_backend, direction), enumerator);
}

QorResult MediaEngine::CreateDeviceNotifier(QorSessionType type, QorDeviceInOutType direction,
                                            IQorMediaEventNotifier** notifier)
{
    if (type != QorSessionType_Audio || !IsDirection(direction))
        return kInvalidArgument;
    return HandOut(devices::MakeDeviceNotifier(m_backend, direction), notifier);
}

QorResult MediaEngine::CreateAudioVolumeController(IQorAudioVolumeController** controller, QorDeviceInOutType direction)
{
    if (!IsDirection(direction))
        return kInvalidArgument;
    return HandOut(devices::MakeVolumeController(m_backend, direction, m_choice->Chosen(direction)), controller);
}

QorResult MediaEngine::SetEngineSwitch(bool)
{
    return kOk;
}

QorResult MediaEngine::CreateDeviceController(IQorDeviceController** controller)
{
    return HandOut(Ref<IQorDeviceController>(MakeRef<DeviceController>(m_choice)), controller);
}

QorResult MediaEngine::GetSystemDefaultDevice(QorSessionType type, QorDeviceInOutType direction,
                                              IQorMediaDevice** device)
{
    if (type != QorSessionType_Audio || !IsDirection(direction))
        return kInvalidArgument;
    return HandOut(devices::MakeDefaultDevice(*m_backend, direction), device);
}

QorResult MediaEngine::GetQoEReport(void* record, uint32_t size, int)
{
    if (!record)
        return kInvalidArgument;
    // Works on its own copy of the function, so qoeSource can be replaced during the call.
    const auto source = qoeSource.Load();
    return source ? source(record, size) : kWrongState;
}

QorResult MediaEngine::SetEngineOption(const void*, uint32_t, int)
{
    return kOk;
}

QorResult MediaEngine::SetEngineMode(int)
{
    return kOk;
}

QorResult QorCreateMediaEngine(IQorMediaEngine** engine)
{
    if (!engine)
        return kInvalidArgument;
    // An exception thrown while the engine is built ends here as kFail, with *engine null.
    try {
        *engine = Ref<IQorMediaEngine>(MakeRef<MediaEngine>()).Detach();
        return kOk;
    } catch (...) {
        *engine = nullptr;
        return kFail;
    }
}

// The caller that raises the count from 0 to 1 acquires the backend, and does so with the mutex
// free. Others return kOk at once, possibly before the backend is stored.
QorResult InitMediaEngine(int, int, int, int, int, int)
{
    EngineUsers& users = Users();
    std::shared_ptr<devices::Backend> created;
    {
        const std::lock_guard lock(users.mutex);
        if (users.count++ > 0)
            return kOk;
    }
    created = devices::Backend::Acquire();
    const std::lock_guard lock(users.mutex);
    // Another thread may have called UninitMediaEngine while the mutex was free and brought the
    // count back to 0. Storing the backend then would keep it with no user left, so it stays in
    // created, which is declared before the lock and lets go after it.
    if (users.count > 0)
        users.backend = std::move(created);
    return kOk;
}

QorResult UninitMediaEngine()
{
    EngineUsers& users = Users();
    // Declared before the lock and so destroyed after it: if this was the last reference, the
    // backend is torn down with the mutex free.
    std::shared_ptr<devices::Backend> released;
    const std::lock_guard lock(users.mutex);
    if (users.count == 0)
        return kWrongState;
    if (--users.count == 0)
        released = std::move(users.backend);
    return kOk;
}

void QorGetVersion(uint32_t& major, uint32_t& minor, uint32_t& patch)
{
    major = kVersionMajor;
    minor = kVersionMinor;
    patch = kVersionPatch;
}

} // namespace qor
