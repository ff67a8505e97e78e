// What the connection's set-up shares with the switches that change it later.
#pragma once

#include "engine/Config.h"

struct CodecSetup {
    int bitsPerSecond;
    int bandwidthHz;

    void ApplyTo(qor::IQorAudioConfig& config) const
    {
        config.SetCodecRate(bitsPerSecond);
        config.SetCodecBandwidth(bandwidthHz);
    }
};

inline constexpr CodecSetup kStandardCodec{40000, 16000};
inline constexpr CodecSetup kHdCodec{60000, 24000};
inline constexpr int kPacketizationMode = 4;

inline qor::QorDirection MediaDirection(bool mediaOn)
{
    return mediaOn ? qor::QorDirection_SendReceive : qor::QorDirection_None;
}
