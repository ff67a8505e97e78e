// Switches that act on the connection at once. The engine keeps their state; without one they do nothing.
#include "channel/Channel.h"

#include "channel/MediaSetup.h"
#include "util/Log.h"

#include <cstring>

namespace {

// The engine's two kinds of noise suppression. Background noise removal takes the place of the second.
constexpr int kBaseSuppression = 0;
// SetNREnable and SetBNREnable both write this kind, so the later of the two calls decides its
// state.
constexpr int kSharedSuppression = 1;

constexpr int kOriginalSoundPacketMs = 20;

} // namespace

// Fetches the connection's audio configuration for m_mid and hands it to the callback, whose
// result comes back unchanged. With no connection or no configuration the callback does not run
// and the result is kFail.
int CAudioQORChannel::WithAudioConfig(const std::function<int(qor::IQorAudioConfig&)>& use)
{
    const auto connection = Connection();
    qor::IQorAudioConfig* config = connection ? connection->GetAudioConfig(m_mid) : nullptr;
    return config ? use(*config) : qor::kFail;
}

void CAudioQORChannel::EchoCancellation(bool) {}

int CAudioQORChannel::EnableAEC(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return qor::kFail;
}

void CAudioQORChannel::SetAGCEnable(bool on)
{
    VYX_LOG_INFO_THIS("m_pMediaConn=" << GetMediaConn() << " bEnabled=" << on);
    WithAudioConfig([on](auto& config) { return config.EnableAGC(on); });
}

// Takes the configuration directly rather than through WithAudioConfig, as it makes several calls
// and returns no result. Both suppression kinds follow the switch, while SetNRDisabled takes the
// inverse value.
void CAudioQORChannel::SetNREnable(bool on)
{
    VYX_LOG_INFO_THIS("m_pMediaConn=" << GetMediaConn() << " bEnabled=" << on);
    const auto connection = Connection();
    qor::IQorAudioConfig* config = connection ? connection->GetAudioConfig(m_mid) : nullptr;
    if (!config)
        return;
    config->EnableNoiseSuppression(on, kSharedSuppression);
    config->EnableNoiseSuppression(on, kBaseSuppression);
    config->SetNRDisabled(!on);
    // The calls below belong to switching off. Switching on again does not undo them here:
    // packetization, codec and noise detection stay as the last switch-off left them.
    if (on)
        return;
    VYX_LOG_INFO_THIS("hardcode codec and noise config for NS disable");
    config->SetPacketization(kOriginalSoundPacketMs, kPacketizationMode);
    kHdCodec.ApplyTo(*config);
    config->EnableNoiseDetection(false, 0);
}

// Background noise removal and the shared suppression kind are set to opposite values: on = true
// turns kind 1 off before the removal starts, and on = false turns kind 1 back on. Kind 0 is left
// alone.
void CAudioQORChannel::SetBNREnable(bool on)
{
    VYX_LOG_INFO_THIS("m_pMediaConn=" << GetMediaConn() << " bEnabled=" << on);
    WithAudioConfig([on](auto& config) {
        config.EnableNoiseSuppression(!on, kSharedSuppression);
        return config.EnableBNR(on);
    });
}

void CAudioQORChannel::SetBNRTalkerMode(int mode)
{
    VYX_LOG_INFO_THIS("m_pMediaConn=" << GetMediaConn() << " mode = " << mode);
    WithAudioConfig([mode](auto& config) { return config.SetBNRTalkerMode(mode); });
}

void CAudioQORChannel::SilenceDetect(bool on)
{
    VYX_LOG_INFO_THIS("m_pMediaConn=" << GetMediaConn() << " bEnabled=%d, this=" << on);
    WithAudioConfig([on](auto& config) { return config.EnableSilenceDetection(on); });
}

int CAudioQORChannel::EnableNoiseDetection(bool enable, int warningEvents)
{
    VYX_LOG_INFO_THIS("enable = " << enable << ", warningEvents = " << warningEvents);
    return WithAudioConfig([=](auto& config) { return config.EnableNoiseDetection(enable, warningEvents); });
}

int CAudioQORChannel::EnableNoiseCollection(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return WithAudioConfig([enable](auto& config) { return config.EnableNoiseCollection(enable); });
}

int CAudioQORChannel::EnableKeyDumpFiles(uint32_t flags)
{
    VYX_LOG_INFO_THIS("flags = " << flags);
    return WithAudioConfig([flags](auto& config) { return config.EnableKeyDumpFiles(flags); });
}

int CAudioQORChannel::EnableKeyDumpFilesPath(char* path, uint32_t length)
{
    // The log copy is bounded by length, so a path without a terminating zero is not read past its
    // buffer, and null is logged as empty text. The engine gets pointer and length as they came.
    VYX_LOG_INFO_THIS("path = " << (path ? std::string(path, strnlen(path, length)) : ""));
    return WithAudioConfig([=](auto& config) { return config.SetKeyDumpFilesPath(path, length); });
}

int CAudioQORChannel::EnableAllDumpFiles(bool enable)
{
    VYX_LOG_INFO_THIS("enable = " << enable);
    return WithAudioConfig([enable](auto& config) { return config.EnableAllDumpFiles(enable); });
}

// The engine's answer is dropped: the result is kOk even when there is no connection to set the
// codec on.
int CAudioQORChannel::SetAudioCodecQOR(int codec)
{
    WithAudioConfig([codec](auto& config) { return config.SetCodec(codec); });
    return qor::kOk;
}

// These parameters go to the connection's global configuration and not to the one for m_mid, which
// is why WithAudioConfig is not used.
int CAudioQORChannel::SetFeaturePayLoadsByCB(std::string text)
{
    VYX_LOG_INFO_THIS("text = " << text);
    const auto connection = Connection();
    qor::IQorGlobalConfig* config = connection ? connection->GetGlobalConfig() : nullptr;
    return config ? config->SetParameters(text.c_str()) : qor::kFail;
}
