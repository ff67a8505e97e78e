// The SDP and the packets between the channel and the session, and who is heard in them. What runs for each packet
// neither allocates, logs nor walks the roster.

#include "client/AudioClient.h"

#include "contracts/RtpFrame.h"
#include "util/Log.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// Silence is coded in short packets far apart, so a long one hard on the heels of another is taken for speech.
constexpr size_t kMinSpeechPacketSize = 91;
constexpr uint32_t kMaxSpeechGapMs = 20;

// The mean must exceed this: levels 1, 1, 1, 1, 0 give exactly 0.8 and do not count, while five
// ones and a zero give 0.83 and do.
constexpr double kOwnSpeechLevel = 0.8;

/// Hides the SRTP keys, which follow "inline:" to the end of their line (RFC 4568).
std::string MaskKeys(const char* sdp)
{
    constexpr std::string_view kKeyMark = "inline:";
    // Only the text's letter is lowered, as the mark is lower case already; "INLINE:" is therefore
    // found too.
    const auto sameLetter = [](unsigned char a, unsigned char b) { return std::tolower(a) == b; };

    std::string masked;
    for (std::string_view rest = sdp; !rest.empty();) {
        const auto mark = std::search(rest.begin(), rest.end(), kKeyMark.begin(), kKeyMark.end(), sameLetter);
        masked.append(rest.begin(), mark);
        if (mark == rest.end())
            break;
        masked.append(kKeyMark).append("***");
        // Resumes at the line break, which is kept, so "inline:abc\r\n" becomes "inline:***\r\n"
        // and keys on later lines are found as well. Without a line break everything after the
        // mark is dropped.
        rest = {std::find_if(mark, rest.end(), [](char c) { return c == '\r' || c == '\n'; }), rest.end()};
    }
    return masked;
}

} // namespace

// Only the log gets the masked text; the session is sent the offer as it came.
void CMMAudioClientCtrlComm::OnSendSDP(const char* sdp)
{
    if (!sdp || !IsJoined())
        return;
    VYX_LOG_INFO("sdp = " << MaskKeys(sdp));
    if (const auto session = m_pSessionClientCtrl.Acquire())
        session->SendSDPOffer(sdp);
}

void CMMAudioClientCtrlComm::OnSDPAnswer(const char* sdp)
{
    VYX_CHECK(sdp);
    VYX_LOG_INFO("sdp = " << MaskKeys(sdp));
    // Set before the channel is looked at, so the answer counts even when there is no channel to
    // take it.
    m_bSDPAnswered = true;
    if (!m_pQORChannel)
        return;
    m_pQORChannel->UpdateSDP(sdp);
    if (m_bEnableSRTP)
        NotifyCipherInfo();
}

// Bytes are counted before any test, so dropped packets count too. A client that is not speaking
// drops the packet and reports kOk, whereas a running wizard or a missing enrolment reports kFail.
int CMMAudioClientCtrlComm::OnSendRTPData(const char* data, unsigned int length, unsigned short, int level)
{
    m_Monitor.IncreaseSendBytes(static_cast<int>(length));
    if (m_bWizardRunning)
        return qor::kFail;
    if (!m_bSpeaker || m_bAttendeeIdle)
        return qor::kOk;
    if (!m_bEnrool || (m_bHybrid && !IsDecoupleHybridVoIP() && m_nCallState != CallState::Connected))
        return qor::kFail;

    // The level is recorded before the session is acquired, so it counts even if the packet then
    // has nowhere to go.
    NotifySendDataVolume(level);
    const auto session = m_pSessionClientCtrl.Acquire();
    return session ? session->SendMediaData(length, data, 0) : qor::kFail;
}

// Unlike the RTP path, it reports kOk when there is no session or enrolment.
int CMMAudioClientCtrlComm::OnSendRTCPData(const char* data, unsigned int length)
{
    const auto session = m_pSessionClientCtrl.Acquire();
    return session && m_bEnrool ? session->SendMediaData(length, data, 0) : qor::kOk;
}

void CMMAudioClientCtrlComm::OnReceiveRTPData(unsigned short length, unsigned char* data, unsigned char)
{
    if (!data)
        return;
    m_Monitor.IncreaseReceiveBytes(length);
    // Speech is counted even while m_bAttendeeIdle keeps the packet from the channel.
    if (!m_bHybrid)
        CountReceivedSpeech(data, length);
    if (!m_bAttendeeIdle && m_pQORChannel)
        m_pQORChannel->RecvRTPData(reinterpret_cast<const char*>(data), length);
}

void CMMAudioClientCtrlComm::OnReceiveRTCPData(unsigned short length, unsigned char* data, unsigned char)
{
    if (data && m_pQORChannel)
        m_pQORChannel->RecvRTCPData(reinterpret_cast<const char*>(data), length);
}

void CMMAudioClientCtrlComm::CountReceivedSpeech(const unsigned char* packet, size_t length)
{
    constexpr uint8_t kCsrcCountMask = 0x0F;

    const auto now = static_cast<uint32_t>(tick_policy::now() / 1000);
    // Every packet that gets here moves the clock, short ones included. Unsigned subtraction
    // survives the wrap: 5 after 4294967290 gives a gap of 11.
    const uint32_t gap = now - m_dwLastRTPTime.exchange(now);
    // The length test comes before the header is read, and 91 bytes are ample for the fixed header
    // and its first contributing source. A gap of exactly 20 still passes; a packet that names no
    // contributor cannot be credited to anyone.
    if (gap > kMaxSpeechGapMs || length < kMinSpeechPacketSize || (packet[0] & kCsrcCountMask) == 0)
        return;
    if (const PUserInfo sender = m_csiIndex.Find(RTPFrame::GetContribSource(reinterpret_cast<const char*>(packet), 0)))
        AddToASN(sender->node_id, 0);
}

void CMMAudioClientCtrlComm::NotifySendDataVolume(int level)
{
    AddToASN(m_nodeId, level);
    m_DataStat.AddOneSendPack(level);
}

void CMMAudioClientCtrlComm::AddToASN(uint32_t nodeId, int level)
{
    m_ASNTable.Add(nodeId, level);
}

void CMMAudioClientCtrlComm::UpdateASN()
{
    for (const ActiveSpeakerTable::Entry& entry : m_ASNTable.Drain()) {
        // Keeps a zero count out of the division in NotifyASN.
        if (entry.count > 0)
            NotifyASN(entry.node, entry.sum, entry.count);
    }
}

void CMMAudioClientCtrlComm::NotifyASN(uint32_t nodeId, int levelSum, int packetCount)
{
    // Every own packet is counted, so only their level tells speech from silence.
    if (nodeId != m_nodeId || (!m_bMuted && levelSum / static_cast<double>(packetCount) > kOwnSpeechLevel))
        Host().OnActiveSpeakerChanged(nodeId);
}
