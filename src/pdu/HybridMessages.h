#pragma once

// The call into the telephony conference of hybrid mode, and its answer.

#include "pdu/StreamDataPacket.h"
#include "pdu/UserRecords.h"

/// Type 174: which conference to call.
class CMmPduMediaSrvInfo : public IStreamDataPacket {
public:
    /// `info` may be null; `subConfId` is the breakout's telephony id, or empty.
    CMmPduMediaSrvInfo(const tagVoIPSessionInfoEx* info, const CCmString& subConfId);

    /// Leaves the sub-conference id unread.
    explicit CMmPduMediaSrvInfo(CCmMessageBlock& block);

    /// Null unless a record was decoded.
    const tagVoIPSessionInfoEx* GetVoipSessionInfo() const { return m_session.get(); }

private:
    std::shared_ptr<tagVoIPSessionInfoEx> m_session;
};

/// Type 253: how the call went.
class CMmPduCallAppSvrResult : public IStreamDataPacket {
public:
    explicit CMmPduCallAppSvrResult(CCmMessageBlock& block);

    /// 0 for success.
    uint32_t GetResult() const { return m_result; }

    // Null when the message carries no such record.
    const tagVoIPSessionInfoEx* GetVoipSessionInfo() const { return m_session.get(); }
    const tagBoSessionInfo* GetBoSessionInfo() const { return m_breakout.get(); }

private:
    std::shared_ptr<tagVoIPSessionInfoEx> m_session;
    uint32_t m_result = 0;
    std::shared_ptr<tagBoSessionInfo> m_breakout;
};
