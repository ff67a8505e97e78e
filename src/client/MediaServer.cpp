// Hybrid mode's call into the telephony conference, and the beeps that it plays there.

#include "client/AudioClient.h"

#include "client/Flags.h"
#include "client/Results.h"
#include "util/Log.h"

// Only stores the values, which MMCallMediaServer reads when it builds the beep word. The second
// flag is forced on if m_bABUser is set at this moment; a later change of m_bABUser does not alter
// it. The log shows the flag as it was passed.
int CMMAudioClientCtrlComm::MMSetBeepType(uint8_t beepType, bool flag1, bool flag2)
{
    m_byBeepType = beepType;
    m_bBeepFlag1 = flag1;
    m_bBeepFlag2 = flag2 || m_bABUser;
    VYX_LOG_INFO(static_cast<int>(beepType) << ", " << flag1 << ", " << flag2);
    return kClientOk;
}

// Merges the host's data into the kept session record and sends it to the server. It returns
// kClientOk even when it does nothing, so the result does not tell whether a message went out.
int CMMAudioClientCtrlComm::MMCallMediaServer(const tagStdVoIPSessionInfoEx* info, const char* subConfId,
                                              bool boSession)
{
    if (!m_bHybrid)
        return kClientOk;
    VYX_LOG_INFO("enter");
    if (!IsJoined() || !info) {
        VYX_LOG_INFO("leave");
        return kClientOk;
    }

    // Filled under the lock but sent after it is released, so that sending does not hold up other
    // users of m_UserInfoLock.
    std::optional<CMmPduMediaSrvInfo> pdu;
    {
        CCmMutexGuardT guard(m_UserInfoLock);
        if (!m_pVoIPSessionInfoEx) {
            VYX_LOG_INFO("m_pVoIPSessionInfoEx not exist!");
            m_pVoIPSessionInfoEx = std::make_shared<tagVoIPSessionInfoEx>();
        }
        tagVoIPSessionInfoEx& record = *m_pVoIPSessionInfoEx;
        record.dwHybridEnabled = info->dwHybridEnabled;
        record.dwVersion = info->dwVersion;
        record.dwCallModel = info->dwCallModel;
        // A zero id or a null address leaves the value from an earlier call in place and is only
        // logged.
        if (info->dwPelsoConfId)
            record.dwPelsoConfId = info->dwPelsoConfId;
        else
            VYX_LOG_ERROR("ERROR, no pelsoConfID ");
        if (info->strAppSrvAddr)
            record.strAppSrvAddr = info->strAppSrvAddr;
        else
            VYX_LOG_ERROR("ERROR, no strAppSrvAddr ");

        CCmString subConference;
        // Otherwise the message carries an empty subconference, and a kept m_pBoSessionInfo stays
        // as it was.
        if (boSession && subConfId) {
            if (!m_pBoSessionInfo) {
                VYX_LOG_INFO("m_pBoSessionInfo not exist!");
                m_pBoSessionInfo = std::make_shared<tagBoSessionInfo>();
            }
            m_pBoSessionInfo->strPelsoSubConfID = subConfId;
            subConference = subConfId;
        }
        VYX_LOG_INFO("dwHybridEnabled = " << record.dwHybridEnabled << ", pelsoConfID = " << record.dwPelsoConfId
                                          << ", dwVersion = " << record.dwVersion
                                          << ", strAppSrvAddr = " << record.strAppSrvAddr
                                          << ", boSession = " << boSession << ", subConfID = " << subConference);
        // The message carries the host's word; a later breakout join carries the beep word.
        pdu.emplace(&record, subConference);
        // Rebuilt from the base, so neither the host's word nor an earlier beep setting carries
        // over. This has to follow the building of the message above.
        record.dwHybridEnabled = kBeepWordBase;
        SetBeepType(record.dwHybridEnabled, m_byBeepType, m_bBeepFlag1, m_bBeepFlag2);
        VYX_LOG_INFO("dwHybridEnabled = " << record.dwHybridEnabled);
    }
    SendCommand(*pdu);
    VYX_LOG_INFO("leave");
    return kClientOk;
}

// Sends the given data as it is, with no subconference, and leaves the kept record and its beep
// word alone.
int CMMAudioClientCtrlComm::MMCallMediaServer(const tagVoIPSessionInfoEx* info)
{
    if (!m_bHybrid)
        return kClientOk;
    VYX_LOG_INFO("enter");
    if (!IsJoined() || !info)
        return kClientOk;
    SendCommand(CMmPduMediaSrvInfo(info, CCmString()));
    return kClientOk;
}
