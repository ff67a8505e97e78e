// What the legacy and the hybrid variants do before and after the common initialisation.

#include "client/AudioClient.h"

#include "channel/ToneClips.h"
#include "client/Results.h"
#include "util/Log.h"

namespace {

// Highest call model that KeepHybridSession accepts.
constexpr uint32_t kLastCallModel = 1;

} // namespace

// Legacy mode has no random data, so the common initialisation gets a null pointer and length 0;
// the session key is given here instead.
int CMMAudioClientCtrlComm::MMInitLegacyAudio(const uint8_t* ticket, uint32_t ticketLen,
                                              const tagStdVoIPUserInfo* pUserInfo, uint8_t byEncryption,
                                              uint32_t meetingKey, uint32_t siteID, uint64_t confID,
                                              bool is64bitsConfID, uint8_t byAppEncryption, const uint8_t* sessionKey,
                                              uint32_t sessionKeyLen)
{
    // Mode and session key are set before the common initialisation runs, and they stay set if it
    // fails.
    EnterLegacyMode(byAppEncryption, sessionKey, sessionKeyLen);
    const int result =
        MMInitAudio(ticket, ticketLen, pUserInfo, byEncryption, nullptr, 0, meetingKey, siteID, confID, is64bitsConfID);
    // The encryption details are passed on only after success, with true for legacy mode;
    // FinishHybridInit passes false.
    if (result == kClientOk)
        PassEncryptInfo(true);
    return result;
}

// Same steps as MMInitLegacyAudio, but the meeting key is a string and MMInitAudioEx does the
// work.
int CMMAudioClientCtrlComm::MMInitLegacyAudioEx(const uint8_t* ticket, uint32_t ticketLen,
                                                const tagStdVoIPUserInfo* pUserInfo, uint8_t byEncryption,
                                                std::string meetingKey, uint32_t siteID, uint64_t confID,
                                                bool is64bitsConfID, uint8_t byAppEncryption, const uint8_t* sessionKey,
                                                uint32_t sessionKeyLen)
{
    EnterLegacyMode(byAppEncryption, sessionKey, sessionKeyLen);
    const int result = MMInitAudioEx(ticket, ticketLen, pUserInfo, byEncryption, nullptr, 0, std::move(meetingKey),
                                     siteID, confID, is64bitsConfID);
    if (result == kClientOk)
        PassEncryptInfo(true);
    return result;
}

// The common initialisation gets no user record, because the hybrid one has another type;
// FinishHybridInit stores it after success.
int CMMAudioClientCtrlComm::MMInitHybridAudio(const uint8_t* ticket, uint32_t ticketLen,
                                              const tagStdVoIPUserInfoEx* pUserInfo, uint8_t byEncryption,
                                              const uint8_t* random, uint32_t randomLen, uint32_t meetingKey,
                                              uint32_t siteID, uint64_t confID, bool is64bitsConfID,
                                              uint32_t sessionType)
{
    EnterHybridMode(pUserInfo);
    const int result = MMInitAudio(ticket, ticketLen, nullptr, byEncryption, random, randomLen, meetingKey, siteID,
                                   confID, is64bitsConfID);
    if (result == kClientOk)
        FinishHybridInit(pUserInfo, sessionType);
    return result;
}

// Differs from MMInitHybridAudio only in the string meeting key. A change to the order of steps in
// one belongs in the other too.
int CMMAudioClientCtrlComm::MMInitHybridAudioEx(const uint8_t* ticket, uint32_t ticketLen,
                                                const tagStdVoIPUserInfoEx* pUserInfo, uint8_t byEncryption,
                                                const uint8_t* random, uint32_t randomLen, std::string meetingKey,
                                                uint32_t siteID, uint64_t confID, bool is64bitsConfID,
                                                uint32_t sessionType)
{
    EnterHybridMode(pUserInfo);
    const int result = MMInitAudioEx(ticket, ticketLen, nullptr, byEncryption, random, randomLen, std::move(meetingKey),
                                     siteID, confID, is64bitsConfID);
    if (result == kClientOk)
        FinishHybridInit(pUserInfo, sessionType);
    return result;
}

void CMMAudioClientCtrlComm::EnterLegacyMode(uint8_t byAppEncryption, const uint8_t* sessionKey, uint32_t sessionKeyLen)
{
    m_bHybrid = false;
    ClearABUser();
    VYX_LOG_INFO("parameter: byAppEncryption " << byAppEncryption << ", dwSessionKeyLen " << sessionKeyLen);
    // Without a session key both the stored key and the application encryption flag stay as they
    // are.
    if (sessionKeyLen == 0)
        return;
    // Flag and key change under one lock, so a reader that holds it, such as NotifyCipherInfo,
    // never sees one without the other.
    CCmMutexGuardT guard(m_UserInfoLock);
    m_keys.m_bAppEncryption = byAppEncryption;
    m_keys.m_pSessionKey = MakeSecret(sessionKey, sessionKeyLen);
}

// Accepts a null record: the node id then stays as it was, and the participant does not count as
// an AB user.
void CMMAudioClientCtrlComm::EnterHybridMode(const tagStdVoIPUserInfoEx* pUserInfo)
{
    m_bHybrid = true;
    VYX_LOG_INFO("begin to initialize audio module Type EX ");
    if (pUserInfo)
        m_nodeId = pUserInfo->dwNodeID;
    // An AB user also has the roster ignored and the second beep flag set.
    if (pUserInfo && pUserInfo->bABUser) {
        m_bABUser = true;
        SetRosterIgnored(true);
        m_bBeepFlag2 = true;
    } else {
        ClearABUser();
    }
    VYX_LOG_INFO("isABUser = " << m_bABUser);
}

// Resets both flags together, so that an object initialised again does not keep ignoring the
// roster for an ordinary user.
void CMMAudioClientCtrlComm::ClearABUser()
{
    m_bABUser = false;
    m_bRosterIgnored = false;
}

// Completes the hybrid set-up once the common initialisation has succeeded: tones first, then the
// server type, the user record, the session type and last the encryption details.
void CMMAudioClientCtrlComm::FinishHybridInit(const tagStdVoIPUserInfoEx* pUserInfo, uint32_t sessionType)
{
    // The player is tied to the channel before it gets the format and the two clips.
    m_SoundPlay.Initialize(m_pQORChannel.get());
    VYX_LOG_INFO("initial with Varnex BEEP data");
    m_SoundPlay.SetDataFormat(kTonePayloadType, kToneFrameMs, kToneSamplesPerMs, kToneFrameBytes);
    m_SoundPlay.SetDataInfo(kMuteToneIndex, beep_pcm.data(), static_cast<int>(beep_pcm.size()));
    m_SoundPlay.SetDataInfo(kUnmuteToneIndex, beep_unmute_pcm.data(), static_cast<int>(beep_unmute_pcm.size()));

    // Acquire may yield no session; the server type is then not passed on here.
    if (const auto session = m_pSessionClientCtrl.Acquire())
        session->SetServerType(m_lServerType);
    InitUserInfoEx(pUserInfo);
    m_VOIPSessionType = sessionType;
    VYX_LOG_INFO("parameter: m_VOIPSessionType == " << sessionType);
    PassEncryptInfo(false);
}

// Builds the hybrid user record from the host's, under the lock, and replaces the earlier one.
void CMMAudioClientCtrlComm::InitUserInfoEx(const tagStdVoIPUserInfoEx* pUserInfo)
{
    VYX_CHECK(pUserInfo);
    if (!m_bHybrid) {
        VYX_LOG_INFO(", not hybird, returned");
        return;
    }

    CCmMutexGuardT guard(m_UserInfoLock);
    m_pVoIPUserInfoEx = std::make_unique<tagVoIPUserInfoEx>();
    // Identity fields go in through the shared TakeIdentity; the two optional parts follow only if
    // the host gave them.
    TakeIdentity(*m_pVoIPUserInfoEx,
                 {pUserInfo->strUserName, pUserInfo->dwNodeID, pUserInfo->wUserValue, pUserInfo->nPresenter});
    if (pUserInfo->pMediaSessionInfo) {
        m_pMediaSessionInfoEx = CopyHostRecord(pUserInfo->pMediaSessionInfo);
        // The record and the member refer to the same copy, so a change through one shows in the
        // other.
        m_pVoIPUserInfoEx->pMediaSessionInfo = m_pMediaSessionInfoEx;
    }
    if (pUserInfo->pSessionInfo) {
        KeepHybridSession(*pUserInfo->pSessionInfo);
        m_pVoIPUserInfoEx->pSessionInfo = m_pVoIPSessionInfoEx;
    }
    // Done last, when the new user record and its session are complete, and only if there is a
    // breakout record to refresh.
    if (m_pVoIPUserInfoBoEx)
        RefreshBreakoutUser();
}

// Keeps a copy of the host's session record. The caller holds m_UserInfoLock, which guards the
// members written here.
void CMMAudioClientCtrlComm::KeepHybridSession(const tagStdVoIPSessionInfoEx& info)
{
    m_pVoIPSessionInfoEx = CopyHostRecord(&info);
    tagVoIPSessionInfoEx& record = *m_pVoIPSessionInfoEx;
    // Only 0 and 1 are kept as given: a host value of 2 becomes 0 in the copy, while the host's
    // own record is not touched.
    if (info.dwCallModel > kLastCallModel) {
        VYX_LOG_INFO("m_hybridCallModel " << info.dwCallModel << ", setting error value ");
        record.dwCallModel = 0;
    }
    // Taken from the corrected copy, not from `info`, so the member and the record agree.
    m_hybridCallModel = record.dwCallModel;
    VYX_LOG_INFO("parameter: dwHybridEnabled " << record.dwHybridEnabled << ", dwPelsoConfId " << record.dwPelsoConfId
                                               << ", dwVersion " << record.dwVersion << ", strAppSrvAddr "
                                               << record.strAppSrvAddr << ", dwCallModel " << record.dwCallModel);
}
