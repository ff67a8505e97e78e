// Any bytes as what the conference sends a joined client: control messages, roster changes, SDP answers and media
// packets, each delivered on a session callback thread as the session library delivers them, while the host's
// thread runs its events. Nothing may crash, read out of bounds, race or leak.
//
// An input is a list of events, each a tag byte, a big-endian 16-bit length and that many bytes:
//   tag % 5 == 0  a control message
//               1  a roster change: a change byte, then entries of node id, user id, role and CSI (4 bytes each,
//                  big-endian) and a name (a length byte and the name)
//               2  an RTP packet
//               3  an RTCP packet
//               4  an SDP answer
// Everybody that an input named leaves at its end, and a client that an input made leave is joined again before the
// next input.

#include "Check.h"
#include "client/AudioClient.h"
#include "framework/Thread.h"

#include <vyxaudio/Library.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSessionId = 7;
constexpr uint32_t kUserId = 21;
constexpr uint32_t kNodeId = 1001;
constexpr uint32_t kAnswerCsi = 0x51A7;

/// Stands in for the session library: it takes the client's requests and sends nothing anywhere.
class QuietSession final : public IMmClientSession {
public:
    int JoinSession(const char*, uint16_t, uint8_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                    uint32_t, uint32_t, uint32_t, uint64_t) override
    {
        return MM_SESSION_OK;
    }
    int JoinBoSession(const char*, uint16_t, uint8_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint32_t,
                      uint16_t, const uint8_t*, uint32_t, uint32_t, uint32_t, uint64_t) override
    {
        return MM_SESSION_OK;
    }
    int StartPreparedSession() override { return MM_SESSION_OK; }
    int LeaveSession(uint32_t, int) override
    {
        m_left = true;
        return MM_SESSION_OK;
    }
    int SendData(uint32_t, uint8_t, uint32_t, const void*, uint32_t) override { return MM_SESSION_OK; }
    int ChangeUserRole(uint32_t, uint32_t) override { return MM_SESSION_OK; }
    int SetOption(uint32_t, const void*) override { return MM_SESSION_OK; }
    int GetOption(uint32_t, void*) override { return -1; }
    void SetServerType(long) override {}
    int SendSDPOffer(const char* sdp) override
    {
        const std::lock_guard lock(m_mutex);
        m_offer = sdp ? sdp : "";
        return MM_SESSION_OK;
    }
    void SetClientInfo(const char*) override {}
    int SendMediaData(uint32_t, const void*, uint32_t) override { return MM_SESSION_OK; }
    void SetMCCUrls(const char*, uint32_t) override {}
    void SetViewOnly(bool) override {}

    void Reset()
    {
        const std::lock_guard lock(m_mutex);
        m_offer.clear();
        m_left = false;
    }
    std::string Offer() const
    {
        const std::lock_guard lock(m_mutex);
        return m_offer;
    }
    bool Left() const { return m_left; }

private:
    mutable std::mutex m_mutex;
    std::string m_offer;
    std::atomic<bool> m_left = false;
};

/// The client with the stand-in in place of the session library's object.
class FuzzedClient final : public CMMAudioClientCtrlComm {
public:
    FuzzedClient(IMMAudioClientSink* host, QuietSession& session) : CMMAudioClientCtrlComm(host), m_session(session) {}

protected:
    IMmClientSession* NewSessionObject() override
    {
        m_session.Reset();
        return &m_session;
    }
    void DeleteSessionObject(IMmClientSession*) override {}

private:
    QuietSession& m_session;
};

/// The host; it only keeps whether the last join succeeded.
class QuietHost final : public IMMAudioClientSink {
public:
    void OnAudioStatusNotify(uint32_t code, uint32_t value) override
    {
        if (code == MM_NOTIFY_JOIN_RESULT)
            joined = value == kAudioJoined;
    }
    std::atomic<bool> joined = false;
};

/// The answer that the conference gives an offer, for the payload type that the offer chose for Opus.
std::string AnswerFor(const std::string& offer)
{
    std::string type = "111";
    if (const size_t at = offer.find("a=rtpmap:"); at != std::string::npos) {
        const size_t begin = at + std::strlen("a=rtpmap:");
        type = offer.substr(begin, offer.find(' ', begin) - begin);
    }
    return "v=0\r\no=conference 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP " + type +
           "\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:" + type +
           " opus/48000/2\r\na=sendrecv\r\na=rtcp-mux\r\na=csi:" + std::to_string(kAnswerCsi) + "\r\n";
}

uint32_t Word(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

/// A roster change from the bytes; entries that do not fit whole are dropped. `named` gathers everybody named.
void DeliverRoster(IMmClientSessionSink& sink, const std::vector<uint8_t>& bytes, std::vector<CMmRosterInfo>& named)
{
    if (bytes.empty())
        return;
    std::vector<CMmRosterInfo> entries;
    for (size_t at = 1; at + 17 <= bytes.size();) {
        const uint8_t* entry = bytes.data() + at;
        const size_t nameLength = std::min<size_t>(entry[16], bytes.size() - at - 17);
        entries.emplace_back(Word(entry), Word(entry + 4),
                             CCmString(reinterpret_cast<const char*>(entry + 17), nameLength), Word(entry + 8),
                             Word(entry + 12));
        at += 17 + nameLength;
    }
    // The session library reports an empty change as no change at all.
    if (!entries.empty())
        sink.OnRosterChanged(bytes[0] % 4, entries.data(), static_cast<unsigned int>(entries.size()));
    named.insert(named.end(), entries.begin(), entries.end());
}

/// The host's side and the session's callback thread around one client, for the life of the process.
class Rig {
public:
    static Rig& Instance()
    {
        static Rig* const rig = new Rig;
        return *rig;
    }

    void Run(const uint8_t* data, size_t size)
    {
        if (!m_joined || m_session.Left())
            Join();
        OnSessionThread([&] {
            for (size_t at = 0; at + 3 <= size;) {
                const uint8_t tag = data[at];
                const size_t length =
                    std::min<size_t>(static_cast<size_t>(data[at + 1]) << 8 | data[at + 2], size - at - 3);
                // A copy of just the event's bytes, so that the address sanitizer sees a read past its end.
                std::vector<uint8_t> bytes(data + at + 3, data + at + 3 + length);
                at += 3 + length;
                Deliver(tag % 5, bytes);
            }
            // Everybody leaves again, so that one input's roster does not carry over into the next.
            if (!m_named.empty())
                m_client->OnRosterChanged(MM_SESSION_CHANGE_REMOVE, m_named.data(),
                                          static_cast<unsigned int>(m_named.size()));
            m_named.clear();
        });
        // Whatever the events left for the host's thread runs now.
        DoThreadHeartBeat();
    }

private:
    Rig()
    {
        setenv("VYX_AUDIO_DEVICES", "virtual", 1);
        CCmThreadManager::Instance();
        InitQor4Audio(false);
        m_thread = StartTaskThread("fuzz-session");
        m_client = std::make_unique<FuzzedClient>(&m_host, m_session);
        // Ends the client before the library's own statics go.
        std::atexit([] { Instance().Shutdown(); });
    }

    void Shutdown()
    {
        m_client->MMStopAudio(0);
        m_client.reset();
        m_thread.reset();
        UnInitQor4Audio();
    }

    void Deliver(uint8_t kind, std::vector<uint8_t>& bytes)
    {
        IMmClientSessionSink& sink = *m_client;
        const auto length = static_cast<unsigned int>(bytes.size());
        switch (kind) {
        case 0:
            // The session library passes on no empty message.
            if (!bytes.empty())
                sink.OnReceiveCommand(kSessionId, length, bytes.data());
            break;
        case 1:
            DeliverRoster(sink, bytes, m_named);
            break;
        case 2:
            sink.OnReceiveRTPData(static_cast<unsigned short>(length), bytes.data(), 0);
            break;
        case 3:
            sink.OnReceiveRTCPData(static_cast<unsigned short>(length), bytes.data(), 0);
            break;
        default: {
            const std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
            sink.OnSDPAnswer(text.c_str());
            break;
        }
        }
    }

    /// Runs `work` on the session's callback thread, while this thread runs the host's events.
    template <class Work>
    void OnSessionThread(Work&& work)
    {
        std::atomic<bool> done = false;
        Check(m_thread->GetEventQueue()->Post([&] {
            work();
            done = true;
        }) == CM_OK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done) {
            DoThreadHeartBeat();
            // A callback that does not return is a hang.
            Check(std::chrono::steady_clock::now() < deadline);
            std::this_thread::yield();
        }
    }

    /// The host's join, and what the session library reports of a successful one.
    void Join()
    {
        m_client->MMStopAudio(0);
        m_host.joined = false;
        const std::string ticket = "fuzz-ticket";
        const std::vector<uint8_t> random(16, 0x5A);
        tagStdVoIPUserInfo user;
        user.strUserName = "fuzz";
        user.dwNodeID = kNodeId;
        Check(m_client->MMInitAudio(reinterpret_cast<const uint8_t*>(ticket.data()),
                                    static_cast<uint32_t>(ticket.size()), &user, 0, random.data(),
                                    static_cast<uint32_t>(random.size()), 0x1234, 77, 4242, false) == 0);
        const std::string address = "127.0.0.1";
        Check(m_client->MMStartAudio(reinterpret_cast<const uint8_t*>(address.data()),
                                     static_cast<uint8_t>(address.size()), 9, nullptr, false) == 0);

        OnSessionThread([this] {
            IMmClientSessionSink& sink = *m_client;
            sink.OnSessionStatus(0, MM_SESSION_STATUS_MCC_DONE);
            sink.OnSessionStatus(0, MM_SESSION_STATUS_MCS_BEGIN);
            unsigned char* userInfo = nullptr;
            unsigned int userInfoLength = 0;
            sink.GetUserInfo(userInfo, userInfoLength);
            delete[] userInfo;
            const std::string server = "127.0.0.1";
            MmMCSInfo mcs{server.c_str(), static_cast<uint32_t>(server.size()), 9};
            sink.OnMCSInfo(&mcs);
            MmSessionClientPubAddrInfo own{server.c_str(), static_cast<uint32_t>(server.size()), 40000};
            sink.OnClientPubAddrInfo(&own);
            MmSessionEncryptInfoEx keys{1, CCmString(std::string(16, 'r')), CCmString(std::string(16, 'i'))};
            sink.OnMcsEncryptInfo(&keys);
            sink.OnSessionJoin(MM_SESSION_OK, MM_SESSION_ERROR_NONE, kSessionId, kUserId);
            CMmChannelInfo channels[] = {{kSessionId, 1, kUserId, MM_CHANNEL_AUDIO_SPEAKER},
                                         {kSessionId, 2, kUserId, MM_CHANNEL_AUDIO_LISTENER}};
            sink.OnChannelChanged(MM_SESSION_CHANGE_ADD, kSessionId, channels, 2);
            sink.OnNotifyDataTransptType(MM_CONNECT_TYPE_UDP, false, false);
            sink.OnDataConnInfo(MmStConnInfo{40000, CCmString("127.0.0.1")}, 0);
            sink.OnSessionStatus(kSessionId, MM_SESSION_STATUS_DATA_READY);
        });
        // The offer comes from the host's thread once the media channel is ready.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_session.Offer().empty() && std::chrono::steady_clock::now() < deadline) {
            DoThreadHeartBeat();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string offer = m_session.Offer();
        Check(!offer.empty());
        OnSessionThread([&] { m_client->OnSDPAnswer(AnswerFor(offer).c_str()); });
        Check(m_host.joined);
        m_joined = true;
    }

    QuietHost m_host;
    QuietSession m_session;
    TaskThreadPtr m_thread;
    std::unique_ptr<FuzzedClient> m_client;
    std::vector<CMmRosterInfo> m_named; ///< on the session's thread
    bool m_joined = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Rig::Instance().Run(data, size);
    return 0;
}
