#pragma once

#include "conference/SessionRecords.h"
#include "conference/Wire.h"

#include <vyxaudio/Transport.h>

#include <chrono>
#include <memory>

namespace conference {

struct Endpoint {
    std::string address;
    uint16_t port = 0;
};

/// A session's sockets and the thread that serves them: one connection at a time, kept alive and
/// measured. It knows nothing of joins. Every operation returns at once, on any thread.
class Link {
public:
    /// TLS is up. Nothing has been sent, and the certificates have not been looked at.
    struct Connected {
        Endpoint server;
        std::string chain;
    };
    struct FrameArrived {
        wire::FrameType type;
        SecretBytes body;
    };
    struct MediaArrived {
        std::vector<uint8_t> packet;
    };
    struct PathChosen {
        bool udp;
        bool replacesUdp;
        Endpoint local;
    };
    struct Measured {
        UpLinkNetFeedBackInfo uplink;
        MmDownLinkNetStatusForSvc downlink;
    };
    /// The last event of a connection.
    struct Failed {
        MM_SESSION_ERROR error;
    };
    using Event = std::variant<Connected, FrameArrived, MediaArrived, PathChosen, Measured, Failed>;

    struct Request {
        Endpoint server;
        std::chrono::milliseconds delay;
        MmSessionConnectOption timing;
        std::function<void(Event)> onEvent; ///< runs on the network thread
    };

    /// Throws when the system is out of threads or descriptors.
    Link();
    /// Closes, and waits a moment for the last frames to go out.
    ~Link();

    /// Connects, in place of the present connection.
    void Open(Request request);
    void Send(SecretBytes frame);
    /// What signs the datagrams of one connection, each way; the server hands them out.
    struct DatagramKeys {
        SecretBytes uplink;
        SecretBytes downlink;
    };

    /// Chooses the media path and starts measuring it. Without keys that can sign, media stays in TLS.
    void StartMedia(uint64_t token, DatagramKeys keys, bool tryUdp);
    void SendMedia(wire::ByteView packet);
    void Close();

private:
    struct Network;
    std::unique_ptr<Network> m_network;
};

} // namespace conference
