#pragma once

#include "engine/Devices.h"
#include "engine/Ref.h"
#include "engine/Track.h"

#include <cstdint>
#include <string>

/// What protects a track's payloads.
enum class PayloadCipher {
    None,
    Refusing, ///< A cipher without a key: nothing passes.
    Meeting,  ///< Keyed from the meeting's random bytes.
    EndToEnd, ///< Keyed from the participants' session key.
};

struct tagRemoteTrack {
    qor::Ref<qor::IQorMediaTrackBase> track; ///< Never null.
    qor::QorSessionType sessionType = qor::QorSessionType_Audio;
    PayloadCipher cipher = PayloadCipher::None;

    bool IsInterpretation() const { return sessionType == qor::QorSessionType_Interpretation; }
};

struct DEVICECHANGEEVENT {
    const qor::IQorMediaEventNotifier* notifier = nullptr; ///< Only compared: it tells the direction.
    std::string name;
    qor::QorDeviceChangeType changeType = qor::kDeviceAdded;
};

struct DEFAULTDEVICECHANGEEVENT : DEVICECHANGEEVENT {
    uint32_t iTimerRunNum = 0;
};

using VOLUMECHANGEEVENT = qor::_tagEventDataVolumeChanged;
