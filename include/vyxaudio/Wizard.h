// The setup wizard: lists, chooses, tests and saves the microphone and the speaker.
//
// The host gets the one wizard of the process from MMCreateAudioWizardCtrl (<vyxaudio/Library.h>), calls init()
// once and then WizardOpen() and WizardClose() around each showing of its page. Every operation is called from the
// host's main thread, the one that ran init(). Notices arrive through IAudioWizardSink, mostly on that same thread
// (from its timers); the sink is never called after Terminate().
#pragma once

#include <vyxaudio/Devices.h>

/// The result of most wizard operations.
enum AWResult : int {
    AW_OK = 0,                ///< done, or there was nothing to do
    AW_DEVICE_NOT_LISTED = 1, ///< the device is not among those the system lists
    AW_NO_DEVICE = 2,         ///< no media engine, no device list, no such device, or the device refused
    AW_NOT_ALLOWED = 3,       ///< no microphone exists, or that side follows the system's default
    AW_WRONG_STATE = 4,       ///< already running or not running, nothing saved, or an unusable record
    AW_FOLLOWS_DEFAULT = 5,   ///< a device to test was asked for while that side follows the system's default
    AW_NOT_CREATED = 10003,   ///< no wizard could be made
};

/// Which side an operation or a notice concerns.
enum WIZARD_DEVICE_TYPE : int {
    WIZARD_RECORD_DEVICE = 0, ///< the microphone
    WIZARD_PLAY_DEVICE = 1,   ///< the speaker
};

/// The steps of the microphone test.
enum WIZARD_MIC_TEST_STATUS : int {
    WIZARD_MIC_TEST_RECORD = 1,   ///< keep what the microphone sends from now on
    WIZARD_MIC_TEST_PLAYBACK = 2, ///< play back what was kept
    WIZARD_MIC_TEST_STOP = 3,     ///< end the playback and forget the recording
};

/// The codes of IAudioWizardSink::OnWizardNotify.
enum WIZARD_NOTIFY_CODE : int {
    WIZARD_NOTIFY_INPUT_ASD = 1,   ///< data: bool*, whether the microphone now follows the system's default
    WIZARD_NOTIFY_OUTPUT_ASD = 2,  ///< data: bool*, the same for the speaker
    WIZARD_NOTIFY_DATA_SOURCE = 3, ///< data: int*, the WIZARD_DEVICE_TYPE of a device that changed its jack
    WIZARD_NOTIFY_ERROR = 4,       ///< data: int*, an engine error such as qor::kPlaybackDeviceFailed
};

/// What the host implements to hear from the wizard. Pointers are valid for the length of the call.
class IAudioWizardSink {
public:
    virtual ~IAudioWizardSink() = default;

    /// The speaker's level, 0 to 9, every 30 ms while a speaker test or a microphone playback plays.
    virtual void OnPlayLevelChanged(unsigned level) = 0;
    /// The microphone's level, 0 to 9, when it changed, while the capture test runs.
    virtual void OnRecordLevelChanged(unsigned level) = 0;
    /// A device of that side was added (0) or removed (1).
    virtual void OnDeviceListItemChanged(int deviceType, const char* uniqueName, int changeType) = 0;
    /// Volumes in percent.
    virtual void OnRecordVolumeChanged(unsigned percent) = 0;
    virtual void OnPlayVolumeChanged(unsigned percent) = 0;
    virtual void OnRecordMuteChanged(bool muted) = 0;
    virtual void OnPlayMuteChanged(bool muted) = 0;
    /// A speaker test (1) or a microphone playback (0) has reached its end. A stopped test sends nothing.
    virtual void OnTestFinished(unsigned type) = 0;
    /// The system's default device of that side, by its unique name.
    virtual void OnDefaultDeviceUpdate(int deviceType, const char* name) = 0;
    /// The whole current list of that side.
    virtual void OnDeviceListChanged(int deviceType, VYXAUDIODEVICELIST& list) = 0;
    /// See WIZARD_NOTIFY_CODE.
    virtual void OnWizardNotify(int code, void* data) = 0;
};

/// The wizard as the host drives it. Results are AWResult unless said otherwise.
class IAudioWizardImpl {
public:
    virtual ~IAudioWizardImpl() {}

    /// Sets up the wizard's own local media line, chooses the system's default devices and reports both device
    /// lists, both defaults and both volumes. 2 without a media engine.
    virtual AWResult init() = 0;
    /// Stops everything and lets go of the media engine; the sink is not called afterwards. 0.
    virtual AWResult Terminate() = 0;
    /// The page opens: reports the mute states and volumes, and may offer a USB device to test. 0.
    virtual AWResult WizardOpen() = 0;
    /// The page closes: ends the tests and forgets the recording; with true, records that the wizard has run. 0.
    virtual AWResult WizardClose(bool bReloadSetting) = 0;

    virtual long GetRecordDeviceNum() = 0;
    virtual long GetPlayDeviceNum() = 0;
    /// Append the devices; 2 without a media engine.
    virtual AWResult GetRecordDeviceList(VYXAUDIODEVICELIST& list) = 0;
    virtual AWResult GetPlayDeviceList(VYXAUDIODEVICELIST& list) = 0;
    /// The system's default devices; 2 when there is none.
    virtual AWResult GetDefaultRecordDevice(VYXAUDIODEVICEID& device) = 0;
    virtual AWResult GetDefaultPlayDevice(VYXAUDIODEVICEID& device) = 0;
    /// The saved devices; 4 when none is saved.
    virtual AWResult GetInitRecordDevice(VYXAUDIODEVICEID& device) = 0;
    virtual AWResult GetInitPlayDevice(VYXAUDIODEVICEID& device) = 0;
    /// A newly plugged device that awaits its test, handed out once; 4 when there is none, 5 while that side follows
    /// the system's default.
    virtual AWResult GetRecordDeviceToTest(VYXAUDIODEVICEID& device) = 0;
    virtual AWResult GetPlayDeviceToTest(VYXAUDIODEVICEID& device) = 0;
    /// 0 when a speaker awaits its test, else 4.
    virtual AWResult IsUSBDeviceToTest() = 0;
    /// The saved devices, as GetInitRecordDevice and GetInitPlayDevice.
    virtual AWResult GetCurrentRecordDevice(VYXAUDIODEVICEID& device) = 0;
    virtual AWResult GetCurrentPlayDevice(VYXAUDIODEVICEID& device) = 0;
    /// Forget the devices that await their test. 0.
    virtual AWResult UiDelTestDeviceRegistry() = 0;
    virtual AWResult UiDelTestRecordDeviceRegistry() = 0;
    virtual AWResult UiDelTestPlayDeviceRegistry() = 0;

    /// Switch the wizard's device without saving it: 0; 1 when the system does not list it; 2 when the device
    /// refused or, for the speaker, before the wizard's media line is ready (the device is then applied once it
    /// is); 3 while that side follows the system's default; 4 for a record that names no device.
    virtual AWResult SetRecordDevice(VYXAUDIODEVICEID& device) = 0;
    virtual AWResult SetPlayDevice(VYXAUDIODEVICEID& device) = 0;
    /// Save the device for the calls to come, unless that side follows the system's default. 0.
    virtual AWResult SaveRecordDevice(const VYXAUDIODEVICEID& device) = 0;
    virtual AWResult SavePlayDevice(const VYXAUDIODEVICEID& device) = 0;
    /// Whether the records have the same flow and the core id of `a` begins that of `b`; empty ids never match.
    virtual bool BeSameDeviceID(const VYXAUDIODEVICEID& a, const VYXAUDIODEVICEID& b) = 0;

    /// The capture test: the microphone's level goes to OnRecordLevelChanged. 4 when already running or without a
    /// media engine, 3 without a microphone.
    virtual AWResult StartRecord() = 0;
    /// 4 when it was not running.
    virtual AWResult StopRecord() = 0;
    /// The speaker test plays a chime of 2.5 s, once or until stopped. 0.
    virtual AWResult StartPlay(bool bLoop) = 0;
    virtual AWResult StopPlay() = 0;

    /// Volumes in percent; 0 without a device.
    virtual unsigned long GetRecordDeviceVolume() = 0;
    virtual unsigned long GetPlayDeviceVolume() = 0;
    /// A volume above 100 counts as 100; a volume above 0 also unmutes the device. 0.
    virtual AWResult SetPlayDeviceVolume(unsigned long ulVolum) = 0;
    virtual AWResult SetRecordDeviceVolume(unsigned long ulVolum) = 0;

    /// The saved automatic gain control.
    virtual bool GetInitAGC() = 0;
    /// Switches the wizard's automatic gain control, without saving.
    virtual void SetAGC(bool enable) = 0;
    virtual AWResult SaveAGC(bool enable) = 0;
    /// The wizard's side follows the system's default from now on (switching to it at once), or stays where it is.
    /// Calls that follow learn of it. OnWizardNotify tells the sink. 0.
    virtual AWResult SetOutputASD(bool enable) = 0;
    virtual AWResult SetInputASD(bool enable) = 0;
    virtual bool GetOutputASD() = 0;
    virtual bool GetInputASD() = 0;
    /// Save the choice and take it without switching devices.
    virtual void SaveOutputASD(bool enable) = 0;
    virtual void SaveInputASD(bool enable) = 0;
    virtual bool GetSavedOutputASD() { return true; }
    virtual bool GetSavedInputASD() { return true; }
    /// Mutes or unmutes the device of that side in every scope.
    virtual void MuteDevice(WIZARD_DEVICE_TYPE /*type*/, bool /*mute*/) {}
    /// The microphone test: record while the capture test runs, then play it back; OnTestFinished(0) at its end.
    virtual void TestMicrophone(WIZARD_MIC_TEST_STATUS /*status*/) {}
    virtual void SaveOriginalSound(bool /*enable*/) {}
    virtual bool GetSavedOriginalSound() { return false; }
    /// Noise reduction and its mode; with bSaved false they are taken but not written to the host's storage.
    virtual void SaveBNR(bool /*bEnable*/, bool /*bSaved*/) {}
    virtual bool GetSavedBNR() { return false; }
    virtual void SaveBNR_Mode(int /*mode*/, bool /*bSaved*/) {}
    virtual int GetSavedBNR_Mode() { return 0; }
};
