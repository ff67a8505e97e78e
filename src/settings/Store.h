// The keys of the persisted settings. The operations on them (MMSetAudioRegValue, SetValueToReg, RemoveValueFromReg
// and UpdateRegValue) are exported, and so are declared in <vyxaudio/Library.h>.
#pragma once

#include "settings/Globals.h"

#include <vyxaudio/Library.h>

#include <string>

inline constexpr char kKeyWizardRunned[] = "QOR_Audio_Wizard_RUNNED";
inline constexpr char kKeyAGC[] = "QOR_Audio_AGC";
inline constexpr char kKeyOriginalSound[] = "QOR_Audio_Original_Sound";
inline constexpr char kKeyBNR[] = "QOR_Audio_BNR_New";
inline constexpr char kKeyBNRMode[] = "QOR_Audio_BNR_Mode";
inline constexpr char kKeyInputASD[] = "QOR_Audio_InputAsd";
inline constexpr char kKeyOutputASD[] = "QOR_Audio_OutputAsd";
inline constexpr char kKeyTestSpeakerExists[] = "QORTEPlay.nSpkExist";

/// The four devices that the settings remember.
enum class DeviceGroup {
    InitInput,  ///< the chosen microphone
    InitOutput, ///< the chosen speaker
    TestInput,  ///< the microphone that awaits its test
    TestOutput, ///< the speaker that awaits its test
};

enum class DeviceField {
    FriendlyName,
    CoreID,
    WaveID,
    GUID,
    InterfaceID,
    ShortName,
};

/// For example "QORPlay.sCoreID".
const char* DeviceKey(DeviceGroup group, DeviceField field);

/// One of a device's settings as text; the wave id is in signed decimal.
std::string DeviceSetting(const StdAudioRegValue& settings, DeviceGroup group, DeviceField field);
