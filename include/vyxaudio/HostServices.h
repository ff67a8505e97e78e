// Two objects that the host implements and lends to the audio client. The client never deletes them, and calls them
// until MMDestroyAudioCC has returned, not after. It calls them from several threads, and they must not call back into
// it, but for MMDestroyAudioCC.
//
// The order of the operations is a binary contract.
#pragma once

#include <string>

/// The meeting's feature switches, handed over with IMMAudioClient::MMSetMeetingConfig. Each getter returns
/// `defaultValue` for a key that it does not know.
///
/// Every key below is a name of its own, slash included, and the type before it says which getter asks for it. So
/// "FeaturePayLoads/EnableAES256GCMForNonE2E" is a boolean that GetBool is asked for; it is not a path into the JSON
/// text of "FeaturePayLoads", which goes to the media engine as it is.
///
/// Read by every initialisation. The first seven shape the media connection and count only when that is created:
///
///   bool  SupportHDAudio                              a higher codec rate and bandwidth
///   bool  AudioLowPacketRates                         40 ms packets (hybrid mode only)
///   bool  EnableDynamicFEC                            forward error correction
///   bool  EnableInsensitiveUDP, EnhanceTCPThroughput  rate adaptation
///   text  FeaturePayLoads                             JSON options for the media engine
///   uint  AttendeeID                                  the call id; 0 takes the node id
///   bool  EnableMediaOverTCP, EnableFastLane          once on, they stay on for the client's life
///   bool  FeaturePayLoads/FastAudioAndVideo           hybrid audio starts at the join, not at the call result
///   bool  FeaturePayLoads/EnableSecureAudioAndVideo   SRTP; never in an end-to-end encrypted meeting
///   bool  FeaturePayLoads/EnableAES256GCM             AES-256-GCM in an end-to-end encrypted meeting
///   bool  FeaturePayLoads/EnableAES256GCMForNonE2E    AES-256-GCM in any other
///
/// Read later:
///
///   bool  EnableModernizeE2EE   at a join: the meeting uses end-to-end keys by epoch
///   text  MCCUrls               at a join and by SetViewonly: the list without which there is no view-only role
///   text  FeaturePayLoadsByCB   once joined: further JSON options for the media engine
///   bool  EnableCertChecking    by MMSetTrustedRootCert: asks for OCSP stapling
class IMeetingConfig {
public:
    virtual ~IMeetingConfig() = default;

    virtual std::string GetString(const std::string& key, const std::string& defaultValue) = 0;
    virtual bool GetBool(const std::string& key, bool defaultValue) = 0;
    virtual unsigned int GetUInt(const std::string& key, unsigned int defaultValue) = 0;
};

/// What a call-control event reports. Its code is kTelemetryFirstEventCode plus this value.
enum AUDIO_CC_METRICS_TYPE : int {
    AUDIO_CC_METRICS_TYPE_OVERALL = 0,     ///< the summary at the end of a call, with a JSON body
    AUDIO_CC_METRICS_TYPE_JOINSESSION = 1, ///< a join succeeded or failed, with a JSON body
    AUDIO_CC_METRICS_TYPE_LEAVESESSION = 2,
    AUDIO_CC_METRICS_TYPE_MUTE = 3,
    AUDIO_CC_METRICS_TYPE_UNMUTE = 4,
    AUDIO_CC_METRICS_TYPE_STARTNBR = 5,
    AUDIO_CC_METRICS_TYPE_STOPNBR = 6,
    AUDIO_CC_METRICS_TYPE_PAUSE_NBR = 7,
    AUDIO_CC_METRICS_TYPE_RESUME_NBR = 8,
};
inline constexpr int kTelemetryFirstEventCode = 11001;

namespace jvoutil {

/// Receives the client's metrics; handed over with IMMAudioClient::MMSetTelemetrySender.
class ITelemetrySender {
public:
    virtual ~ITelemetrySender() = default;

    /// A call-control event (see AUDIO_CC_METRICS_TYPE). `text` is empty and `value` is 0.
    virtual void SendTelemetryEvent(int code, const std::string& text, int value, const std::string& json) = 0;

    /// Keeps the next operation in its place; never called.
    virtual void Reserved() {}

    /// A report of the media engine: its session metrics at the end of a call, a "timeline", or a clip of
    /// "noise detection". `category` is "audio", `sessionId` is decimal and `payload` is JSON.
    virtual void SendTelemetryQuality(const std::string& category, const std::string& mediaType,
                                      const std::string& type, const std::string& sessionId,
                                      const std::string& timeStamp, const std::string& version,
                                      const std::string& payload) = 0;
};

} // namespace jvoutil
