#pragma once

#include <vyxaudio/MediaTypes.h>

#include <cstdint>

namespace qor {

enum QorSessionType : uint32_t {
    QorSessionType_Audio = 0,
    QorSessionType_Interpretation = 14, ///< The remote track of a subscribed interpretation group.
};

enum QorDirection : uint32_t {
    QorDirection_None = 0,
    QorDirection_Send = 1,    ///< Also marks the local (capture) track.
    QorDirection_Receive = 2, ///< Also marks a remote (playback) track.
    QorDirection_SendReceive = 3,
};

enum QorSdpType : uint32_t {
    QorSdpType_Offer = 1,
    QorSdpType_Answer = 2,
};

enum QorTransportType : uint32_t {
    QorTransport_None = 0,
    QorTransport_Udp = 1,
    QorTransport_Tcp = 2,
};

enum QorSessionStatus : uint32_t {
    QorSessionStatus_Connected = 1, ///< An answer has been accepted.
};

enum QorMediaStatus : uint32_t {
    QorMediaStatus_Available = 0,
    QorMediaStatus_Unavailable = 1,
};

enum QorEventMetricsType : uint32_t {
    QorEventMetrics_Timeline = 2, ///< A JSON array of the connection's events: {"ms": ..., "event": "..."}.
};

enum QorCodecType : uint32_t {
    QorCodec_Unknown = 0,
    QorCodec_Pcmu = 1,
    QorCodec_Isac = 2,
    QorCodec_Ilbc = 3,
    QorCodec_Opus = 4,
};

enum QorMediaFormatType : uint32_t {
    QorMediaFormat_AudioRaw = 1, ///< The format record is a _tagAudioRawFormat.
};

/// Where in a track's path an external renderer listens.
enum QorMediaExternalRenderTypeConfig : uint32_t {
    QorExternalRender_Default = 0,      ///< As Capture on a local track, as Playback on a remote one.
    QorExternalRender_FromHardware = 2, ///< The microphone's signal before any processing.
    QorExternalRender_Capture = 3,      ///< What goes into the encoder.
    QorExternalRender_Playback = 4,     ///< What goes to the speaker.
};

enum QorVideoRawType : uint32_t {
    QorVideoRaw_Unknown = 0,
};

/// Describes a block of raw audio. This engine delivers 10 ms blocks of mono 16-bit samples at 48 kHz.
struct _tagAudioRawFormat {
    uint32_t eRawType = 1; ///< 1: interleaved PCM.
    uint32_t iChannels = 0;
    uint32_t iSampleRate = 0;
    uint32_t iBitsPerSample = 0; ///< 32 means floats.
    bool bPlanar = false;
    bool bBigEndian = false;

    bool operator==(const _tagAudioRawFormat&) const = default;
};
static_assert(sizeof(_tagAudioRawFormat) == 20);

} // namespace qor
