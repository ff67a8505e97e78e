#include "devices/PulseDevices.h"

#include <algorithm>
#include <initializer_list>

namespace qor::devices {

namespace {

/// The first of the properties that is set: PulseAudio and PipeWire name some differently.
std::string Property(const pa_proplist* properties, std::initializer_list<const char*> keys,
                     const std::string& otherwise = {})
{
    for (const char* key : keys) {
        const char* value = pa_proplist_gets(properties, key);
        if (value && *value)
            return value;
    }
    return otherwise;
}

QorDeviceTransType TransportOf(const pa_proplist* properties)
{
    const std::string bus = Property(properties, {PA_PROP_DEVICE_BUS});
    if (bus == "usb")
        return kTransUsb;
    if (bus == "bluetooth" || Property(properties, {PA_PROP_DEVICE_API}).starts_with("bluez"))
        return kTransBlueTooth;
    return bus.empty() ? kTransUnknown : kTransBuiltIn;
}

QorBlueToothMode BlueToothModeOf(const pa_proplist* properties)
{
    const std::string profile = Property(properties, {"bluetooth.protocol", "api.bluez5.profile"});
    const bool handsFree = profile.starts_with("headset") || profile.starts_with("handsfree");
    return handsFree ? kBlueToothHandsFree : kBlueToothStereo;
}

template <class Info>
DeviceInfo DescribeEither(const Info& info, QorDeviceInOutType direction)
{
    const pa_proplist* properties = info.proplist;
    DeviceInfo device;
    device.direction = direction;
    device.uniqueName = info.name;
    device.friendlyName = info.description ? info.description : info.name;
    device.shortName =
        Property(properties, {"alsa.card_name", "bluez.alias", PA_PROP_DEVICE_PRODUCT_NAME}, device.friendlyName);
    device.interfaceId = Property(properties, {PA_PROP_DEVICE_BUS_PATH, PA_PROP_DEVICE_STRING}, device.uniqueName);
    device.transport = TransportOf(properties);
    if (device.transport == kTransUsb)
        device.usbSerialNumber = Property(properties, {PA_PROP_DEVICE_SERIAL});
    if (device.transport == kTransBlueTooth) {
        device.blueToothMode = BlueToothModeOf(properties);
        device.blueToothAdapterId = Property(properties, {"api.bluez5.address", PA_PROP_DEVICE_STRING}, info.name);
    }
    // A device that was loaded without a card still shares its place on the bus with its other half.
    device.card =
        info.card != PA_INVALID_INDEX ? std::to_string(info.card) : Property(properties, {PA_PROP_DEVICE_BUS_PATH});
    device.dataSource = info.active_port ? info.active_port->name : "";
    device.volumes[kVolumeSystem] = {LevelOf(info.volume), info.mute != 0};
    return device;
}

} // namespace

DeviceInfo Describe(const pa_sink_info& sink)
{
    return DescribeEither(sink, kDevicePlayback);
}

DeviceInfo Describe(const pa_source_info& source)
{
    return DescribeEither(source, kDeviceCapture);
}

// The server's 100 % is 65536, one above ours; below that the two scales are taken as equal, so
// that every level reads back as it was set.
uint32_t LevelOf(const pa_cvolume& channels)
{
    return pa_cvolume_valid(&channels) ? std::min(pa_cvolume_max(&channels), kMaxVolume) : kMaxVolume;
}

pa_volume_t ToPulseVolume(uint32_t level)
{
    return level >= kMaxVolume ? PA_VOLUME_NORM : level;
}

} // namespace qor::devices
