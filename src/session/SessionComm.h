#pragma once

#include "conference/SessionId.h"
#include "framework/CmString.h"
#include "session/ChannelTable.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

class IMmClientSession;

/// What an information trace says about this system: nothing, so `text` stays as it is. Returns 0.
int MmAudioGetSystemDescription(std::string& text);

/// The client's view of the session's channels, and the three messages that tell the server about this user.
/// Any thread may call it.
class CMMAudioSessionComm {
public:
    virtual ~CMMAudioSessionComm() = default;

    /// Null stops the sending. It waits for a send in progress, so the earlier session may be destroyed afterwards.
    void SetSessionCtrl(IMmClientSession* session);
    void SetSessionInfo(const CMmSID& userId, unsigned int nodeId, std::string userName, CMmSID sessionId);
    void SetConfInfo(unsigned long long confId, unsigned int siteId);
    /// Non-zero while the own user holds the speaker role.
    void SetSpeakerStatus(int status);

    /// Channels that are neither speaker nor listener channels are skipped.
    void ChannelAdd(const CMmChannelInfo* list, std::uint32_t count);
    void ChannelRemove(const CMmChannelInfo* list, std::uint32_t count);
    void ChannelClear();

    /// The server moves users between channels by itself, so these have nothing to do.
    void LeaveChannel() {}
    void ChangeChannel(int) {}

    std::uint32_t GetChannelID_Speaker();

    /// Returns 0 when the trace was handed to the session, else -1. In place of a trace that is too long, the server
    /// gets an empty one.
    long SendAudioInfoTrace(std::uint16_t type, CCmString text);

    /// Sends `value` unless it is within 15 % of one sent in the last 30 seconds.
    void UpdateUserStatus(int value, unsigned int channelId, unsigned int extra);

    /// `locationId` may be null.
    void SendTrackPDU(const char* locationId, const CCmString& text);

private:
    // These need m_mutex held.
    ChannelTable* TableOf(const CMmChannelInfo& channel);
    bool IsStatusDue(int value, std::uint32_t now) const;
    void Send(std::span<const std::uint8_t> bytes);

    std::mutex m_mutex; // held across a send, which neither blocks nor calls back
    IMmClientSession* m_pSessionCtrl = nullptr;
    CMmSID m_UserID;
    CMmSID m_SessionID;
    CCmString m_strUserName;
    std::uint32_t m_dwNodeID = 0;
    int m_nSpeakerStatus = 0;
    std::uint32_t m_dwSiteID = 0;
    std::uint64_t m_ullConfID = 0;
    ChannelTable m_SpeakerChannelList{"speaker", "Speaker"};
    ChannelTable m_ListenerChannelList{"listener", "Listener"};
    std::uint32_t m_dwLastStatusTime = 0; // 0 until a status has been sent
    int m_nLastStatusValue = 0;
};
