// The host's objects, the transport's settings and the view-only role.

#include "client/AudioClient.h"

#include "client/Flags.h"
#include "client/Results.h"
#include "conference/TransportSettings.h"
#include "util/Log.h"

long CMMAudioClientCtrlComm::MMSetMeetingConfig(void* meetingConfig)
{
    VYX_CHECK(meetingConfig, kClientMissingObject);
    m_hostMeetingConfig.Lend(static_cast<IMeetingConfig*>(meetingConfig));
    m_pMeetingConfig = &m_hostMeetingConfig;
    return kClientOk;
}

long CMMAudioClientCtrlComm::MMSetTelemetrySender(jvoutil::ITelemetrySender* telemetrySender)
{
    VYX_CHECK(telemetrySender, kClientMissingObject);
    VYX_LOG_INFO("telemetrySender=" << telemetrySender);
    m_hostTelemetrySender.Lend(telemetrySender);
    m_pTelemetrySender = &m_hostTelemetrySender;
    return kClientOk;
}

int CMMAudioClientCtrlComm::MMSetServerType(long type)
{
    VYX_LOG_INFO("type: " << type);
    m_lServerType = type;
    return kClientOk;
}

void CMMAudioClientCtrlComm::MMSetUserID(uint32_t userId)
{
    VYX_LOG_INFO("userID = " << userId);
    m_UserID = userId;
}

long CMMAudioClientCtrlComm::MMSetHttpProxyUsernameAndPassword(const char* user, const char* password, bool flag)
{
    VYX_LOG_INFO("");
    return MmSetHttpProxyUsernameAndPassword(user, password, flag);
}

long CMMAudioClientCtrlComm::MMRegisterHttpProxyNotifaction(void* notification)
{
    VYX_LOG_INFO("aNotification=" << notification);
    return MmRegisterHttpProxyNotifaction(notification);
}

void CMMAudioClientCtrlComm::MMSetBrowserType(int type)
{
    VYX_LOG_INFO("aBrowserType=" << type);
    MmSetBrowserType(type);
}

void CMMAudioClientCtrlComm::MMRegisterCertVerifyCallback(FuncCertVerifyCallback callback)
{
    VYX_LOG_INFO("");
    if (callback)
        RegisterCertVerifyCallback(callback);
}

void CMMAudioClientCtrlComm::MMSetTrustedRootCert(const char* pem, unsigned long length)
{
    VYX_LOG_INFO("szCertInPem = " << CCmString(pem, length) << ", len = " << length);
    if (pem && length != 0)
        SetTrustedRootCert(pem, length);

    if (IMeetingConfig* config = m_pMeetingConfig) {
        const bool stapling = config->GetBool("EnableCertChecking", false);
        VYX_LOG_INFO("SetIsOCSPStapling: Value = " << stapling);
        SetIsOCSPStapling(stapling);
    }
}

void CMMAudioClientCtrlComm::MMSetIsOCSPStapling(bool value)
{
    VYX_LOG_INFO("bValue = " << value);
    SetIsOCSPStapling(value);
}

void CMMAudioClientCtrlComm::MMSetZUV4CSI(unsigned long uniqueId, unsigned long count, unsigned long* /*list*/)
{
    VYX_LOG_INFO("szUniqueID = " << uniqueId << ", ulCSICount = " << count);
}

void CMMAudioClientCtrlComm::SetLanguageProfiles(const MmAudioLanguageProfileList& profiles)
{
    VYX_LOG_INFO("size = " << profiles.size());
}

void CMMAudioClientCtrlComm::SetLocationVYXPool(const char* text, uint32_t length)
{
    const CCmString pool(text, length);
    VYX_LOG_INFO("pLocationVYXPool" << pool << ",len" << length);
    if (const auto session = m_pSessionClientCtrl.Acquire())
        session->SetMCCUrls(pool.c_str(), static_cast<uint32_t>(pool.size()));
}

void CMMAudioClientCtrlComm::SetViewonly(bool viewOnly)
{
    VYX_LOG_INFO(", bViewonly = " << viewOnly);
    if (RefreshMCCUrls().empty()) {
        VYX_LOG_INFO("m_strMCCUrls is empty, return!");
        return;
    }
    m_bViewOnly = viewOnly;
    if (const auto session = m_pSessionClientCtrl.Acquire())
        session->SetViewOnly(viewOnly);
}

void CMMAudioClientCtrlComm::SetViewonlyRole(uint32_t& role)
{
    if (RefreshMCCUrls().empty()) {
        VYX_LOG_INFO("m_strMCCUrls is empty, don't set role!");
        return;
    }
    const bool viewOnly = m_bViewOnly;
    MMAssignFlag(role, MM_ROLE_VIEWONLY, viewOnly);
    MMAssignFlag(role, MM_ROLE_NOT_VIEWONLY, !viewOnly);
}

std::string CMMAudioClientCtrlComm::RefreshMCCUrls()
{
    CCmMutexGuardT guard(m_UserInfoLock);
    if (IMeetingConfig* config = m_pMeetingConfig) {
        m_strMCCUrls = config->GetString("MCCUrls", "");
        VYX_LOG_INFO("m_strMCCUrls = " << m_strMCCUrls);
    }
    return m_strMCCUrls;
}
