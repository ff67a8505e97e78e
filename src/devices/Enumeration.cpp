/*
 * Lists the engine's devices of one direction and reads their texts. A DeviceEnumeration obtains
 * its enumerator once, at construction, and every later count, lookup and pairing test goes
 * through it. Engine failures surface as empty texts, zero counts or null devices, because outputs
 * are preset before each query.
 */
#include "devices/Enumeration.h"

#include "util/Log.h"

#include <vyxaudio/Devices.h>

#include <cstring>

namespace {

template <std::size_t Capacity>
std::string Query(qor::IQorMediaDevice& device, DeviceQuery query)
{
    // The zeroed buffer turns a query that writes nothing into an empty string, and strnlen stops
    // at Capacity if no terminator was written.
    char text[Capacity] = {};
    int length = Capacity;
    (device.*query)(text, length);
    return {text, strnlen(text, Capacity)};
}

} // namespace

std::string QueryText(qor::IQorMediaDevice& device, DeviceQuery query)
{
    return Query<kDeviceTextSize>(device, query);
}

std::string UniqueNameOf(qor::IQorMediaDevice& device)
{
    return Query<2 * kDeviceTextSize>(device, &qor::IQorMediaDevice::GetUniqueName);
}

std::string FriendlyNameOf(qor::IQorMediaDevice& device)
{
    return QueryText(device, &qor::IQorMediaDevice::GetFriendlyName);
}

qor::QorDeviceTransType TransportOf(qor::IQorMediaDevice& device)
{
    qor::QorDeviceTransType transport = qor::kTransUnknown;
    device.GetTransType(transport);
    return transport;
}

DeviceEnumeration::DeviceEnumeration(qor::IQorMediaEngine* engine, qor::QorDeviceInOutType direction)
{
    if (engine)
        engine->CreateDeviceEnumerator(qor::QorSessionType_Audio, direction, m_enumerator.Receive());
}

int DeviceEnumeration::Count() const
{
    // Stays 0 if the enumerator is missing or sets no number, so Find's loop never runs.
    int count = 0;
    if (m_enumerator)
        m_enumerator->GetNumber(count);
    return count;
}

bool DeviceEnumeration::At(int index, DeviceRef& device) const
{
    return m_enumerator && m_enumerator->GetDevice(index, device.Receive()) == qor::kOk;
}

bool DeviceEnumeration::IsPair(qor::IQorMediaDevice& play, qor::IQorMediaDevice& record) const
{
    if (!m_enumerator)
        return false;
    VYX_LOG_INFO("check paired device, playDevice = " << FriendlyNameOf(play)
                                                      << ", recordDevice = " << FriendlyNameOf(record));
    return m_enumerator->IsPairedDevice(&play, &record);
}

DeviceRef DeviceEnumeration::PairedWith(qor::IQorMediaDevice& play) const
{
    // This object must list microphones, since each candidate is passed as the recording side.
    return Find([&](qor::IQorMediaDevice& record) { return IsPair(play, record); });
}
