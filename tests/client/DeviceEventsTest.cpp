/*
 * Feeds device and mute events straight into a client's callbacks and compares what a recording
 * host sink receives. Device states are stored as they arrive, and an issue is derived and passed
 * to the host only by UpdateAudioIssue, so the tests alternate between changing a state and asking
 * for an update. The fixture declares the engine guard first and the client last, so the client is
 * destroyed while the engine and its host still exist.
 */
#include "client/AudioClient.h"

#include "EngineUse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class IssueHost : public IMMAudioClientSink {
public:
    void OnAudioIssueChanged(uint32_t issue) override { issues.push_back(issue); }
    // The value is untyped, so it is read as a device id only under the two default device codes.
    // The code itself is recorded in either case.
    void OnVDINotify(uint32_t code, void* value) override
    {
        codes.push_back(code);
        if (value && (code == MM_NOTIFY_DEFAULT_MIC_CHANGED || code == MM_NOTIFY_DEFAULT_SPEAKER_CHANGED))
            device = *static_cast<const VyxAudiodeviceID*>(value);
    }
    void OnSpeakerMuteNotify(bool muted) override { speakerMutes.push_back(muted); }
    std::vector<uint32_t> issues;
    std::vector<uint32_t> codes;
    std::vector<bool> speakerMutes;
    VyxAudiodeviceID device{};
};

class DeviceEventsTest : public testing::Test {
protected:
    test::EngineUse engine;
    IssueHost host;
    CMMAudioClientCtrlComm client{&host};
};

TEST_F(DeviceEventsTest, TheAudioIssueRanksSpeakerMuteFirstAndRepeatsOnlyFine)
{
    // Not joined: the states are kept, nothing is derived yet.
    client.OnSpeakerMute(true);
    client.OnMicrophoneMute(true);
    client.OnDeviceStatus(kRecordDeviceMisconfigured);
    EXPECT_TRUE(host.issues.empty());

    // Speaker mute, microphone mute and a misconfigured device are all pending here, yet two
    // updates give one notice, because the derived issue did not change between them.
    const std::vector<uint32_t> expected = {AUDIO_VARNEX_DEVICE_STATUS_SPEAKER_MUTE};
    client.UpdateAudioIssue(true);
    client.UpdateAudioIssue(true);
    EXPECT_EQ(host.issues, expected);
    EXPECT_EQ(client.MMGetAudioIssue(), AUDIO_VARNEX_DEVICE_STATUS_SPEAKER_MUTE);

    // Clearing one state at a time uncovers the next in rank: microphone mute, then
    // misconfiguration, then fine. The last two updates both derive fine, and both reach the host.
    client.OnSpeakerMute(false);
    client.UpdateAudioIssue(true);
    client.OnMicrophoneMute(false);
    client.UpdateAudioIssue(true);
    client.OnDeviceStatus(kDevicesConfigured);
    client.UpdateAudioIssue(true);
    client.UpdateAudioIssue(true);
    EXPECT_EQ(host.issues,
              (std::vector<uint32_t>{AUDIO_VARNEX_DEVICE_STATUS_SPEAKER_MUTE, AUDIO_DEVICE_STATUS_MICROPHONE_MUTE,
                                     AUDIO_DEVICE_STATUS_MISCONFIG, AUDIO_STATUS_FINE, AUDIO_STATUS_FINE}));
    // The speaker's system mute reaches the host every time.
    EXPECT_EQ(host.speakerMutes, (std::vector<bool>{true, false}));
}

TEST_F(DeviceEventsTest, ANewDefaultDeviceIsPassedOnWithoutFlowOrSerialNumber)
{
    tagAudioQORDeviceID device{};
    device.flow = 1;
    device.dwTransType = 3;
    std::strcpy(device.sFriendlyName, "Desk speaker");
    std::strcpy(device.sCoreID, "core-7");
    std::strcpy(device.sUSBSerialNumber, "SN-1");
    // A name that fills its field is cut, so that it keeps its terminator.
    std::memset(device.sGUID, 'g', sizeof device.sGUID);

    EXPECT_EQ(client.OnDefaultDeviceChanged(1, device), 0);
    EXPECT_EQ(host.codes, (std::vector<uint32_t>{MM_NOTIFY_DEFAULT_SPEAKER_CHANGED}));
    EXPECT_STREQ(host.device.sFriendlyName, "Desk speaker");
    EXPECT_STREQ(host.device.sCoreID, "core-7");
    EXPECT_EQ(host.device.flow, 0u);
    EXPECT_EQ(host.device.dwTransType, 0u);
    EXPECT_STREQ(host.device.sUSBSerialNumber, "");
    EXPECT_EQ(strnlen(host.device.sGUID, sizeof host.device.sGUID), sizeof host.device.sGUID - 1);

    // A first argument of 7 names no known direction, so the host gets no second code.
    client.OnDefaultDeviceChanged(7, device);
    EXPECT_EQ(host.codes.size(), 1u);
}

TEST_F(DeviceEventsTest, DeviceQueriesBeforeTheFirstInitialisationFail)
{
    VyxAudiodeviceID device{};
    // The 5 is a marker: the default device query returns 0 but must leave the struct as it was.
    device.dwWaveID = 5;
    EXPECT_EQ(client.MMGetUsingMicrophoneDevice(device), -1);
    EXPECT_EQ(client.MMGetDefaultMicrophoneDevice(device), 0);
    EXPECT_EQ(device.dwWaveID, 5u);
    EXPECT_EQ(client.MMIsAudioEquipmentNormal(), 4);
    EXPECT_EQ(client.StartRecord(nullptr, 0), -1);
    // A non-null start value would reveal a write through the reference for the unknown code
    // 12345.
    void* record = &device;
    EXPECT_EQ(client.MMGetAudioNotify(12345, record), 0);
    EXPECT_EQ(record, &device);
    EXPECT_EQ(client.MMPauseNBR(kPauseRecording), -1);
}

} // namespace
