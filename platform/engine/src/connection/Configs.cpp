/*
 * Turns the calls of the audio and global configuration interfaces into values in the Core's
 * settings. Most setters check the argument, store it in an atomic and call Changed to announce
 * it. Some calls go to the Core or its link instead, and others accept the values that ask for
 * nothing and refuse the rest, or have no effect at all. UpdateRateAdaptation joins the wishes
 * from SetParameters with the kind of transport in use.
 */
#include "connection/Core.h"

#include "support/Json.h"

namespace qor {
namespace {

// The span of bit rates, in bits per second, that Opus is specified for. Both ends are accepted.
constexpr int kMinBitRate = 6000;
constexpr int kMaxBitRate = 510000;

} // namespace

// The value is stored before Changed, so whoever reacts to the change reads the new one.
QorResult AudioConfig::Set(std::atomic<bool>& setting, bool value)
{
    setting = value;
    m_core.settings.Changed();
    return kOk;
}

// The connection sends Opus, so choosing it is a success with nothing to do.
QorResult AudioConfig::SetCodec(int codec)
{
    return codec == QorCodec_Opus ? kOk : kNotSupported;
}

// The flag is ignored; an empty path is refused like a null one.
QorResult AudioConfig::SetFileRender(const char* path, bool)
{
    if (!path || !*path)
        return kInvalidArgument;
    return m_core.SetFileRender(path);
}

QorResult AudioConfig::SetFileCapture(const char* path, bool loop)
{
    if (!path || !*path)
        return kInvalidArgument;
    return m_core.SetFileCapture(path, loop);
}

// This and EnableRSFEC are separate settings, but an offer asks for FEC when either is on.
QorResult AudioConfig::EnableFEC(bool enable)
{
    return Set(m_core.settings.fec, enable);
}

QorResult AudioConfig::EnableRSFEC(bool enable)
{
    return Set(m_core.settings.rsFec, enable);
}

const char* AudioConfig::GetSrtpCryptoSuite()
{
    return m_core.link.SrtpSuiteName();
}

QorResult AudioConfig::EnableAGC(bool enable)
{
    return Set(m_core.settings.agc, enable);
}

QorResult AudioConfig::EnableSilenceDetection(bool enable)
{
    return Set(m_core.settings.silenceDetection, enable);
}

// The two kinds are independent switches: turning one on leaves the other as it was.
QorResult AudioConfig::EnableNoiseSuppression(bool enable, int kind)
{
    if (kind == 0)
        return Set(m_core.settings.noiseSuppression0, enable);
    if (kind == 1)
        return Set(m_core.settings.noiseSuppression1, enable);
    return kInvalidArgument;
}

// Key dumps are not offered. Selecting none succeeds, so a caller that switches everything off
// sees no error.
QorResult AudioConfig::EnableKeyDumpFiles(uint32_t selection)
{
    return selection == 0 ? kOk : kNotSupported;
}

// Clearing the path, by null or a zero length, succeeds; setting one does not.
QorResult AudioConfig::SetKeyDumpFilesPath(const char* path, uint32_t length)
{
    return path && length > 0 ? kNotSupported : kOk;
}

QorResult AudioConfig::EnableAllDumpFiles(bool enable)
{
    return enable ? kNotSupported : kOk;
}

// Accepted so that callers can go on, but without effect. The other SetOption calls here do the
// same.
QorResult AudioConfig::SetOptionB(int)
{
    return kOk;
}

QorResult AudioConfig::SetCodecRate(int bitsPerSecond)
{
    if (bitsPerSecond < kMinBitRate || bitsPerSecond > kMaxBitRate)
        return kInvalidArgument;
    m_core.settings.bitRate = bitsPerSecond;
    m_core.settings.Changed();
    return kOk;
}

// The length also goes into the next SDP offer; an offer already made is not repeated. The second
// argument is ignored.
QorResult AudioConfig::SetPacketization(int packetMs, int)
{
    if (packetMs != 20 && packetMs != 40 && packetMs != 60)
        return kInvalidArgument;
    m_core.settings.packetMs = packetMs;
    m_core.settings.Changed();
    return kOk;
}

QorResult AudioConfig::SetCodecBandwidth(int hertz)
{
    if (hertz <= 0)
        return kInvalidArgument;
    m_core.settings.bandwidth = hertz;
    m_core.settings.Changed();
    return kOk;
}

QorResult AudioConfig::SetOptionA(int)
{
    return kOk;
}

QorResult AudioConfig::EnableNoiseDetection(bool enable, int warningEvents)
{
    // Stored first, so that the one Changed inside Set announces both values. 0 or -5 becomes 1,
    // and the value is kept even when detection is being turned off.
    m_core.settings.noiseWarningSeconds = std::max(1, warningEvents);
    return Set(m_core.settings.noiseDetection, enable);
}

QorResult AudioConfig::EnableNoiseCollection(bool enable)
{
    return Set(m_core.settings.noiseCollection, enable);
}

QorResult AudioConfig::EnableBNR(bool enable)
{
    return Set(m_core.settings.bnr, enable);
}

// Mode 0 is the one there is.
QorResult AudioConfig::SetBNRTalkerMode(int mode)
{
    return mode == 0 ? kOk : kNotSupported;
}

QorResult AudioConfig::SetNRDisabled(bool disabled)
{
    return Set(m_core.settings.nrDisabled, disabled);
}

QorResult AudioConfig::SetSpeakerGroup(const uint32_t* groupId)
{
    if (!groupId)
        return kInvalidArgument;
    // Stored without a call to Changed, unlike most settings here.
    m_core.settings.speakerGroup = *groupId;
    return kOk;
}

QorResult AudioConfig::GetSpeakerGroup(uint32_t* groupId)
{
    if (!groupId)
        return kInvalidArgument;
    *groupId = m_core.settings.speakerGroup;
    return kOk;
}

QorResult AudioConfig::EnableEchoCancellation(bool enable)
{
    return Set(m_core.settings.echoCancellation, enable);
}

QorResult GlobalConfig::EnableQoS(bool enable)
{
    m_core.settings.qos = enable;
    m_core.settings.Changed();
    return kOk;
}

QorResult GlobalConfig::SetOptionA(bool)
{
    return kOk;
}

QorResult GlobalConfig::SetOptionC(bool)
{
    return kOk;
}

// Goes to the link, which makes the offers and judges the answers, and not to the settings.
QorResult GlobalConfig::EnableSRTP(bool enable)
{
    m_core.link.RequireSrtp(enable);
    return kOk;
}

QorResult GlobalConfig::SetOptionB(bool)
{
    return kOk;
}

// An empty string is valid and changes nothing, while null or text that is not a JSON object is
// refused. Unknown keys, and a rate adaptation that is not a string, are ignored with kOk.
QorResult GlobalConfig::SetParameters(const char* json)
{
    if (!json)
        return kInvalidArgument;
    if (!*json)
        return kOk;
    const auto parameters = ParseJsonObject(json);
    if (!parameters)
        return kInvalidArgument;
    const Json::Value& adaptation = (*parameters)["media-rate-adaptation"];
    if (adaptation.isString()) {
        const std::string mode = adaptation.asString();
        // The two wishes add up over calls: "insensitive_udp" followed by "insensitive_tcp" leaves
        // both set, and "shift-downgrade" clears both. Another string changes neither.
        if (mode == "insensitive_udp")
            m_core.settings.insensitiveUdp = true;
        else if (mode == "insensitive_tcp")
            m_core.settings.insensitiveTcp = true;
        else if (mode == "shift-downgrade")
            m_core.settings.insensitiveUdp = m_core.settings.insensitiveTcp = false;
        m_core.UpdateRateAdaptation();
    }
    return kOk;
}

QorResult GlobalConfig::SetOptionD(bool)
{
    return kOk;
}

// To be run when a wish or the transport changes. With only the UDP wish set, keepRateUp is false
// over TCP and becomes true when SetTransport brings a UDP transport.
void Core::UpdateRateAdaptation()
{
    const QorTransportType kind = link.TransportType();
    settings.keepRateUp =
        (kind == QorTransport_Udp && settings.insensitiveUdp) || (kind == QorTransport_Tcp && settings.insensitiveTcp);
    settings.Changed();
}

} // namespace qor
