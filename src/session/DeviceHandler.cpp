/*
 * Works out which microphone and speaker a call uses and hands them to the channel, and passes
 * device events on to the sink. Choosing and applying are separate steps: LoadDevice and
 * UpdateToDefaultDevice only change the held pair, and SetDevice gives that pair to the channel,
 * so a new choice takes effect there once SetDevice follows. Methods load the channel or sink
 * pointer once into a local, so the null test and the call use the same pointer even if another
 * thread replaces it in between.
 */
#include "session/DeviceHandler.h"

#include "contracts/MediaChannel.h"
#include "devices/Records.h"
#include "devices/Saved.h"
#include "util/Log.h"

namespace {

constexpr unsigned short kTraceDevicesInUse = 1;
constexpr unsigned short kTraceCaptureStart = 3;

std::string Text(const DeviceTextField& field)
{
    return std::string(DeviceText(field));
}

// Starts with a space because the callers append it straight after a comma.
std::string Describe(const tagAudioQORDeviceID& device)
{
    return " sCoreID:" + Text(device.sCoreID) + " sFriendlyName:" + Text(device.sFriendlyName) +
           " sInterfaceID:" + Text(device.sInterfaceID) + " sGUID:" + Text(device.sGUID) +
           " dwWaveID:" + std::to_string(device.dwWaveID);
}

tagAudioQORDeviceID SavedDevice(AudioQORDeviceType type)
{
    tagAudioQORDeviceID device;
    GetDeviceInfoFromRegedit(type, device);
    return device;
}

} // namespace

CMMAudioDeviceComm::CMMAudioDeviceComm(IAudioSessionDeviceSink* sink) : m_pSink(sink)
{
    // KeepDevices later replaces the whole play record, this flow included.
    m_devices.Update([](Devices& devices) { devices.play.flow = KALAE_DEVICE_RENDER; });
}

void CMMAudioDeviceComm::SetChannelHandle(IAudioMediaQORChannel* channel)
{
    m_pChannel = channel;
}

void CMMAudioDeviceComm::SetAudioCtrlImp(IAudioSessionDeviceSink* sink)
{
    m_pSink = sink;
}

// Returns 1 only if the channel reports a successful start; without a channel the result is 0, and
// the sink still gets its trace.
int CMMAudioDeviceComm::StartRecord()
{
    int result = 0;
    if (IAudioMediaQORChannel* channel = m_pChannel) {
        result = channel->StartRecord() ? 1 : 0;
        // Undoes the mute that StopRecord leaves behind, so it runs whatever StartRecord returned.
        channel->UnMuteRecord();
    }
    if (IAudioSessionDeviceSink* sink = m_pSink) {
        const tagAudioQORDeviceID record = m_devices.Load().record;
        sink->SendAudioInfoTrace(kTraceCaptureStart,
                                 "Start Record(0: false, 1: successfully):" + std::to_string(result) +
                                     " , Using sFriendlyName:" + Text(record.sFriendlyName) +
                                     " dwWaveID:" + std::to_string(record.dwWaveID));
    }
    return result;
}

// Only mutes the capture; StartRecord lifts the mute again. Without a channel it returns 0.
int CMMAudioDeviceComm::StopRecord()
{
    IAudioMediaQORChannel* channel = m_pChannel;
    return channel && channel->MuteRecord() ? 1 : 0;
}

void CMMAudioDeviceComm::LoadDevice()
{
    const tagAudioQORDeviceID record = SavedDevice(AUDIOQOR_DEVICE_CAPTURE);
    VYX_LOG_INFO("read from register, the record device is :");
    PrintDeviceNameQOR(record);

    const tagAudioQORDeviceID play = SavedDevice(AUDIOQOR_DEVICE_RENDER);
    VYX_LOG_INFO("read from register, the playout device is :");
    PrintDeviceNameQOR(play);

    // Stored before the defaults are looked up, because UpdateToDefaultDevice returns early
    // without a channel and the saved choice must then stand.
    KeepDevices(record, play);
    UpdateToDefaultDevice();
}

// Starts from the saved choice every time, so that a saved device that is back wins over the default.
void CMMAudioDeviceComm::UpdateToDefaultDevice()
{
    IAudioMediaQORChannel* channel = m_pChannel;
    // Only the channel can tell whether a device exists, so without one the held pair stays as it
    // is.
    if (!channel)
        return;

    tagAudioQORDeviceID play = SavedDevice(AUDIOQOR_DEVICE_RENDER);
    // The flag forces the system default even when the saved speaker is present. The microphone
    // below follows the same rule with its own flag, so one side can be on the default while the
    // other keeps its saved device.
    if (!channel->IsDeviceExist(play) || g_bOutputASD) {
        VYX_LOG_INFO("get default Speaker");
        channel->GetSysDefaultSpeaker(play);
    }

    tagAudioQORDeviceID record = SavedDevice(AUDIOQOR_DEVICE_CAPTURE);
    if (!channel->IsDeviceExist(record) || g_bInputASD) {
        VYX_LOG_INFO("get default mic");
        channel->GetSysDefaultMicrophone(record);
    }
    KeepDevices(record, play);
}

void CMMAudioDeviceComm::KeepDevices(const tagAudioQORDeviceID& record, const tagAudioQORDeviceID& play)
{
    // Both records change in one update, so a reader never gets a new microphone paired with an
    // old speaker. The error flags are left alone.
    m_devices.Update([&](Devices& devices) {
        devices.record = record;
        devices.play = play;
    });
}

void CMMAudioDeviceComm::SetDevice()
{
    IAudioMediaQORChannel* channel = m_pChannel;
    if (!channel)
        return;

    // Works on a copy so that the channel call runs outside the lock.
    Devices chosen = m_devices.Load();
    channel->SetSoundDevices(chosen.record.sCoreID, chosen.micError, chosen.play.sCoreID, chosen.speakerError, true);
    // Only the flags are written back, so a pair stored by another thread during the channel call
    // is not overwritten. They are combined with OR for the same reason: a held 1 and a copied 0
    // stay 1.
    m_devices.Update([&](Devices& devices) {
        devices.micError |= chosen.micError;
        devices.speakerError |= chosen.speakerError;
    });

    // The speaker's name goes first here, while SetSoundDevices takes the microphone first.
    if (IAudioSessionDeviceSink* sink = m_pSink)
        sink->UpdateDeviceInfo(Text(chosen.play.sFriendlyName), Text(chosen.record.sFriendlyName));
    SendDeviceInfoTrace();
}

void CMMAudioDeviceComm::SendDeviceInfoTrace()
{
    IAudioSessionDeviceSink* sink = m_pSink;
    if (!sink)
        return;
    // Loads the state again instead of using SetDevice's copy, so the trace shows the merged
    // flags.
    const Devices devices = m_devices.Load();
    sink->SendAudioInfoTrace(kTraceDevicesInUse, "Audio Record Device," + Describe(devices.record) +
                                                     " SetMicError:" + std::to_string(devices.micError));
    sink->SendAudioInfoTrace(kTraceDevicesInUse, "Audio Play Device," + Describe(devices.play) +
                                                     " SetSpeakerError:" + std::to_string(devices.speakerError));
}

bool CMMAudioDeviceComm::HaveRecordDevice()
{
    // Tests only that an ID is held, not that the device is still plugged in.
    return m_devices.Load().record.sCoreID[0] != '\0';
}

bool CMMAudioDeviceComm::HaveSpeakerDevice()
{
    return m_devices.Load().play.sCoreID[0] != '\0';
}

void CMMAudioDeviceComm::SetVolumeSpeaker(int percent)
{
    // Without a channel the request is dropped, not kept for a later one; the two setters below
    // act alike.
    if (IAudioMediaQORChannel* channel = m_pChannel)
        channel->SetSpeakerVolume(percent);
}

void CMMAudioDeviceComm::SetVolumeMicrophone(int percent)
{
    if (IAudioMediaQORChannel* channel = m_pChannel)
        channel->SetMicVolume(percent);
}

void CMMAudioDeviceComm::MuteVolumeSpeaker(bool mute)
{
    if (IAudioMediaQORChannel* channel = m_pChannel)
        channel->MuteVolumeSpeaker(mute);
}

void CMMAudioDeviceComm::OnDeviceAdd2(qor::IQorMediaEngine* engine, tagAudioQORDeviceID& device)
{
    const std::string_view name = DeviceText(device.sFriendlyName);
    VYX_LOG_INFO("flow = " << device.flow << ", name = " << name);
    // The choice is refreshed and applied before the sink hears of the device, so a sink that
    // reacts at once finds the new pair in place.
    UpdateToDefaultDevice();
    SetDevice();

    // A result of 0 means the device was saved, and this alone decides whether it counts as a USB
    // device and whether the sink is told.
    const bool usb = SaveTestDeviceInfoToRegedit(engine, static_cast<AudioQORDeviceType>(device.flow), device) == 0;
    VYX_LOG_INFO((usb ? "- save test device to registry, flow = " : "-  NOT save test device to registry, flow =")
                 << device.flow << ", name = " << name);

    IAudioSessionDeviceSink* sink = m_pSink;
    if (!sink)
        return;
    if (usb)
        sink->OnDeviceAdd(static_cast<int>(device.flow));
    VYX_LOG_INFO((usb ? "a usb device plugged in, notify sink" : "a non-usb device plugged in,  do not notifiy sink"));
}

// Unlike OnDeviceAdd2 it saves nothing, and it tells the sink of any added device, with a fixed 0
// because the argument is not examined.
void CMMAudioDeviceComm::OnDeviceAdd(const KALAEDEVICEID& /*device*/)
{
    VYX_LOG_INFO("");
    UpdateToDefaultDevice();
    SetDevice();
    if (IAudioSessionDeviceSink* sink = m_pSink)
        sink->OnDeviceAdd(0);
}

// The channel itself replaces a removed device that was in use.
void CMMAudioDeviceComm::OnDeviceRemove()
{
    VYX_LOG_INFO("");
    if (IAudioSessionDeviceSink* sink = m_pSink)
        sink->OnDeviceRemove(0);
}

void CMMAudioDeviceComm::OnDeviceStatus(DEVICESTATUS status)
{
    VYX_LOG_INFO("value " << static_cast<int>(status));
    if (IAudioSessionDeviceSink* sink = m_pSink)
        sink->OnDeviceStatus(status);
}

// Returns 0 whether or not a sink is set, as do the handlers below.
int CMMAudioDeviceComm::OnSpeakerMute(bool muted)
{
    if (IAudioSessionDeviceSink* sink = m_pSink)
        sink->OnSpeakerMute(muted);
    return 0;
}

int CMMAudioDeviceComm::OnMicrophoneMute(bool muted)
{
    if (IAudioSessionDeviceSink* sink = m_pSink)
        sink->OnMicrophoneMute(muted);
    return 0;
}

int CMMAudioDeviceComm::OnVolumeSpeaker(int percent)
{
    if (IAudioSessionDeviceSink* sink = m_pSink)
        sink->OnVolumeSpeaker(percent);
    return 0;
}

int CMMAudioDeviceComm::OnVolumeMicrophone(int percent)
{
    if (IAudioSessionDeviceSink* sink = m_pSink)
        sink->OnVolumeMicrophone(percent);
    return 0;
}

int CMMAudioDeviceComm::OnDefaultDeviceChanged(unsigned int flow)
{
    // The held pair is the fallback: without a channel the sink is told of these devices. With
    // one, both sides are asked for the system default, whichever flow changed, and the saved
    // choice is not consulted.
    Devices devices = m_devices.Load();
    if (IAudioMediaQORChannel* channel = m_pChannel) {
        channel->GetSysDefaultSpeaker(devices.play);
        channel->GetSysDefaultMicrophone(devices.record);
        KeepDevices(devices.record, devices.play);
    }
    VYX_LOG_INFO("flow = " << flow);

    IAudioSessionDeviceSink* sink = m_pSink;
    // Any other flow value is logged but not passed on, since neither record would match it.
    if (sink && (flow == KALAE_DEVICE_CAPTURE || flow == KALAE_DEVICE_RENDER))
        sink->OnDefaultDeviceChanged(flow, flow == KALAE_DEVICE_CAPTURE ? devices.record : devices.play);
    return 0;
}
