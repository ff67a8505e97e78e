#pragma once

#include "conference/SessionId.h"
#include "framework/CmString.h"

#include <cstdint>
#include <utility>

/// One participant, as `OnRosterChanged` reports it.
class CMmRosterInfo {
public:
    CMmRosterInfo() = default;
    CMmRosterInfo(uint32_t nodeId, uint32_t userId, CCmString userName, uint32_t role, uint32_t mediaCsi)
        : m_nodeId(nodeId), m_userId(userId), m_userName(std::move(userName)), m_role(role), m_mediaCsi(mediaCsi)
    {}

    uint32_t GetNodeId() const { return m_nodeId; }
    uint32_t GetUserId() const { return m_userId; }
    const CCmString& GetUserName() const { return m_userName; }
    uint32_t GetRole() const { return m_role; }
    /// The first contributing source of the participant's RTP packets; 0 until its SDP exchange is done.
    uint32_t GetMediaCSI() const { return m_mediaCsi; }

private:
    uint32_t m_nodeId = 0;
    uint32_t m_userId = 0;
    CCmString m_userName;
    uint32_t m_role = 0;
    uint32_t m_mediaCsi = 0;
};

/// One audio channel of the session, as `OnChannelChanged` reports it.
class CMmChannelInfo {
public:
    CMmChannelInfo() = default;
    CMmChannelInfo(CMmSID sessionId, CMmSID channelId, CMmSID ownerId, CCmString description)
        : m_sessionId(sessionId), m_channelId(channelId), m_ownerId(ownerId), m_description(std::move(description))
    {}

    CMmSID GetSessionId() const { return m_sessionId; }
    CMmSID GetChannalId() const { return m_channelId; }
    CMmSID GetOwnerId() const { return m_ownerId; }
    /// MM_CHANNEL_AUDIO_SPEAKER or MM_CHANNEL_AUDIO_LISTENER.
    const CCmString& GetDescription() const { return m_description; }
    uint32_t GetChannelType() const { return m_channelType; }

private:
    CMmSID m_sessionId;
    CMmSID m_channelId;
    CMmSID m_ownerId;
    CCmString m_description;
    uint32_t m_channelType = 5;
};

/// The value of MM_OPTION_CB_TOKEN.
struct StMmRevedInfo {
    enum Kind : uint32_t { kNoToken = 0, kToken = 1, kNewToken = 2 };

    uint32_t kind = kNoToken;
    uint32_t flag = 0; ///< 1 when the conference id has 64 bits
    CCmString token;
    CCmString reserved;
};

/// The conference's key material. Both texts are binary, and are wiped after the callback.
struct MmSessionEncryptInfoEx {
    uint16_t keyVersion = 0;
    CCmString random;
    CCmString iv;
};

/// The media server's address.
struct MmMCSInfo {
    const char* address = nullptr;
    uint32_t addressLength = 0;
    uint16_t port = 0;
};

/// This client's address as the server sees it.
struct MmSessionClientPubAddrInfo {
    const char* address = nullptr;
    uint32_t addressLength = 0;
    uint16_t port = 0;
};

/// The local end of the media path.
struct MmStConnInfo {
    uint16_t localPort = 0;
    CCmString localAddress;
};

/// Figures of the path from the server, over the last report interval.
struct MmDownLinkNetStatusForSvc {
    uint32_t bandwidth = 0; ///< media received, bits per second
    uint32_t rtt = 0;       ///< milliseconds
    uint32_t lossRate = 0;  ///< per mille
};

/// Figures of the path to the server, over the last report interval.
struct UpLinkNetFeedBackInfo {
    uint32_t bandwidth = 0; ///< media sent, bits per second
    uint32_t lossRate = 0;  ///< per mille
    uint32_t rtt = 0;       ///< milliseconds, rounded up: a measured round trip is never 0
};

// Records of callbacks that an audio session never makes.
struct StPerfRept;
struct StRecvStatus;
