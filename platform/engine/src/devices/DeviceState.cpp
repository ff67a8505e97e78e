#include "devices/DeviceState.h"

#include <algorithm>
#include <utility>

namespace qor::devices {

const DeviceInfo* DeviceState::Find(QorDeviceInOutType direction, std::string_view uniqueName) const
{
    const std::string_view wanted = uniqueName.empty() ? defaults[direction] : uniqueName;
    const auto found = std::ranges::find_if(devices, [&](const DeviceInfo& device) {
        return device.direction == direction && device.uniqueName == wanted;
    });
    return found == devices.end() ? nullptr : &*found;
}

DeviceInfo* DeviceState::Find(QorDeviceInOutType direction, std::string_view uniqueName)
{
    return const_cast<DeviceInfo*>(std::as_const(*this).Find(direction, uniqueName));
}

void DeviceState::SettleDefaults()
{
    for (const QorDeviceInOutType direction : kDirections) {
        if (Find(direction, {}))
            continue;
        const auto first = std::ranges::find(devices, direction, &DeviceInfo::direction);
        defaults[direction] = first == devices.end() ? "" : first->uniqueName;
    }
}

} // namespace qor::devices
