// What the session tells about the path to the server, and the server's encryption parameters.

#include "client/AudioClient.h"

#include "conference/TransportSettings.h"
#include "util/Log.h"

#include <array>

namespace {

// Both limits are inclusive: an address of exactly 128 passes OnMCSInfo, while one of 129 makes it
// return before anything is stored or announced.
constexpr size_t kMaxMcsAddressLength = 128;
constexpr size_t kMaxLocalAddressLength = 256;

bool IsProxyConfigured()
{
    // Only the call's result is used; the type and the address text are discarded.
    int type = 0;
    std::array<char, 1024> address{};
    return GetProxyConfigure(type, address.data(), static_cast<int>(address.size()));
}

} // namespace

void CMMAudioClientCtrlComm::OnNotifyDataTransptType(unsigned char connectType, bool goProxy, bool)
{
    const bool proxyConfigured = IsProxyConfigured();
    VYX_LOG_INFO("connectType " << connectType << ", bGoProxy " << goProxy << ", bProxyConfig " << proxyConfigured);
    // OnDataConnInfo relies on this flag to attribute its port. Every connect type except
    // MM_CONNECT_TYPE_UDP counts as not UDP.
    m_bUDP = connectType == MM_CONNECT_TYPE_UDP;
    m_pJitterProber->SetOption(connectType, m_bHybrid);
    // The media channel passes no packet until its first UpdateDataTransport, so this step also
    // lets media start flowing.
    NotifyDataTransportType(m_bUDP);
    m_AudioCCMetrics.Update([&](tagAudioCCMetrics& metrics) {
        metrics.m_byConnectionType = connectType;
        metrics.m_bGoProxy = goProxy;
        metrics.m_bProxyConnected = proxyConfigured;
    });
}

void CMMAudioClientCtrlComm::NotifyDataTransportType(uint8_t udp)
{
    // Without a channel the news is dropped here; only m_bUDP remembers it.
    if (m_pQORChannel)
        m_pQORChannel->UpdateDataTransport(udp != 0);
}

void CMMAudioClientCtrlComm::OnNotifyDataTransptReconnect()
{
    int state = kDataTransportReconnecting;
    Host().OnVDINotify(MM_NOTIFY_DATA_TRANSPORT, &state);
}

void CMMAudioClientCtrlComm::OnMCSInfo(MmMCSInfo* info)
{
    if (!info || info->addressLength > kMaxMcsAddressLength)
        return;
    {
        // m_McsInfo points into m_strMcsAddress, so both change under one lock, string first. The
        // host is called after the lock is released.
        CCmMutexGuardT guard(m_UserInfoLock);
        m_strMcsAddress = CCmString(info->address, info->addressLength);
        m_McsInfo = {m_strMcsAddress.c_str(), m_strMcsAddress.size(), info->port};
    }
    Host().OnVDINotify(MM_NOTIFY_MCS_INFO, &m_McsInfo);
}

void CMMAudioClientCtrlComm::OnDataConnInfo(const MmStConnInfo& info, unsigned int)
{
    if (m_bUDP)
        m_Monitor.UpdateUDPport(info.localPort);
    else
        m_Monitor.UpdateTCPport(info.localPort);
    // The connected state goes out before the length check, so an overlong address suppresses only
    // the address record, and the previous m_NetworkInfo stays in place.
    int state = kDataTransportConnected;
    Host().OnVDINotify(MM_NOTIFY_DATA_TRANSPORT, &state);

    if (info.localAddress.size() > kMaxLocalAddressLength)
        return;
    m_strLocalAddress = info.localAddress;
    // The record borrows the member string's characters, so its pointer holds until the next
    // assignment to that string.
    m_NetworkInfo = {m_strLocalAddress.c_str(), m_strLocalAddress.size(), info.localPort};
    Host().OnVDINotify(MM_NOTIFY_DATA_CONN_INFO, &m_NetworkInfo);
}

void CMMAudioClientCtrlComm::OnClientPubAddrInfo(MmSessionClientPubAddrInfo* pClientPubAddrInfo)
{
    VYX_CHECK(pClientPubAddrInfo);
    m_strPublicAddress = CCmString(pClientPubAddrInfo->address, pClientPubAddrInfo->addressLength);
    m_PubAddrInfo = {m_strPublicAddress.c_str(), m_strPublicAddress.size(), pClientPubAddrInfo->port};
    Host().OnVDINotify(MM_NOTIFY_CLIENT_PUB_ADDR, &m_PubAddrInfo);
}

void CMMAudioClientCtrlComm::OnDownLinkStatusEx(unsigned int figure, unsigned int lossRate, unsigned int)
{
    m_Monitor.UpdateDownLinkStat(figure, lossRate);
}

void CMMAudioClientCtrlComm::OnDownlinkStatusRept(const MmDownLinkNetStatusForSvc& status, unsigned char, unsigned int)
{
    m_Monitor.UpdateDownLinkStat(status.rtt, status.lossRate);
}

void CMMAudioClientCtrlComm::OnUplinkNetFeedBack(const UpLinkNetFeedBackInfo& info)
{
    m_Monitor.UpdateUpLinkRTT(info.rtt);
}

void CMMAudioClientCtrlComm::OnSecurityCertification(int, CCmString certificate)
{
    // This record borrows from the by-value parameter, so it is valid only during the
    // notification; a host that wants the certificate later must copy it.
    tagAudioCertInfo record{certificate.c_str(), certificate.size()};
    Host().OnVDINotify(MM_NOTIFY_CERT_INFO, &record);
}

void CMMAudioClientCtrlComm::OnMcsEncryptInfo(MmSessionEncryptInfoEx* pEncryptInfo)
{
    VYX_CHECK(pEncryptInfo);
    // The pass lives until the method returns, so it covers the key change, the channel update and
    // the notifications. When it is refused, the old keys stay.
    const CallbackGate::Pass pass(m_callbackGate);
    if (!pass)
        return;
    {
        // Random, IV and version are replaced as one set, and PassEncryptInfo runs under the same
        // lock so that it works on that set.
        CCmMutexGuardT guard(m_UserInfoLock);
        m_keys.m_pRandom = MakeSecret(pEncryptInfo->random.data(), pEncryptInfo->random.size());
        m_keys.m_pIV = MakeSecret(pEncryptInfo->iv.data(), pEncryptInfo->iv.size());
        m_keys.m_dwKeyVersion = pEncryptInfo->keyVersion;
        PassEncryptInfo(!m_bHybrid);
    }
    // Passing parameters to the channel only stores them; this call applies them to existing
    // tracks. It can report OnError on this thread before returning, which here happens with
    // m_UserInfoLock released.
    if (m_pQORChannel)
        m_pQORChannel->UpdateMediaContentCipher();
    if (pEncryptInfo->keyVersion == KeyMaterial::kGcmKeyVersion && !IsEndToEnd())
        m_AudioCCMetrics.Update([](tagAudioCCMetrics& metrics) { metrics.m_bAES256GCM = true; });

    if (!m_bHybrid && m_isPresent && IsRecordingUnderWay())
        SendNBRKeyIndexPDU();
    NotifyCipherInfo();
}
