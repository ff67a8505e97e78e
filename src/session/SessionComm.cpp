/*
 * Holds the identity of the user and the session, keeps the speaker and listener channels in two
 * tables, and sends three kinds of message through the session: information traces, user status
 * and track information. The setters fill in what the messages later carry, so a message sent
 * before them goes out with the initial values. The messages end in Send, which runs with m_mutex
 * held so that the session pointer cannot be replaced during the call.
 */
#include "session/SessionComm.h"

#include "conference/Session.h"
#include "pdu/StatusMessages.h"
#include "session/TimeOfDay.h"
#include "util/Log.h"

#include <cstdlib>

namespace {

constexpr std::uint32_t kStatusRefreshMs = 30000;
constexpr float kStatusChange = 0.15f;

} // namespace

int MmAudioGetSystemDescription(std::string& /*text*/)
{
    return 0;
}

void CMMAudioSessionComm::SetSessionCtrl(IMmClientSession* session)
{
    std::lock_guard lock(m_mutex);
    m_pSessionCtrl = session;
}

void CMMAudioSessionComm::SetSessionInfo(const CMmSID& userId, unsigned int nodeId, std::string userName,
                                         CMmSID sessionId)
{
    std::lock_guard lock(m_mutex);
    m_UserID = userId;
    m_dwNodeID = nodeId;
    m_strUserName = std::move(userName);
    m_SessionID = sessionId;
}

void CMMAudioSessionComm::SetConfInfo(unsigned long long confId, unsigned int siteId)
{
    std::lock_guard lock(m_mutex);
    m_ullConfID = confId;
    m_dwSiteID = siteId;
}

void CMMAudioSessionComm::SetSpeakerStatus(int status)
{
    std::lock_guard lock(m_mutex);
    m_nSpeakerStatus = status;
}

ChannelTable* CMMAudioSessionComm::TableOf(const CMmChannelInfo& channel)
{
    if (channel.GetDescription() == MM_CHANNEL_AUDIO_SPEAKER)
        return &m_SpeakerChannelList;
    return channel.GetDescription() == MM_CHANNEL_AUDIO_LISTENER ? &m_ListenerChannelList : nullptr;
}

void CMMAudioSessionComm::ChannelAdd(const CMmChannelInfo* list, std::uint32_t count)
{
    std::lock_guard lock(m_mutex);
    // A null list is treated as empty whatever count says, so the loop does not touch it.
    for (const CMmChannelInfo& channel : std::span(list, list ? count : 0)) {
        if (ChannelTable* table = TableOf(channel))
            table->Add(channel);
    }
}

void CMMAudioSessionComm::ChannelRemove(const CMmChannelInfo* list, std::uint32_t count)
{
    std::lock_guard lock(m_mutex);
    // The tables are told whether the removed channel belongs to the role the user holds now. With
    // a speaker status of 1, removing a speaker channel passes true and removing a listener
    // channel passes false.
    const ChannelTable* ofOwnRole = m_nSpeakerStatus != 0 ? &m_SpeakerChannelList : &m_ListenerChannelList;
    for (const CMmChannelInfo& channel : std::span(list, list ? count : 0)) {
        if (ChannelTable* table = TableOf(channel))
            table->Remove(channel.GetChannalId(), table == ofOwnRole);
    }
}

void CMMAudioSessionComm::ChannelClear()
{
    std::lock_guard lock(m_mutex);
    m_SpeakerChannelList.Clear();
    m_ListenerChannelList.Clear();
}

std::uint32_t CMMAudioSessionComm::GetChannelID_Speaker()
{
    std::lock_guard lock(m_mutex);
    return m_SpeakerChannelList.CurrentId();
}

long CMMAudioSessionComm::SendAudioInfoTrace(std::uint16_t type, CCmString text)
{
    std::unique_lock lock(m_mutex);
    // Checked here because Send drops its bytes silently without a session, and the caller has to
    // learn of it.
    if (!m_pSessionCtrl)
        return -1;

    std::string system;
    MmAudioGetSystemDescription(system);
    // The description is empty, so the separator ends the text: "abc" is sent as "abc, ".
    text += ", " + system;

    CMmPduAudioInfoTrace trace;
    const bool fits = trace.SetAudioInfoTrace(type, m_dwNodeID, m_UserID, m_strUserName, text);
    // The length is asked for only after the contents are set, so that the block is sized for what
    // Encode writes.
    CCmMessageBlock block(trace.GetLength());
    if (!trace.Encode(block))
        return -1;

    Send({reinterpret_cast<const std::uint8_t*>(block.GetTopLevelReadPtr()), block.GetTopLevelLength()});
    // Copied under the lock so that the log line can be written after it is released.
    const std::uint32_t nodeId = m_dwNodeID;
    const std::uint32_t userId = m_UserID.GetBuffer();
    lock.unlock();

    VYX_LOG_INFO("send nodeID:" << nodeId << ", userID:" << userId << " , infoType:" << type);
    return fits ? 0 : -1; // a trace that is too long goes out empty, which is no success
}

bool CMMAudioSessionComm::IsStatusDue(int value, std::uint32_t now) const
{
    // The unsigned difference also covers a clock that was set back: from 5000 to 4000 it is
    // 4294966296, which counts as overdue. A last value of 0 makes the status due at once and
    // keeps the division below from dividing by zero.
    if (m_dwLastStatusTime == 0 || now - m_dwLastStatusTime > kStatusRefreshMs || m_nLastStatusValue == 0)
        return true;
    // Widened to 64 bits, as the difference of two ints may not fit in an int. After a value of
    // 100, 115 is not yet due, while 116 and 84 are.
    const auto change = static_cast<float>(std::abs(std::int64_t{value} - m_nLastStatusValue));
    return change / static_cast<float>(m_nLastStatusValue) > kStatusChange;
}

void CMMAudioSessionComm::UpdateUserStatus(int value, unsigned int channelId, unsigned int extra)
{
    std::lock_guard lock(m_mutex);
    const std::uint32_t now = TimeOfDayMs32();
    if (!IsStatusDue(value, now))
        return;
    m_nLastStatusValue = value;
    m_dwLastStatusTime = now;

    MM_USER_STATUS_INFO status;
    status.userId = m_UserID;
    status.param = extra;
    status.sessionId = m_SessionID;
    status.channelId = channelId;
    status.values[0] = static_cast<std::uint32_t>(value);
    // The temporary message lives until the end of this statement, so its bytes stay valid while
    // Send uses them.
    Send(CMmPduVoIPUserStatus(1, &status).GetBytes());
}

void CMMAudioSessionComm::SendTrackPDU(const char* locationId, const CCmString& text)
{
    std::lock_guard lock(m_mutex);
    // The text is a flat run of names and values separated by spaces. A null locationId leaves its
    // value empty but keeps the name, so the order of the names does not change.
    const std::string track = std::string("[INFO] Ver 0") + " LocationID " + (locationId ? locationId : "") +
                              " SiteID " + std::to_string(m_dwSiteID) + " ConfId " + std::to_string(m_ullConfID) +
                              " SessType 8" + " UserId " + std::to_string(m_UserID.GetBuffer()) + " UserName " +
                              m_strUserName + " " + text;
    Send(CMmPduAudioStaticInfo(CMmPduAudioStaticInfo::kTrack, track).GetBytes());
}

void CMMAudioSessionComm::Send(std::span<const std::uint8_t> bytes)
{
    // Without a session, or with no bytes, nothing is sent and the caller gets no sign of it.
    if (m_pSessionCtrl && !bytes.empty())
        m_pSessionCtrl->SendData(m_SessionID, MM_DATA_KIND_COMMAND, static_cast<std::uint32_t>(bytes.size()),
                                 bytes.data(), 0);
}
