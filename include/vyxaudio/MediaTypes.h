#pragma once

// The media engine's values and records that reach a host.

#include <cstdint>

namespace qor {

/// Engine errors, as carried by MM_NOTIFY_MEDIA_ERROR and by the wizard's error notice. The call goes
/// on without the device or file concerned; a line of the module "QOR" in the log names it.
inline constexpr int kCaptureDeviceFailed = 0x46024101;  ///< The microphone is missing or cannot be opened.
inline constexpr int kPlaybackDeviceFailed = 0x46024201; ///< The speaker is missing or cannot be opened.
inline constexpr int kCaptureFileFailed = 0x46024301;    ///< The capture file is missing or is not audio.
inline constexpr int kRenderFileFailed = 0x46024302;     ///< The render file cannot be written.

/// The media's keys are missing or cannot be used: the server's random bytes or IV, the end-to-end
/// session key, or the SRTP key of the server's answer. Nothing is sent or played in this call, while
/// the rest of it (roster, mute, recording) goes on, and no MM_NOTIFY_CIPHER_INFO names a cipher. Leave
/// and join again; when it persists, the server or the meeting's keys are at fault.
inline constexpr int kMediaCipherFailed = 0x46024401;
/// The payloads of one sender keep failing to open: fifty in a row, about a second of its speech. Its
/// keys differ from ours (another meeting key, session key or epoch key), so it is not heard, although
/// the roster lists it and may show it speaking. Reported once for each sender, and again only after
/// its payloads have opened and then failed anew; senders whose runs grow long within the same tenth
/// of a second share one report.
inline constexpr int kPayloadsUndecryptable = 0x46024402;
/// The server refuses to carry this client's audio, so nothing is sent or played in this call, while the
/// rest of it goes on. Either the SSRC was taken by another member, and so were the three new ones that
/// were offered in turn; or the server cannot use the offer at all (no codec or SRTP suite in common);
/// or the connection has sent from as many SSRCs as the server allows. Leave and join again.
inline constexpr int kMediaRefused = 0x46024501;

/// Why MM_NOTIFY_NOISE_DETECTED was raised.
enum QorNoiseReason : uint32_t {
    QorNoiseReason_None = 0,       ///< The noise has ended.
    QorNoiseReason_Background = 1, ///< Steady noise at the microphone, louder than -45 dBFS.
};

/// The state of one direction of the network path (MM_NOTIFY_NETWORK_STATUS).
enum QorNetworkStatus : uint32_t {
    QorNetwork_Bad = 1,       ///< A tenth of the packets or more are lost.
    QorNetwork_Recovered = 3, ///< The loss is back under 3 %.
};

enum QorNetworkDirection : uint32_t {
    QorNetworkDirection_Uplink = 1,
    QorNetworkDirection_Downlink = 2,
};

/// Whether the machine keeps up with the audio (MM_NOTIFY_PERFORMANCE_STATUS).
enum QorPerformanceStatus : uint32_t {
    QorPerformance_Normal = 0,
    QorPerformance_Overloaded = 1,
};

enum QorPerformanceReason : uint32_t {
    QorPerformanceReason_None = 0,
    QorPerformanceReason_Cpu = 1, ///< The system's processors are almost fully used.
};

/// Accompanies a change of the network status (MM_NOTIFY_INDICATION_RESULT).
struct _tagIndicationResult {
    int m_direction = 0;    ///< A QorNetworkDirection.
    int m_level = 0;        ///< kIndicationGood or kIndicationBad.
    unsigned m_reasons = 0; ///< kIndicationReasonLoss, or 0.
    int m_action = 0;       ///< Always 0: the engine asks nothing of the user.
};

inline constexpr int kIndicationGood = 0;
inline constexpr int kIndicationBad = 1;
inline constexpr unsigned kIndicationReasonLoss = 0x1;

/// The host's target for a local recording of the meeting (vyx::IMmRecord::StartRecord).
///
/// The host owns it and keeps it alive until the recording is stopped or the call has ended.
class IQorMediaRecord {
public:
    virtual ~IQorMediaRecord() = default;

    /// The next stretch of the meeting: what the user sends mixed with what the user hears, as mono
    /// 16-bit samples that are valid during the call. Comes about ten times a second on a thread of
    /// the engine which is not an audio thread, so it may write to a file; the last stretch comes from
    /// inside the call that stops the recording.
    virtual void OnRecordAudio(const int16_t* samples, uint32_t sampleCount, uint32_t sampleRate) = 0;
};

} // namespace qor
