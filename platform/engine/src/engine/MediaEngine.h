#pragma once

#include "devices/Backend.h"
#include "engine/Engine.h"
#include "engine/Ref.h"
#include "framework/Locked.h"

#include <functional>
#include <memory>
#include <string>

namespace qor {

/// The devices that one engine has chosen, and who must hear of a change.
class DeviceChoice {
public:
    using Listener = std::function<void(QorDeviceInOutType direction)>;

    /// The unique name, empty for the system default.
    std::string Chosen(QorDeviceInOutType direction) const;
    void Choose(QorDeviceInOutType direction, std::string uniqueName);

    /// Called without a lock after each choice. Replaced, not added to.
    void SetListener(Listener listener);

private:
    Locked<std::string> m_capture;
    Locked<std::string> m_playback;
    Locked<std::shared_ptr<Listener>> m_listener;
};

/// The engine of a connection, or a standalone one for device queries.
class MediaEngine final : public RefCounted<IQorMediaEngine> {
public:
    MediaEngine();

    const std::shared_ptr<devices::Backend>& Backend() const { return m_backend; }
    DeviceChoice& Choice() { return *m_choice; }

    /// Filled by the connection that owns the engine.
    Locked<std::function<QorResult(void*, uint32_t)>> qoeSource;

    QorResult CreateDeviceEnumerator(QorSessionType type, QorDeviceInOutType direction,
                                     IQorDeviceEnumerator** enumerator) override;
    QorResult CreateDeviceNotifier(QorSessionType type, QorDeviceInOutType direction,
                                   IQorMediaEventNotifier** notifier) override;
    QorResult CreateAudioVolumeController(IQorAudioVolumeController** controller,
                                          QorDeviceInOutType direction) override;
    QorResult SetEngineSwitch(bool value) override;
    QorResult CreateDeviceController(IQorDeviceController** controller) override;
    QorResult GetSystemDefaultDevice(QorSessionType type, QorDeviceInOutType direction,
                                     IQorMediaDevice** device) override;
    QorResult GetQoEReport(void* record, uint32_t size, int kind) override;
    QorResult SetEngineOption(const void* value, uint32_t length, int option) override;
    QorResult SetEngineMode(int mode) override;

private:
    const std::shared_ptr<devices::Backend> m_backend;
    const std::shared_ptr<DeviceChoice> m_choice;
};

} // namespace qor
