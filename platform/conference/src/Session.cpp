// The session object: a join's state machine on the callback thread, over a Link on the network thread.

#include "conference/Session.h"

#include "Link.h"
#include "SessionLog.h"
#include "TrustStore.h"
#include "conference/OpenSsl.h"
#include "framework/Thread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace conference {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kInstanceSize = 16;
// Means that no room set through MM_OPTION_SUB_CONFERENCE_ID is waiting to be used.
constexpr uint32_t kNoRoom = UINT32_MAX;

/// What the host asked for, copied at the call: the join keeps no pointer of the host's.
struct JoinRequest {
    std::string address;
    uint16_t port = 0;
    uint8_t encryption = 0;
    SecretBytes ticket;
    SecretBytes userInfo;
    wire::RoomId room;
    bool presenter = false;
};

/// Where the network thread may post; closed before the callback thread goes away.
class Mailbox {
public:
    explicit Mailbox(ACmThread* thread) : m_thread(thread) {}

    void Post(std::function<void()> work)
    {
        // The lock is held throughout the post, so once Close has returned nobody is still using
        // the thread. Work that comes later is dropped.
        const std::lock_guard lock(m_mutex);
        if (m_thread)
            m_thread->GetEventQueue()->Post(std::move(work));
    }

    void Close()
    {
        const std::lock_guard lock(m_mutex);
        m_thread = nullptr;
    }

private:
    std::mutex m_mutex;
    // Not owned; null once closed.
    ACmThread* m_thread;
};

MmSessionConnectOption WithDefaults(const MmSessionConnectOption& given)
{
    const MmSessionConnectOption defaults;
    // Zero stands for "not given", so a host can set one figure and leave the others at their
    // defaults.
    const auto pick = [](uint32_t value, uint32_t fallback) { return value != 0 ? value : fallback; };
    return {.connectTimeout = pick(given.connectTimeout, defaults.connectTimeout),
            .silenceTimeout = pick(given.silenceTimeout, defaults.silenceTimeout),
            .udpTimeout = pick(given.udpTimeout, defaults.udpTimeout),
            .firstRetryDelay = pick(given.firstRetryDelay, defaults.firstRetryDelay),
            .maxRetryDelay = pick(given.maxRetryDelay, defaults.maxRetryDelay),
            .joinRetryLimit = pick(given.joinRetryLimit, defaults.joinRetryLimit),
            .rejoinRetryLimit = pick(given.rejoinRetryLimit, defaults.rejoinRetryLimit)};
}

CCmString TextOf(wire::ByteView bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Host calls arrive on any thread: they check their arguments and the atomic flags, then post the
// real work to the callback thread, which alone owns the state of the join. Link events come from
// the network thread through the mailbox and land on the same thread. Two numbers weed out what is
// stale: m_generation for joins and leaves, m_connection for the attempts within a join.
class ClientSession final : public IMmClientSession {
public:
    ClientSession(IMmClientSessionSink& sink, TaskThreadPtr thread)
        : m_sink(sink),
          m_thread(std::move(thread)),
          m_mailbox(std::make_shared<Mailbox>(m_thread.get())),
          m_instance(wire::RandomBytes(kInstanceSize))
    {}

    ~ClientSession()
    {
        // The callback thread has ended by now, so its state may be read here.
        if (m_phase == Phase::Joined)
            m_link.Send(wire::Encode(wire::Leave{0}));
        // Queued behind the Leave, which therefore goes to the stream first. Destroying m_link
        // afterwards waits for the network thread.
        m_link.Close();
    }

    /// From `MMDestroyClientSession`.
    void Destroy()
    {
        // Set before anything else, so that new calls are refused and Tell makes no further
        // callback.
        m_destroyed = true;
        ++m_generation;
        // From another thread the object can end right here. On the callback thread, an event in
        // progress leaves it to RunEvent, which finishes after the work has returned; otherwise
        // Finish goes straight to the queue, because Post refuses work once m_destroyed is set.
        if (!m_thread->IsCurrent())
            return Finish();
        // On the callback thread the object goes once the callback in progress has returned.
        if (m_inEvent)
            m_finishOnReturn = true;
        else
            m_thread->GetEventQueue()->Post([this] { Finish(); });
    }

    int JoinSession(const char* address, uint16_t port, uint8_t encryption, const uint8_t* ticket,
                    uint32_t ticketLength, const uint8_t* userInfo, uint32_t userInfoLength, const uint8_t* random,
                    uint32_t randomLength, uint32_t meetingKey, uint32_t siteId, uint64_t conferenceId) override
    {
        return Join(address, port, encryption, ticket, ticketLength, userInfo, userInfoLength,
                    {.siteId = siteId, .conferenceId = conferenceId}, false);
    }

    int JoinBoSession(const char* address, uint16_t port, uint8_t encryption, const uint8_t* ticket,
                      uint32_t ticketLength, const uint8_t* userInfo, uint32_t userInfoLength, uint32_t presenter,
                      uint16_t breakoutId, const uint8_t* random, uint32_t randomLength, uint32_t meetingKey,
                      uint32_t siteId, uint64_t conferenceId) override
    {
        // A room set through MM_OPTION_SUB_CONFERENCE_ID takes the place of the 16-bit id. It
        // serves once: the exchange puts kNoRoom back, so the next call uses its own argument
        // again.
        uint32_t room = breakoutId;
        {
            const std::lock_guard lock(m_mutex);
            if (m_subConferenceId != kNoRoom)
                room = std::exchange(m_subConferenceId, kNoRoom);
        }
        return Join(address, port, encryption, ticket, ticketLength, userInfo, userInfoLength,
                    {.siteId = siteId, .conferenceId = conferenceId, .breakout = true, .breakoutId = room},
                    presenter != 0);
    }

    int StartPreparedSession() override
    {
        SESSION_INFO("");
        return Post([this] {
            // Remembered, because the host may call before the server has admitted the join; the
            // Admitted handler then enters without waiting.
            m_startRequested = true;
            if (m_phase == Phase::Prepared)
                Enter();
        });
    }

    int LeaveSession(uint32_t sessionId, int reason) override
    {
        SESSION_INFO("sessionId = " << sessionId << ", reason = " << reason);
        // Makes the callbacks of the present join stale at once, before the posted work has its
        // turn.
        ++m_generation;
        // Sends made after this are refused at once rather than dropped later as if they had gone out.
        m_joined = false;
        m_mediaOpen = false;
        // The flags are cleared a second time in here, since an event that was already running may
        // have set them after the caller cleared them.
        return Post([this, reason] {
            if (m_phase == Phase::Joined)
                m_link.Send(wire::Encode(wire::Leave{static_cast<uint32_t>(reason)}));
            m_link.Close();
            m_phase = Phase::Idle;
            m_joined = false;
            m_mediaOpen = false;
            // The host's word on a certificate ends with the leave; a later join to the same
            // server asks again.
            m_acceptedLeaf.clear();
        });
    }

    int SendData(uint32_t sessionId, uint8_t kind, uint32_t length, const void* bytes, uint32_t flags) override
    {
        // A null pointer is accepted only together with a length of zero.
        if ((!bytes && length != 0) || (kind != MM_DATA_KIND_COMMAND && kind != MM_DATA_KIND_RECORDING_INDEX))
            return MM_ERROR_SESSION_INVALID_ARGUMENT;
        const wire::ByteView message(static_cast<const uint8_t*>(bytes), length);
        SecretBytes frame = wire::Encode(wire::Command{kind, flags, {message}});
        // Encode hands back an empty frame for a message that it cannot put into one, so the
        // caller learns of it here and nothing is posted.
        if (frame.empty())
            return MM_ERROR_SESSION_INVALID_ARGUMENT;
        return SendWhileJoined(std::move(frame));
    }

    int ChangeUserRole(uint32_t userId, uint32_t role) override
    {
        SESSION_INFO("userId = " << userId << ", role = " << role);
        return SendWhileJoined(wire::Encode(wire::Role{userId, role}));
    }

    // The value must point to the type that the id calls for; that cannot be checked here. Options
    // are only stored: the timing is read at the next connection attempt and the join options when
    // the join enters, so a change does not touch a join already entered.
    int SetOption(uint32_t id, const void* value) override
    {
        if (!value)
            return MM_ERROR_SESSION_INVALID_ARGUMENT;
        const std::lock_guard lock(m_mutex);
        wire::JoinOptions& options = m_options;
        switch (id) {
        case MM_OPTION_CONNECT:
            m_timing = WithDefaults(*static_cast<const MmSessionConnectOption*>(value));
            break;
        case MM_OPTION_HYBRID:
            options.hybrid = *static_cast<const uint8_t*>(value) == 1;
            break;
        case MM_OPTION_SUB_CONFERENCE_ID:
            // Kept apart from the other options, because the next JoinBoSession uses it up.
            m_subConferenceId = Read<uint32_t>(value);
            break;
        case MM_OPTION_LOCATION_ID:
            options.locationId = static_cast<const char*>(value);
            break;
        case MM_OPTION_SERVER_VERSION:
            options.serverVersion = Read<uint32_t>(value);
            break;
        case MM_OPTION_CAPABILITIES:
            options.capabilities = Read<uint32_t>(value);
            break;
        case MM_OPTION_CB_TOKEN: {
            const auto& record = *static_cast<const StMmRevedInfo*>(value);
            options.tokenKind = record.kind;
            options.token = MakeSecret(record.token.data(), record.token.size());
            break;
        }
        case MM_OPTION_CERTIFICATION:
            // Not stored like the others: the decision is posted for the join in progress.
            return Decide(*static_cast<const uint8_t*>(value));
        case MM_OPTION_JOIN:
            options.joinOptions = Read<uint32_t>(value);
            break;
        case MM_OPTION_SECURE_MEDIA:
            // The value itself is not read; any pointer other than null turns this on.
            options.secureMedia = true;
            break;
        case MM_OPTION_END_TO_END:
            options.endToEnd = *static_cast<const uint8_t*>(value) == 1;
            break;
        default:
            return MM_ERROR_SESSION_UNSUPPORTED;
        }
        return MM_SESSION_OK;
    }

    int GetOption(uint32_t id, void* value) override
    {
        if (id != MM_OPTION_CERTIFICATION || !value)
            return -1;
        // `value` points to the host's buffer pointer, not to the buffer. The buffer must hold
        // MM_CERTIFICATION_INFO_SIZE bytes: a leaf of that size or more is refused, which leaves
        // room for the terminator.
        char* buffer = *static_cast<char**>(value);
        const std::lock_guard lock(m_mutex);
        if (!buffer || m_serverLeaf.empty() || m_serverLeaf.size() >= MM_CERTIFICATION_INFO_SIZE)
            return -1;
        std::memcpy(buffer, m_serverLeaf.data(), m_serverLeaf.size());
        buffer[m_serverLeaf.size()] = '\0';
        // The length without the terminator; -1 stands for failure or for no certificate so far.
        return static_cast<int>(m_serverLeaf.size());
    }

    void SetServerType(long type) override
    {
        const std::lock_guard lock(m_mutex);
        m_options.serverType = static_cast<uint32_t>(type);
    }

    int SendSDPOffer(const char* sdp) override
    {
        if (!sdp)
            return MM_ERROR_SESSION_INVALID_ARGUMENT;
        // The offer carries the SRTP keys, so only its size is logged.
        SESSION_INFO("length = " << std::strlen(sdp));
        SecretBytes frame = wire::Encode(wire::Sdp{{wire::AsBytes(sdp)}});
        return frame.empty() ? MM_ERROR_SESSION_INVALID_ARGUMENT : SendWhileJoined(std::move(frame));
    }

    void SetClientInfo(const char* text) override
    {
        const std::lock_guard lock(m_mutex);
        m_options.clientInfo = text ? text : "";
    }

    int SendMediaData(uint32_t length, const void* bytes, uint32_t flags) override
    {
        // The upper bound is also the size of a slot in the link's outbox, which copies the packet
        // without checking again.
        if (!bytes || length == 0 || length > wire::kMaxMediaSize)
            return MM_ERROR_SESSION_INVALID_ARGUMENT;
        // Opened by the server's SDP answer and closed whenever the connection or the join ends.
        if (!m_mediaOpen)
            return MM_ERROR_SESSION_WRONG_STATE;
        // Goes to the link on the caller's thread, so media does not queue behind callbacks.
        m_link.SendMedia({static_cast<const uint8_t*>(bytes), length});
        return MM_SESSION_OK;
    }

    void SetMCCUrls(const char* urls, uint32_t length) override
    {
        const std::lock_guard lock(m_mutex);
        // Stops at `length` or at the first zero byte, so the text need not be terminated.
        m_options.mccUrls = urls ? std::string(urls, ::strnlen(urls, length)) : std::string();
    }

    void SetViewOnly(bool viewOnly) override
    {
        const std::lock_guard lock(m_mutex);
        m_options.viewOnly = viewOnly;
    }

private:
    // A join moves down this list, passing over CertificatePending when the server is trusted;
    // Waiting leads back to Connecting. It is changed on the callback thread alone.
    enum class Phase {
        Idle,               ///< no join, or one that has ended
        Connecting,         ///< until TLS is up
        CertificatePending, ///< waiting for the host's word on an untrusted server
        Admitting,          ///< the ticket is out
        Prepared,           ///< admitted, and waiting for StartPreparedSession
        Entering,
        Joined,
        Waiting, ///< for the next attempt
    };

    template <class T>
    static T Read(const void* value)
    {
        T result;
        // Copied bytewise, because the host's pointer need not be aligned for T.
        std::memcpy(&result, value, sizeof result);
        return result;
    }

    int Join(const char* address, uint16_t port, uint8_t encryption, const uint8_t* ticket, uint32_t ticketLength,
             const uint8_t* userInfo, uint32_t userInfoLength, wire::RoomId room, bool presenter)
    {
        // An empty address is refused like a null one, while a ticket or user info may be null if
        // its length is zero.
        if (!address || !*address || (!ticket && ticketLength != 0) || (!userInfo && userInfoLength != 0))
            return MM_ERROR_SESSION_INVALID_ARGUMENT;
        if (m_destroyed)
            return MM_ERROR_SESSION_WRONG_STATE;
        SESSION_INFO("address = " << address << ", port = " << port << ", siteId = " << room.siteId
                                  << ", conferenceId = " << room.conferenceId << ", breakout = " << room.breakout
                                  << ", room = " << room.breakoutId);
        // Shared, so that copies of the posted std::function do not each carry a copy of the
        // ticket.
        auto request = std::make_shared<JoinRequest>(JoinRequest{.address = address,
                                                                 .port = port,
                                                                 .encryption = encryption,
                                                                 .ticket = MakeSecret(ticket, ticketLength),
                                                                 .userInfo = MakeSecret(userInfo, userInfoLength),
                                                                 .room = room,
                                                                 .presenter = presenter});
        // Counted at the call, not when the work runs: an earlier join falls silent at once, and
        // of two joins made in quick succession the first finds a newer number in Start and gives
        // up.
        const uint64_t generation = ++m_generation;
        m_mediaOpen = false;
        return Post([this, generation, request] { Start(generation, std::move(*request)); });
    }

    /// Runs `work` on the callback thread.
    int Post(std::function<void()> work)
    {
        if (m_destroyed)
            return MM_ERROR_SESSION_WRONG_STATE;
        const CmResult result = m_thread->GetEventQueue()->Post([this, work = std::move(work)] { RunEvent(work); });
        return result == CM_OK ? MM_SESSION_OK : MM_ERROR_SESSION_NO_RESOURCES;
    }

    int SendWhileJoined(SecretBytes frame)
    {
        // Answers the caller at once from the atomic flag. The posted work looks at the phase
        // again, since the join can end in between; the frame is then dropped although the caller
        // was told OK.
        if (!m_joined)
            return MM_ERROR_SESSION_WRONG_STATE;
        auto shared = std::make_shared<SecretBytes>(std::move(frame));
        return Post([this, shared] {
            if (m_phase == Phase::Joined)
                m_link.Send(std::move(*shared));
        });
    }

    void RunEvent(const std::function<void()>& work)
    {
        // Tells Destroy, when it is called from inside a callback, that the object is still in use
        // further up the stack.
        m_inEvent = true;
        try {
            // Work queued before Destroy still arrives here and is skipped.
            if (!m_destroyed)
                work();
        } catch (const std::exception& error) {
            SESSION_ERROR("unexpected: " << error.what());
        }
        m_inEvent = false;
        // Finish deletes the object, so nothing may touch a member after this.
        if (m_finishOnReturn)
            Finish();
    }

    /// Ends the object. On the callback thread this is the last thing that the event in progress does.
    void Finish()
    {
        // Closed first: the network thread may be about to post, and the next step gives up the
        // thread that it would post to.
        m_mailbox->Close();
        // Stops the thread, and on the thread itself lets it end once this event returns.
        m_thread.reset();
        delete this;
    }

    /// Calls the sink while the join `m_current` is still the one that the host wants.
    template <class Call>
    bool Tell(Call&& call)
    {
        // Every callback to the sink passes through here. A false result means that the join is
        // over or replaced, and the caller must return without changing any more state.
        if (m_destroyed || m_generation != m_current)
            return false;
        try {
            call(m_sink);
        } catch (...) {
            SESSION_ERROR("a callback threw");
        }
        // Checked again because the host may leave, join anew or destroy the session from inside
        // the callback.
        return !m_destroyed && m_generation == m_current;
    }

    // Everything below runs on the callback thread.

    void Start(uint64_t generation, JoinRequest request)
    {
        // Another join or a leave has come since this one was posted.
        if (generation != m_generation)
            return;
        m_link.Close();
        // From here on Tell and OnLinkEvent let this join's events through.
        m_current = generation;
        m_request = std::move(request);
        m_startRequested = false;
        m_rejoining = false;
        // The retry limit counts from here, not from each attempt.
        m_attemptsSince = Clock::now();
        m_retries = 0;
        Connect(0ms);
    }

    void Connect(milliseconds delay)
    {
        // Copied for each attempt, so new timing applies from the next connection on.
        MmSessionConnectOption timing;
        {
            const std::lock_guard lock(m_mutex);
            timing = m_timing;
        }
        m_phase = Phase::Connecting;
        m_joined = false;
        m_mediaOpen = false;
        // Lets the host hear of DATA_READY once on each new connection.
        m_dataReady = false;
        // Events of an earlier connection may still be in the queue. They carry their own number,
        // which no longer matches after this.
        const uint64_t connection = ++m_connection;
        m_link.Open({.server = {m_request.address, m_request.port},
                     .delay = delay,
                     .timing = timing,
                     .onEvent = [this, mailbox = m_mailbox, connection](Link::Event event) {
                         // The handler shares ownership of the mailbox, so it can be called while
                         // the session is ending. `this` is used only in work that the mailbox has
                         // accepted.
                         mailbox->Post([this, connection, event = std::move(event)]() mutable {
                             RunEvent([&] { OnLinkEvent(connection, std::move(event)); });
                         });
                     }});
    }

    void OnLinkEvent(uint64_t connection, Link::Event event)
    {
        // Drops events of a replaced connection, and those of a join that the host has left or
        // replaced.
        if (connection != m_connection || m_generation != m_current)
            return;
        std::visit([this](auto& happened) { On(happened); }, event);
    }

    void On(Link::Connected& connected)
    {
        m_server = connected.server;
        const CertificateVerdict verdict = VerifyChain(connected.chain, m_request.address);
        {
            // Stored before the sink is called, so that the host can fetch the certificate with
            // GetOption from inside the callback.
            const std::lock_guard lock(m_mutex);
            m_serverLeaf = verdict.leaf;
        }
        if (!Tell([&](IMmClientSessionSink& sink) {
                sink.OnSecurityCertification(verdict.verified ? 1 : 0, CCmString(connected.chain));
            }))
            return;

        // Three voices decide, the later ones overruling the first: the chain's own verdict, then
        // a leaf that the host accepted earlier, and failing that the certificate callback. The
        // callback can thus refuse a chain that verified, as well as accept one that did not.
        bool trusted = verdict.verified;
        // Without the test for empty, a chain that yields no leaf would match m_acceptedLeaf
        // before the host has accepted anything.
        if (!verdict.leaf.empty() && verdict.leaf == m_acceptedLeaf)
            trusted = true;
        else if (const FuncCertVerifyCallback callback = CertificateCallback())
            trusted = callback(verdict.verified ? 1 : 0, connected.chain.c_str(), connected.chain.size(),
                               m_request.address.c_str(), m_request.address.size()) != 0;
        // The host's callback may have taken its time: a join left meanwhile sends no ticket.
        if (m_destroyed || m_generation != m_current)
            return;
        if (trusted)
            return SendHello();

        m_phase = Phase::CertificatePending;
        m_pendingLeaf = verdict.leaf;
        // A chain that verified but that the callback refused has no error of its own, so it is
        // reported as CERT_UNTRUSTED.
        const MM_SESSION_ERROR error = verdict.verified ? MM_SESSION_ERROR_CERT_UNTRUSTED : verdict.error;
        SESSION_WARNING("the server's certificate is not trusted: " << error);
        // This does not end the join: it rests in CertificatePending until the host answers
        // through MM_OPTION_CERTIFICATION.
        Tell([&](IMmClientSessionSink& sink) { sink.OnSessionJoin(MM_ERROR_SESSION_CERT_PENDING, error, 0, 0); });
    }

    int Decide(uint8_t action)
    {
        if (action != MM_CERTIFICATION_ACCEPT && action != MM_CERTIFICATION_REFUSE)
            return MM_ERROR_SESSION_INVALID_ARGUMENT;
        SESSION_INFO("action = " << int{action});
        // Ties the decision to the join that the host meant. If another has started by the time
        // the work runs, or the question is no longer open, the decision is ignored.
        const uint64_t generation = m_generation;
        // The decision is carried out on the callback thread, where the join's state lives.
        const CmResult result = m_thread->GetEventQueue()->Post([this, action, generation] {
            RunEvent([&] {
                if (generation != m_current || m_phase != Phase::CertificatePending)
                    return;
                if (action == MM_CERTIFICATION_REFUSE)
                    return Fail(MM_SESSION_ERROR_CERT_REFUSED);
                // Remembered, so that a reconnection that shows the same leaf goes ahead without
                // asking again.
                m_acceptedLeaf = m_pendingLeaf;
                // The link's connect timeout runs until the first frame is sent, so a slow answer
                // can find the connection gone. A new one is then opened, and its certificate goes
                // through the same checks.
                if (m_pendingConnectionLost)
                    Connect(0ms);
                else
                    SendHello();
            });
        });
        return result == CM_OK ? MM_SESSION_OK : MM_ERROR_SESSION_WRONG_STATE;
    }

    void SendHello()
    {
        m_pendingConnectionLost = false;
        m_phase = Phase::Admitting;
        // The only place where the ticket is sent, reached once the certificate is trusted or
        // accepted. As the first frame of the connection it also starts the link's heartbeat.
        m_link.Send(wire::Encode(wire::Hello{.ticket = m_request.ticket}));
    }

    void On(Link::FrameArrived& frame)
    {
        const auto message = wire::DecodeFromServer(frame.type, frame.body);
        if (!message) {
            // The link did not find this fault itself, so it is still open and has to be closed
            // here. OnFailed then chooses by phase between another attempt and a rejoin.
            m_link.Close();
            return OnFailed(MM_SESSION_ERROR_PROTOCOL);
        }
        std::visit([this](const auto& received) { OnMessage(received); }, *message);
    }

    void OnMessage(const wire::Admitted&)
    {
        // Means something only as the answer to Hello; at any other time it is ignored.
        if (m_phase != Phase::Admitting)
            return;
        m_phase = Phase::Prepared;
        if (!Tell([](IMmClientSessionSink& sink) { sink.OnSessionStatus(0, MM_SESSION_STATUS_MCC_DONE); }))
            return;
        bool delayed = false;
        {
            const std::lock_guard lock(m_mutex);
            delayed = (m_options.joinOptions & MM_JOIN_OPTION_DELAY_JOIN) != 0;
        }
        // With a delayed join the session rests in Prepared until StartPreparedSession.
        // m_startRequested is cleared only by a new join, so a rejoin after a lost connection does
        // not wait for the host again.
        if (!delayed || m_startRequested)
            Enter();
    }

    void OnMessage(const wire::Refused& refused)
    {
        m_link.Close();
        // Another attempt would meet the same answer.
        if (refused.error == MM_SESSION_ERROR_TICKET || refused.error == MM_SESSION_ERROR_MEDIA_PROTECTION)
            return Fail(static_cast<MM_SESSION_ERROR>(refused.error));
        // Other refusals count as a failed attempt and are tried again after the back-off.
        OnFailed(static_cast<MM_SESSION_ERROR>(refused.error));
    }

    void Enter()
    {
        m_phase = Phase::Entering;
        if (!Tell([](IMmClientSessionSink& sink) { sink.OnSessionStatus(0, MM_SESSION_STATUS_MCS_BEGIN); }))
            return;
        unsigned char* data = nullptr;
        unsigned int length = 0;
        // The sink may hand over an array made with new[], which this method then owns and frees
        // on both ways out. If it leaves the pointer null, the user info given with the join is
        // used.
        if (!Tell([&](IMmClientSessionSink& sink) { sink.GetUserInfo(data, length); })) {
            delete[] data;
            return;
        }
        SecretBytes userInfo = data ? SecretBytes(data, data + length) : m_request.userInfo;
        delete[] data;

        wire::Enter enter{.room = m_request.room, .instance = m_instance, .presenter = m_request.presenter};
        {
            const std::lock_guard lock(m_mutex);
            // A copy taken under the lock, so the host may go on changing options while the frame
            // is built.
            enter.options = m_options;
        }
        // The encryption comes from the join call and replaces whatever the options hold.
        enter.options.encryption = m_request.encryption;
        enter.userInfo = {userInfo};
        SecretBytes frame = wire::Encode(enter);
        // Ends the join at once, with no retry.
        if (frame.empty())
            return Fail(MM_SESSION_ERROR_PROTOCOL);
        m_link.Send(std::move(frame));
    }

    void OnMessage(const wire::Entered& entered)
    {
        if (m_phase != Phase::Entering)
            return;
        // The state is complete before the first callback below, so the host can already send from
        // inside one.
        m_phase = Phase::Joined;
        m_sessionId = entered.sessionId;
        m_userId = entered.userId;
        // The server tells each join the whole roster anew.
        m_roster.clear();
        m_retries = 0;
        m_joined = true;
        SESSION_INFO("sessionId = " << entered.sessionId << ", userId = " << entered.userId);

        // These records point into m_server and `entered`, so the sink may use the pointers only
        // during its call.
        MmMCSInfo server{m_server.address.c_str(), static_cast<uint32_t>(m_server.address.size()), m_server.port};
        MmSessionClientPubAddrInfo own{entered.publicAddress.c_str(),
                                       static_cast<uint32_t>(entered.publicAddress.size()), entered.publicPort};
        MmSessionEncryptInfoEx keys{entered.keyVersion, TextOf(entered.random), TextOf(entered.iv)};
        // The chain stops at the first callback after which the join is no longer wanted. The
        // result is kept instead of returning at once, because the copies of the key material have
        // to be wiped either way.
        const bool told = Tell([&](IMmClientSessionSink& sink) { sink.OnMCSInfo(&server); }) &&
                          Tell([&](IMmClientSessionSink& sink) { sink.OnClientPubAddrInfo(&own); }) &&
                          Tell([&](IMmClientSessionSink& sink) { sink.OnMcsEncryptInfo(&keys); });
        WipeMemory(keys.random.data(), keys.random.size());
        WipeMemory(keys.iv.data(), keys.iv.size());
        if (!told)
            return;
        if (!Tell([&](IMmClientSessionSink& sink) {
                sink.OnSessionJoin(MM_SESSION_OK, MM_SESSION_ERROR_NONE, m_sessionId, m_userId);
            }))
            return;
        CMmChannelInfo channels[] = {{m_sessionId, entered.speakerChannel, m_userId, MM_CHANNEL_AUDIO_SPEAKER},
                                     {m_sessionId, entered.listenerChannel, m_userId, MM_CHANNEL_AUDIO_LISTENER}};
        if (!Tell([&](IMmClientSessionSink& sink) {
                sink.OnChannelChanged(MM_SESSION_CHANGE_ADD, m_sessionId, channels, std::size(channels));
            }))
            return;
        bool overTcp = false;
        {
            const std::lock_guard lock(m_mutex);
            overTcp = (m_options.joinOptions & MM_JOIN_OPTION_MEDIA_OVER_TCP) != 0;
        }
        // Reached only if the host has kept the join through all the callbacks above. The chosen
        // path comes back later as a PathChosen event.
        m_link.StartMedia(entered.mediaToken, {entered.uplinkKey, entered.downlinkKey}, !overTcp);
    }

    void OnMessage(const wire::Leave& leave)
    {
        SESSION_INFO("dismissed by the server, reason = " << leave.reason);
        m_link.Close();
        // Taken before the phase changes, since it picks the callback: a joined host hears of a
        // leave, any other of a failed join. Neither is tried again.
        const bool joined = m_phase == Phase::Joined;
        m_phase = Phase::Idle;
        m_joined = false;
        m_mediaOpen = false;
        if (joined)
            Tell([&](IMmClientSessionSink& sink) {
                sink.OnSessionLeave(0, static_cast<int>(leave.reason), m_sessionId);
            });
        else
            Tell([&](IMmClientSessionSink& sink) {
                sink.OnSessionJoin(MM_ERROR_SESSION_FAILED, static_cast<int>(leave.reason), 0, 0);
            });
    }

    void OnMessage(const wire::Roster& roster)
    {
        if (m_phase != Phase::Joined)
            return;
        std::vector<CMmRosterInfo> entries;
        const auto report = [&](const wire::RosterEntry& entry) {
            entries.emplace_back(entry.nodeId, entry.userId, CCmString(entry.name), entry.role, entry.csi);
        };
        // An id that is not in m_roster is passed over, and a known one is taken out as it is
        // reported, so a repeated remove is not reported twice.
        if (roster.change == MM_SESSION_CHANGE_REMOVE) {
            // A remove names the members only; the sink hears of each as it was last told of it.
            for (const uint32_t userId : roster.removed)
                if (const auto known = m_roster.extract(userId))
                    report(known.mapped());
        } else {
            // The user's own entry is neither kept nor reported. An entry for a known user
            // replaces the old one.
            for (const wire::RosterEntry& entry : roster.entries)
                if (entry.userId != m_userId) {
                    m_roster.insert_or_assign(entry.userId, entry);
                    report(entry);
                }
        }
        // A change that concerns only the user himself, or only unknown ids, makes no callback.
        if (!entries.empty())
            Tell([&](IMmClientSessionSink& sink) {
                sink.OnRosterChanged(roster.change, entries.data(), static_cast<unsigned int>(entries.size()));
            });
    }

    void OnMessage(const wire::Command& command)
    {
        if (m_phase != Phase::Joined || command.message.bytes.empty())
            return;
        std::vector<uint8_t> bytes(command.message.bytes.begin(), command.message.bytes.end());
        Tell([&](IMmClientSessionSink& sink) {
            sink.OnReceiveCommand(m_sessionId, static_cast<unsigned int>(bytes.size()), bytes.data());
        });
    }

    void OnMessage(const wire::Sdp& sdp)
    {
        if (m_phase != Phase::Joined)
            return;
        // The text in the frame is a view without a terminator; the string adds the one that the
        // sink's pointer needs.
        const std::string text(reinterpret_cast<const char*>(sdp.text.bytes.data()), sdp.text.bytes.size());
        // Set before the callback, so that the host can send media from inside it.
        m_mediaOpen = true;
        Tell([&](IMmClientSessionSink& sink) { sink.OnSDPAnswer(text.c_str()); });
    }

    // The link keeps these two to itself.
    void OnMessage(const wire::Media&) {}
    // std::visit needs an overload for every kind of message, even those that do not get this far.
    void OnMessage(const wire::Ping&) {}

    void On(Link::MediaArrived& media)
    {
        // Media that arrives before the SDP answer is dropped. The size limit keeps the cast to
        // unsigned short below from cutting the length.
        if (m_phase != Phase::Joined || !m_mediaOpen || media.packet.size() > UINT16_MAX)
            return;
        const auto length = static_cast<unsigned short>(media.packet.size());
        if (wire::IsRtcp(media.packet))
            Tell([&](IMmClientSessionSink& sink) { sink.OnReceiveRTCPData(length, media.packet.data(), 0); });
        else
            Tell([&](IMmClientSessionSink& sink) { sink.OnReceiveRTPData(length, media.packet.data(), 0); });
    }

    void On(Link::PathChosen& path)
    {
        if (m_phase != Phase::Joined)
            return;
        SESSION_INFO("udp = " << path.udp << ", local = " << path.local.address << ':' << path.local.port);
        // When TCP takes over from UDP, the host hears of the reconnection before it hears of the
        // new type.
        if (path.replacesUdp && !Tell([](IMmClientSessionSink& sink) { sink.OnNotifyDataTransptReconnect(); }))
            return;
        const MmStConnInfo local{path.local.port, CCmString(path.local.address)};
        if (!Tell([&](IMmClientSessionSink& sink) {
                sink.OnNotifyDataTransptType(path.udp ? MM_CONNECT_TYPE_UDP : MM_CONNECT_TYPE_TCP, false, false);
            }) ||
            !Tell([&](IMmClientSessionSink& sink) { sink.OnDataConnInfo(local, 0); }))
            return;
        // A later change of path on the same connection does not announce DATA_READY again.
        if (!std::exchange(m_dataReady, true))
            Tell([&](IMmClientSessionSink& sink) { sink.OnSessionStatus(m_sessionId, MM_SESSION_STATUS_DATA_READY); });
    }

    void On(Link::Measured& measured)
    {
        if (m_phase != Phase::Joined)
            return;
        // Each callback runs only if the host still wants the join after the one before.
        Tell([&](IMmClientSessionSink& sink) { sink.OnUplinkNetFeedBack(measured.uplink); }) &&
            Tell([&](IMmClientSessionSink& sink) { sink.OnDownlinkStatusRept(measured.downlink, 0, 0); }) &&
            Tell([&](IMmClientSessionSink& sink) {
                sink.OnDownLinkStatusEx(measured.downlink.rtt, measured.downlink.lossRate, 0);
            });
    }

    void On(Link::Failed& failed) { OnFailed(failed.error); }

    // Decides by phase what a lost connection means. The link is closed by the time this runs,
    // whether by itself or by the caller.
    void OnFailed(MM_SESSION_ERROR error)
    {
        SESSION_WARNING("connection failed: " << error << ", phase " << static_cast<int>(m_phase));
        switch (m_phase) {
        case Phase::Idle:
        // Nothing is being attempted in these phases, so there is nothing to retry.
        case Phase::Waiting:
            return;
        case Phase::CertificatePending:
            // The host may still accept; a new connection will then be opened.
            m_pendingConnectionLost = true;
            return;
        case Phase::Joined:
            return OnLost(error);
        // Connecting, Admitting, Prepared and Entering: the host has not been joined yet on this
        // connection, so it counts as a failed attempt.
        default:
            return Retry(error);
        }
    }

    void OnLost(MM_SESSION_ERROR error)
    {
        m_phase = Phase::Waiting;
        m_joined = false;
        m_mediaOpen = false;
        // Selects rejoinRetryLimit in place of joinRetryLimit, counted from the loss and not from
        // the original join.
        m_rejoining = true;
        m_attemptsSince = Clock::now();
        m_retries = 0;
        if (!Tell([&](IMmClientSessionSink& sink) {
                sink.OnSessionLeave(MM_ERROR_SESSION_NETWORK, error, m_sessionId);
            }) ||
            !Tell([&](IMmClientSessionSink& sink) { sink.OnSessionStatus(m_sessionId, MM_SESSION_STATUS_FAILOVER); }))
            return;
        // If this attempt fails too, Retry begins again at firstRetryDelay, since m_retries is
        // still zero.
        Connect(milliseconds(Timing().firstRetryDelay));
    }

    /// After a failed attempt: another one after the back-off, unless that would start past the limit.
    void Retry(MM_SESSION_ERROR error)
    {
        m_phase = Phase::Waiting;
        const MmSessionConnectOption timing = Timing();
        // The delay doubles with each retry: a first delay of 500 ms and a maximum of 8000 ms give
        // 500, 1000, 2000, 4000, 8000 and then 8000 again. Capping the shift at 20 keeps the
        // 64-bit product from overflowing.
        const uint64_t factor = uint64_t{1} << std::min<uint32_t>(m_retries, 20);
        const auto delay = milliseconds(std::min<uint64_t>(timing.firstRetryDelay * factor, timing.maxRetryDelay));
        const auto limit = milliseconds(m_rejoining ? timing.rejoinRetryLimit : timing.joinRetryLimit);
        // The wait itself counts: with a limit of 30 s, 27 s gone and a delay of 4 s, the join
        // fails now instead of waiting for an attempt that would start too late.
        if (Clock::now() + delay > m_attemptsSince + limit)
            return Fail(error);
        ++m_retries;
        // MM_ERROR_SESSION_NETWORK tells the host that another attempt follows, while the
        // MM_ERROR_SESSION_FAILED that Fail reports means that none does. If the host leaves from
        // inside this callback, no new connection is opened.
        if (Tell([&](IMmClientSessionSink& sink) { sink.OnSessionJoin(MM_ERROR_SESSION_NETWORK, error, 0, 0); }))
            Connect(delay);
    }

    /// Ends the join for good.
    void Fail(MM_SESSION_ERROR error)
    {
        SESSION_WARNING("join failed for good: " << error);
        // Has no effect on a connection that has already closed itself.
        m_link.Close();
        m_phase = Phase::Idle;
        m_joined = false;
        m_mediaOpen = false;
        Tell([&](IMmClientSessionSink& sink) { sink.OnSessionJoin(MM_ERROR_SESSION_FAILED, error, 0, 0); });
    }

    MmSessionConnectOption Timing()
    {
        const std::lock_guard lock(m_mutex);
        return m_timing;
    }

    // Not owned: the sink has to outlive the session.
    IMmClientSessionSink& m_sink;
    // Declared before m_mailbox, whose construction takes the thread's pointer from it.
    TaskThreadPtr m_thread;
    const std::shared_ptr<Mailbox> m_mailbox;
    // Made once and sent with each Enter, so a rejoin shows the server the same value as the first
    // join.
    const SecretBytes m_instance;
    Link m_link;

    /// Counts joins and leaves: a callback belongs to the join `m_current` and is made only while they agree.
    std::atomic<uint64_t> m_generation = 0;
    std::atomic<bool> m_destroyed = false;
    // Follows Phase::Joined for the host's threads, which must not read m_phase.
    std::atomic<bool> m_joined = false;
    std::atomic<bool> m_mediaOpen = false;

    // Guards the four members below, which the host's threads write or read while the callback
    // thread uses them.
    std::mutex m_mutex;
    wire::JoinOptions m_options;
    MmSessionConnectOption m_timing;
    uint32_t m_subConferenceId = kNoRoom;
    std::string m_serverLeaf;

    // The callback thread's alone.
    bool m_inEvent = false;
    bool m_finishOnReturn = false;
    // The generation that Start took up. It trails m_generation from a new join or leave until the
    // posted work has run.
    uint64_t m_current = 0;
    uint64_t m_connection = 0;
    JoinRequest m_request;
    Phase m_phase = Phase::Idle;
    bool m_startRequested = false;
    bool m_rejoining = false;
    bool m_dataReady = false;
    bool m_pendingConnectionLost = false;
    Clock::time_point m_attemptsSince;
    uint32_t m_retries = 0;
    Endpoint m_server;
    std::string m_pendingLeaf;
    // Outlives a lost connection and even a new join; only LeaveSession clears it.
    std::string m_acceptedLeaf;
    uint32_t m_sessionId = 0;
    uint32_t m_userId = 0;
    std::map<uint32_t, wire::RosterEntry> m_roster; ///< everybody else, by user id, as the latest change told
};

} // namespace
} // namespace conference

int MMCreateClientSession(int sessionType, IMmClientSessionSink* sink, IMmClientSession** session, int version)
{
    if (!session)
        return MM_ERROR_SESSION_INVALID_ARGUMENT;
    *session = nullptr;
    // The host's pointer has been set to null before these checks, so a refused call does not
    // leave an old value in it.
    if (sessionType != MM_SESSION_TYPE_AUDIO || version != MM_SESSION_INTERFACE_VERSION || !sink)
        return MM_ERROR_SESSION_INVALID_ARGUMENT;
    // Making the session also makes its Link, which throws when the system is out of threads or
    // descriptors. The host gets an error code, and the thread started here is released with its
    // pointer.
    try {
        TaskThreadPtr thread = StartTaskThread("vyx-session");
        if (!thread)
            return MM_ERROR_SESSION_NO_RESOURCES;
        *session = new conference::ClientSession(*sink, std::move(thread));
        return MM_SESSION_OK;
    } catch (const std::exception& error) {
        SESSION_ERROR("cannot make a session: " << error.what());
        return MM_ERROR_SESSION_NO_RESOURCES;
    }
}

int MMDestroyClientSession(int sessionType, IMmClientSession** session)
{
    if (!session || !*session)
        return MM_ERROR_SESSION_INVALID_ARGUMENT;
    // The host's pointer is cleared first, because the object may be gone when Destroy returns; a
    // second call with the same variable is then refused. The cast relies on the session having
    // come from MMCreateClientSession.
    static_cast<conference::ClientSession*>(std::exchange(*session, nullptr))->Destroy();
    return MM_SESSION_OK;
}
