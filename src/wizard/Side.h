// What tells the wizard's microphone side from its speaker side, so that each operation is written once.
#pragma once

#include "devices/Records.h"
#include "settings/Store.h"
#include "wizard/AudioWizard.h"

#include <algorithm>
#include <cmath>

/// The wizard's audio line on its loopback connection.
inline constexpr unsigned long kWizardMid = 123;

struct CAudioWizardImpl::Side {
    WIZARD_DEVICE_TYPE type;
    qor::QorDeviceInOutType direction;
    bool capture;
    AudioCCdeviceID CAudioWizardImpl::*current;
    AudioCCdeviceID CAudioWizardImpl::*pending;
    uint32_t CAudioWizardImpl::*pendingFlag;
    std::atomic<qor::IQorMediaTrackBase*> CAudioWizardImpl::*track;
    qor::IQorAudioVolumeController* CAudioWizardImpl::*volumeCtrl;
    std::atomic<uint32_t> CAudioWizardImpl::*muted;
    bool CAudioWizardImpl::*asd;
    std::atomic<bool>& globalAsd;
    qor::IQorMediaEventNotifier* CAudioWizardImpl::*notifier;
    DeviceGroup saved;
    DeviceGroup test;
    qor::QorResult (qor::IQorMediaTrackBase::*useDevice)(qor::IQorMediaDevice*);
    qor::QorResult (qor::IQorDeviceController::*selectDevice)(qor::IQorMediaDevice*);
    void (IAudioWizardSink::*onMute)(bool);
    void (IAudioWizardSink::*onVolume)(unsigned);
    const char* muteLine;
    const char* volumeLine;
};

/// Percent to the engine's scale, truncating; 100 and above give the full scale.
inline uint32_t PercentToVolume(unsigned long percent)
{
    const double raw = std::trunc(static_cast<double>(std::min(percent, 100UL)) * qor::kMaxVolume / 100.0);
    return raw > qor::kMaxVolume - 1 ? qor::kMaxVolume : static_cast<uint32_t>(raw);
}

/// The engine's scale to percent, to the nearest whole percent with halves upward.
inline unsigned VolumeToPercent(uint32_t volume)
{
    return static_cast<unsigned>(std::trunc(0.5 + std::min(volume, qor::kMaxVolume) * 100.0 / qor::kMaxVolume));
}

/// Calls the host's sink when there is one.
#define WIZARD_NOTIFY(call)                                                                                            \
    do {                                                                                                               \
        if (m_pSink)                                                                                                   \
            m_pSink->call;                                                                                             \
    } while (false)
