// The microphone tests: the capture level, and recording what the microphone sends to play it back.

#include "util/Log.h"
#include "wizard/Side.h"

#include <cstring>
#include <new>

namespace {

constexpr long kLevelTickMs = 30;

} // namespace

AWResult CAudioWizardImpl::StartRecord()
{
    VYX_LOG_INFO_THIS("");
    if (m_bRecording) {
        VYX_LOG_INFO_THIS("already start, do nothing");
        return AW_WRONG_STATE;
    }
    if (!m_pQorEngine)
        return AW_WRONG_STATE;
    if (GetRecordDeviceNum() == 0)
        return AW_NOT_ALLOWED;
    if (m_pLocalTrack)
        StartQORTrack(WIZARD_RECORD_DEVICE);
    m_RecordLevelTimer.Schedule(this, CCmTimeValue(0, kLevelTickMs * 1000), CCmTimerWrapperID::kForever);
    m_bRecording = 1;
    return AW_OK;
}

AWResult CAudioWizardImpl::StopRecord()
{
    if (!m_bRecording) {
        VYX_LOG_WARNING_THIS("not started yet, do nothing");
        return AW_WRONG_STATE;
    }
    StopTrack(m_pLocalTrack);
    m_RecordLevelTimer.Cancel(false);
    m_bRecording = 0;
    return AW_OK;
}

void CAudioWizardImpl::OnRecordLevelTick()
{
    const uint32_t level = m_nRecordLevel;
    if (m_pSink && level != m_nLastRecordLevel) {
        m_pSink->OnRecordLevelChanged(level);
        m_nLastRecordLevel = level;
    }
}

// On the engine's capture thread: it must not block, so the copy is made before the lock is taken.
qor::QorResult CAudioWizardImpl::SendRTPPacket(qor::IQorMediaPackage* pPackage)
{
    unsigned level = 0;
    qor::IQorMediaTrackBase* track = m_pLocalTrack;
    if (track && !m_bRecordDeviceMuted)
        track->GetSpeechLevel(level);
    m_nRecordLevel = level;
    if (!m_bMicTestRecording || !pPackage)
        return 0;

    uint32_t length = 0;
    unsigned char* data = nullptr;
    pPackage->GetDataLength(length);
    pPackage->GetDataPointer(&data);
    if (!data || length == 0)
        return 0;
    RTPDATA entry;
    entry.pPacket.reset(new (std::nothrow) uint8_t[length]);
    if (!entry.pPacket) {
        VYX_LOG_INFO_THIS("buffer is NULL!");
        return 0;
    }
    std::memcpy(entry.pPacket.get(), data, length);
    entry.nPacketLen = length;
    entry.nLevel = level;
    std::list<RTPDATA> node;
    node.push_back(std::move(entry));
    // A full recording keeps its beginning.
    const std::lock_guard lock(m_lockRTPData);
    if (m_listRTPData.size() < kMaxStoredPackets)
        m_listRTPData.splice(m_listRTPData.end(), node);
    return 0;
}

void CAudioWizardImpl::TestMicrophone(WIZARD_MIC_TEST_STATUS status)
{
    VYX_LOG_INFO_THIS("status = " << status);
    switch (status) {
    case WIZARD_MIC_TEST_RECORD:
        ClearMicTestDataBuffer();
        m_bMicTestRecording = true;
        break;
    case WIZARD_MIC_TEST_PLAYBACK:
        m_bMicTestRecording = false;
        // A speaker test must not go on feeding packets beside the playback.
        StopTestTimers();
        if (m_pRemoteTrack) {
            StopTrack(m_pRemoteTrack);
            StartQORTrack(WIZARD_PLAY_DEVICE);
        }
        m_nTestState = 2;
        StartMicTestThread();
        m_nTestType = 0;
        m_PlayLevelTimer.Schedule(this, CCmTimeValue(0, kLevelTickMs * 1000), CCmTimerWrapperID::kForever);
        break;
    case WIZARD_MIC_TEST_STOP:
        if (m_nTestState != 2)
            break;
        m_PlayLevelTimer.Cancel(false);
        if (StopTestTimers() != AW_OK)
            break;
        StopTrack(m_pRemoteTrack);
        m_bMicTestRecording = false;
        ClearMicTestDataBuffer();
        m_nTestState = 1;
        break;
    default:
        break;
    }
}

void CAudioWizardImpl::OnMicTestTick()
{
    std::list<RTPDATA> taken;
    {
        const std::lock_guard lock(m_lockRTPData);
        if (!m_listRTPData.empty())
            taken.splice(taken.end(), m_listRTPData, m_listRTPData.begin());
    }
    if (taken.empty()) {
        m_MicTestTimer.Cancel(false);
        m_nTestState = 3;
        StopTrack(m_pRemoteTrack);
        return;
    }
    if (m_pMediaConn)
        m_pMediaConn->ReceiveRTP(kWizardMid, taken.front().pPacket.get(), taken.front().nPacketLen, 0, 0);
}

void CAudioWizardImpl::ClearMicTestDataBuffer()
{
    std::list<RTPDATA> dropped;
    const std::lock_guard lock(m_lockRTPData);
    dropped.swap(m_listRTPData);
}
