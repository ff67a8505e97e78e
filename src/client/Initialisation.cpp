// What all six initialisation variants do: the switches, the channel, the devices, the session object and the keys.

#include "client/AudioClient.h"

#include "channel/Channel.h"
#include "client/Results.h"
#include "session/DeviceHandler.h"
#include "settings/Globals.h"
#include "util/HostGate.h"
#include "util/Log.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// KeepUserInfo writes this into the metrics beside the node id.
constexpr char kClientVersion[] = "R18.2";

/// The host's logger as the session library receives it: its lines pass the logger's gate, as the library's own do.
class GatedLogger final : public jvoutil::ILogger {
public:
    explicit GatedLogger(std::shared_ptr<jvoutil::ILogger> logger) : m_logger(std::move(logger)) {}

    void write(jvoutil::log_level level, const std::string& module, const std::string& text) override
    {
        // The pass is held until the host's write returns and is given back when this scope ends,
        // also if the write throws.
        const HostGate::Pass pass(LoggerGate());
        m_logger->write(level, module, text);
    }

private:
    // A share of its own, so the host's logger stays alive for as long as this wrapper does, even
    // after g_pLogger has been given another.
    const std::shared_ptr<jvoutil::ILogger> m_logger;
};

// The channel takes its key lengths as 32-bit numbers next to a bare pointer; an empty key gives
// 0.
uint32_t LengthOf(const SecretBytes& bytes)
{
    return static_cast<uint32_t>(bytes.size());
}

} // namespace

// The order matters: the switches and the node id are read before the channel is made, because
// CreateChannel copies them into it, and the devices are opened through that channel. The user's
// record and the keys are stored last, so when the devices or the session object fail, those of
// the previous call are still in place.
int CMMAudioClientCtrlComm::MMInitAudio(const uint8_t* ticket, uint32_t ticketLen, const tagStdVoIPUserInfo* pUserInfo,
                                        uint8_t byEncryption, const uint8_t* random, uint32_t randomLen,
                                        uint32_t meetingKey, uint32_t siteID, uint64_t confID, bool is64bitsConfID)
{
    VYX_LOG_INFO("begin to initialize audio module");
    // Without a configuration the switches keep the values they already have.
    if (IMeetingConfig* config = m_pMeetingConfig)
        ReadMeetingSwitches(*config);
    // Set ahead of KeepUserInfo because CreateChannel asks GetCallID, which falls back on the node
    // id.
    if (pUserInfo)
        m_nodeId = pUserInfo->dwNodeID;
    // An end-to-end meeting never uses SRTP, whatever an earlier meeting chose.
    if (IsEndToEnd())
        m_bEnableSRTP = false;

    // A channel kept from an earlier call gets its SRTP and GCM choices afresh. The rest of
    // ConfigureChannel runs for a new channel only.
    if (m_pQORChannel) {
        m_pQORChannel->SetEnableSRTP(m_bEnableSRTP);
        ChooseGcm();
    } else {
        CreateChannel();
    }
    VYX_LOG_INFO("create m_pQORChannel, m_pQORChannel = " << m_pQORChannel.get());
    // A failure here leaves the channel in place, so the next call takes the reuse branch above.
    if (!OpenDevices())
        return kClientFailed;

    // A session object that already exists counts as success and is kept.
    VYX_CHECK(CreateSessionInstance(), kClientFailed);
    m_SessionComm.SetSessionCtrl(m_pSessionClientCtrl.Acquire().Get());

    // Held to the end, so that another thread taking this lock never finds the new user's record
    // beside the old keys. PassEncryptInfo takes the same lock again below, so it has to be one
    // that its owner may re-enter.
    CCmMutexGuardT guard(m_UserInfoLock);
    KeepUserInfo(pUserInfo);
    m_keys.m_pTicket = MakeSecret(ticket, ticketLen);
    // An empty ticket is logged but does not stop the initialisation; the join request then
    // carries it with length 0.
    if (m_keys.m_pTicket.empty())
        VYX_LOG_ERROR("parameter(format ERROR): session ticket length: " << ticketLen);
    m_keys.m_pRandom = MakeSecret(random, randomLen);
    if (!m_keys.m_pRandom.empty())
        VYX_LOG_INFO("parameter: Random Num len: " << randomLen);
    // Each initialisation starts from the initial version, so PassEncryptInfo below cannot hand
    // the channel the version of an earlier meeting.
    m_keys.m_dwKeyVersion = KeyMaterial::kInitialKeyVersion;
    m_keys.m_bEncryption = byEncryption;
    m_keys.m_dwMeetingKey = meetingKey;
    m_dwSiteID = siteID;
    // Kept at its full 64 bits for the join request, while PassEncryptInfo gives the channel the
    // low 32 bits.
    m_ullConfID = confID;
    m_is64bitsConfID = is64bitsConfID;
    VYX_LOG_INFO("parameter: m_bEncryption: " << byEncryption << ", m_dwSiteID: " << siteID << ", m_ullConfID : "
                                              << confID << ", m_is64bitsConfID : " << is64bitsConfID);
    // Comes after the assignments above because it reads them back from the members. The session
    // key and the application encryption flag go along too, with whatever values they had before
    // this call.
    PassEncryptInfo(true);
    return kClientOk;
}

// Takes the meeting key as text and otherwise does just what MMInitAudio does.
int CMMAudioClientCtrlComm::MMInitAudioEx(const uint8_t* ticket, uint32_t ticketLen,
                                          const tagStdVoIPUserInfo* pUserInfo, uint8_t byEncryption,
                                          const uint8_t* random, uint32_t randomLen, std::string meetingKey,
                                          uint32_t siteID, uint64_t confID, bool is64bitsConfID)
{
    // Base 0 lets the prefix choose the base: "31", "0x1F" and "037" all give 31. Text that does
    // not start with a number gives 0, and of a larger number the low 32 bits remain, so
    // "4294967297" gives 1.
    const auto key = static_cast<uint32_t>(std::strtoull(meetingKey.c_str(), nullptr, 0));
    VYX_LOG_INFO("meetingkey convert(str-->uint32)");
    return MMInitAudio(ticket, ticketLen, pUserInfo, byEncryption, random, randomLen, key, siteID, confID,
                       is64bitsConfID);
}

// Has to run before CreateChannel, since most of what it reads sits in members until
// ConfigureChannel copies it into the channel. Media over TCP and the fast lane are instead
// applied at once through their own methods.
void CMMAudioClientCtrlComm::ReadMeetingSwitches(IMeetingConfig& config)
{
    m_bSupportHD = config.GetBool("SupportHDAudio", false);
    // Outside hybrid mode the switch is not read, and the log line below shows the value the
    // member already had.
    if (m_bHybrid)
        m_bAudioLowPacketRates = config.GetBool("AudioLowPacketRates", false);
    m_bSupportRSFEC = config.GetBool("EnableDynamicFEC", false);
    VYX_LOG_INFO("SetSupportHD, Value = " << m_bSupportHD
                                          << "; SetAudioLowPacketRates, Value = " << m_bAudioLowPacketRates
                                          << "; SetSupportRSFEC, Value = " << m_bSupportRSFEC);

    const bool mediaOverTcp = config.GetBool("EnableMediaOverTCP", false);
    VYX_LOG_INFO("EnableMediaOverTCP, Value = " << mediaOverTcp);
    EnableMediaOverTCP(mediaOverTcp);
    const bool fastLane = config.GetBool("EnableFastLane", false);
    VYX_LOG_INFO("EnableFastLane, Value1 = " << fastLane);
    EnableFastLane(fastLane);

    m_bEnableInsensitiveUDP = config.GetBool("EnableInsensitiveUDP", false);
    VYX_LOG_INFO("EnableInsensitiveUDP, m_bEnableInsensitiveUDP = " << m_bEnableInsensitiveUDP);
    m_bEnableDecoupleHybridVoIP = config.GetBool("FeaturePayLoads/FastAudioAndVideo", false);
    VYX_LOG_INFO("EnableDecoupleHybridVoIP, m_bEnableDecoupleHybridVoIP = " << m_bEnableDecoupleHybridVoIP);
    m_bEnhanceTCPThroughput = config.GetBool("EnhanceTCPThroughput", false);
    VYX_LOG_INFO("EnhanceTCPThroughput, m_bEnhanceTCPThroughput = " << m_bEnhanceTCPThroughput);
    m_strFeaturePayLoads = config.GetString("FeaturePayLoads", "");
    VYX_LOG_INFO("SetFeaturePayLoads, featurePayLoads = " << m_strFeaturePayLoads);

    // The SRTP switch is not even looked up in an end-to-end meeting. MMInitAudio repeats the rule
    // for a call that has no configuration.
    if (IsEndToEnd()) {
        VYX_LOG_INFO("e2e meeting, do not enable SRTP");
        m_bEnableSRTP = false;
    } else {
        m_bEnableSRTP = config.GetBool("FeaturePayLoads/EnableSecureAudioAndVideo", false);
        VYX_LOG_INFO("enable SRTP, value =" << m_bEnableSRTP);
    }
}

// The device object and the channel hold pointers to each other, so the two are always replaced
// together. Whatever else works on the channel's media connection is pointed at the new one at the
// end.
void CMMAudioClientCtrlComm::CreateChannel()
{
    m_pSessionDevice = std::make_unique<CMMAudioDeviceComm>(this);
    m_pQORChannel = std::make_unique<CAudioQORChannel>(this);
    // The settings reach the channel before Initialize; the GCM choice and the epoch keys follow
    // after it.
    ConfigureChannel();
    m_pQORChannel->Initialize();
    m_pQORChannel->SetDeviceCtrl(m_pSessionDevice.get());
    ChooseGcm();

    // The reset comes before the sinks are registered, so it cannot wipe out something the new
    // channel reports through them.
    if (WatchesMicQuality()) {
        ResetMQDError();
        m_pQORChannel->RegisterMQDStatsSink(this);
        m_pQORChannel->RegisterMQDStatsSink(&m_MQDUIManager);
    }
    // Epoch keys live in m_EpochInfo and not just in the channel, so a channel made after they
    // arrived still gets them.
    ReplayEpochKeys();

    m_pSessionDevice->SetChannelHandle(m_pQORChannel.get());
    // The monitor and the prober would otherwise go on with no connection, or with that of a
    // replaced channel.
    m_Monitor.SetQorMediaConn(m_pQORChannel->GetQorMediaConn());
    m_pJitterProber->SetQorMediaConn(m_pQORChannel->GetQorMediaConn());
}

// Copies the members as they stand now; a member changed later does not reach the channel through
// here.
void CMMAudioClientCtrlComm::ConfigureChannel()
{
    IAudioMediaQORChannel& channel = *m_pQORChannel;
    channel.SetUsingAlphaAEC(m_nUseAAEC);
    if (m_bFileCapture)
        channel.SetFileCapture(m_pFileCapturePath.c_str(), m_bFileCaptureLoop);
    if (m_bFileRender)
        channel.SetFileRender(m_pFileRenderPath.c_str(), m_bFileRenderLoop);
    channel.SetQosEnable(m_bQosEnable);
    channel.SetDecodeEnable(m_bDecodeEnable);
    channel.SetSupportHD(m_bSupportHD);
    channel.SetAudioLowPacketRates(m_bAudioLowPacketRates);
    channel.SetSupportRSFEC(m_bSupportRSFEC);
    channel.EnableInsensitiveUDP(m_bEnableInsensitiveUDP);
    channel.EnhanceTCPThroughput(m_bEnhanceTCPThroughput);
    channel.SetFeaturePayLoads(m_strFeaturePayLoads);
    channel.SetEnableSRTP(m_bEnableSRTP);
    // Needs m_nodeId to be current, as the call id may be taken from it.
    channel.SetCallID(GetCallID());
    channel.SetMediaStatus(m_bMediaStatus);
}

// Needs a channel, which both callers make sure of.
void CMMAudioClientCtrlComm::ChooseGcm()
{
    // Also without a meeting configuration, so that a reused channel drops the choice of an earlier meeting.
    CCmMutexGuardT guard(m_UserInfoLock);
    // IsEndToEnd locks m_UserInfoLock a second time on this thread, which works only with a
    // re-entrant lock.
    const bool endToEnd = IsEndToEnd();
    const bool gcm = IsEnableAES256GCM(endToEnd);
    m_pQORChannel->SetEnableAes256GCM(gcm);

    // Outside an end-to-end meeting the server's key version has the last word.
    const bool inUse = endToEnd ? gcm : m_keys.m_dwKeyVersion == KeyMaterial::kGcmKeyVersion;
    // The metric can differ from what the channel was just told: outside an end-to-end meeting,
    // with gcm true but a key version other than kGcmKeyVersion, it records false.
    m_AudioCCMetrics.Update([&](tagAudioCCMetrics& metrics) { metrics.m_bAES256GCM = inUse; });
}

// Repeats the calls in the order the channel needs: cipher suite, then the keys, then the epoch to
// use. If nothing has been received, no channel call is made.
void CMMAudioClientCtrlComm::ReplayEpochKeys()
{
    CCmMutexGuardT guard(m_UserInfoLock);
    const tagEpochInfo& epochs = m_EpochInfo;
    VYX_LOG_INFO("epoch list size = " << epochs.epochKeys.size() << ", use epoch Id = " << epochs.useEpochId
                                      << ", senderId = " << epochs.senderId << ", cipherSuite = " << epochs.cipherSuite
                                      << ", epochBits = " << epochs.epochBits);
    if (epochs.cipherSuite != tagEpochInfo::kNoCipherSuite)
        m_pQORChannel->InitSframe(epochs.cipherSuite, epochs.epochBits);
    for (const auto& [id, epoch] : epochs.epochKeys)
        m_pQORChannel->UpdateEpochKey(id, epoch.key.data(), LengthOf(epoch.key), epochs.senderId, true,
                                      epoch.senderIdBits);
    // Last, so that the chosen epoch's key is already in the channel when it is selected.
    if (epochs.useEpochId != tagEpochInfo::kNoEpoch)
        m_pQORChannel->SetUseEpoch(epochs.useEpochId);
}

// An attendee id of 0 counts as none. With AttendeeID 0 or no configuration, and node id 77, the
// call id is 77; with AttendeeID 500 it is 500.
uint32_t CMMAudioClientCtrlComm::GetCallID()
{
    // Read once into a local, so that the test and the use see the same pointer.
    IMeetingConfig* config = m_pMeetingConfig;
    if (const uint32_t attendeeId = config ? config->GetUInt("AttendeeID", 0) : 0) {
        VYX_LOG_INFO("use attendee Id as call Id: " << attendeeId);
        return attendeeId;
    }
    VYX_LOG_WARNING("use node Id as call Id: " << m_nodeId);
    return m_nodeId;
}

// A speaker is required but a microphone is not, so a user who can only listen still gets in.
// Without a speaker it returns before the channel is opened.
bool CMMAudioClientCtrlComm::OpenDevices()
{
    AudioDeviceInfo();
    if (!m_pSessionDevice->HaveSpeakerDevice()) {
        VYX_LOG_ERROR("some error for sound device, play device problem");
        return false;
    }
    if (!m_pSessionDevice->HaveRecordDevice())
        VYX_LOG_WARNING("start audio, but record device problem");

    m_pQORChannel->Open();
    m_pQORChannel->SetABUser(m_bABUser);
    m_pSessionDevice->SetDevice();
    // The two detection outputs are only ever switched on here; a cleared flag makes no call.
    if (m_bOutputASDEnable)
        m_pQORChannel->SetOutputASD(true);
    if (m_bInputASDEnable)
        m_pQORChannel->SetInputASD(true);
    return true;
}

// Returns 1 or 0, not one of the client's result codes; MMInitAudio turns 0 into kClientFailed.
int CMMAudioClientCtrlComm::CreateSessionInstance()
{
    if (m_pSessionClientCtrl)
        return 1;
    IMmClientSession* session = NewSessionObject();
    // Stores the null of a failed creation as well, which leaves the member as empty as it was.
    m_pSessionClientCtrl.Set(session);
    return session != nullptr;
}

// The object gets this client as its sink. Any status but MM_SESSION_OK gives null.
IMmClientSession* CMMAudioClientCtrlComm::NewSessionObject()
{
    // The session library takes its own share of the logger that it is given.
    const std::shared_ptr<jvoutil::ILogger> logger = g_pLogger.Load();
    // The wrapper made here lives until the end of this statement, so the library has to take its
    // share during the call. With no host logger the library is given null.
    MMSetClientSessionLogger(logger ? std::make_shared<GatedLogger>(logger).get() : nullptr);
    IMmClientSession* session = nullptr;
    if (MMCreateClientSession(MM_SESSION_TYPE_AUDIO, this, &session, MM_SESSION_INTERFACE_VERSION) != MM_SESSION_OK)
        return nullptr;
    return session;
}

// The caller holds m_UserInfoLock, because the record is replaced in several steps.
void CMMAudioClientCtrlComm::KeepUserInfo(const tagStdVoIPUserInfo* pUserInfo)
{
    // Dropped even when there is no new user, so the record of an earlier one does not stay
    // behind.
    m_pSessionUserInfo.reset();
    if (!pUserInfo)
        return;

    m_pSessionUserInfo = std::make_unique<tagVoIPUserInfo>();
    TakeIdentity(*m_pSessionUserInfo, *pUserInfo);
    // Either nested record may be null afterwards, which is why JoinBreakout and RefreshForJoin
    // test the media record before using it.
    m_pSessionUserInfo->pMediaSessionInfo = CopyHostRecord(pUserInfo->pMediaSessionInfo);
    m_pSessionUserInfo->pSessionInfo = CopyHostRecord(pUserInfo->pSessionInfo);
    m_AudioCCMetrics.Update([&](tagAudioCCMetrics& metrics) {
        metrics.m_strNodeId = std::to_string(pUserInfo->dwNodeID);
        metrics.m_strVersion = kClientVersion;
    });
}

// Updates the client's own members and the given record together, so that the two agree.
void CMMAudioClientCtrlComm::TakeIdentity(VoIPUserIdentity& record, const tagStdVoIPUserInfo& user)
{
    // Without a name the last known one stays and also goes into the record.
    if (user.strUserName)
        m_strUserName = user.strUserName;
    m_nodeId = user.dwNodeID;
    // Any value but 0 makes the user a presenter. The record keeps the raw number, so 2 is stored
    // as 2, until RefreshForJoin writes 1 or 0 from m_isPresent.
    m_isPresent = user.nPresenter != 0;
    record = {m_strUserName, user.dwNodeID, user.wUserValue, static_cast<int32_t>(user.nPresenter)};
}

// Takes the lock itself, so it can be called with or without it; ChooseGcm calls it with the lock
// held.
bool CMMAudioClientCtrlComm::IsEndToEnd()
{
    CCmMutexGuardT guard(m_UserInfoLock);
    return m_keys.m_bAppEncryption != 0;
}

// Without a channel it does nothing. With false, the application encryption flag goes as 0 and the
// session key as null with length 0.
void CMMAudioClientCtrlComm::PassEncryptInfo(bool withSessionKey)
{
    if (!m_pQORChannel)
        return;
    CCmMutexGuardT guard(m_UserInfoLock);
    const KeyMaterial& keys = m_keys;
    // The lock is held across the call because the channel gets pointers into m_keys. The
    // conference id loses its upper half here: 4294967301 becomes 5.
    m_pQORChannel->SetEncryptInfo(keys.m_bEncryption, withSessionKey ? keys.m_bAppEncryption : 0, keys.m_pRandom.data(),
                                  LengthOf(keys.m_pRandom), static_cast<uint32_t>(m_ullConfID), m_dwSiteID,
                                  keys.m_dwMeetingKey, keys.m_pIV.data(), LengthOf(keys.m_pIV), keys.m_dwKeyVersion,
                                  withSessionKey ? keys.m_pSessionKey.data() : nullptr,
                                  withSessionKey ? LengthOf(keys.m_pSessionKey) : 0);
}
