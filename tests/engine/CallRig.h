#pragma once

#include "crypto/PayloadEncryptor.h"
#include "engine/Connection.h"
#include "engine/Ref.h"
#include "engine/VirtualDevices.h"
#include "support/Audio.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Two connections wired back to back through a network that can lose, delay and damage packets.
namespace test {

using Bytes = std::vector<uint8_t>;
using MediaDuration = std::chrono::duration<int64_t, std::ratio<1, kRate>>;

// The RTP header, which is in the clear whatever protects the payload.
inline constexpr size_t kRtpHeaderSize = 12;
inline uint32_t RtpWord(const Bytes& packet, size_t at)
{
    return uint32_t{packet[at]} << 24 | uint32_t{packet[at + 1]} << 16 | uint32_t{packet[at + 2]} << 8 | packet[at + 3];
}
inline uint32_t RtpTimestamp(const Bytes& packet)
{
    return RtpWord(packet, 4);
}
inline uint32_t RtpSsrc(const Bytes& packet)
{
    return RtpWord(packet, 8);
}

/// Carries packets between the two ends on a thread of its own, as a real network does.
class Network {
public:
    using Clock = std::chrono::steady_clock;

    struct Impairment {
        double loss = 0;
        std::chrono::milliseconds jitter{0}; ///< Each packet is delayed by up to this much more.
        bool flipBit = false;                ///< Flips one bit of each RTP payload.
    };

    Network() : m_thread([this] { Run(); }) {}
    ~Network() { Close(); }

    /// Drops what is under way and ends the thread.
    void Close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
            m_queue = {};
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void Impair(Impairment impairment)
    {
        const std::lock_guard lock(m_mutex);
        m_impairment = impairment;
    }

    /// From now on RTP leaves on its sender's media clock: each packet is due `slack` after the moment that its
    /// timestamp stands for, however late the sending thread handed it over. So a sender that a busy machine holds
    /// up for less than the slack adds no jitter of its own, and one held up for longer delivers late, as it would.
    void PaceByTimestamps(std::chrono::milliseconds slack)
    {
        const std::lock_guard lock(m_mutex);
        m_slack = slack;
    }

    /// `deliver` runs on the network's thread.
    void Send(Bytes packet, bool rtp, std::function<void(const Bytes&)> deliver)
    {
        const std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        if (rtp && m_random() % 1000 < static_cast<unsigned>(m_impairment.loss * 1000))
            return;
        if (rtp && m_impairment.flipBit && packet.size() > 20)
            packet[packet.size() - 1 - m_random() % 8] ^= static_cast<uint8_t>(1 << m_random() % 8);
        const auto now = Clock::now();
        auto due = now + 5ms;
        if (rtp && m_slack > 0ms && packet.size() >= kRtpHeaderSize)
            due = std::max(now, MediaTime(RtpSsrc(packet), RtpTimestamp(packet), now) + m_slack);
        if (m_impairment.jitter > 0ms)
            due += std::chrono::microseconds(m_random() % (m_impairment.jitter.count() * 1000));
        m_queue.push({due, m_order++, std::move(packet), std::move(deliver)});
        m_wake.notify_all();
    }

private:
    struct Pending {
        Clock::time_point due;
        uint64_t order;
        Bytes packet;
        std::function<void(const Bytes&)> deliver;
        bool operator>(const Pending& other) const { return std::tie(due, order) > std::tie(other.due, other.order); }
    };
    /// Where a sender's timestamps stand on our clock.
    struct Origin {
        uint32_t timestamp;
        Clock::time_point time;
    };

    /// The moment that the packet's timestamp stands for, from the earliest that its sender has been so far. A
    /// packet ahead of that, or a second behind it, is a sender that began anew: its timestamps start from here.
    Clock::time_point MediaTime(uint32_t ssrc, uint32_t timestamp, Clock::time_point now)
    {
        Origin& origin = m_origins.try_emplace(ssrc, Origin{timestamp, now}).first->second;
        const auto media = origin.time + std::chrono::duration_cast<Clock::duration>(
                                             MediaDuration(static_cast<int32_t>(timestamp - origin.timestamp)));
        if (media <= now && now - media <= 1s)
            return media;
        origin = {timestamp, now};
        return now;
    }

    void Run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (m_queue.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto due = m_queue.top().due;
            if (Clock::now() < due) {
                m_wake.wait_until(lock, due);
                continue;
            }
            Pending next = m_queue.top();
            m_queue.pop();
            lock.unlock();
            next.deliver(next.packet);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    Impairment m_impairment;
    std::chrono::milliseconds m_slack{0};
    std::map<uint32_t, Origin> m_origins;
    std::mt19937 m_random{42};
    uint64_t m_order = 0;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> m_queue;
    std::thread m_thread;
};

/// A content cipher over the payload encryptor, as the channel makes one.
class PayloadCipher final : public qor::RefCounted<qor::IQorMediaContentCipher> {
public:
    enum Mode { Aes128Cbc, Aes256Cbc, Aes256Gcm };

    PayloadCipher(Mode mode, uint8_t keyByte)
    {
        std::array<uint8_t, 32> key;
        key.fill(keyByte);
        if (mode == Aes128Cbc)
            m_ok = m_encryptor.InitialEx(key.data(), 32, 1, 2, 3, 0, 1500, nullptr, 0, 1, false) == 0;
        else
            m_ok = m_encryptor.InitialForE2E(key.data(), 32, 0, 1500, nullptr, 0, mode == Aes256Gcm) == 0;
    }

    bool Ok() const { return m_ok; }

    qor::QorResult QueryInterface(const qor::_tagUUID&, void**) override { return qor::kNoInterface; }
    unsigned long GetReference() override { return 0; }
    qor::QorResult Encrypt(unsigned char* data, uint32_t length, unsigned char** out, uint32_t& outLength) override
    {
        return Copy(m_encryptor.MultiMediaDataEncrypt(data, length, m_out, m_outLength, 0), out, outLength);
    }
    qor::QorResult Decrypt(unsigned char* data, uint32_t length, unsigned char** out, uint32_t& outLength) override
    {
        return Copy(m_encryptor.MultiMediaDataDecrypt(data, length, m_out, m_outLength, 0), out, outLength);
    }
    void FreeBlock(unsigned char* block) override { delete[] block; }

private:
    qor::QorResult Copy(int result, unsigned char** out, uint32_t& outLength)
    {
        if (result != 0)
            return qor::kCipherFailed;
        *out = new unsigned char[m_outLength];
        std::copy_n(m_out, m_outLength, *out);
        outLength = m_outLength;
        return qor::kOk;
    }

    CNewMultMediaEncrypt m_encryptor;
    bool m_ok = false;
    uint8_t* m_out = nullptr;
    uint32_t m_outLength = 0;
};

/// Listens to a track's raw audio.
class Listener final : public qor::IQorExternalRenderer {
public:
    explicit Listener(qor::QorMediaExternalRenderTypeConfig where) : m_where(where) {}

    Samples Take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_samples, {});
    }

    qor::QorResult IsPushModeSupport(bool& supported) override { return supported = true, qor::kOk; }
    qor::QorResult RenderMediaData(qor::IQorMediaPackage*) override { return qor::kOk; }
    qor::QorResult RenderMediaData(uint32_t, qor::QorMediaFormatType, void*, unsigned char* data,
                                   uint32_t length) override
    {
        const auto* samples = reinterpret_cast<const int16_t*>(data);
        const std::lock_guard lock(m_mutex);
        m_samples.insert(m_samples.end(), samples, samples + length / 2);
        return qor::kOk;
    }
    qor::QorResult IsPullModeSupport(bool& supported) override { return supported = false, qor::kOk; }
    qor::QorResult RegisterRequestAnswerer(qor::IQorExternalRenderAnswerer*) override { return qor::kOk; }
    qor::QorResult UnregisterRequestAnswerer() override { return qor::kOk; }
    qor::QorMediaExternalRenderTypeConfig GetTypeExt() override { return m_where; }

private:
    const qor::QorMediaExternalRenderTypeConfig m_where;
    std::mutex m_mutex;
    Samples m_samples;
};

/// One end of the call: a connection on its own microphone and speaker.
class End : public qor::IQorMediaConnectionSink, public qor::IQorMediaTransport {
public:
    static constexpr unsigned long kMid = 1;

    End(Network& network, qor::VirtualDevices& devices, const std::string& name)
        : microphone(name + "-microphone"), speaker(name + "-speaker"), m_network(network)
    {
        devices.PlugMicrophone(microphone);
        devices.PlugSpeaker(speaker);
        EXPECT_EQ(qor::CreateMediaConnection4T(1, connection.Receive(), 0, 0), qor::kOk);
        connection->SetSink(this);
        connection->AddMedia(qor::QorSessionType_Audio, qor::QorDirection_SendReceive, kMid, 0);
        Choose(qor::kDeviceCapture, microphone);
        Choose(qor::kDevicePlayback, speaker);
    }

    ~End() override { connection->Stop(); }

    void Choose(qor::QorDeviceInOutType direction, const std::string& name)
    {
        qor::IQorMediaEngine* engine = connection->GetEngine();
        qor::Ref<qor::IQorDeviceEnumerator> enumerator;
        ASSERT_EQ(engine->CreateDeviceEnumerator(qor::QorSessionType_Audio, direction, enumerator.Receive()), qor::kOk);
        int count = 0;
        enumerator->GetNumber(count);
        for (int i = 0; i < count; ++i) {
            qor::Ref<qor::IQorMediaDevice> device;
            enumerator->GetDevice(i, device.Receive());
            if (device->IsSameUniqueName(name.c_str(), static_cast<int>(name.size())) == qor::kOk) {
                qor::Ref<qor::IQorDeviceController> controller;
                engine->CreateDeviceController(controller.Receive());
                if (direction == qor::kDeviceCapture)
                    controller->SetCaptureDevice(device.Get());
                else
                    controller->SetPlaybackDevice(device.Get());
                return;
            }
        }
        FAIL() << "no device " << name;
    }

    std::string Offer()
    {
        m_offer.clear();
        EXPECT_EQ(connection->CreateOffer(), qor::kOk);
        EXPECT_TRUE(WaitUntil([&] { return !m_offer.empty(); }));
        return TakeOffer();
    }

    /// The latest offer that reached the sink, also one that the connection made by itself; empty when none has
    /// come since the last call. The sink hears it on the main thread, which the test runs.
    std::string TakeOffer() { return std::exchange(m_offer, {}); }

    void Connect(End& peer)
    {
        m_peer = &peer;
        connection->SetTransport(kMid, this, true);
    }

    void AwaitTracks()
    {
        ASSERT_TRUE(WaitUntil([&] { return local && remote; }));
    }

    void StartTracks()
    {
        AwaitTracks();
        ASSERT_EQ(local->Start(false), qor::kOk);
        ASSERT_EQ(remote->Start(false), qor::kOk);
    }

    /// An RTP packet from the peer, as the network handed it over: its timestamp, and our clock around the
    /// moment that the connection stamped its arrival.
    struct Arrival {
        uint32_t timestamp;
        Network::Clock::time_point before;
        Network::Clock::time_point after;
    };

    /// Every RTP packet that has come from the peer, in the order of arrival.
    std::vector<Arrival> Arrivals()
    {
        const std::lock_guard lock(m_arrivalsMutex);
        return m_arrivals;
    }

    /// The bytes of every RTP packet that this end has sent, in the order of sending.
    std::vector<Bytes> SentRtp()
    {
        const std::lock_guard lock(m_sentMutex);
        return m_sentRtp;
    }

    /// From now on keeps a copy of every RTP packet that comes from the peer, until TakeKept.
    void KeepArrivals()
    {
        const std::lock_guard lock(m_arrivalsMutex);
        m_keeping = true;
    }
    std::vector<Bytes> TakeKept()
    {
        const std::lock_guard lock(m_arrivalsMutex);
        m_keeping = false;
        return std::exchange(m_kept, {});
    }

    /// Hands a packet to this end through the network, as though the peer had sent it.
    void Hear(Bytes packet)
    {
        m_network.Send(std::move(packet), true, [this](const Bytes& arrived) { Take(arrived); });
    }

    qor::_tagAudioConnectionStatistics Statistics()
    {
        qor::_tagAudioConnectionStatistics statistics;
        connection->GetAudioStatistics(kMid, statistics);
        return statistics;
    }

    // The sink.
    void OnSDPReady(qor::QorSdpType, const char* sdp) override { m_offer = sdp; }
    void OnMediaReady(unsigned long, qor::QorDirection direction, qor::QorSessionType type,
                      qor::IQorMediaTrackBase* track) override
    {
        if (type == qor::QorSessionType_Interpretation)
            interpretation = qor::Ref(track);
        else
            (direction == qor::QorDirection_Send ? local : remote) = qor::Ref(track);
    }
    void OnError(int code, intptr_t) override { errors.push_back(code); }
    void OnNoiseDetected(bool noise, qor::QorNoiseReason) override { noiseNotices.push_back(noise); }
    void OnEventReportReady(qor::QorEventMetricsType, const char* text) override { eventReport = text; }
    void OnNoiseCollected(const char*, int rate, float*, uint32_t length) override
    {
        clipSeconds = static_cast<double>(length) / rate;
    }

    // The transport.
    qor::QorResult GetTransportType(qor::QorTransportType& type) override
    {
        type = qor::QorTransport_Udp;
        return qor::kOk;
    }
    qor::QorResult SendRTPPacket(qor::IQorMediaPackage* package) override { return Forward(package, true); }
    qor::QorResult SendRTCPPacket(qor::IQorMediaPackage* package) override { return Forward(package, false); }

    const std::string microphone;
    const std::string speaker;
    qor::Ref<qor::IQorMediaConnection4T> connection;
    qor::Ref<qor::IQorMediaTrackBase> local;
    qor::Ref<qor::IQorMediaTrackBase> remote;
    qor::Ref<qor::IQorMediaTrackBase> interpretation;
    std::vector<int> errors;
    std::vector<bool> noiseNotices;
    double clipSeconds = 0;
    std::string eventReport;

private:
    qor::QorResult Forward(qor::IQorMediaPackage* package, bool rtp)
    {
        uint32_t length = 0;
        unsigned char* data = nullptr;
        package->GetDataLength(length);
        package->GetDataPointer(&data);
        if (rtp) {
            const std::lock_guard lock(m_sentMutex);
            m_sentRtp.emplace_back(data, data + length);
        }
        End* peer = m_peer;
        m_network.Send(Bytes(data, data + length), rtp, [peer, rtp](const Bytes& packet) {
            if (rtp)
                peer->Take(packet);
            else
                peer->connection->ReceiveRTCP(kMid, packet.data(), static_cast<uint32_t>(packet.size()));
        });
        return qor::kOk;
    }

    void Take(const Bytes& packet)
    {
        const auto before = Network::Clock::now();
        connection->ReceiveRTP(kMid, packet.data(), static_cast<uint32_t>(packet.size()), 0, 0);
        const auto after = Network::Clock::now();
        if (packet.size() < kRtpHeaderSize)
            return;
        const std::lock_guard lock(m_arrivalsMutex);
        m_arrivals.push_back({RtpTimestamp(packet), before, after});
        if (m_keeping)
            m_kept.push_back(packet);
    }

    Network& m_network;
    End* m_peer = nullptr;
    std::string m_offer;
    std::mutex m_arrivalsMutex;
    std::vector<Arrival> m_arrivals;
    std::mutex m_sentMutex;
    std::vector<Bytes> m_sentRtp;
    bool m_keeping = false;
    std::vector<Bytes> m_kept;
};

/// The answer that a server would give `to`, from what `from` offered: one key, and no CSI of its own.
inline std::string AnswerFrom(const std::string& offer, const std::string& suite = "")
{
    std::string answer;
    size_t start = 0;
    bool keyTaken = false;
    while (start < offer.size()) {
        const size_t end = offer.find('\n', start);
        const std::string line = offer.substr(start, end - start + 1);
        start = end == std::string::npos ? offer.size() : end + 1;
        if (line.starts_with("a=csi:"))
            continue;
        if (line.starts_with("a=crypto:")) {
            if (keyTaken || (!suite.empty() && line.find(suite) == std::string::npos))
                continue;
            keyTaken = true;
        }
        answer += line;
    }
    return answer;
}

/// Two ends with a call between them: A speaks, B listens.
struct Call {
    enum class Protection { None, Srtp, Payload, SFrame };
    struct Setup {
        Protection protection = Protection::None;
        std::string srtpSuite = "";
        PayloadCipher::Mode payloadMode = PayloadCipher::Aes256Gcm;
        uint16_t sframeSuite = 4;
        bool wrongKey = false;        ///< B's key differs from A's.
        std::string opusType = "111"; ///< What the answers map Opus to.
        int packetMs = 20;            ///< What A sends.
    };

    explicit Call(Setup setup) : a(network, devices, "a"), b(network, devices, "b")
    {
        const bool srtp = setup.protection == Protection::Srtp;
        EXPECT_EQ(a.connection->GetAudioConfig(End::kMid)->SetPacketization(setup.packetMs, 0), qor::kOk);
        a.connection->GetGlobalConfig()->EnableSRTP(srtp);
        b.connection->GetGlobalConfig()->EnableSRTP(srtp);
        a.Connect(b);
        b.Connect(a);
        std::string offerA = a.Offer();
        const std::string offerB = b.Offer();
        if (setup.wrongKey && srtp) {
            // B's answer carries a key that A does not send with.
            const size_t key = offerA.find("inline:", offerA.find(setup.srtpSuite)) + 7;
            offerA[key] = offerA[key] == 'A' ? 'B' : 'A';
        }
        const auto answer = [&](const std::string& offer) {
            std::string text = AnswerFrom(offer, setup.srtpSuite);
            for (const std::string& field : {std::string("AVP 111"), std::string("rtpmap:111")}) {
                const std::string mapped = field.substr(0, field.size() - 3) + setup.opusType;
                if (const size_t at = text.find(field); at != std::string::npos)
                    text.replace(at, field.size(), mapped);
            }
            return text;
        };
        EXPECT_EQ(a.connection->SetReceivedSDP(qor::QorSdpType_Answer, answer(offerB).c_str(), 0, 0), qor::kOk);
        EXPECT_EQ(b.connection->SetReceivedSDP(qor::QorSdpType_Answer, answer(offerA).c_str(), 0, 0), qor::kOk);
        a.AwaitTracks();
        b.AwaitTracks();

        // The ciphers are in place before A sends: a packet that A sent in the clear and that reached B after B's
        // cipher would rightly be dropped, and one that A encrypted and B took in the clear would play as noise.
        if (setup.protection == Protection::Payload) {
            qor::Ref sendCipher = qor::MakeRef<PayloadCipher>(setup.payloadMode, 7);
            qor::Ref receiveCipher = qor::MakeRef<PayloadCipher>(setup.payloadMode, setup.wrongKey ? 8 : 7);
            EXPECT_TRUE(sendCipher->Ok() && receiveCipher->Ok());
            a.connection->SetContentCipher(End::kMid, a.local.Get(), sendCipher.Get());
            b.connection->SetContentCipher(End::kMid, b.remote.Get(), receiveCipher.Get());
        }
        if (setup.protection == Protection::SFrame) {
            std::array<uint8_t, 16> key;
            key.fill(9);
            std::array<uint8_t, 16> otherKey;
            otherKey.fill(setup.wrongKey ? 10 : 9);
            for (End* end : {&a, &b}) {
                EXPECT_EQ(end->connection->InitSframe(End::kMid, setup.sframeSuite, 8), qor::kOk);
                const auto& used = end == &a ? key : otherKey;
                EXPECT_EQ(end->connection->UpdateEpochKey(End::kMid, 1, used.data(), 16, true, end == &a ? 1 : 2, 8),
                          qor::kOk);
                EXPECT_EQ(end->connection->SetUseEpoch(End::kMid, 1), qor::kOk);
            }
        }
        a.StartTracks();
        b.StartTracks();
    }

    ~Call()
    {
        a.connection->Stop();
        b.connection->Stop();
        network.Close();
    }

    /// What B's speaker plays while A's microphone hears `spoken`.
    Samples Carry(const Samples& spoken, std::chrono::milliseconds extra = 600ms)
    {
        auto tap = devices.Tap(b.speaker);
        devices.Feed(a.microphone, spoken);
        return tap.Next(std::chrono::milliseconds(spoken.size() * 1000 / kRate) + extra);
    }

    qor::VirtualDevices devices;
    Network network;
    End a;
    End b;
};

} // namespace test
