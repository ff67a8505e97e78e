// The device handler of a call: the client drives it, the media channel reports to it, and it reports to the client.
#pragma once

#include "framework/CmString.h"

#include <vyxaudio/Devices.h>

#include <string>

class IAudioMediaQORChannel;

namespace qor {
class IQorMediaEngine;
}

enum DEVICESTATUS : int {
    kRecordDeviceMisconfigured = 0,
    kDevicesConfigured = 1,
};

using KALAEDEVICEID = AudioCCdeviceID;

/// Called on the thread that called the handler, without the handler's lock. The handler ignores every result.
class IAudioSessionDeviceSink {
public:
    virtual int OnVolumeSpeaker(int percent) = 0;
    virtual int OnVolumeMicrophone(int percent) = 0;
    virtual int OnSpeakerMute(bool muted) = 0;
    virtual int OnMicrophoneMute(bool muted) = 0;
    virtual void OnDeviceStatus(DEVICESTATUS status) = 0;
    virtual bool OnDeviceAdd(int flow) = 0;
    virtual bool OnDeviceRemove(int flow) = 0;
    virtual int OnDefaultDeviceChanged(unsigned int flow, tagAudioQORDeviceID device) = 0;
    virtual int SendAudioInfoTrace(unsigned short type, CCmString text) = 0;
    virtual void UpdateDeviceInfo(std::string playName, std::string recordName) = 0;

protected:
    ~IAudioSessionDeviceSink() = default;
};

/// A missing channel or sink is no error: the calls on it are skipped.
class IAudioSessionDevice {
public:
    virtual ~IAudioSessionDevice() = default;

    /// Neither is owned; null unlinks.
    virtual void SetChannelHandle(IAudioMediaQORChannel* channel) = 0;
    virtual void SetAudioCtrlImp(IAudioSessionDeviceSink* sink) = 0;

    /// Starts and unmutes the capture; 1 when it started, else 0.
    virtual int StartRecord() = 0;
    /// Mutes the capture, which keeps running; 1 when it was muted, else 0.
    virtual int StopRecord() = 0;

    /// Chooses the saved devices, or the system's default for a side that follows it or whose device is gone.
    virtual void LoadDevice() = 0;
    /// Hands the chosen devices to the channel and reports them to the sink.
    virtual void SetDevice() = 0;
    virtual bool HaveRecordDevice() = 0;
    virtual bool HaveSpeakerDevice() = 0;

    virtual void SetVolumeSpeaker(int percent) = 0;
    virtual void SetVolumeMicrophone(int percent) = 0;
    virtual void MuteVolumeSpeaker(bool mute) = 0;

    // The channel's events. Those with a result return 0.

    /// Chooses and applies the devices again. A USB device is stored for testing and announced to the sink.
    virtual void OnDeviceAdd2(qor::IQorMediaEngine* engine, tagAudioQORDeviceID& device) = 0;
    virtual void OnDeviceAdd(const KALAEDEVICEID& device) = 0;
    virtual void OnDeviceRemove() = 0;
    virtual void OnDeviceStatus(DEVICESTATUS status) = 0;
    virtual int OnSpeakerMute(bool muted) = 0;
    virtual int OnMicrophoneMute(bool muted) = 0;
    virtual int OnVolumeSpeaker(int percent) = 0;
    virtual int OnVolumeMicrophone(int percent) = 0;
    virtual int OnDefaultDeviceChanged(unsigned int flow) = 0;
};
