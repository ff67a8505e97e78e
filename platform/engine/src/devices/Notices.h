#pragma once

#include "devices/DeviceState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace qor::devices {

struct Notice {
    QorDeviceInOutType direction;
    std::string uniqueName;
    std::variant<QorDeviceChangeType, QorEventDataVolumeChanged> change;
};

/// What happened between two states: removals, then arrivals and changes, then new defaults.
std::vector<Notice> Differences(const DeviceState& before, const DeviceState& after);

/// Delivers notices in order and without a lock, on a thread that the first of them
/// starts. A slow listener therefore never holds up a backend.
class NoticeBoard {
public:
    using Listener = std::function<void(const Notice&)>;
    using Id = uint64_t;

    NoticeBoard();
    ~NoticeBoard();

    Id Subscribe(Listener listener);

    /// On return the listener is not running and never runs again. From inside a listener it
    /// returns at once.
    void Unsubscribe(Id id);

    void Post(const std::vector<Notice>& notices);

private:
    struct Shared;
    const std::shared_ptr<Shared> m_shared;
};

} // namespace qor::devices
