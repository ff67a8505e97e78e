// What the device functions of this folder share: listing the engine's devices and reading their texts.
#pragma once

#include "engine/Engine.h"
#include "engine/Ref.h"

#include <string>

using DeviceRef = qor::Ref<qor::IQorMediaDevice>;

/// One of the engine's text queries, such as &qor::IQorMediaDevice::GetUniqueName.
using DeviceQuery = qor::QorResult (qor::IQorMediaDevice::*)(char*, int&);

/// At most what fits a record's field; empty when the engine gives no answer.
std::string QueryText(qor::IQorMediaDevice& device, DeviceQuery query);

/// In full, even where it is too long for a record, so that a cut name is not taken for the device's.
std::string UniqueNameOf(qor::IQorMediaDevice& device);

std::string FriendlyNameOf(qor::IQorMediaDevice& device);
qor::QorDeviceTransType TransportOf(qor::IQorMediaDevice& device);

/// The devices of one direction. Without an engine, or when the engine cannot list them, it is false and empty.
class DeviceEnumeration {
public:
    DeviceEnumeration(qor::IQorMediaEngine* engine, qor::QorDeviceInOutType direction);

    explicit operator bool() const { return static_cast<bool>(m_enumerator); }
    int Count() const;

    /// The engine may answer true and still hand out no device.
    bool At(int index, DeviceRef& device) const;

    /// The first device for which `matches(IQorMediaDevice&)` holds, or null.
    template <class Predicate>
    DeviceRef Find(Predicate&& matches) const
    {
        for (int index = 0, count = Count(); index < count; ++index) {
            DeviceRef device;
            At(index, device);
            if (device && matches(*device))
                return device;
        }
        return nullptr;
    }

    /// Whether the engine takes the two for the speaker and the microphone of one device.
    bool IsPair(qor::IQorMediaDevice& play, qor::IQorMediaDevice& record) const;

    /// The first of these devices, which are microphones, that is paired with `play`; or null.
    DeviceRef PairedWith(qor::IQorMediaDevice& play) const;

private:
    qor::Ref<qor::IQorDeviceEnumerator> m_enumerator;
};
