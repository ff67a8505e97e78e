// The media channel's events, most of which go straight on to the host.

#include "client/AudioClient.h"

#include "util/Log.h"

void CMMAudioClientCtrlComm::OnCurrentDeviceChange()
{
    VYX_LOG_INFO("");
    Host().OnCurrentDeviceChanged();
    if (WatchesMicQuality()) {
        m_nMQDState = 0;
        m_MQDUIManager.onDeviceChange();
    }
}

void CMMAudioClientCtrlComm::OnSendMyCSI(unsigned int csi)
{
    Host().OnMyCSINotify(csi);
}

void CMMAudioClientCtrlComm::OnNoiseDetected(bool noise, qor::QorNoiseReason reason)
{
    VYX_LOG_INFO("noise = " << noise << ", reason = " << reason);
    m_NoiseInfo = {noise, reason};
    Host().OnVDINotify(MM_NOTIFY_NOISE_DETECTED, &m_NoiseInfo);
}

void CMMAudioClientCtrlComm::OnNoiseCollected(const char* meta, int sampleRate, float* data, unsigned int length)
{
    if (!meta)
        meta = "";
    VYX_LOG_INFO("meta = " << meta << ", sampleRate = " << sampleRate << ", data = " << data
                           << ", length = " << length);
    tagStdNoiseCollection clip{meta, sampleRate, data, data ? length : 0};
    {
        CCmMutexGuardT guard(m_UserInfoLock);
        m_strNoiseMeta = CCmString(meta);
        m_pNoiseSamples.assign(data, data + clip.length);
    }
    Host().OnVDINotify(MM_NOTIFY_NOISE_COLLECTED, &clip);
}

// The record is kept only for the host, so without one it keeps the last value that a host saw.
void CMMAudioClientCtrlComm::OnNetworkStatus(qor::QorNetworkStatus status, qor::QorNetworkDirection direction)
{
    if (!m_pAudioClientSink)
        return;
    m_NetworkStatus = {status, direction};
    Host().OnVDINotify(MM_NOTIFY_NETWORK_STATUS, &m_NetworkStatus);
}

void CMMAudioClientCtrlComm::OnError(int code, long)
{
    Host().OnVDINotify(MM_NOTIFY_MEDIA_ERROR, &code);
}

void CMMAudioClientCtrlComm::OnTrackStarted(int result, bool isRecord)
{
    Host().OnVDINotify(isRecord ? MM_NOTIFY_LOCAL_TRACK_STARTED : MM_NOTIFY_REMOTE_TRACK_STARTED, &result);
}

void CMMAudioClientCtrlComm::OnPerformanceStatus(qor::QorPerformanceStatus status, qor::QorPerformanceReason reason)
{
    if (!m_pAudioClientSink)
        return;
    m_PerformanceStatus = {status, reason};
    Host().OnVDINotify(MM_NOTIFY_PERFORMANCE_STATUS, &m_PerformanceStatus);
}

void CMMAudioClientCtrlComm::OnMuteNotified(bool flag)
{
    if (!m_bWizardRunning)
        Host().OnVDINotify(MM_NOTIFY_MUTE_NOTIFIED, &flag);
}

void CMMAudioClientCtrlComm::OnIndicationResult(unsigned long mid, const qor::_tagIndicationResult* result)
{
    VYX_CHECK(result);
    m_IndicationResult = *result;
    VYX_LOG_INFO("mid = " << mid << ", direction = " << result->m_direction << ", level = " << result->m_level
                          << ", reasons = " << result->m_reasons << ", action = " << result->m_action);
    Host().OnVDINotify(MM_NOTIFY_INDICATION_RESULT, &m_IndicationResult);
}

void CMMAudioClientCtrlComm::OnSpeakerChange(bool isMainGroup, unsigned int groupId, unsigned int prevGroupId)
{
    using Event = CMmAudioSimulInterpreterEventPdu;

    VYX_LOG_INFO("isMainGroup = " << isMainGroup << ", groupId = " << groupId << ", prevGroupId = " << prevGroupId);
    VYX_CHECK(m_pSessionClientCtrl);
    VYX_CHECK(m_bEnrool);
    const Event event(isMainGroup ? Event::kLeftGroup : Event::kJoinedGroup, m_UserID, m_nodeId,
                      isMainGroup ? prevGroupId : groupId, 0);
    if (SendCommand(event) != MM_SESSION_OK)
        VYX_LOG_ERROR(", sendCommand fail");
}
