// What the host hands over for the session: location, client information, encryption flag, token and the user's
// certificate decisions.

#include "client/AudioClient.h"

#include "client/Results.h"
#include "util/Log.h"

#include <cstring>

namespace {

/// At most `length` bytes of `text`, which may be null.
std::string CountedText(const char* text, size_t length)
{
    return text ? std::string(text, strnlen(text, length)) : std::string();
}

} // namespace

int CMMAudioClientCtrlComm::MMSetLocationID(const char* text, int length)
{
    const std::string location = length > 0 ? CountedText(text, static_cast<size_t>(length)) : std::string();
    VYX_LOG_INFO("text = " << location);
    CCmMutexGuardT guard(m_UserInfoLock);
    m_locationID.clear();
    if (length < 1)
        return kClientFailed;
    m_locationID = location;
    return kClientOk;
}

void CMMAudioClientCtrlComm::MMSetClientInfo(const char* text, unsigned long length)
{
    VYX_LOG_INFO("length = " << length);
    const std::string copy = CountedText(text, length);
    if (const auto session = m_pSessionClientCtrl.Acquire())
        session->SetClientInfo(copy.c_str());
}

int CMMAudioClientCtrlComm::MMSetEncryptFlag(uint8_t flag)
{
    VYX_LOG_INFO("flag = " << static_cast<int>(flag));
    m_bEncryptFlag = flag;
    return kClientOk;
}

int CMMAudioClientCtrlComm::MMSetCBToken(const uint8_t* token, unsigned long length)
{
    // A credential: only its length is logged.
    VYX_LOG_INFO("length = " << length);
    m_pCBToken = MakeSecret(token, length);
    m_bCBTokenNew = false;
    return kClientOk;
}

int CMMAudioClientCtrlComm::MMSetCBTokenNew(const uint8_t* token, unsigned long length)
{
    VYX_LOG_INFO("length = " << length);
    m_pCBToken = MakeSecret(token, length);
    m_bCBTokenNew = true;
    return kClientOk;
}

void CMMAudioClientCtrlComm::MMGetCertificationInfo(uint8_t type, char* buffer, unsigned long& length)
{
    // The buffer is the host's and unfilled yet: only the length is logged.
    VYX_LOG_INFO("ulCertificationInfoLen=" << length);
    if (!buffer || type != kServerCertificate)
        return;
    const auto session = m_pSessionClientCtrl.Acquire();
    if (!session)
        return;
    char* target = buffer;
    const int result = session->GetOption(MM_OPTION_CERTIFICATION, &target);
    length = result > 0 ? static_cast<unsigned long>(result) : 0;
    VYX_LOG_INFO("ulCertificationInfoLen=" << length);
}

void CMMAudioClientCtrlComm::MMSetCertificationAction(uint8_t type, uint8_t action)
{
    VYX_LOG_INFO("type=" << static_cast<int>(type) << " action=" << static_cast<int>(action));
    if (type != kServerCertificate || action > 1)
        return;
    if (const auto session = m_pSessionClientCtrl.Acquire())
        session->SetOption(MM_OPTION_CERTIFICATION, &action);
}

void CMMAudioClientCtrlComm::MMSetCertificationRevocation(uint8_t action)
{
    VYX_LOG_INFO("action=" << static_cast<int>(action));
    m_byCertRevocation = action;
}

int CMMAudioClientCtrlComm::MMSetSessionConnectOption(void* option)
{
    if (const auto session = m_pSessionClientCtrl.Acquire())
        session->SetOption(MM_OPTION_CONNECT, option);
    return kClientOk;
}

int CMMAudioClientCtrlComm::MMSetAudioCodecAsILBC()
{
    return kClientOk;
}
