#include "devices/Backend.h"

#include "devices/PulseBackend.h"
#include "devices/SharedInstance.h"
#include "devices/VirtualBackend.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace qor::devices {

namespace {

bool VirtualDevicesWanted()
{
    const char* choice = std::getenv("VYX_AUDIO_DEVICES");
    return VirtualBackend::HasHandle() || (choice && std::string_view(choice) == "virtual");
}

} // namespace

std::shared_ptr<Backend> Backend::Acquire()
{
    if (VirtualDevicesWanted())
        return SharedInstance<VirtualBackend>();
    return SharedInstance<PulseBackend>();
}

std::shared_ptr<const DeviceState> Backend::State() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_state;
}

void Backend::Publish(DeviceState next)
{
    const auto after = std::make_shared<const DeviceState>(std::move(next));
    std::unique_lock lock(m_stateMutex);
    const auto before = std::exchange(m_state, after);
    lock.unlock();
    m_notices.Post(Differences(*before, *after));
}

} // namespace qor::devices
