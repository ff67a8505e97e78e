#pragma once

// A connection's configuration objects. They belong to the connection and carry no reference. Any
// thread may call them; a setting takes effect with the next audio frame unless it says otherwise.

#include "engine/Types.h"
#include "engine/Unknown.h"

#include <cstdint>

namespace qor {

class IQorMediaConfig {
public:
    /// Takes a QorCodecType. Only Opus is sent: any other answers kNotSupported.
    virtual QorResult SetCodec(int codec) = 0;

    /// Also writes what is played to a WAV file (mono, 48 kHz), which is complete after the
    /// connection's Stop. A path that cannot be written gives kRenderFileFailed, here and through
    /// OnError. The flag is not used.
    virtual QorResult SetFileRender(const char* path, bool loop) = 0;

    /// Captures from an audio file in place of the microphone; silence follows its end unless it loops.
    /// A file that cannot be read gives kCaptureFileFailed, here and through OnError, and silence is
    /// sent: the microphone is never opened in its place.
    virtual QorResult SetFileCapture(const char* path, bool loop) = 0;

    /// Either switch turns on Opus's in-band forward error correction.
    virtual QorResult EnableFEC(bool enable) = 0;
    virtual QorResult EnableRSFEC(bool enable) = 0;

    /// The SRTP suite's name (a static text): the one that an accepted answer has keyed. Empty while
    /// SRTP is off and until such an answer has come.
    virtual const char* GetSrtpCryptoSuite() = 0;

protected:
    virtual ~IQorMediaConfig() = default;
};

/// Defaults: Opus at 40 kbit/s in 20 ms packets, echo cancellation on, every other switch off.
class IQorAudioConfig : public virtual IQorMediaConfig {
public:
    virtual QorResult EnableAGC(bool enable) = 0;

    /// While nobody speaks, packets shrink to a few bytes and most of them are left out.
    virtual QorResult EnableSilenceDetection(bool enable) = 0;

    /// Kinds 0 and 1 are two switches of one suppressor, which runs while either, or BNR, is on.
    virtual QorResult EnableNoiseSuppression(bool enable, int kind) = 0;

    /// This engine writes no dump files: asking for any answers kNotSupported.
    virtual QorResult EnableKeyDumpFiles(uint32_t selection) = 0;
    virtual QorResult SetKeyDumpFilesPath(const char* path, uint32_t length) = 0;
    virtual QorResult EnableAllDumpFiles(bool enable) = 0;

    /// A tuning value that this engine accepts and does not use.
    virtual QorResult SetOptionB(int value) = 0;

    /// 6000 to 510000.
    virtual QorResult SetCodecRate(int bitsPerSecond) = 0;

    /// 20, 40 or 60 ms; the second value is not used.
    virtual QorResult SetPacketization(int packetMs, int mode) = 0;

    /// The highest audio frequency to code: 16000 gives super-wideband Opus, 20000 and more full band.
    virtual QorResult SetCodecBandwidth(int hertz) = 0;

    /// A tuning value that this engine accepts and does not use.
    virtual QorResult SetOptionA(int value) = 0;

    /// Raises OnNoiseDetected once the noise has lasted `warningEvents` seconds; less than one counts as one.
    virtual QorResult EnableNoiseDetection(bool enable, int warningEvents) = 0;

    /// Follows each noise notice with a one-second clip, through OnNoiseCollected.
    virtual QorResult EnableNoiseCollection(bool enable) = 0;

    /// Background noise removal: runs the suppressor at its strongest.
    virtual QorResult EnableBNR(bool enable) = 0;

    /// There is no model that tells talkers apart: any mode but 0 answers kNotSupported.
    virtual QorResult SetBNRTalkerMode(int mode) = 0;

    /// Original sound: overrides both kinds of noise suppression.
    virtual QorResult SetNRDisabled(bool disabled) = 0;

    /// The interpretation group that the captured audio is sent in; 0 is the main audio.
    virtual QorResult SetSpeakerGroup(const uint32_t* groupId) = 0;
    virtual QorResult GetSpeakerGroup(uint32_t* groupId) = 0;

    virtual QorResult EnableEchoCancellation(bool enable) = 0;
};

class IQorGlobalConfig {
public:
    /// With QoS (the default) the encoder follows the loss that the receivers report: more
    /// redundancy when FEC is on, and a lower rate under heavy loss.
    virtual QorResult EnableQoS(bool enable) = 0;

    /// Options A to D are tuning values that this engine accepts and does not use.
    virtual QorResult SetOptionA(bool value) = 0;
    virtual QorResult SetOptionC(bool value) = 0;

    /// Decides the next offer. While it is on, nothing is sent or accepted without agreed keys.
    virtual QorResult EnableSRTP(bool enable) = 0;

    virtual QorResult SetOptionB(bool value) = 0;

    /// A JSON object, or an empty text; anything else answers kInvalidArgument. The one member that
    /// counts is "media-rate-adaptation": "insensitive_udp" and "insensitive_tcp" keep the rate up on
    /// that transport, and "shift-downgrade" lets it fall on both.
    virtual QorResult SetParameters(const char* json) = 0;

    virtual QorResult SetOptionD(bool value) = 0;

protected:
    virtual ~IQorGlobalConfig() = default;
};

} // namespace qor
