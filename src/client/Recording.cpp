// Network-based recording: the host's requests, the server's reports, and the index messages that the recorder needs
// besides the audio.

#include "client/AudioClient.h"

#include "client/Results.h"
#include "pdu/IndexPayloads.h"
#include "pdu/MmNbrAppPdu.h"
#include "util/Log.h"

#include <cstring>

namespace {

// Drives a network recording from the host's start, pause and stop requests and follows its state
// through the server's reports. m_NBRPDUstatus holds the last request and m_NBRStatus the last
// reported state; RecoveryNBRStatus uses both to repeat what the server needs. Commands go out
// only for a joined presenter, while the request itself is remembered regardless. Once the
// recorder reports that it runs, index messages with the key material and the user's identity
// follow the audio. The token, CBIP and location are shared under m_NBRLock.
constexpr size_t kMaxCBIPLength = 512;
constexpr uint8_t kEncryptFlagOn = 1;
constexpr uint32_t kRecordingIndexFlags = 12; // while the recorder records

// The reasons of a status report.
constexpr uint32_t kNbrReportRecover = 2;
// Reasons below this bound other than kNbrReportRecover mean failure, that is 0, 1, 3 and 4. From
// 5 upwards a report is ignored.
constexpr uint32_t kNbrReportReasons = 5;

} // namespace

bool CMMAudioClientCtrlComm::CanSendNBRCommand() const
{
    return m_isPresent;
}

bool CMMAudioClientCtrlComm::IsRecordingUnderWay()
{
    const uint32_t state = m_NBRStatus;
    return state == NBR_RECORDING || state == NBR_PAUSED;
}

void CMMAudioClientCtrlComm::ResetNBRUserIDIndex()
{
    m_bNBRUserIDIndexSent = false;
}

void CMMAudioClientCtrlComm::DropNBRLocation()
{
    const std::lock_guard lock(m_NBRLock);
    // With the location gone, SendNBRStartPDU gives up, so a recovery can no longer send a start
    // until a new location is stored.
    m_NBRlpRcdLocation.clear();
}

void CMMAudioClientCtrlComm::NotifyNBRStatus(uint32_t event)
{
    Host().OnNBRStatusNotify(event, event);
}

void CMMAudioClientCtrlComm::SendNBRCommand(const IStreamDataPacket& pdu, const char* what)
{
    // A command is dropped without an error when the client is not joined. The request stays in
    // m_NBRPDUstatus, from which RecoveryNBRStatus can send it again.
    if (!IsJoined())
        return;
    VYX_LOG_INFO(what);
    SendCommand(pdu);
}

int CMMAudioClientCtrlComm::MMStartNBR(StdCBTOKEN token, uint8_t flag, const uint8_t* location, uint32_t length)
{
    // The CBIP is read for at most 512 characters, so a string without a terminator in that range
    // is cut there. A null pointer gives an empty string.
    const std::string cbip = token.chCBIP ? std::string(token.chCBIP, strnlen(token.chCBIP, kMaxCBIPLength)) : "";
    std::string where;
    if (length != 0 && location) {
        // The length marks presence; the text ends at its terminator, and never beyond the length given.
        const auto* text = reinterpret_cast<const char*>(location);
        where.assign(text, strnlen(text, length));
    }
    {
        const std::lock_guard lock(m_NBRLock);
        m_NBRbyFlag = flag;
        m_NBRToken = token.dwToken;
        m_NBRCBIP = cbip;
        // Keeps the length as given, which can exceed the text: a length of 10 with "abc" and a
        // terminator stores 10 here, while the start PDU sends the 3 characters of the string.
        m_NBRdwRcdLocationLen = length;
        m_NBRlpRcdLocation = where;
    }
    // Recorded before sending, so that a start which cannot go out now is repeated by a recovery.
    // The result is kClientOk in that case too.
    m_NBRPDUstatus = NBR_PDU_START;
    m_bNBRUserIDIndexSent = false;
    VYX_LOG_INFO("chCBIP " << cbip << " m_NBRbyFlag " << static_cast<int>(flag) << " lpRcdLocation " << where);
    SendNBRStartPDU();
    return kClientOk;
}

int CMMAudioClientCtrlComm::MMStopNBR(uint32_t reason)
{
    m_NBRPDUstatus = NBR_PDU_STOP;
    m_NBRdwStopReason = reason;
    // Must run before the token is cleared below, because SendNBRStopPDU reads m_NBRToken for the
    // PDU.
    SendNBRStopPDU(reason);
    {
        const std::lock_guard lock(m_NBRLock);
        m_NBRToken = 0;
    }
    VYX_LOG_INFO("reason = " << reason);
    return kClientOk;
}

int CMMAudioClientCtrlComm::MMPauseNBR(uint8_t paused)
{
    VYX_LOG_INFO("bPaused == " << static_cast<int>(paused) << ", m_NBRStatus == " << m_NBRStatus.load()
                               << " m_NBRPDUstatus " << m_NBRPDUstatus.load());
    // A pause or resume needs either a recording under way or an earlier request from this client.
    // A request alone is enough, since the server's report may still be on its way.
    if (!IsRecordingUnderWay() && m_NBRPDUstatus == NBR_PDU_NONE)
        return kClientFailed;
    // Any value other than kPauseRecording means resume.
    const bool pause = paused == kPauseRecording;
    m_NBRPDUstatus = pause ? NBR_PDU_PAUSE : NBR_PDU_RESUME;
    SendNBRPausedPDU(pause);
    return kClientOk;
}

void CMMAudioClientCtrlComm::SendNBRStartPDU()
{
    UpdateAudioCCMetrics(AUDIO_CC_METRICS_TYPE_STARTNBR, false);
    if (!CanSendNBRCommand())
        return;
    std::string cbip;
    std::string location;
    tagNbrStartInfo info;
    {
        const std::lock_guard lock(m_NBRLock);
        // Copied out so that the lock is not held while sending. The info below points into these
        // local strings, so they must live until the PDU has been built and sent.
        cbip = m_NBRCBIP;
        location = m_NBRlpRcdLocation;
        info.token = m_NBRToken;
    }
    if (location.empty()) {
        VYX_LOG_ERROR("ERROR, m_NBRlpRcdLocation == NULL");
        return;
    }
    info.sid = CMmSID(m_UserID);
    info.chCBIP = cbip.c_str();
    info.locationLength = static_cast<uint32_t>(location.size());
    info.location = reinterpret_cast<const uint8_t*>(location.c_str());
    info.flag = m_NBRbyFlag;
    SendNBRCommand(CMmPduNBRStart(&info), "NBR start PDU send out");
}

void CMMAudioClientCtrlComm::SendNBRPausedPDU(bool bPaused)
{
    if (!CanSendNBRCommand())
        return;
    UpdateAudioCCMetrics(bPaused ? AUDIO_CC_METRICS_TYPE_PAUSE_NBR : AUDIO_CC_METRICS_TYPE_RESUME_NBR, false);
    const uint8_t status = bPaused ? kNbrPaused : kNbrResumed;
    const std::string what = "NBR Pause PDU send out, status: " + std::to_string(status);
    SendNBRCommand(CMmPduNBRStatus(CMmSID(m_UserID), status, 0), what.c_str());
}

void CMMAudioClientCtrlComm::SendNBRStopPDU(uint32_t reason)
{
    std::string now;
    GetCurrentSystemTime(now);
    // The stop time and the metric are updated before the presenter test, so they also change when
    // no PDU goes out.
    m_AudioCCMetrics.Update([&now](tagAudioCCMetrics& metrics) { metrics.m_strLastStopNBRTime = now; });
    UpdateAudioCCMetrics(AUDIO_CC_METRICS_TYPE_STOPNBR, false);
    if (!CanSendNBRCommand())
        return;
    uint32_t token = 0;
    {
        const std::lock_guard lock(m_NBRLock);
        token = m_NBRToken;
    }
    SendNBRCommand(CMmPduNBRStop(CMmSID(m_UserID), reason, token), "NBR stop PDU send out");
}

void CMMAudioClientCtrlComm::RecoveryNBRStatus()
{
    switch (m_NBRPDUstatus) {
    case NBR_PDU_START:
    case NBR_PDU_RESUME:
        // A resume is recovered with a full start, just like a start itself.
        SendNBRStartPDU();
        break;
    case NBR_PDU_STOP:
        SendNBRStopPDU(m_NBRdwStopReason);
        break;
    case NBR_PDU_PAUSE:
        // The start goes first so that the pause has a recording to act on.
        SendNBRStartPDU();
        SendNBRPausedPDU(true);
        break;
    case NBR_PDU_NONE:
        // No request came from this client, so the reported state decides. NBR_RECORDING sends a
        // start; NBR_PAUSED passes both tests and sends a start followed by a pause.
        if (IsRecordingUnderWay())
            SendNBRStartPDU();
        if (m_NBRStatus == NBR_PAUSED)
            SendNBRPausedPDU(true);
        break;
    default:
        break;
    }
}

void CMMAudioClientCtrlComm::SendNBRIndex(uint8_t kind, std::span<const uint8_t> payload)
{
    const CMmPduVoipIndex pdu(kind, static_cast<uint32_t>(payload.size()),
                              reinterpret_cast<const char*>(payload.data()), 0, nullptr);
    const std::span<const uint8_t> bytes = pdu.GetBytes();
    // The flags depend on m_NBRStatus at this moment, so handlers set the new state before they
    // send an index. While paused or idle the flags are 0.
    const uint32_t flags = m_NBRStatus == NBR_RECORDING ? kRecordingIndexFlags : 0;
    if (const auto session = m_pSessionClientCtrl.Acquire(); session && !bytes.empty())
        session->SendData(m_SessionID, MM_DATA_KIND_RECORDING_INDEX, static_cast<uint32_t>(bytes.size()), bytes.data(),
                          flags);
}

void CMMAudioClientCtrlComm::SendNBRKeyIndexPDU()
{
    // The payload carries the meeting's key material to the recorder by design; it is never logged.
    SecretBytes payload;
    uint8_t kind = kNbrIndexKey;
    {
        CCmMutexGuardT guard(m_UserInfoLock);
        const KeyMaterial& keys = m_keys;
        // With encryption on but no IV, the key information is incomplete and no index is sent.
        if (m_bEncryptFlag == kEncryptFlagOn && keys.m_pIV.empty()) {
            VYX_LOG_INFO("haven't receive encrypt INFO from MCS yet, return!");
            return;
        }
        // The IV form needs both an IV and a key version past the initial one; otherwise the plain
        // form goes out with kind kNbrIndexKey.
        const bool withIv = !keys.m_pIV.empty() && keys.m_dwKeyVersion != KeyMaterial::kInitialKeyVersion;
        const size_t capacity = withIv ? keys.m_pIV.size() + keys.m_pRandom.size() + CEncrypt_info::kFixedLengthWithIv
                                       : keys.m_pRandom.size() + CEncrypt_info::kFixedLength;
        payload.resize(capacity + 1);
        // Goes in as the size of the buffer and comes back as the length used, to which the
        // payload is cut below. With 16 random bytes and a 12-byte IV, the buffer has 28 bytes
        // plus the fixed length plus 1.
        int length = static_cast<int>(payload.size());
        const auto randomLength = static_cast<uint16_t>(keys.m_pRandom.size());
        const auto confId = static_cast<uint32_t>(m_ullConfID);
        if (withIv) {
            if (!CEncrypt_info::encode_encrypt_IV_info(payload.data(), length, keys.m_bEncryption, keys.m_dwMeetingKey,
                                                       m_dwSiteID, confId, randomLength, keys.m_pRandom.data(),
                                                       static_cast<uint32_t>(keys.m_pIV.size()), keys.m_pIV.data())) {
                VYX_LOG_INFO("encode_encrypt_IV_info error");
                return;
            }
            kind = keys.m_dwKeyVersion == KeyMaterial::kCbcKeyVersion ? kNbrIndexKeyWithIv : kNbrIndexKeyWithIvExt;
            VYX_LOG_INFO("encode_encrypt_IV_info out.");
        } else {
            if (!CEncrypt_info::encode_encrypt_info(payload.data(), length, keys.m_bEncryption, keys.m_dwMeetingKey,
                                                    m_dwSiteID, confId, randomLength, keys.m_pRandom.data())) {
                VYX_LOG_INFO("encode_encrypt_info error");
                return;
            }
            VYX_LOG_INFO("encode_encrypt_info out.");
        }
        payload.resize(static_cast<size_t>(length));
    }
    // Sent after the block has released m_UserInfoLock; the payload is a copy and no longer
    // depends on m_keys.
    SendNBRIndex(kind, payload);
}

void CMMAudioClientCtrlComm::SendNBRUserIDInfoIndexPDU()
{
    // The identity goes out once until the flag is cleared, which a new start, ResetNBRUserIDIndex
    // or a reported pause does. Before enrolment the flag stays clear, so a later call can still
    // send it.
    if (m_bNBRUserIDIndexSent || !m_bEnrool)
        return;
    const std::string name = UserName();
    m_bNBRUserIDIndexSent = true;
    std::vector<uint8_t> payload(name.size() + CAudioUserinfoNBRIndex::kFixedLength + 1);
    int length = static_cast<int>(payload.size());
    if (!CAudioUserinfoNBRIndex::encode_user_info(payload.data(), length, m_nodeId, m_UserID,
                                                  static_cast<uint16_t>(name.size()), name.c_str())) {
        VYX_LOG_ERROR("error");
        return;
    }
    payload.resize(static_cast<size_t>(length));
    VYX_LOG_INFO("send out");
    SendNBRIndex(kNbrIndexUser, payload);
}

void CMMAudioClientCtrlComm::OnCommandPDU_NBR_Report(const CMmPduNBRStatusReport* pdu)
{
    if (m_bHybrid || !pdu)
        return;
    const uint32_t reason = pdu->GetReason();
    if (reason == kNbrReportRecover) {
        RecoveryNBRStatus();
    } else if (reason < kNbrReportReasons) {
        // The state turns idle before the notices, so a host that asks during the callback already
        // sees it. The host gets both a failure and a stop.
        m_NBRStatus = NBR_IDLE;
        NotifyNBRStatus(kRecordingFailed);
        NotifyNBRStatus(kRecordingStopped);
    }
}

void CMMAudioClientCtrlComm::OnCommandPDU_NBR_Info(const CMmPduNBRInfo* pdu)
{
    if (m_bHybrid || !pdu)
        return;
    switch (pdu->GetNbrStatus()) {
    case kNbrStopped:
        VYX_LOG_INFO("NBR stop success, PDU form MCS");
        m_NBRStatus = NBR_IDLE;
        NotifyNBRStatus(kRecordingStopped);
        return;
    case kNbrStarted:
        break;
    case kNbrPaused:
        VYX_LOG_INFO("NBR recorder paused, PDU form MCS");
        m_NBRStatus = NBR_PAUSED;
        NotifyNBRStatus(kRecordingPaused);
        return;
    case kNbrBlocked:
        VYX_LOG_INFO("NBR recorder block, PDU form MCS");
        // A blocked recorder counts as recording, but the host gets no notice.
        m_NBRStatus = NBR_RECORDING;
        return;
    default:
        VYX_LOG_INFO("NBR app info undefined, PDU form MCS");
        return;
    }

    VYX_LOG_INFO("NBR start success, PDU form MCS");
    m_NBRStatus = NBR_RECORDING;
    std::string now;
    GetCurrentSystemTime(now);
    m_AudioCCMetrics.Update([&now](tagAudioCCMetrics& metrics) {
        // The first start time is kept for good: a second start finds m_bNBRStarted set and leaves
        // the time alone.
        if (!metrics.m_bNBRStarted)
            metrics.m_strFirstStartNBRTime = now;
        metrics.m_bNBRStarted = true;
    });
    {
        const CCmString cbip = pdu->GetCbIp();
        const CCmString location = pdu->GetRecordLocation();
        const std::lock_guard lock(m_NBRLock);
        m_NBRCBIP = cbip;
        m_NBRdwRcdLocationLen = static_cast<uint32_t>(location.size());
        // An empty location in the report does not erase the stored one, which SendNBRStartPDU
        // needs to repeat a start.
        if (!location.empty())
            m_NBRlpRcdLocation = location;
    }
    NotifyNBRStatus(kRecordingRunning);
    // The recorder has started although the last request was a pause, as after a recovery that
    // sent both, so the pause is repeated.
    if (m_NBRPDUstatus == NBR_PDU_PAUSE)
        SendNBRPausedPDU(true);
    if (m_isPresent)
        SendNBRKeyIndexPDU();
    if (m_bEnableNBRUserIDIndex)
        SendNBRUserIDInfoIndexPDU();
}

void CMMAudioClientCtrlComm::OnCommandPDU_NBR_PAUSE_Report(const CMmPduNBRPauseReport* pdu)
{
    if (m_bHybrid || !pdu)
        return;
    // A late report cannot bring a stopped recording back to paused or running.
    if (m_NBRStatus == NBR_IDLE) {
        VYX_LOG_INFO("m_NBRStatus == NBR_IDLE , this Paused report PDU is invalid");
        return;
    }
    switch (pdu->GetNbrPauseStatus()) {
    case kNbrPaused:
        m_NBRStatus = NBR_PAUSED;
        NotifyNBRStatus(kRecordingPaused);
        // Cleared so that the resume report sends the user's identity to the recorder again.
        m_bNBRUserIDIndexSent = false;
        return;
    case kNbrResumed:
        m_NBRStatus = NBR_RECORDING;
        NotifyNBRStatus(kRecordingRunning);
        if (m_isPresent)
            SendNBRKeyIndexPDU();
        if (m_bEnableNBRUserIDIndex)
            SendNBRUserIDInfoIndexPDU();
        return;
    default:
        VYX_LOG_INFO("Pause report PDU don't support such status");
    }
}
