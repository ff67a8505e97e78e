/*
 * Builds the two-party call that the channel tests share. Each Party ties a real channel to its
 * own virtual microphone and speaker, a mock sink and a log of device reports. A packet that one
 * channel sends goes from its sink straight into the other channel's RecvRTPData, on the sending
 * thread and with no network between. Signalling stays within each party, whose own offer comes
 * back as its answer. A call needs Open before Negotiate, and Join runs the whole sequence.
 */
#pragma once

#include "channel/Channel.h"
#include "contracts/SessionDevice.h"
#include "engine/VirtualDevices.h"
#include "support/Audio.h"
#include "support/Wait.h"

#include <gmock/gmock.h>

#include <mutex>
#include <thread>

namespace test {

using testing::_;
using testing::NiceMock;

inline constexpr unsigned long kMid = 123;

class MockChannelSink : public IAudioQORChannelSink {
public:
    MOCK_METHOD(void, OnSendSDP, (const char*), (override));
    MOCK_METHOD(int, OnSendRTPData, (const char*, unsigned, unsigned short, int), (override));
    MOCK_METHOD(int, OnSendRTCPData, (const char*, unsigned), (override));
    MOCK_METHOD(void, OnProcess, (bool, char*, int, qor::_tagAudioRawFormat), (override));
    MOCK_METHOD(void, OnCurrentDeviceChange, (), (override));
    MOCK_METHOD(void, OnSendMyCSI, (unsigned), (override));
    MOCK_METHOD(void, OnNoiseDetected, (bool, qor::QorNoiseReason), (override));
    MOCK_METHOD(void, OnNoiseCollected, (const char*, int, float*, unsigned), (override));
    MOCK_METHOD(void, OnNetworkStatus, (qor::QorNetworkStatus, qor::QorNetworkDirection), (override));
    MOCK_METHOD(void, OnError, (int, long), (override));
    MOCK_METHOD(void, OnTrackStarted, (int, bool), (override));
    MOCK_METHOD(void, OnEventReportReady, (qor::QorEventMetricsType, const char*), (override));
    MOCK_METHOD(void, OnPerformanceStatus, (qor::QorPerformanceStatus, qor::QorPerformanceReason), (override));
    MOCK_METHOD(void, OnMuteNotified, (bool), (override));
    MOCK_METHOD(void, OnIndicationResult, (unsigned long, const qor::_tagIndicationResult*), (override));
    MOCK_METHOD(void, OnSpeakerChange, (bool, unsigned, unsigned), (override));
};

/// Writes the channel's reports down as text, such as "speaker volume 50".
class ReportLog : public IAudioSessionDevice {
public:
    std::vector<std::string> Take()
    {
        // Reports may be made on a different thread from the one that reads them, so every access
        // to the list takes the lock.
        std::lock_guard lock(m_mutex);
        return std::exchange(m_reports, {});
    }

    /// Runs the channel's timer until the report has been made.
    [[nodiscard]] bool WaitFor(const std::string& report)
    {
        // The lock is held for one look at a time, so reports can be added between looks. A found
        // report stays in the list and is still returned by the next Take.
        return WaitUntil([&] {
            std::lock_guard lock(m_mutex);
            return std::ranges::count(m_reports, report) != 0;
        });
    }

    void OnDeviceAdd2(qor::IQorMediaEngine*, tagAudioQORDeviceID& device) override
    {
        Add(std::string("added ") + device.sCoreID + " flow", device.flow);
    }
    void OnDeviceRemove() override { Add("removed"); }
    int OnSpeakerMute(bool muted) override { return Add("speaker mute", muted); }
    int OnMicrophoneMute(bool muted) override { return Add("microphone mute", muted); }
    int OnVolumeSpeaker(int percent) override { return Add("speaker volume", percent); }
    int OnVolumeMicrophone(int percent) override { return Add("microphone volume", percent); }
    int OnDefaultDeviceChanged(unsigned flow) override { return Add("default changed, flow", flow); }

private:
    // Returns 0 so that the int callbacks can pass it on. A bool converts to a number: muting the
    // speaker is logged as "speaker mute 1".
    int Add(const std::string& what, std::optional<int> value = {})
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(value ? what + ' ' + std::to_string(*value) : what);
        return 0;
    }

    // The client's half of the interface.
    void SetChannelHandle(IAudioMediaQORChannel*) override {}
    void SetAudioCtrlImp(IAudioSessionDeviceSink*) override {}
    int StartRecord() override { return 0; }
    int StopRecord() override { return 0; }
    void LoadDevice() override {}
    void SetDevice() override {}
    bool HaveRecordDevice() override { return true; }
    bool HaveSpeakerDevice() override { return true; }
    void SetVolumeSpeaker(int) override {}
    void SetVolumeMicrophone(int) override {}
    void MuteVolumeSpeaker(bool) override {}
    void OnDeviceAdd(const KALAEDEVICEID&) override {}
    void OnDeviceStatus(DEVICESTATUS) override {}

    std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

/// A real channel with a headset of its own, whose packets go straight to another one.
struct Party {
    // The sink's actions keep the address of this object, so a Party has to stay where it was
    // built.
    Party(qor::VirtualDevices& devices, const std::string& name) : mic(name + "-mic"), speaker(name + "-speaker")
    {
        devices.PlugMicrophone(mic);
        devices.PlugSpeaker(speaker);
        ON_CALL(sink, OnSendSDP).WillByDefault([this](const char* sdp) { offer = sdp; });
        ON_CALL(sink, OnSendMyCSI).WillByDefault([this](unsigned id) { csi = id; });
        ON_CALL(sink, OnSendRTPData)
            .WillByDefault([this](const char* data, unsigned length, unsigned short, int level) {
                loudest = std::max<int>(loudest, level);
                // Without a partner the packet goes nowhere but is still counted.
                if (CAudioQORChannel* other = remote)
                    other->RecvRTPData(data, length);
                // Counted after delivery, so WaitForPackets returns only when the other channel
                // has been handed that many.
                ++packetsSent;
                return 0;
            });
        channel.SetCallID(1);
        channel.SetDeviceCtrl(&reports);
    }

    void Open()
    {
        ASSERT_TRUE(channel.Initialize());
        channel.Open();
        // A side that follows the default ignores selection by name, so following is switched off
        // before Select.
        channel.SetInputASD(false);
        channel.SetOutputASD(false);
        Select(mic, speaker);
    }

    /// Returns the two error flags.
    std::pair<int, int> Select(const std::string& micName, const std::string& speakerName, bool useDefault = true)
    {
        std::pair errors{0, 0};
        channel.SetSoundDevices(micName.c_str(), errors.first, speakerName.c_str(), errors.second, useDefault);
        return errors;
    }

    /// Plays the server's part, until the tracks have arrived.
    void Negotiate()
    {
        channel.UpdateDataTransport(true);
        channel.GetSDPOffer();
        ASSERT_TRUE(WaitUntil([this] { return !offer.empty(); }));
        // The offer serves as the answer, with SRTP's second suite taken out.
        std::string answer = offer;
        // Removes the whole line with its line break. If it starts at 100 and the break is at 180,
        // then 180 + 1 - 100 = 81 characters go.
        if (const size_t second = answer.find("a=crypto:2"); second != std::string::npos)
            answer.erase(second, answer.find('\n', second) + 1 - second);
        channel.UpdateSDP(answer.c_str());
        unsigned level = 0;
        // The level can be read only once a receiving track exists, which makes it the sign that
        // negotiation is complete.
        ASSERT_TRUE(WaitUntil([&] { return channel.GetOutputSpeechLevel(level); }));
    }

    void Join()
    {
        Open();
        // Playback and recording are requested before there are any tracks. The channel remembers
        // both requests and starts the tracks when Negotiate brings them.
        channel.StartPlayBack();
        channel.StartRecord();
        Negotiate();
    }

    [[nodiscard]] bool WaitForPackets(int count)
    {
        // The target is fixed once, at the call: with 7 packets sent and a count of 5 it waits for
        // 12.
        return WaitUntil([this, target = packetsSent + count] { return packetsSent >= target; });
    }

    const std::string mic;
    const std::string speaker;
    std::string offer;
    std::atomic<unsigned> csi = 0;
    std::atomic<int> packetsSent = 0;
    std::atomic<int> loudest = 0;
    // Atomic like the counters above, because the sending thread reads it.
    std::atomic<CAudioQORChannel*> remote = nullptr;
    NiceMock<MockChannelSink> sink;
    ReportLog reports;
    // Declared last and so destroyed first, while the sink and the report log that it calls still
    // exist.
    CAudioQORChannel channel{&sink};
};

/// Alice talks all the time; Bob listens.
class ChannelFixture : public testing::Test {
protected:
    ChannelFixture()
    {
        // Taking the address is fine before any call, as both parties are already constructed when
        // this body runs.
        alice.remote = &bob.channel;
        bob.remote = &alice.channel;
        devices.FeedLoop(alice.mic, speech);
    }

    ~ChannelFixture() override
    {
        // Each channel sends into the other, so both are shut down here, before either is
        // destroyed.
        alice.channel.UnInitialize();
        bob.channel.UnInitialize();
    }

    // Only sound played after the call counts. The pieces are joined before the search, since the
    // words may be split between two pieces of 400 ms.
    bool Hears(const std::string& speaker, SampleView words)
    {
        qor::SpeakerTap tap = devices.Tap(speaker);
        Samples heard;
        return WaitUntil([&] {
            const Samples next = tap.Next(400ms);
            heard.insert(heard.end(), next.begin(), next.end());
            return ContainsSpeech(heard, words);
        });
    }

    bool BobHearsAlice() { return Hears(bob.speaker, speech); }

    // Requires silence from the first moment, so it suits a speaker that should have been quiet
    // already.
    bool StaysSilent(const std::string& speaker)
    {
        qor::SpeakerTap tap = devices.Tap(speaker);
        RunFor(800ms);
        return IsSilence(tap.Take());
    }

    [[nodiscard]] bool FallsSilent(const std::string& speaker)
    {
        // Every try listens afresh for 800 ms, so sound left over from before spoils one try and
        // not the result.
        return WaitUntil([&] { return StaysSilent(speaker); });
    }

    [[nodiscard]] bool StreamsBecome(const std::string& device, int count)
    {
        return WaitUntil([&] { return devices.OpenStreams(device) == count; });
    }

    /// As the session's callback thread would.
    static void OffMainThread(const std::function<void()>& work) { std::thread(work).join(); }

    // Declared first, because the parties plug their devices into it while they are constructed
    // and it must outlive them.
    qor::VirtualDevices devices;
    const Samples speech = Speech();
    Party alice{devices, "alice"};
    Party bob{devices, "bob"};
};

} // namespace test
