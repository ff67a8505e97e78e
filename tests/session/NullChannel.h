/*
 * Supplies an inert IAudioMediaQORChannel, so that a test double can derive from it and override
 * just the calls its test is about. The class adds no data members: arguments are dropped and no
 * call changes what a later one answers, so there is no order of calls to respect. Non-void
 * methods return a value-initialized result, which is false for bool, 0 for integers and null for
 * pointers; the cipher state alone is spelled out by name. Because the methods are marked
 * override, a signature changed in the interface stops the build here instead of leaving a stray
 * method behind.
 */
#pragma once

#include "contracts/MediaChannel.h"

/// A media channel that does nothing and answers with zeroes, for tests that override what they need.
class NullChannel : public IAudioMediaQORChannel {
public:
    void SetDeviceCtrl(IAudioSessionDevice* device) override {}
    // Answers false, as Open and StartRecord do below. Code under test that reads false as failure
    // takes its error path, so a test of the normal path has to override these.
    bool Initialize() override { return {}; }
    bool UnInitialize() override { return {}; }
    void StopPlayBack() override {}
    void StartPlayBack() override {}
    bool StartRecord() override { return {}; }
    bool StopRecord() override { return {}; }
    bool MuteRecord() override { return {}; }
    bool UnMuteRecord() override { return {}; }
    // The recorder is neither called nor kept, so no reference is taken on it and the test may
    // pass null.
    long StartRecord4T(qor::IQorMediaRecord* recorder) override { return {}; }
    long StopRecord4T() override { return {}; }
    long PauseRecord4T() override { return {}; }
    long ResumeRecord4T() override { return {}; }
    bool Open() override { return {}; }
    void Close() override {}
    bool SetExternalProcess(bool enable) override { return {}; }
    void SetNodeID(uint32_t id) override {}
    void SetCallID(uint32_t id) override {}
    // Produces no offer and calls nobody back; a test whose code waits for an offer must override
    // this and deliver one itself.
    void GetSDPOffer() override {}
    void UpdateSDP(const char* sdp) override {}
    void NotifyFailover() override {}
    void UpdateDataTransport(bool bUDP) override {}
    // Returns 0 without writing micErr or spkErr. A caller that reads them afterwards sees the
    // values it put there, so they must be initialized before the call.
    int SetSoundDevices(const char* mic, int& micErr, const char* speaker, int& spkErr, bool useDefault) override
    {
        return {};
    }
    // The false comes with an untouched record, here and in the three getters that follow; its
    // fields keep what the caller had in them.
    bool GetSysDefaultMicrophone(tagAudioQORDeviceID& record) override { return {}; }
    bool GetSysDefaultSpeaker(tagAudioQORDeviceID& record) override { return {}; }
    bool GetUsingMicrophone(tagAudioQORDeviceID& record) override { return {}; }
    bool GetUsingSpeaker(tagAudioQORDeviceID& record) override { return {}; }
    // Stays 0 even after SetSpeakerVolume(50), because the setter stores nothing. A test that
    // reads a volume back needs both methods overridden.
    int GetSpeakerVolume() override { return {}; }
    int GetMicVolume() override { return {}; }
    // The sink is not remembered, so it gets no calls from here and may be destroyed without being
    // unregistered.
    void RegisterMQDStatsSink(IKalMQDStatsSink* sink) override {}
    void UnregisterMQDStatsSink(IKalMQDStatsSink* sink) override {}
    void SetSpeakerVolume(int percent) override {}
    void SetMicVolume(int percent) override {}
    void MuteVolumeSpeaker(bool mute) override {}
    bool GetOutputSpeechLevel(unsigned int& level) override { return {}; }
    bool GetInputSpeechLevel(unsigned int& level) override { return {}; }
    void RecvRTPData(const char* data, unsigned long length) override {}
    void RecvRTCPData(const char* data, unsigned long length) override {}
    // Overloads the two-argument form above. A subclass that overrides just one of them hides the
    // other for calls made through the subclass type; calls through the interface still reach
    // both.
    void RecvRTPData(uint32_t trackId, const char* data, unsigned long length) override {}
    void CreateAdhocAudioTrack(uint32_t trackId) override {}
    void EchoCancellation(bool on) override {}
    void SetAGCEnable(bool on) override {}
    void SetNREnable(bool on) override {}
    void SetBNREnable(bool on) override {}
    void SilenceDetect(bool on) override {}
    int SetInputASD(bool on) override { return {}; }
    int SetOutputASD(bool on) override { return {}; }
    int GetQoeReport(qor::_QorQoEMInfo& record) override { return {}; }
    int GetCodec() override { return {}; }
    // Null rather than an empty string, as with the other const char* getters in this class.
    // Building a std::string from it is undefined behavior, so code that does so needs an override
    // returning real text.
    const char* GetSrtpCryptoSuite() override { return {}; }
    bool IsDeviceExist(tagAudioQORDeviceID& record) override { return {}; }
    // None of the pointers is read or stored, so null buffers and mismatched lengths pass
    // unnoticed; a test about key handling has to capture the arguments in its own override.
    void SetEncryptInfo(uint8_t byEncryption, uint8_t byAppEncryption, const uint8_t* randomNum, uint32_t randomNumLen,
                        uint32_t confId, uint32_t siteId, uint32_t meetingKey, const uint8_t* iv, uint32_t ivLen,
                        uint16_t keyVersion, const uint8_t* sessionKey, uint32_t sessionKeyLen) override
    {}
    void UpdateMediaContentCipher() override {}
    // Named explicitly because {} would give whichever enumerator has the value zero, and that
    // would change silently if the enumeration were reordered.
    ContentCipherState GetContentCipherState() override { return ContentCipherState::NotCalledFor; }
    int SetFileCapture(const char* path, bool loop) override { return {}; }
    int SetFileRender(const char* path, bool loop) override { return {}; }
    void AddObservedCSI(uint32_t csi, const char* data, unsigned long length) override {}
    void NotifyMyCSI() override {}
    void SetDecodeEnable(bool enable) override {}
    int SetAudioCodecQOR(int codec) override { return {}; }
    qor::_tagAudioConnectionStatistics GetAudioStatistics() override { return {}; }
    int SetQosEnable(bool enable) override { return {}; }
    const char* GetMediaSessionMetrics() override { return {}; }
    const char* GetQORVersion() override { return {}; }
    void SetUsingAlphaAEC(int type) override {}
    int EnableNoiseDetection(bool enable, int warningEvents) override { return {}; }
    int EnableNoiseCollection(bool enable) override { return {}; }
    int EnableKeyDumpFiles(uint32_t flags) override { return {}; }
    // The path buffer is neither read nor written, whatever length says.
    int EnableKeyDumpFilesPath(char* path, uint32_t length) override { return {}; }
    int EnableAllDumpFiles(bool enable) override { return {}; }
    int EnableAEC(bool enable) override { return {}; }
    int SetSupportHD(bool enable) override { return {}; }
    int SetAudioLowPacketRates(bool enable) override { return {}; }
    int SetSupportRSFEC(bool enable) override { return {}; }
    int EnableInsensitiveUDP(bool enable) override { return {}; }
    int EnhanceTCPThroughput(bool enable) override { return {}; }
    int SetEnableSRTP(bool enable) override { return {}; }
    int ResetAudioTrack() override { return {}; }
    int SetMediaStatus(bool on) override { return {}; }
    int SetFeaturePayLoads(std::string text) override { return {}; }
    int SetFeaturePayLoadsByCB(std::string text) override { return {}; }
    // Null until a subclass overrides it; code that goes through the channel to reach the
    // connection must be given one, for example an object derived from NullConnection.
    qor::IQorMediaConnection4T* GetQorMediaConn() override { return {}; }
    int GetEventReport(uint32_t type) override { return {}; }
    int SetEnableAes256GCM(bool enable) override { return {}; }
    int SetABUser(bool isABUser) override { return {}; }
    int UpdateEpochKey(uint64_t epochId, const uint8_t* key, uint32_t keyLen, uint32_t senderId, bool add,
                       uint16_t senderIdBits) override
    {
        return {};
    }
    int SetUseEpoch(uint64_t epochId) override { return {}; }
    int InitSframe(uint16_t cipherSuite, uint16_t epochBits) override { return {}; }
    int PurgeKeyBefore(uint64_t epochId) override { return {}; }
    void CreateProfileReader() override {}
    void SetLanguageProfiles(const MmAudioLanguageProfileList& profiles) override {}
    void ResetLanguageProfiles() override {}
    void SetBNRTalkerMode(int mode) override {}
};
