// Asking for a join: the session's options, the request in its four forms, and the user's data.

#include "client/AudioClient.h"

#include "client/Flags.h"
#include "client/Results.h"
#include "util/Log.h"

#include <algorithm>

namespace {

// Capabilities compares with exactly this value, so another nonzero flag does not offer CBC.
constexpr uint8_t kEncryptFlagOn = 1;

// Uses the given length, so the host's address needs no terminating zero.
CCmString AddressText(const uint8_t* address, uint8_t length)
{
    return {reinterpret_cast<const char*>(address), length};
}

// A template because strings, byte vectors and spans are all measured with it.
template <class Bytes>
uint32_t LengthOf(const Bytes& bytes)
{
    return static_cast<uint32_t>(bytes.size());
}

// Brings a stored record up to date just before it is encoded: the presenter mark follows the
// user's present state, not the one given at initialisation.
template <class UserRecord>
void RefreshForJoin(UserRecord& user, bool presenter)
{
    user.nPresenter = presenter ? 1 : 0;
    if (user.pMediaSessionInfo)
        user.pMediaSessionInfo->wVersion = kAudioSessionVersion;
}

} // namespace

// The arguments are checked before the lock is taken and before anything changes. kClientOk means
// that the request was made, not that the join succeeded; that comes later through OnSessionJoin.
int CMMAudioClientCtrlComm::MMStartAudio(const uint8_t* serverAddress, uint8_t addressLen, uint32_t port,
                                         const tagStdBoSessionInfo* boSessionInfo, bool boSession)
{
    if (!serverAddress || addressLen == 0) {
        VYX_LOG_ERROR("ERROR: MCC information error, can not start VoIP session");
        return kClientFailed;
    }
    if (boSession && !boSessionInfo) {
        VYX_LOG_ERROR("ERROR: Bo session need boSessionInfo, can not start VoIP session");
        return kClientFailed;
    }

    CCmMutexGuardT guard(m_UserInfoLock);
    if (!m_pSessionInfo)
        m_pSessionInfo = std::make_unique<tagAudioSessionInfo>();
    // Session id 0 stands for not joined yet. OnJoinFailed and CompleteJoin read it through
    // JoinedSessionID to tell a first join from a re-join, so it has to be cleared for each new
    // start.
    m_pSessionInfo->wSessionID = 0;
    if (!m_pSessionClientCtrl) {
        VYX_LOG_INFO("session dll is error, can not start voip");
        return kClientFailed;
    }

    // RequestJoin reads the address and the port from these members.
    m_pSessionServerAddress = AddressText(serverAddress, addressLen);
    m_dSessionServerPort = port;
    m_bBoSession = boSession;
    VYX_LOG_INFO("m_pSessionServerAddress = " << m_pSessionServerAddress << ", m_dSessionServerPort = " << port
                                              << ", m_bBoSession = " << boSession << ", delayJoinMcs = "
                                              << MMIsFlagSet(m_dwDelayJoinMcs, MM_JOIN_OPTION_DELAY_JOIN));
    // The options go to the session before the request that depends on them.
    SetSessionOption();

    // The pointer can be followed here because a breakout join without its record was refused
    // above.
    const bool requested = boSession ? JoinBreakout(*boSessionInfo) : JoinMainSession();
    return requested ? kClientOk : kClientFailed;
}

// Makes the request with the delay flag set. The flag stays set after a success, for
// PreJoinStartSession to finish the join, and is taken back after a failure.
int CMMAudioClientCtrlComm::PreJoinPrepareSession(const uint8_t* serverAddress, uint8_t addressLen, uint32_t port,
                                                  const tagStdBoSessionInfo* boSessionInfo, bool boSession)
{
    VYX_LOG_INFO("PreJoinPrepareSession, serverAddr = " << AddressText(serverAddress, addressLen));
    // fetch_or returns the word from before the change. If the delay flag was already set, the
    // failure path below therefore leaves it set.
    const uint32_t earlier = m_dwDelayJoinMcs.fetch_or(MM_JOIN_OPTION_DELAY_JOIN);
    PassOption(MM_OPTION_JOIN, m_dwDelayJoinMcs.load());

    const int result = MMStartAudio(serverAddress, addressLen, port, boSessionInfo, boSession);
    if (result != kClientOk) {
        m_dwDelayJoinMcs = earlier;
        // The session was told of the flag as well, so it has to be told of the old word.
        PassOption(MM_OPTION_JOIN, earlier);
    }
    return result;
}

// Second half of a prepared join, in hybrid mode only. The user's data is taken in first, then the
// options are sent again, and only then is the session started.
int CMMAudioClientCtrlComm::PreJoinStartSession(const tagStdVoIPUserInfoEx* pUserInfo)
{
    VYX_CHECK(m_bHybrid, kClientRefused);
    InitUserInfoEx(pUserInfo);
    SetSessionOption();
    if (m_pQORChannel)
        m_pQORChannel->NotifyMyCSI();
    // The guard lives for the whole if statement, so the record cannot be replaced while its beep
    // word is written. A breakout join has its word written by JoinHybridBreakout.
    if (CCmMutexGuardT guard(m_UserInfoLock); !m_bBoSession && m_pVoIPUserInfoEx)
        WriteBeepWord(m_pVoIPUserInfoEx->pSessionInfo.get());

    // The lease, not a look at the pointer, so that a session ended meanwhile is not reported as started.
    const auto session = m_pSessionClientCtrl.Acquire();
    VYX_CHECK_AS(session, "m_pSessionClientCtrl", kClientMissingObject);
    session->StartPreparedSession();
    return kClientOk;
}

// The session gets the address of the value, which is valid during the call only. The option
// decides how those bytes are read, so the argument's type matters: that is why callers write
// uint8_t{1} or uint32_t{0}. Without a session nothing happens.
template <class Value>
void CMMAudioClientCtrlComm::PassOption(MM_SESSION_OPTION option, const Value& value)
{
    if (const auto session = m_pSessionClientCtrl.Acquire())
        session->SetOption(option, &value);
}

// Called with the lock held by MMStartAudio and without it by PreJoinStartSession, so it takes the
// lock itself.
void CMMAudioClientCtrlComm::SetSessionOption()
{
    VYX_CHECK(m_pSessionClientCtrl);
    CCmMutexGuardT guard(m_UserInfoLock);

    const std::string urls = RefreshMCCUrls();
    // With no URLs the view-only setting is not sent either.
    if (const auto session = m_pSessionClientCtrl.Acquire(); session && !urls.empty()) {
        session->SetViewOnly(m_bViewOnly);
        session->SetMCCUrls(urls.c_str(), LengthOf(urls));
    }
    if (m_bHybrid && m_VOIPSessionType == kHybridSessionType)
        PassOption(MM_OPTION_HYBRID, uint8_t{1});
    if (!m_locationID.empty()) {
        // Passes the characters themselves; PassOption would pass the address of the string
        // object.
        if (const auto session = m_pSessionClientCtrl.Acquire())
            session->SetOption(MM_OPTION_LOCATION_ID, m_locationID.c_str());
        VYX_LOG_INFO(", m_locationID:" << m_locationID);
    }

    // The version announced to the server depends on SRTP, so m_bEnableSRTP must be settled before
    // this point.
    const uint32_t serverVersion = m_bEnableSRTP ? MM_SERVER_VERSION_SRTP : MM_SERVER_VERSION;
    PassOption(MM_OPTION_SERVER_VERSION, serverVersion);
    PassOption(MM_OPTION_CAPABILITIES, Capabilities());
    PassToken();
    VYX_LOG_INFO("version info dwServerVersion " << serverVersion);
    if (m_bEnableSRTP)
        PassOption(MM_OPTION_SECURE_MEDIA, uint32_t{0});
    PassOption(MM_OPTION_JOIN, m_dwDelayJoinMcs.load());
    // The server keeps a meeting to one media protection, and cannot tell the end-to-end key from the rest. In hybrid
    // mode the channel leaves that key unused.
    if (IsEndToEnd() && !m_bHybrid)
        PassOption(MM_OPTION_END_TO_END, uint8_t{1});
    VYX_LOG_INFO(", end");
}

// GCM and CBC are never offered together. Outside an end-to-end meeting, with GCM enabled and the
// encrypt flag at 1, only GCM is set; in an end-to-end meeting GCM is ruled out, so the same flag
// sets CBC.
uint32_t CMMAudioClientCtrlComm::Capabilities()
{
    const bool gcm = !IsEndToEnd() && IsEnableAES256GCM(false);
    uint32_t word = MM_CAPABILITY_BASE;
    MMAssignFlag(word, MM_CAPABILITY_AES256_GCM, gcm);
    MMAssignFlag(word, MM_CAPABILITY_AES256_CBC, !gcm && m_bEncryptFlag == kEncryptFlagOn);
    // The flag says that media is off, hence the inverted status.
    MMAssignFlag(word, MM_CAPABILITY_MEDIA_OFF, !m_bMediaStatus);
    MMAssignFlag(word, MM_CAPABILITY_MODERN_E2EE, IsModernE2EE());
    return word;
}

// Hands over the token in a local record. The session must be done with it when PassOption
// returns, since it is wiped right after.
void CMMAudioClientCtrlComm::PassToken()
{
    StMmRevedInfo record;
    // A new token takes precedence, even over an empty m_pCBToken. With neither, the record keeps
    // its default kind.
    if (m_bCBTokenNew)
        record.kind = StMmRevedInfo::kNewToken;
    else if (!m_pCBToken.empty())
        record.kind = StMmRevedInfo::kToken;
    record.flag = m_is64bitsConfID ? 1 : 0;
    // Assigned with its length, because a token may contain zero bytes.
    record.token.assign(reinterpret_cast<const char*>(m_pCBToken.data()), m_pCBToken.size());
    PassOption(MM_OPTION_CB_TOKEN, record);
    // Clears this copy before its memory is freed; m_pCBToken itself stays for the next join.
    WipeMemory(record.token.data(), record.token.size());
}

// Runs under the lock taken in MMStartAudio. The empty optional makes RequestJoin ask for the main
// session.
bool CMMAudioClientCtrlComm::JoinMainSession()
{
    if (!m_bHybrid)
        return RequestJoin(CMmPduUserInfo(m_pSessionUserInfo.get()), std::nullopt);

    if (m_pVoIPUserInfoEx)
        WriteBeepWord(m_pVoIPUserInfoEx->pSessionInfo.get());
    // EncodeHybridUserData looks at this flag, so a main join after a breakout goes back to the
    // main record.
    m_bBoJoin = false;
    return RequestJoin(CMmPduUserInfoEx(m_pVoIPUserInfoEx.get()), std::nullopt);
}

bool CMMAudioClientCtrlComm::JoinBreakout(const tagStdBoSessionInfo& boSessionInfo)
{
    // Hybrid mode needs only its user record. The other mode also needs the media record, from
    // which the room number is read below.
    if (m_bHybrid ? !m_pVoIPUserInfoEx : !m_pSessionUserInfo || !m_pSessionUserInfo->pMediaSessionInfo) {
        VYX_LOG_INFO("join bo session error, need to provide m_pSessionUserInfo and "
                     "m_pSessionUserInfo->pMediaSessionInfo");
        return false;
    }
    if (m_bHybrid)
        return JoinHybridBreakout(boSessionInfo);

    // In this mode the room comes from the user's own media record and not from boSessionInfo.
    const uint16_t room = m_pSessionUserInfo->pMediaSessionInfo->wSessionID;
    VYX_LOG_INFO("BO session ID : " << room);
    return RequestJoin(CMmPduUserInfo(m_pSessionUserInfo.get()), Breakout{room, m_pSessionUserInfo->nPresenter});
}

// The steps build on each other: the copied breakout record goes into the breakout user, whose
// encoding is what the request carries.
bool CMMAudioClientCtrlComm::JoinHybridBreakout(const tagStdBoSessionInfo& boSessionInfo)
{
    const uint32_t room = boSessionInfo.dwMeetingSubConfID;
    m_pBoSessionInfo = CopyHostRecord(&boSessionInfo);
    VYX_LOG_INFO("Bo session info, dwMeetingSubConfID " << room << ", strPelsoSubConfID "
                                                        << m_pBoSessionInfo->strPelsoSubConfID);
    m_bBoJoin = true;
    RefreshBreakoutUser();
    // The breakout user shares this session record, so the word still reaches it, provided it is
    // written before the encoding below.
    WriteBeepWord(m_pVoIPSessionInfoEx.get());

    // The request has room for only 16 bits of the id.
    PassOption(MM_OPTION_SUB_CONFERENCE_ID, room);
    // Room 65541 goes into the request as 5, while the option above carries the whole number.
    return RequestJoin(CMmPduUserInfoBoEx(m_pVoIPUserInfoBoEx.get()),
                       Breakout{static_cast<uint16_t>(room), m_pVoIPUserInfoBoEx->nPresenter});
}

// Called with m_UserInfoLock held, since it reads the keys and the address. False means that no
// request was made.
bool CMMAudioClientCtrlComm::RequestJoin(const IStreamDataPacket& userInfo, std::optional<Breakout> breakout)
{
    // The span points into userInfo, which the callers build as a temporary that lives until this
    // function returns.
    const std::span<const uint8_t> user = userInfo.GetBytes();
    if (user.empty()) {
        VYX_LOG_ERROR(
            (m_bHybrid ? "ERROR, Can not create CMmPduUserInfoEx " : "ERROR, Can not create CMmPduUserInfo "));
        return false;
    }

    // A breakout join is timed from the main session's join. The rest comes before the request, whose first results
    // can arrive before it returns.
    if (!breakout)
        m_AudioCCMetrics.Update([](tagAudioCCMetrics& metrics) { metrics.m_ullJoinStartTick = tick_policy::now(); });
    m_nCallState = CallState::None;
    m_nSessionStatus = 0;

    // The lease is held until the request returns, so the session object cannot be released in the
    // middle of it.
    const auto session = m_pSessionClientCtrl.Acquire();
    if (!session)
        return false;
    const KeyMaterial& keys = m_keys;
    const char* address = m_pSessionServerAddress.c_str();
    const auto port = static_cast<uint16_t>(m_dSessionServerPort);
    if (breakout)
        session->JoinBoSession(address, port, keys.m_bEncryption, keys.m_pTicket.data(), LengthOf(keys.m_pTicket),
                               user.data(), LengthOf(user), static_cast<uint32_t>(breakout->presenter), breakout->id,
                               keys.m_pRandom.data(), LengthOf(keys.m_pRandom), keys.m_dwMeetingKey, m_dwSiteID,
                               m_ullConfID);
    else
        session->JoinSession(address, port, keys.m_bEncryption, keys.m_pTicket.data(), LengthOf(keys.m_pTicket),
                             user.data(), LengthOf(user), keys.m_pRandom.data(), LengthOf(keys.m_pRandom),
                             keys.m_dwMeetingKey, m_dwSiteID, m_ullConfID);
    return true;
}

// Needs m_pVoIPUserInfoEx, which JoinBreakout has checked. Only the identity part of the main
// record is copied; the session and breakout records are attached to it.
void CMMAudioClientCtrlComm::RefreshBreakoutUser()
{
    const VoIPUserIdentity& identity = *m_pVoIPUserInfoEx;
    m_pVoIPUserInfoBoEx =
        std::make_unique<tagVoIPUserInfoBoEx>(tagVoIPUserInfoBoEx{identity, m_pVoIPSessionInfoEx, m_pBoSessionInfo});
}

void CMMAudioClientCtrlComm::WriteBeepWord(tagVoIPSessionInfoEx* record)
{
    if (!record)
        return;
    // Starts from the base each time, so beep bits from an earlier setting do not pile up.
    record->dwHybridEnabled = kBeepWordBase;
    SetBeepType(record->dwHybridEnabled, m_byBeepType, m_bBeepFlag1, m_bBeepFlag2);
    VYX_LOG_INFO("dwHybridEnabled = " << record->dwHybridEnabled);
}

// With nothing to encode, data and length stay as they were and the result is still MM_SESSION_OK,
// so the caller cannot tell from the result alone.
int CMMAudioClientCtrlComm::GetUserInfo(unsigned char*& data, unsigned int& length)
{
    CCmMutexGuardT guard(m_UserInfoLock);
    const std::vector<uint8_t> userData = m_bHybrid ? EncodeHybridUserData() : EncodeUserData();
    if (!userData.empty()) {
        // The old buffer is freed with delete[], so data must be null or come from new[]. The new
        // buffer is allocated first; if that throws, data still points to the old one. The caller
        // owns the result.
        delete[] std::exchange(data, new unsigned char[userData.size()]);
        std::copy(userData.begin(), userData.end(), data);
        length = LengthOf(userData);
    }
    return MM_SESSION_OK;
}

// Encodes at the time of asking, so the presenter mark and the role are the current ones. An empty
// vector means there is no user record.
std::vector<uint8_t> CMMAudioClientCtrlComm::EncodeUserData()
{
    if (!m_pSessionUserInfo)
        return {};
    RefreshForJoin(*m_pSessionUserInfo, m_isPresent);
    return MakeUserData(CMmPduUserInfoWithRole(m_pSessionUserInfo.get(), BuildUserRole()), m_UserID);
}

// Picks one of four encodings from two questions: whether the join is for a breakout, and whether
// IsVelmor holds, in which case the role is left out.
std::vector<uint8_t> CMMAudioClientCtrlComm::EncodeHybridUserData()
{
    if (m_VOIPSessionType != kHybridSessionType) {
        VYX_LOG_INFO("session type error " << m_VOIPSessionType);
        return {};
    }
    if (!m_pVoIPUserInfoEx)
        return {};
    RefreshForJoin(*m_pVoIPUserInfoEx, m_isPresent);

    const uint32_t role = BuildHybridRole();
    const tagVoIPUserInfoEx* user = m_pVoIPUserInfoEx.get();
    // Null until a breakout join has built it; m_bBoJoin, set in that same join, decides whether
    // it is used.
    const tagVoIPUserInfoBoEx* breakoutUser = m_pVoIPUserInfoBoEx.get();
    if (IsVelmor())
        return m_bBoJoin ? MakeUserData(CMmPduUserInfoBoEx(breakoutUser), m_UserID)
                         : MakeUserData(CMmPduUserInfoEx(user), m_UserID);
    return m_bBoJoin ? MakeUserData(CMmPduUserInfoBoExWithRole(breakoutUser, role, 0, nullptr), m_UserID)
                     : MakeUserData(CMmPduUserInfoExWithRole(user, role, 0, nullptr), m_UserID);
}
