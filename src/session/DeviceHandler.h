#pragma once

#include "contracts/SessionDevice.h"
#include "framework/Locked.h"

#include <atomic>

/// Keeps the microphone and the speaker of a call. Any thread may call it; it holds no lock while it calls the channel
/// or the sink, so the owner unlinks them only once the channel's events have stopped.
class CMMAudioDeviceComm : public IAudioSessionDevice {
public:
    explicit CMMAudioDeviceComm(IAudioSessionDeviceSink* sink);

    void SetChannelHandle(IAudioMediaQORChannel* channel) override;
    void SetAudioCtrlImp(IAudioSessionDeviceSink* sink) override;
    int StartRecord() override;
    int StopRecord() override;
    void LoadDevice() override;
    void SetDevice() override;
    bool HaveRecordDevice() override;
    bool HaveSpeakerDevice() override;
    void SetVolumeSpeaker(int percent) override;
    void SetVolumeMicrophone(int percent) override;
    void MuteVolumeSpeaker(bool mute) override;
    void OnDeviceAdd2(qor::IQorMediaEngine* engine, tagAudioQORDeviceID& device) override;
    void OnDeviceAdd(const KALAEDEVICEID& device) override;
    void OnDeviceRemove() override;
    void OnDeviceStatus(DEVICESTATUS status) override;
    int OnSpeakerMute(bool muted) override;
    int OnMicrophoneMute(bool muted) override;
    int OnVolumeSpeaker(int percent) override;
    int OnVolumeMicrophone(int percent) override;
    int OnDefaultDeviceChanged(unsigned int flow) override;

private:
    struct Devices {
        int micError = 0; // 1 once the channel has had to fall back to the default; never cleared
        int speakerError = 0;
        tagAudioQORDeviceID record{};
        tagAudioQORDeviceID play{};
    };

    void UpdateToDefaultDevice();
    void SendDeviceInfoTrace();
    void KeepDevices(const tagAudioQORDeviceID& record, const tagAudioQORDeviceID& play);

    std::atomic<IAudioMediaQORChannel*> m_pChannel = nullptr;
    std::atomic<IAudioSessionDeviceSink*> m_pSink;
    Locked<Devices> m_devices;
};
