#pragma once

#include "engine/Types.h"
#include "engine/Unknown.h"

#include <cstdint>

namespace qor {

class IQorMediaDevice;
class IQorExternalRenderAnswerer; // Pull mode, which audio tracks do not use.

/// A packet on loan for the length of one call.
class IQorMediaPackage {
public:
    virtual QorResult GetDataLength(uint32_t& length) = 0;
    virtual QorResult GetDataPointer(unsigned char** data) = 0;

protected:
    virtual ~IQorMediaPackage() = default;
};

class IQorExtendHandler {
public:
    virtual ~IQorExtendHandler() = default;
    virtual int GetExtendHandlerType() { return 0; }
};

/// Listens to a track's raw audio. Not reference-counted: its owner keeps it alive until the
/// connection's Stop has returned.
class IQorExternalRenderer : public IQorExtendHandler {
public:
    virtual QorResult IsPushModeSupport(bool& supported) = 0;
    virtual QorResult RenderMediaData(IQorMediaPackage* package) = 0;

    /// One block, on the track's audio thread. `format` points to a _tagAudioRawFormat and `length`
    /// counts bytes; the record and the data are the renderer's own copies for the length of the call.
    virtual QorResult RenderMediaData(uint32_t timestamp, QorMediaFormatType kind, void* format, unsigned char* data,
                                      uint32_t length) = 0;

    virtual QorResult IsPullModeSupport(bool& supported) = 0;
    virtual QorResult RegisterRequestAnswerer(IQorExternalRenderAnswerer* answerer) = 0;
    virtual QorResult UnregisterRequestAnswerer() = 0;

    /// Read once, when the renderer is added to a track.
    virtual QorMediaExternalRenderTypeConfig GetTypeExt() { return QorExternalRender_Default; }
    virtual void SetTypeExt(QorMediaExternalRenderTypeConfig) {}
    virtual void UpdateWallClock(uint32_t, uint64_t, uint32_t, uint32_t) {}
    virtual QorVideoRawType GetQorVideoRawType() { return QorVideoRaw_Unknown; }
    virtual void SetQorVideoRawType(QorVideoRawType) {}
};

/// The options of IQorMediaTrackBase::SetGroupOption. Volumes run from 0 to 65535.
enum QorGroupOption : uint32_t {
    QorGroupOption_Start = 0,       ///< Play the group, at the given volume.
    QorGroupOption_Stop = 1,        ///< Stop playing it; the value is not used.
    QorGroupOption_MainVolume = 3,  ///< The volume of the main audio beside the group.
    QorGroupOption_GroupVolume = 5, ///< The volume of the group.
};

/// The local (capture) track, the remote (playback) track or an interpretation track of a connection.
///
/// Any thread may call a track. No operation waits for an audio thread or calls the sink from inside,
/// so the caller may hold a lock that its own callbacks take. A track that outlives its connection
/// answers kWrongState.
class IQorMediaTrackBase : public IQorUnknown {
public:
    /// A muted local track sends digital silence from the next packet on; a muted remote track is not heard.
    virtual QorResult Mute() = 0;
    virtual QorResult Unmute() = 0;

    /// A packet or block that is under way may still be delivered.
    virtual QorResult Stop() = 0;

    /// The recent peak level, 0 (silence) to 9. It is 0 while the track is stopped or muted.
    virtual QorResult GetSpeechLevel(unsigned int& level) = 0;

    /// Starts the track on the chosen device, or on the system default when none was chosen.
    /// Returns kCaptureDeviceFailed or kPlaybackDeviceFailed when there is no such device.
    /// With a capture file, or a render file, no device is needed.
    virtual QorResult Start(bool muted) = 0;

    /// A block that is under way may still reach a removed renderer. A local track that is muted
    /// hands its renderers silence.
    virtual QorResult AddExternalRenderer(IQorExternalRenderer* renderer) = 0;
    virtual QorResult RemoveExternalRenderer(IQorExternalRenderer* renderer) = 0;

    /// `count` gives the room in `csis` and receives the number written: the own CSI for the local
    /// track, those of the sources being played for a remote track.
    virtual QorResult GetCSI(uint32_t* csis, uint32_t& count) = 0;

    /// Interpretation tracks only. `value` points to a uint32_t, and `size` is 4.
    virtual QorResult SetGroupOption(const uint32_t* groupId, QorGroupOption option, const void* value,
                                     uint32_t size) = 0;

    /// As IQorDeviceController's operations, for the local and the remote track respectively; the other
    /// kind of track answers kNotSupported.
    virtual QorResult SetCaptureDevice(IQorMediaDevice* device) = 0;
    virtual QorResult SetPlayoutDevice(IQorMediaDevice* device) = 0;
};

} // namespace qor
