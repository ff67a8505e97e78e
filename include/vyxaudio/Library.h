// The library's exported functions.
//
// The host calls them from its main thread, one at a time, in this order:
//
//   1. MMSetLogger, MMSetLocalStorage, MMSetAudioRegValue, InitQor4Audio
//   2. optionally MMCheckWizardStatus and MMIsAudioDeviceNormal
//   3. MMCreateAudioCC and/or MMCreateAudioWizardCtrl
//   4. MMDestroyAudioCC and/or MMDestroyAudioWizardCtrl
//   5. UnInitQor4Audio
//
// Each destroy function makes the library forget the storage, and the logger that a session made later would be given;
// the host sets both again before it creates anything anew. The logger itself keeps receiving lines (see MMSetLogger).
#pragma once

#include <vyxaudio/Devices.h>
#include <vyxaudio/Export.h>
#include <vyxaudio/Logger.h>
#include <vyxaudio/Settings.h>

class IMMAudioClient;     // <vyxaudio/AudioClient.h>
class IMMAudioClientSink; // <vyxaudio/AudioClientSink.h>
class IAudioWizardImpl;   // <vyxaudio/Wizard.h>, as are the next two
class IAudioWizardSink;
enum AWResult : int;

/// The results of MMCreateAudioCC and MMDestroyAudioCC.
inline constexpr long kAudioCCOk = 0;
inline constexpr long kAudioCCMissingArgument = 2;
inline constexpr long kAudioCCNotCreated = 3;

/// What MMCheckWizardStatus reports.
inline constexpr long kWizardNotNeeded = 0;
inline constexpr long kWizardNeverRun = 3;
inline constexpr long kWizardDevicesChanged = 4; ///< a saved device is gone, or a new USB device awaits its test

/// The results of MMIsAudioDeviceNormal. They are not bits: with neither device the result is 4.
inline constexpr int kAudioDevicesNormal = 0;
inline constexpr int kAudioNoMicrophone = 1;
inline constexpr int kAudioNoSpeaker = 2;
inline constexpr int kAudioNoDevices = 4;

extern "C" {

/// Sends the library's lines (module "WQA") and the media engine's (module "QOR") to `logger`, from any thread.
/// Up to 200 lines written earlier follow at once. The logger must be owned by a std::shared_ptr, and the library
/// shares that ownership; one that is not counts as null. With null the engine's lines are dropped, while the
/// library's own keep going to the earlier logger. The destroy functions do not change where lines go: the library's
/// own and the engine's (until UnInitQor4Audio) keep reaching this logger after them, until the next MMSetLogger with
/// a logger. The sessions' lines go to the logger that was set when the latest session was made, for every session:
/// they follow a new MMSetLogger only from the next initialisation of a client on, and stop when one is initialised
/// after a destroy without a new MMSetLogger.
VYX_EXPORT void MMSetLogger(jvoutil::ILogger* logger);

/// Writes changed settings to `localStorage` from now on; with null they are kept in memory only. The host keeps the
/// object alive until it has set another or a destroy function has returned: a destroy waits for a save in progress
/// on another thread, and the storage is not called after it.
VYX_EXPORT void MMSetLocalStorage(jvoutil::ILocalStorage* localStorage);

/// Copies the settings that the host has read from its storage. Null is ignored.
VYX_EXPORT void MMSetAudioRegValue(StdAudioRegValue* regValue);

/// Keeps the media engine initialised until UnInitQor4Audio. `bMFPrefer` is passed on to the engine.
VYX_EXPORT void InitQor4Audio(bool bMFPrefer);

/// Releases the media engine, unless a client or wizard still uses it, and ends the engine's log lines.
VYX_EXPORT void UnInitQor4Audio();

/// Runs the main thread's due events and timers. A host whose main thread runs a Qt event loop need not call it; any
/// other calls it regularly, since the media starts there: without it a call joins, but sends and hears nothing.
VYX_EXPORT void MMDoThreadHeartBeat();

/// Writes to `*result` whether the host should offer the setup wizard: kWizardNotNeeded, kWizardNeverRun or
/// kWizardDevicesChanged. A new USB device is stored as the one to test. Returns 0; a null `result` is logged and
/// nothing is checked.
VYX_EXPORT int MMCheckWizardStatus(long* result);

/// Tells whether a usable microphone and speaker exist: kAudioDevicesNormal, kAudioNoMicrophone, kAudioNoSpeaker or
/// kAudioNoDevices.
VYX_EXPORT int MMIsAudioDeviceNormal();

/// Creates an audio client that notifies `pAudioClientSink`, which must stay valid until MMDestroyAudioCC has
/// returned. `vdiClient` says that the process is a thin-client endpoint, which does not grade the microphone's
/// quality. The last argument is ignored.
/// Returns kAudioCCOk, kAudioCCMissingArgument or kAudioCCNotCreated; `*ppAudioClient` is written on success only.
VYX_EXPORT long MMCreateAudioCC(IMMAudioClientSink* pAudioClientSink, IMMAudioClient** ppAudioClient, bool vdiClient,
                                void* reserved);

/// Ends the client's call and destroys it. The last argument is ignored. Before it returns it runs the teardown of
/// MMStopAudio, also when the host has stopped already: the telemetry sender receives the leave event (11003), the
/// engine's session metrics and the call summary (11001), and in hybrid mode the sink the own MM_NOTIFY_USER_LEAVE and
/// kAudioLeft. After an MMStopAudio these repeat what the stop sent, the summary with a new leave time: a host that
/// counts calls from 11001 leaves out one that arrives inside this function after an MMStopAudio.
/// Called from the host's code that the library is running (a notice, the telemetry sender, the meeting
/// configuration, the storage or the logger), on whatever thread, or on another thread than the main one, it destroys
/// nothing there, since that code returns into the library: it cuts the client off from the host's objects at once,
/// sending nothing more, not even what the teardown sends, and the main thread destroys it when it next runs its events
/// (MMDoThreadHeartBeat, or the Qt event loop) or in UnInitQor4Audio, whichever comes first.
/// Either way, once it has returned the library calls neither the client's sink, meeting configuration and telemetry
/// sender nor the storage again, and calls to them in progress on other threads have ended: the host may free them.
/// Only the logger is called on (see MMSetLogger), and the certificate callback, which is the process's and stays
/// registered. The pointer is not to be used again; a second destroy of it from the host's code that the first one
/// runs is ignored.
/// Returns kAudioCCOk, or kAudioCCMissingArgument for null.
VYX_EXPORT long MMDestroyAudioCC(IMMAudioClient* pAudioClient, void* reserved);

/// Hands out the process's one setup wizard, creating it for `pSink` if there is none; an existing wizard keeps its
/// sink. Always returns 0: the host checks `audioWizardImpl` for null.
VYX_EXPORT long MMCreateAudioWizardCtrl(IAudioWizardImpl*& audioWizardImpl, IAudioWizardSink* pSink);

/// Destroys the setup wizard, whatever pointer is passed, and the device checks' wizard. Called from the host's code
/// that the library is running (a wizard's notice, the storage or the logger), or on another thread than the main one,
/// it destroys nothing there, since that code returns into the wizard: it cuts the wizard off from its sink at once,
/// and the main thread destroys it when it next runs its events (MMDoThreadHeartBeat, or the Qt event loop) or in
/// UnInitQor4Audio, whichever comes first. Either way, once it has returned the library calls neither the wizard's
/// sink nor the storage again, and calls to them in progress on other threads have ended: the host may free them.
/// Only the logger is called on (see MMSetLogger). Returns 0.
VYX_EXPORT long MMDestroyAudioWizardCtrl(IAudioWizardImpl* audioWizardImpl);

/// As MMCreateAudioWizardCtrl, but returns 10003 when no wizard can be made, else 0.
VYX_EXPORT AWResult CreateAudioWizardInst(IAudioWizardImpl*& audioWizardImpl, IAudioWizardSink* pSink);

/// As MMDestroyAudioWizardCtrl, but it leaves the device checks' wizard, and the library keeps the logger and the
/// storage. Returns 0.
VYX_EXPORT AWResult DeleteAudioWizardInst(IAudioWizardImpl* audioWizardImpl);

} // extern "C"

/// Fills the two records with the devices that a call would use: the saved one, or the system's default where that
/// side follows the default or the saved device is gone. A flag becomes 0 when its side has no device at all.
/// Returns 0 when a saved device is missing among those present or the media engine is unavailable, else 1.
VYX_EXPORT int GetDevice(AudioCCdeviceID& recordDevice, AudioCCdeviceID& playDevice, int& micOk, int& spkOk);

/// Records the host's wish. It has no effect: settings are persisted whenever a storage is set.
VYX_EXPORT void MMIsUseLocalStorage(bool useLocalStorage);

// The settings by key, as listed in <vyxaudio/Settings.h>; keys are case-sensitive. A null key, or a null value that
// is to be set, changes nothing. These three may be called from any thread.

/// Sets the setting and, with `bSave`, writes it to the storage, even under a key that is no setting. Returns 1.
VYX_EXPORT int SetValueToReg(char* key, char* value, bool bSave);

/// Puts the setting back to its default and deletes it from the storage. Returns 1.
VYX_EXPORT int RemoveValueFromReg(char* key);

/// Sets the setting, or with `bRemove` puts it back to its default, and leaves the storage alone.
VYX_EXPORT void UpdateRegValue(char* key, char* value, bool bRemove);

// The same three for constant texts such as literals. The library never writes through the pointers, and these
// forms are no exports of their own: they compile into the caller.
inline int SetValueToReg(const char* key, const char* value, bool bSave)
{
    return SetValueToReg(const_cast<char*>(key), const_cast<char*>(value), bSave);
}

inline int RemoveValueFromReg(const char* key)
{
    return RemoveValueFromReg(const_cast<char*>(key));
}

inline void UpdateRegValue(const char* key, const char* value, bool bRemove)
{
    UpdateRegValue(const_cast<char*>(key), const_cast<char*>(value), bRemove);
}
