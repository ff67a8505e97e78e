#pragma once

#include "engine/Devices.h"
#include "engine/Statistics.h"
#include "engine/Types.h"
#include "engine/Unknown.h"

#include <cstdint>
#include <string>

namespace qor {

/// Chooses the devices of one engine. A running track moves to the new device at once. Null stands
/// for the system default; a device of the other direction answers kInvalidArgument.
class IQorDeviceController : public IQorUnknown {
public:
    virtual QorResult SetCaptureDevice(IQorMediaDevice* device) = 0;
    virtual QorResult SetPlaybackDevice(IQorMediaDevice* device) = 0;
};

/// The way to the sound devices. Each connection has an engine of its own, with its own chosen
/// devices. Any thread may call it, and no operation waits for an audio thread.
class IQorMediaEngine : public IQorUnknown {
public:
    /// The devices of one direction as they are now. `type` is QorSessionType_Audio.
    virtual QorResult CreateDeviceEnumerator(QorSessionType type, QorDeviceInOutType direction,
                                             IQorDeviceEnumerator** enumerator) = 0;
    virtual QorResult CreateDeviceNotifier(QorSessionType type, QorDeviceInOutType direction,
                                           IQorMediaEventNotifier** notifier) = 0;

    /// For the device that is chosen now, or the system default when none is; kNotFound and null when
    /// the direction has no device.
    virtual QorResult CreateAudioVolumeController(IQorAudioVolumeController** controller,
                                                  QorDeviceInOutType direction) = 0;

    /// A tuning value that this engine accepts and does not use.
    virtual QorResult SetEngineSwitch(bool value) = 0;

    virtual QorResult CreateDeviceController(IQorDeviceController** controller) = 0;

    /// kNotFound and null when there is none.
    virtual QorResult GetSystemDefaultDevice(QorSessionType type, QorDeviceInOutType direction,
                                             IQorMediaDevice** device) = 0;

    /// Fills a _QorQoEMInfo of `size` bytes with the figures of the engine's connection since the
    /// previous query. The last argument is not used.
    virtual QorResult GetQoEReport(void* record, uint32_t size, int kind) = 0;

    /// Tuning values that this engine accepts and does not use.
    virtual QorResult SetEngineOption(const void* value, uint32_t length, int option) = 0;
    virtual QorResult SetEngineMode(int mode) = 0;
};

/// An engine without a connection, for device queries.
QorResult QorCreateMediaEngine(IQorMediaEngine** engine);

/// Counted: while any InitMediaEngine is unpaired, the link to the sound system, once made, is kept
/// open between engines. The arguments are accepted and not used.
QorResult InitMediaEngine(int, int, int, int, int, int preference);
QorResult UninitMediaEngine();

void QorGetVersion(uint32_t& major, uint32_t& minor, uint32_t& patch);

/// The processor's model name and its frequency in MHz; empty and 0 where the system does not tell.
void GetCpuDescription(std::string& description, uint32_t& frequency);

class IQorTraceSink {
public:
    /// Levels: 0 error, 1 warning, 2 information, 3 debug. Any thread but an audio thread may call it.
    virtual QorResult OnTrace(unsigned int level, const char* text) = 0;
    virtual ~IQorTraceSink() = default;
};

/// Installs the process's trace sink, or removes it when given null. Once it has returned, the
/// previous sink is not being called and never will be again.
QorResult QorSetTraceSink(IQorTraceSink* sink);

} // namespace qor
