#pragma once

#include "conference/Wire.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace server {

/// Somebody in a room.
struct Participant {
    wire::RoomId room;
    uint32_t sessionId = 0;
    wire::RosterEntry entry; ///< node id, user id, role word, CSI and name
    wire::JoinOptions options;
    bool srtp = false;
};

/// Sees what the server receives, before it acts on it. Runs on the server's thread, so it must not
/// call the server.
class Observer {
public:
    /// `userInfo` is the join data as the client sent it.
    virtual void OnEntered(const Participant&, wire::ByteView /*userInfo*/) {}
    /// `reason` is the client's, when it said that it was leaving.
    virtual void OnLeft(const Participant&, std::optional<uint32_t> /*reason*/) {}
    virtual void OnCommand(const Participant&, const wire::Command&) {}
    /// An RTP or RTCP packet as it was on the wire.
    virtual void OnMedia(const Participant&, wire::ByteView /*packet*/, bool /*overUdp*/) {}
    /// May change the keys that a participant is about to be given: the room's random bytes and IV, or the
    /// SDP answer with its SRTP key. Only a test does, to see how a client copes with keys that are no good.
    virtual void OnHandingOutKeys(const Participant&, SecretBytes& /*random*/, SecretBytes& /*iv*/) {}
    virtual void OnAnswering(const Participant&, std::string& /*answer*/) {}
    /// May change an offer before the server reads it; only a test does, to make two clients offer one SSRC.
    virtual void OnOffered(const Participant&, std::string& /*offer*/) {}

protected:
    ~Observer() = default;
};

struct Config {
    std::string address = "127.0.0.1";
    uint16_t port = 0; ///< for TCP and UDP alike; 0 takes any that is free
    std::string ticket = {};
    std::string certificateFile = {}; ///< a PEM chain; without one, a throw-away certificate is made
    std::string keyFile = {};
    std::chrono::milliseconds helloTimeout{5000};    ///< from connecting to showing the ticket
    std::chrono::milliseconds silenceTimeout{10000}; ///< for a peer that says nothing, or reads nothing
    size_t maxStrangers = 256;                       ///< held at once before the ticket; a newer one closes the oldest
    size_t handshakeThreads = 0;                     ///< for strangers' TLS; 0: two fewer than its cores, 1 to 8
    uint32_t callResult = 0;                         ///< the answer to a hybrid call; 0 is success
    Observer* observer = nullptr;
};

/// What became of the TLS handshakes of connections, since `Start`.
struct AdmissionCounts {
    uint64_t answered = 0; ///< handshakes that the server took up
    uint64_t peerGone = 0; ///< connections dropped unanswered, since their peer had gone when their turn came
    uint64_t tooLate = 0;  ///< connections dropped unanswered, since they had waited for their turn too long
};

/// A conference server on a thread of its own, with a few more for strangers' handshakes. Its operations are for one
/// thread at a time.
class Server {
public:
    /// Throws std::runtime_error, with one line for a person, for a configuration that cannot work.
    explicit Server(Config config);
    ~Server();

    /// Returns once it is listening; after a `Stop`, on the same port and with the same certificate.
    /// Throws std::runtime_error when it cannot listen.
    void Start();
    /// Drops every connection without a word and forgets every conference.
    void Stop();

    const std::string& Address() const;
    uint16_t Port() const;
    /// The public certificate in PEM form, for a client to trust.
    std::string Certificate() const;

    /// In ascending user id.
    std::vector<Participant> Participants();
    /// Sends a control message as the server's own. False for an unknown user.
    bool SendCommand(uint32_t userId, wire::ByteView message);
    /// Sends an RTP or RTCP packet in the clear as the server's own, the way the user takes media, as though
    /// another member had sent it. False for an unknown user; nothing goes before the user's offer is answered.
    bool SendMedia(uint32_t userId, wire::ByteView packet);
    /// Ends a user's session cleanly, so that it does not come back. False for an unknown user.
    bool Dismiss(uint32_t userId, uint32_t reason);
    /// The datagrams dropped since `Start`: malformed, of no known token, or not proven by the token's key.
    uint64_t DroppedDatagrams();
    /// Zero while the server is stopped.
    AdmissionCounts Admissions() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace server
