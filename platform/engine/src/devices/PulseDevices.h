#pragma once

#include "devices/DeviceState.h"

#include <pulse/pulseaudio.h>

namespace qor::devices {

/// A device as the sound server describes it. The application's volume is left at its default.
DeviceInfo Describe(const pa_sink_info& sink);
DeviceInfo Describe(const pa_source_info& source);

/// The loudest channel's; amplification beyond 100 % reads as 100 %.
uint32_t LevelOf(const pa_cvolume& channels);
pa_volume_t ToPulseVolume(uint32_t level);

} // namespace qor::devices
