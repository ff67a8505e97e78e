#pragma once

// What a client tells the server about itself during a call.

#include "pdu/StreamDataPacket.h"

#include <vector>

/// Type 162: a text for the server's records.
class CMmPduAudioStaticInfo : public IStreamDataPacket {
public:
    static constexpr uint16_t kTrack = 0;
    static constexpr uint16_t kQoeReport = 1;
    static constexpr uint16_t kFlaggedQoeReport = 2;

    CMmPduAudioStaticInfo(uint16_t kind, const CCmString& text);
    explicit CMmPduAudioStaticInfo(CCmMessageBlock& block);

    uint16_t GetKind() const { return m_kind; }
    const CCmString& GetText() const { return m_text; }

private:
    uint16_t m_kind = 0;
    CCmString m_text;
};

struct MM_USER_STATUS_INFO {
    static constexpr uint32_t kWireSize = 76;

    uint32_t userId = 0;
    uint32_t param = 0;
    uint32_t sessionId = 0;
    uint32_t channelId = 0;
    uint32_t values[3] = {}; ///< A sender puts its uplink round trip (ms) in the first; a receiver sums all three.
    uint32_t reserved[12] = {};
};

/// Type 178: the network status of users.
class CMmPduVoIPUserStatus : public IStreamDataPacket {
public:
    CMmPduVoIPUserStatus(int count, const MM_USER_STATUS_INFO* list);
    explicit CMmPduVoIPUserStatus(CCmMessageBlock& block);

    uint32_t GetInfoAmount() const { return static_cast<uint32_t>(m_list.size()); }

    /// Null when there are no records.
    const MM_USER_STATUS_INFO* GetInfoList() const { return m_list.empty() ? nullptr : m_list.data(); }

private:
    std::vector<MM_USER_STATUS_INFO> m_list;
};

/// Type 207: a line of diagnostics. Unlike the other messages it encodes into a block that the caller provides.
class CMmPduAudioInfoTrace : public IStreamDataPacket {
public:
    static constexpr uint16_t kNoTraceType = 65535;
    static constexpr size_t kMaxTextLength = 1023;

    CMmPduAudioInfoTrace() : IStreamDataPacket(MMMSG_TYPE_AUDIO_INFO_TRACE) {}

    /// Refuses a name or text above kMaxTextLength, leaving an empty trace that still encodes.
    bool SetAudioInfoTrace(uint16_t type, uint32_t nodeId, uint32_t userId, const CCmString& userName,
                           const CCmString& text);

    /// The room that Encode needs.
    uint32_t GetLength() const;
    bool Encode(CCmMessageBlock& block) const;
    bool Decode(CCmMessageBlock& block);

    uint16_t GetTraceType() const { return m_trace.type; }
    uint32_t GetNodeID() const { return m_trace.nodeId; }
    uint32_t GetUserID() const { return m_trace.userId; }
    const CCmString& GetUserName() const { return m_trace.userName; }
    const CCmString& GetTraceInfo() const { return m_trace.text; }

private:
    struct Fields {
        uint16_t type = kNoTraceType;
        uint32_t nodeId = 0;
        uint32_t userId = 0;
        CCmString userName;
        CCmString text;
    };

    Fields m_trace;
};

/// Type 208: the user has joined with end-to-end encryption on.
class CMmPduAudioE2EInfo : public IStreamDataPacket {
public:
    CMmPduAudioE2EInfo(uint32_t userId, uint32_t sessionId, int32_t first, int32_t second);
    explicit CMmPduAudioE2EInfo(CCmMessageBlock& block);

    uint32_t GetUserId() const { return m_userId; }

private:
    uint32_t m_userId = 0;
    uint32_t m_sessionId = 0;
    int32_t m_first = 0;
    int32_t m_second = 0;
};

/// Type 242: the user has switched to an interpretation group, or back from one.
class CMmAudioSimulInterpreterEventPdu : public IStreamDataPacket {
public:
    static constexpr uint8_t kJoinedGroup = 1; ///< `group` is the new group.
    static constexpr uint8_t kLeftGroup = 2;   ///< `group` is the previous group.

    CMmAudioSimulInterpreterEventPdu(uint8_t event, uint32_t userId, uint32_t nodeId, uint32_t group, uint32_t last);
    explicit CMmAudioSimulInterpreterEventPdu(CCmMessageBlock& block);

    uint8_t GetEvent() const { return m_event; }
    uint32_t GetGroup() const { return m_group; }

private:
    uint8_t m_event = 0;
    uint32_t m_userId = 0;
    uint32_t m_nodeId = 0;
    uint32_t m_group = 0;
    uint32_t m_last = 0;
};
