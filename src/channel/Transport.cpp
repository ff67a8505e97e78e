// What passes between the connection and the channel's owner: SDP, packets, source ids and engine events.
#include "channel/Channel.h"

#include "channel/NoticeGuard.h"
#include "util/Log.h"

#include <algorithm>
#include <span>

namespace {

std::span<const char> BytesOf(qor::IQorMediaPackage* package)
{
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (package) {
        package->GetDataPointer(&data);
        package->GetDataLength(length);
    }
    return {reinterpret_cast<const char*>(data), data ? length : 0};
}

/// The engine's texts may be missing; a null pointer would spoil the rest of the log line.
const char* TextOrEmpty(const char* text)
{
    return text ? text : "";
}

} // namespace

void CAudioQORChannel::GetSDPOffer()
{
    VYX_LOG_INFO_THIS("");
    if (const auto connection = Connection())
        connection->CreateOffer();
}

// Neither the offer nor the answer is logged: with SRTP they hold keys.
void CAudioQORChannel::UpdateSDP(const char* sdp)
{
    VYX_LOG_INFO_THIS("");
    if (const auto connection = Connection())
        connection->SetReceivedSDP(qor::QorSdpType_Answer, sdp, 0, 0);
}

void CAudioQORChannel::OnSDPReady(qor::QorSdpType type, const char* sdp)
{
    VYX_LOG_INFO_THIS("type = " << type);
    if (m_sink)
        m_sink->OnSendSDP(sdp);
}

void CAudioQORChannel::NotifyFailover()
{
    VYX_LOG_INFO_THIS("");
    if (const auto connection = Connection())
        connection->NotifyFailover(m_mid);
}

void CAudioQORChannel::UpdateDataTransport(bool bUDP)
{
    VYX_LOG_INFO_THIS("bUDP=" << bUDP);
    NoticeGuard guard(m_trackLock);
    const auto type = bUDP ? qor::QorTransport_Udp : qor::QorTransport_Tcp;
    const bool changed = m_transportType.exchange(type) != type;
    if (m_pMediaConn)
        m_pMediaConn->SetTransport(m_mid, this, changed);
    RequestPlayBack(PlaybackRequest::RestartIfRunning);
}

qor::QorResult CAudioQORChannel::GetTransportType(qor::QorTransportType& type)
{
    type = m_transportType;
    return qor::kOk;
}

qor::QorResult CAudioQORChannel::SendRTPPacket(qor::IQorMediaPackage* package)
{
    const auto packet = BytesOf(package);
    unsigned int level = 0;
    CCmMutexGuardT guard(m_trackLock);
    if (!m_sink || packet.empty() || !IsProtected(m_localCipher))
        return qor::kFail;
    GetInputSpeechLevel(level);
    guard.UnLock();
    return m_sink->OnSendRTPData(packet.data(), packet.size(), 0, static_cast<int>(level));
}

qor::QorResult CAudioQORChannel::SendRTCPPacket(qor::IQorMediaPackage* package)
{
    if (const auto packet = BytesOf(package); m_sink && !packet.empty())
        m_sink->OnSendRTCPData(packet.data(), packet.size());
    return qor::kOk;
}

void CAudioQORChannel::RecvRTPData(const char* data, unsigned long length)
{
    CCmMutexGuardT guard(m_trackLock);
    if (!m_pMediaConn || !m_bEnableDecode || m_transportType == qor::QorTransport_None)
        return;
    if (std::ranges::all_of(m_RemoteTrackList, [this](const auto& entry) { return IsProtected(entry.cipher); }))
        m_pMediaConn->ReceiveRTP(m_mid, data, static_cast<uint32_t>(length), 0, 0);
}

void CAudioQORChannel::RecvRTCPData(const char* data, unsigned long length)
{
    CCmMutexGuardT guard(m_trackLock);
    if (m_pMediaConn && m_transportType != qor::QorTransport_None)
        m_pMediaConn->ReceiveRTCP(m_mid, data, static_cast<uint32_t>(length));
}

void CAudioQORChannel::CreateAdhocAudioTrack(uint32_t trackId)
{
    VYX_LOG_INFO_THIS("trackId=" << trackId);
    if (const auto connection = Connection())
        connection->CreateAdhocAudioTrack(trackId);
}

void CAudioQORChannel::RecvRTPData(uint32_t trackId, const char* data, unsigned long length)
{
    CCmMutexGuardT guard(m_trackLock);
    if (m_pMediaConn)
        m_pMediaConn->RecvAdhocRTPData(trackId, data, static_cast<uint32_t>(length));
}

void CAudioQORChannel::NotifyMyCSI()
{
    NoticeGuard guard(m_trackLock);
    uint32_t csi = 0;
    uint32_t count = 1;
    if (!m_LocalTrack || m_LocalTrack->GetCSI(&csi, count) != qor::kOk)
        return;
    VYX_LOG_INFO_THIS("CSI = " << csi);
    NotifySink([csi](auto& sink) { sink.OnSendMyCSI(csi); });
}

void CAudioQORChannel::AddObservedCSI(uint32_t csi, const char* data, unsigned long length)
{
    VYX_LOG_INFO_THIS("csiOtherParticipant = " << csi);
    const auto connection = Connection();
    if (connection && connection->AddObservedCSI(csi, data, length, 0) == qor::kFail) {
        connection->CreateOffer();
        NotifyMyCSI();
    }
}

void CAudioQORChannel::OnNetworkStatus(qor::QorNetworkStatus status, qor::QorNetworkDirection direction)
{
    VYX_LOG_INFO_THIS("status = " << status << ", direction = " << direction);
    if (m_sink)
        m_sink->OnNetworkStatus(status, direction);
}

void CAudioQORChannel::OnError(int code, intptr_t detail)
{
    VYX_LOG_INFO_THIS("code = " << code);
    if (m_sink)
        m_sink->OnError(code, detail);
}

void CAudioQORChannel::OnNoiseDetected(bool noise, qor::QorNoiseReason reason)
{
    VYX_LOG_INFO_THIS("noise = " << noise << ", reason = " << reason);
    if (m_sink)
        m_sink->OnNoiseDetected(noise, reason);
}

void CAudioQORChannel::OnNoiseCollected(const char* meta, int sampleRate, float* data, uint32_t length)
{
    VYX_LOG_INFO_THIS("meta = " << TextOrEmpty(meta) << ", sampleRate = " << sampleRate << ", data = " << data
                                << ", length = " << length);
    if (m_sink)
        m_sink->OnNoiseCollected(meta, sampleRate, data, length);
}

void CAudioQORChannel::OnEventReportReady(qor::QorEventMetricsType type, const char* text)
{
    VYX_LOG_INFO_THIS("type = " << type << ", text = " << TextOrEmpty(text));
    if (m_sink)
        m_sink->OnEventReportReady(type, text);
}

qor::QorResult CAudioQORChannel::OnPerformanceStatus(qor::QorPerformanceStatus status, qor::QorPerformanceReason reason)
{
    if (m_sink)
        m_sink->OnPerformanceStatus(status, reason);
    return qor::kOk;
}

void CAudioQORChannel::OnIndicationResult(unsigned long mid, const qor::_tagIndicationResult* result)
{
    if (m_sink && mid == m_mid)
        m_sink->OnIndicationResult(mid, result);
}

void CAudioQORChannel::OnMuteNotified(bool speaking)
{
    VYX_LOG_INFO_THIS("speaking = " << speaking);
    if (m_sink)
        m_sink->OnMuteNotified(speaking);
}
