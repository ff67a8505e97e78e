#pragma once

#include "engine/Connection.h"

#include <vyxaudio/Devices.h>
#include <vyxaudio/LanguageProfiles.h>
#include <vyxaudio/MediaTypes.h>

#include <cstdint>
#include <string>

class IAudioSessionDevice;
class IKalMQDStatsSink;

/// Where the payload cipher stands.
enum class ContentCipherState {
    NotCalledFor, ///< The payloads carry no cipher of the channel's: in the clear, or under SRTP alone.
    Working,      ///< Every track has a keyed cipher; before there are tracks, the keys would give one.
    Failed,       ///< A cipher is called for and cannot be keyed: nothing is sent or played.
};

/// What the media channel reports to its owner. Pointers are valid only during the call.
///
/// Packets and raw audio arrive on the engine's threads, engine events on the main thread, and the rest on
/// the thread whose call caused them, before that call returns. No channel lock is held meanwhile.
class IAudioQORChannelSink {
public:
    virtual ~IAudioQORChannelSink() = default;

    virtual void OnSendSDP(const char* sdp) = 0;
    /// One outgoing packet and the microphone's speech level. The result goes back to the engine.
    virtual int OnSendRTPData(const char* data, unsigned int length, unsigned short reserved, int level) = 0;
    virtual int OnSendRTCPData(const char* data, unsigned int length) = 0;
    /// Raw audio, only while SetExternalProcess is on.
    virtual void OnProcess(bool isCapture, char* data, int length, qor::_tagAudioRawFormat format) = 0;
    virtual void OnCurrentDeviceChange() = 0;
    virtual void OnSendMyCSI(unsigned int csi) = 0;
    virtual void OnNoiseDetected(bool noise, qor::QorNoiseReason reason) = 0;
    virtual void OnNoiseCollected(const char* meta, int sampleRate, float* data, unsigned int length) = 0;
    virtual void OnNetworkStatus(qor::QorNetworkStatus status, qor::QorNetworkDirection direction) = 0;
    /// An engine error, a track that failed to start, or keys that cannot protect the media
    /// (qor::kMediaCipherFailed).
    virtual void OnError(int code, long detail) = 0;
    virtual void OnTrackStarted(int result, bool isRecord) = 0;
    virtual void OnEventReportReady(qor::QorEventMetricsType type, const char* text) = 0;
    virtual void OnPerformanceStatus(qor::QorPerformanceStatus status, qor::QorPerformanceReason reason) = 0;
    /// The user speaks while muted.
    virtual void OnMuteNotified(bool flag) = 0;
    virtual void OnIndicationResult(unsigned long mid, const qor::_tagIndicationResult* result) = 0;
    /// The user now speaks into another language group.
    virtual void OnSpeakerChange(bool isMainGroup, unsigned int groupId, unsigned int prevGroupId) = 0;
};

/// The audio path of one session over the media engine.
///
/// Order of use: the switches marked "stored", Initialize, SetDeviceCtrl, Open, the call, Close,
/// UnInitialize. The channel is created, initialised and destroyed on the main thread; the other
/// operations may come from any thread. An int result is 0 or an engine result code unless noted.
class IAudioMediaQORChannel {
public:
    virtual ~IAudioMediaQORChannel() = default;

    /// The receiver of device, volume and mute events; null detaches it.
    virtual void SetDeviceCtrl(IAudioSessionDevice* device) = 0;
    /// Creates and configures the connection unless there is one. False when the engine gave none.
    virtual bool Initialize() = 0;
    /// Gives back everything acquired since Initialize; may be repeated. Waits for the audio threads,
    /// so the caller must hold no lock that the sink takes on them.
    virtual bool UnInitialize() = 0;

    /// Off the main thread these two are posted to it, and take effect in the order of the calls.
    virtual void StopPlayBack() = 0;
    virtual void StartPlayBack() = 0;
    /// True when the microphone track started. Without a track yet, it starts when it arrives.
    virtual bool StartRecord() = 0;
    /// True when capture was running.
    virtual bool StopRecord() = 0;
    /// False without a microphone track; the choice is remembered for it all the same.
    virtual bool MuteRecord() = 0;
    virtual bool UnMuteRecord() = 0;

    /// Local recording of the meeting audio: 0 or -1.
    virtual long StartRecord4T(qor::IQorMediaRecord* recorder) = 0;
    virtual long StopRecord4T() = 0;
    virtual long PauseRecord4T() = 0;
    virtual long ResumeRecord4T() = 0;

    /// Tracks start only between Open and Close.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    /// Routes raw audio to the sink's OnProcess. True only when it is asked for and was already on.
    virtual bool SetExternalProcess(bool enable) = 0;
    /// Stored. Two names for the id with which the connection is created.
    virtual void SetNodeID(uint32_t id) = 0;
    virtual void SetCallID(uint32_t id) = 0;

    /// The offer arrives later through the sink's OnSendSDP.
    virtual void GetSDPOffer() = 0;
    virtual void UpdateSDP(const char* sdp) = 0;
    virtual void NotifyFailover() = 0;
    /// No packet passes in either direction before the first call.
    virtual void UpdateDataTransport(bool bUDP) = 0;

    /// Selects devices by unique name, except in a direction that follows the system default. An
    /// unknown name sets that direction's error to 1 and, with useDefault, selects the default.
    virtual int SetSoundDevices(const char* mic, int& micErr, const char* speaker, int& spkErr, bool useDefault) = 0;
    virtual bool GetSysDefaultMicrophone(tagAudioQORDeviceID& record) = 0;
    virtual bool GetSysDefaultSpeaker(tagAudioQORDeviceID& record) = 0;
    /// The device selected by name; false while the direction follows the system default.
    virtual bool GetUsingMicrophone(tagAudioQORDeviceID& record) = 0;
    virtual bool GetUsingSpeaker(tagAudioQORDeviceID& record) = 0;

    /// Volumes are in percent.
    virtual int GetSpeakerVolume() = 0;
    virtual int GetMicVolume() = 0;
    virtual void RegisterMQDStatsSink(IKalMQDStatsSink* sink) = 0;
    virtual void UnregisterMQDStatsSink(IKalMQDStatsSink* sink) = 0;
    virtual void SetSpeakerVolume(int percent) = 0;
    virtual void SetMicVolume(int percent) = 0;
    virtual void MuteVolumeSpeaker(bool mute) = 0;
    /// False, with the level untouched, without a track of that direction.
    virtual bool GetOutputSpeechLevel(unsigned int& level) = 0;
    virtual bool GetInputSpeechLevel(unsigned int& level) = 0;

    virtual void RecvRTPData(const char* data, unsigned long length) = 0;
    virtual void RecvRTCPData(const char* data, unsigned long length) = 0;
    /// A packet for an ad-hoc track, which is played locally and never sent.
    virtual void RecvRTPData(uint32_t trackId, const char* data, unsigned long length) = 0;
    virtual void CreateAdhocAudioTrack(uint32_t trackId) = 0;

    /// No effect: the engine always cancels echo.
    virtual void EchoCancellation(bool on) = 0;
    virtual void SetAGCEnable(bool on) = 0;
    /// Switching it off also moves the codec to its HD set-up, for the rest of the connection.
    virtual void SetNREnable(bool on) = 0;
    virtual void SetBNREnable(bool on) = 0;
    virtual void SilenceDetect(bool on) = 0;
    /// Automatic switching: the direction follows the system default device.
    virtual int SetInputASD(bool on) = 0;
    virtual int SetOutputASD(bool on) = 0;

    virtual int GetQoeReport(qor::_QorQoEMInfo& record) = 0;
    /// The client's id of the codec in use (11 iLBC, 13 Opus, 14 G.711); 0 when unknown.
    virtual int GetCodec() = 0;
    /// The engine's text, or null.
    virtual const char* GetSrtpCryptoSuite() = 0;
    virtual bool IsDeviceExist(tagAudioQORDeviceID& record) = 0;

    /// Keeps copies of the payload cipher's parameters for tracks that arrive later;
    /// UpdateMediaContentCipher applies them to the existing ones. While they call for a cipher and
    /// none is working, no media is sent or played.
    virtual void SetEncryptInfo(uint8_t byEncryption, uint8_t byAppEncryption, const uint8_t* randomNum,
                                uint32_t randomNumLen, uint32_t confId, uint32_t siteId, uint32_t meetingKey,
                                const uint8_t* iv, uint32_t ivLen, uint16_t keyVersion, const uint8_t* sessionKey,
                                uint32_t sessionKeyLen) = 0;
    /// When the keys call for a cipher that none of them can key, the sink hears OnError with
    /// qor::kMediaCipherFailed.
    virtual void UpdateMediaContentCipher() = 0;
    virtual ContentCipherState GetContentCipherState() = 0;

    /// Stored.
    virtual int SetFileCapture(const char* path, bool loop) = 0;
    /// Applied when the next playback track arrives, once in the channel's life.
    virtual int SetFileRender(const char* path, bool loop) = 0;
    virtual void AddObservedCSI(uint32_t csi, const char* data, unsigned long length) = 0;
    /// Reports the microphone track's source id through the sink's OnSendMyCSI, if there is a track.
    virtual void NotifyMyCSI() = 0;
    /// While off, received RTP is dropped.
    virtual void SetDecodeEnable(bool enable) = 0;
    virtual int SetAudioCodecQOR(int codec) = 0;
    /// All zero without a connection.
    virtual qor::_tagAudioConnectionStatistics GetAudioStatistics() = 0;
    /// Stored.
    virtual int SetQosEnable(bool enable) = 0;
    /// The engine's JSON text; null without a connection.
    virtual const char* GetMediaSessionMetrics() = 0;
    /// Valid until the next call.
    virtual const char* GetQORVersion() = 0;
    /// Stored.
    virtual void SetUsingAlphaAEC(int type) = 0;
    virtual int EnableNoiseDetection(bool enable, int warningEvents) = 0;
    virtual int EnableNoiseCollection(bool enable) = 0;
    virtual int EnableKeyDumpFiles(uint32_t flags) = 0;
    virtual int EnableKeyDumpFilesPath(char* path, uint32_t length) = 0;
    virtual int EnableAllDumpFiles(bool enable) = 0;
    /// Always fails.
    virtual int EnableAEC(bool enable) = 0;
    /// These six are stored.
    virtual int SetSupportHD(bool enable) = 0;
    virtual int SetAudioLowPacketRates(bool enable) = 0;
    virtual int SetSupportRSFEC(bool enable) = 0;
    virtual int EnableInsensitiveUDP(bool enable) = 0;
    virtual int EnhanceTCPThroughput(bool enable) = 0;
    virtual int SetEnableSRTP(bool enable) = 0;
    /// Looks the devices selected by name up afresh and hands them to the engine again.
    virtual int ResetAudioTrack() = 0;
    /// While media is off no track starts.
    virtual int SetMediaStatus(bool on) = 0;
    /// The engine's JSON options: stored, and applied at once.
    virtual int SetFeaturePayLoads(std::string text) = 0;
    virtual int SetFeaturePayLoadsByCB(std::string text) = 0;
    /// Carries no reference; null outside Initialize and UnInitialize.
    virtual qor::IQorMediaConnection4T* GetQorMediaConn() = 0;
    /// The report arrives later through the sink's OnEventReportReady.
    virtual int GetEventReport(uint32_t type) = 0;
    /// The mode of end-to-end ciphers built from now on.
    virtual int SetEnableAes256GCM(bool enable) = 0;
    /// An audio-bridge user's microphone is never started.
    virtual int SetABUser(bool isABUser) = 0;

    /// End-to-end keys by epoch: the connection's result, or 2 without a connection.
    virtual int UpdateEpochKey(uint64_t epochId, const uint8_t* key, uint32_t keyLen, uint32_t senderId, bool add,
                               uint16_t senderIdBits) = 0;
    virtual int SetUseEpoch(uint64_t epochId) = 0;
    virtual int InitSframe(uint16_t cipherSuite, uint16_t epochBits) = 0;
    virtual int PurgeKeyBefore(uint64_t epochId) = 0;

    /// Simultaneous interpretation; one caller at a time. Lists are ignored until the reader exists.
    virtual void CreateProfileReader() = 0;
    virtual void SetLanguageProfiles(const MmAudioLanguageProfileList& profiles) = 0;
    virtual void ResetLanguageProfiles() = 0;

    virtual void SetBNRTalkerMode(int mode) = 0;
};
