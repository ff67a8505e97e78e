// The server's control messages: who handles which, and the handlers of its reports.

#include "client/AudioClient.h"

#include "util/Log.h"

namespace {

/// A message's type names its class; one that failed to decode has a marker in its place.
template <class Message>
Message* As(IStreamDataPacket& pdu)
{
    return static_cast<Message*>(&pdu);
}

} // namespace

void CMMAudioClientCtrlComm::OnReceiveCommand(CMmSID, unsigned int length, unsigned char* data)
{
    const CallbackGate::Pass pass(m_callbackGate);
    if (pass && data && length != 0)
        DispatchCommand(*DecodeMessage(std::span<const uint8_t>(data, length)));
}

void CMMAudioClientCtrlComm::DispatchCommand(IStreamDataPacket& pdu)
{
    switch (pdu.GetType()) {
    case MMMSG_TYPE_NBR_APP_STATUS_REPORT:
        VYX_LOG_INFO("MMMSG_TYPE_NBR_APP_STATUS_REPORT Reason " << As<CMmPduNBRStatusReport>(pdu)->GetReason());
        return OnCommandPDU_NBR_Report(As<CMmPduNBRStatusReport>(pdu));
    case MMMSG_TYPE_NBR_APP_INFO:
        VYX_LOG_INFO("MMMSG_TYPE_NBR_APP_INFO status " << As<CMmPduNBRInfo>(pdu)->GetNbrStatus());
        return OnCommandPDU_NBR_Info(As<CMmPduNBRInfo>(pdu));
    case MMMSG_TYPE_NBR_APP_PAUSE_REPORT:
        VYX_LOG_INFO("MMMSG_TYPE_NBR_APP_PAUSE_REPORT : status " << As<CMmPduNBRPauseReport>(pdu)->GetNbrPauseStatus());
        return OnCommandPDU_NBR_PAUSE_Report(As<CMmPduNBRPauseReport>(pdu));
    case MMMSG_TYPE_AUDIO_MUTE_MIC:
        VYX_LOG_INFO("MMMSG_TYPE_AUDIO_MUTE_MIC ");
        return OnCommandPDU_Mute(As<CMmPduMuteMic>(pdu));
    case MMMSG_TYPE_AUDIO_SET_PRESENTER:
        VYX_LOG_INFO("MMMSG_TYPE_AUDIO_SET_PRESENTER ");
        return OnCommandPDU_Present(As<CMmPduPresenter>(pdu));
    case MMMSG_TYPE_AUDIO_SPEAKER:
        VYX_LOG_ERROR("MMMSG_TYPE_AUDIO_SPEAKER is not support anymore");
        return;
    case MMMSG_TYPE_AUDIO_OPTION_V2:
        VYX_LOG_INFO("MMMSG_TYPE_AUDIO_OPTION_V2 ");
        return OnChanged_Option(As<CMmPduOptionV2>(pdu)->GetOptionNum(), As<CMmPduOptionV2>(pdu)->GetOptionList());
    case MMMSG_TYPE_VOIP_USER_STATUS:
        return OnCommandPDU_User_Status(As<CMmPduVoIPUserStatus>(pdu));
    case MMMSG_TYPE_ACTIVE_CHANGE_NOTIFY_EXT:
        return OnCommandPDU_ASN_EX(As<CMmPduActiveChangeNotifyExt>(pdu));
    case MMMSG_TYPE_NEW_ASN:
        return OnCommandPDU_New_ASN(As<CMmNewASNPdu>(pdu));
    case MMMSG_TYPE_ACTIVE_CHANGE_NOTIFY:
        return OnCommandPDU_ASN(As<CMmPduActiveChangeNotify>(pdu));
    case MMMSG_TYPE_AUDIO_INFO_TRACE:
        return OnCommandPDU_INFO_Trace(As<CMmPduAudioInfoTrace>(pdu));
    case MMMSG_TYPE_PING_MCS:
        return OnCommandPDU_PING(As<CMmPduPingMcs>(pdu));
    case MMMSG_TYPE_VOIP_JITTER_STAT:
        return;
    case MMMSG_TYPE_CALL_APP_SVR_RESULT:
        return OnCommandPDU_Call_Result(As<CMmPduCallAppSvrResult>(pdu));
    default:
        VYX_LOG_INFO("unknow type " << pdu.GetType());
    }
}

void CMMAudioClientCtrlComm::OnCommandPDU_PING(CMmPduPingMcs* pdu)
{
    if (pdu)
        m_pJitterProber->OnReceive(pdu);
    else
        VYX_LOG_INFO("error:pPdu = 0");
}

void CMMAudioClientCtrlComm::OnCommandPDU_INFO_Trace(const CMmPduAudioInfoTrace* pdu)
{
    if (pdu)
        VYX_LOG_INFO("receive nodeID:" << pdu->GetNodeID() << ", userID:" << pdu->GetUserID()
                                       << " 's , infoType:" << pdu->GetTraceType() << ", info:" << pdu->GetTraceInfo());
}

void CMMAudioClientCtrlComm::OnCommandPDU_User_Status(const CMmPduVoIPUserStatus* pdu)
{
    if (!pdu)
        return;
    const auto now = static_cast<uint32_t>(CCmTimeValue::GetTimeOfDay().GetTotalInMsec());
    for (const MM_USER_STATUS_INFO& status : std::span(pdu->GetInfoList(), pdu->GetInfoAmount())) {
        if (const PUserInfo user = m_UserInfoMap.Find(status.userId)) {
            user->status_sum = status.values[0] + status.values[1] + status.values[2];
            user->status_time = now;
        }
    }
}

void CMMAudioClientCtrlComm::OnCommandPDU_ASN(const CMmPduActiveChangeNotify* pdu)
{
    m_ASNList = {};
    if (!pdu || !pdu->GetSelectChanges())
        return;
    for (const SelectChange& change : *pdu->GetSelectChanges()) {
        if (const PUserInfo user = m_UserInfoMap.Find(change.user))
            ListActiveSpeaker(change, user->node_id);
    }
    if (!m_bHybrid || IsSessionReady())
        ReportActiveSpeakers();
}

void CMMAudioClientCtrlComm::OnCommandPDU_ASN_EX(const CMmPduActiveChangeNotifyExt* pdu)
{
    m_ASNList = {};
    if (!pdu || !pdu->GetSelectChanges())
        return;
    for (const SelectChange& change : *pdu->GetSelectChanges())
        ListActiveSpeaker(change, change.nodeId);
    if (m_bHybrid && IsSessionReady())
        ReportActiveSpeakers();
}

void CMMAudioClientCtrlComm::ListActiveSpeaker(const SelectChange& change, uint32_t nodeId)
{
    if (change.kind != SelectChange::kActiveSpeaker || m_ASNList.count == kMaxActiveSpeakers)
        return;
    m_ASNList.nodeIds[m_ASNList.count++] = nodeId;
    m_ASNList.value = change.value;
    m_ASNList.callInUserId = m_dwCallInUserID;
}

void CMMAudioClientCtrlComm::ReportActiveSpeakers()
{
    tagActiveSpeakerList copy = m_ASNList;
    if (m_bEnableASN)
        Host().OnActiveSpeakerNotify(&copy);
}

void CMMAudioClientCtrlComm::OnCommandPDU_New_ASN(const CMmNewASNPdu* pdu)
{
    if (!pdu)
        return;
    const CCmString json = pdu->GetASNInfo();
    Host().OnNewASNNotify(json.c_str());
    VYX_LOG_INFO("New ASN JSON string: " << json);
}
