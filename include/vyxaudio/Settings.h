// The user's audio settings, and the host's storage that keeps them between runs.
//
// The library only writes to the storage. At start-up the host reads the keys named below, all under
// kAudioSettingsPath, into a StdAudioRegValue and passes it to MMSetAudioRegValue. Numbers are stored as decimal text.
#pragma once

#include <string>

inline constexpr char kAudioSettingsPath[] = "Software/Halvo/ZozizaZodov";

namespace jvoutil {

/// The host's store of text values. It is called on the thread that changed the setting, which is the main thread
/// for the setup wizard and for devices that are plugged in. The library does not look at the results.
class ILocalStorage {
public:
    virtual ~ILocalStorage() = default;

    /// Stores `value` under `key` below `path`, replacing any earlier value.
    virtual bool saveAsStringWithPath(const std::string& path, const std::string& key, const std::string& value) = 0;

    /// Deletes `key` below `path`; the key need not exist.
    virtual bool deleteKeyWithPath(const std::string& path, const std::string& key) = 0;
};

} // namespace jvoutil

/// A field whose key is not in the storage keeps the default given here. The keys of a device are its prefix
/// followed by sFriendlyName, sCoreID, nWaveID, sGUID, sInterfaceID and sShortName.
struct tagStdAudioRegValue {
    int m_nWizardRunned = 0;  ///< QOR_Audio_Wizard_RUNNED: the setup wizard has been run
    int m_nAGC = 1;           ///< QOR_Audio_AGC: automatic gain control
    int m_nOriginalSound = 0; ///< QOR_Audio_Original_Sound
    int m_nBNR = 0;           ///< QOR_Audio_BNR_New: noise reduction
    int m_nBNRMode = 0;       ///< QOR_Audio_BNR_Mode
    int m_nInputASD = 1;      ///< QOR_Audio_InputAsd: the microphone follows the system's default
    int m_nOutputASD = 1;     ///< QOR_Audio_OutputAsd: the speaker follows the system's default
    int m_nReserved1 = -1;
    int m_nReserved2 = -1;

    // The chosen microphone, prefix "QORRecord."
    std::string m_InitInputFriendlyName;
    std::string m_InitInputCoreID;
    int m_nInitInputWaveID = 0;
    std::string m_InitInputGUID;
    std::string m_InitInputInterfaceID;
    std::string m_InitInputShortName;

    // The chosen speaker, prefix "QORPlay."
    std::string m_InitOutputFriendlyName;
    std::string m_InitOutputCoreID;
    int m_nInitOutputWaveID = 0;
    std::string m_InitOutputGUID;
    std::string m_InitOutputInterfaceID;
    std::string m_InitOutputShortName;

    // The microphone that the setup wizard is to offer for testing, prefix "QORTERecord."
    std::string m_TestInputFriendlyName;
    std::string m_TestInputCoreID;
    int m_nTestInputWaveID = 0;
    std::string m_TestInputGUID;
    std::string m_TestInputInterfaceID;
    std::string m_TestInputShortName;

    // The speaker that the setup wizard is to offer for testing, prefix "QORTEPlay."
    std::string m_TestOutputFriendlyName;
    std::string m_TestOutputCoreID;
    int m_nTestOutputWaveID = 0;
    std::string m_TestOutputGUID;
    std::string m_TestOutputInterfaceID;
    std::string m_TestOutputShortName;

    int m_nTestOutputExist = -1; ///< QORTEPlay.nSpkExist: 1 while a speaker to test is stored
};
using StdAudioRegValue = tagStdAudioRegValue;
