// The host's media switches: those kept for the next channel, those passed on at once, and local recording.

#include "client/AudioClient.h"

#include "util/Log.h"

#include <cstdlib>
#include <cstring>

// A null path is stored as an empty one, and the capture flag is switched on all the same. An open
// channel is not told.
int CMMAudioClientCtrlComm::SetFileCapture(const char* path, bool loop)
{
    m_pFileCapturePath = path ? path : "";
    m_bFileCaptureLoop = loop;
    m_bFileCapture = true;
    return 0;
}

// Follows the same rules as SetFileCapture, with fields of its own, so both can be on together.
int CMMAudioClientCtrlComm::SetFileRender(const char* path, bool loop)
{
    m_pFileRenderPath = path ? path : "";
    m_bFileRenderLoop = loop;
    m_bFileRender = true;
    return 0;
}

int CMMAudioClientCtrlComm::SetQosEnable(bool enable)
{
    m_bQosEnable = enable;
    return 0;
}

void CMMAudioClientCtrlComm::SetDecodeEnable(bool enable)
{
    m_bDecodeEnable = enable;
}

int CMMAudioClientCtrlComm::SetSupportHD(bool enable)
{
    m_bSupportHD = enable;
    return 0;
}

int CMMAudioClientCtrlComm::SetSupportRSFEC(bool enable)
{
    m_bSupportRSFEC = enable;
    return 0;
}

// Can only add the option: passing false leaves the bit as it is. MMUnInitAudio does not clear it
// either, so it holds beyond one call.
int CMMAudioClientCtrlComm::EnableMediaOverTCP(bool enable)
{
    if (enable)
        m_dwDelayJoinMcs |= MM_JOIN_OPTION_MEDIA_OVER_TCP;
    return 0;
}

// Works as EnableMediaOverTCP does, on a separate bit of the same word.
int CMMAudioClientCtrlComm::EnableFastLane(bool enable)
{
    if (enable)
        m_dwDelayJoinMcs |= MM_JOIN_OPTION_FAST_LANE;
    return 0;
}

int CMMAudioClientCtrlComm::SetRosterIgnored(bool ignored)
{
    VYX_LOG_INFO("ignored = " << ignored);
    m_bRosterIgnored = ignored;
    return 0;
}

int CMMAudioClientCtrlComm::SetCertification4TA()
{
    m_bCertification4TA = true;
    return 0;
}

// Both values are stored first, even when they cannot be passed on. The channel hears of them only
// while m_bBNREnable is off, and its own result is then returned.
int CMMAudioClientCtrlComm::EnableNoiseDetection(bool enable, int mode)
{
    m_bNoiseDetection = enable;
    m_nNoiseDetectionMode = mode;
    if (!m_pQORChannel || m_bBNREnable)
        return 0;
    return m_pQORChannel->EnableNoiseDetection(enable, mode);
}

// Nothing is stored: without a channel the request is dropped and 0 returned. The dump, EnableAEC
// and ResetAudioTrack calls below behave the same way.
int CMMAudioClientCtrlComm::EnableNoiseCollection(bool enable)
{
    return m_pQORChannel ? m_pQORChannel->EnableNoiseCollection(enable) : 0;
}

int CMMAudioClientCtrlComm::EnableKeyDumpFiles(uint32_t flags)
{
    return m_pQORChannel ? m_pQORChannel->EnableKeyDumpFiles(flags) : 0;
}

int CMMAudioClientCtrlComm::EnableKeyDumpFilesPath(char* path, uint32_t length)
{
    return m_pQORChannel ? m_pQORChannel->EnableKeyDumpFilesPath(path, length) : 0;
}

int CMMAudioClientCtrlComm::EnableAllDumpFiles(bool enable)
{
    return m_pQORChannel ? m_pQORChannel->EnableAllDumpFiles(enable) : 0;
}

int CMMAudioClientCtrlComm::EnableAEC(bool enable)
{
    return m_pQORChannel ? m_pQORChannel->EnableAEC(enable) : 0;
}

int CMMAudioClientCtrlComm::ResetAudioTrack()
{
    return m_pQORChannel ? m_pQORChannel->ResetAudioTrack() : 0;
}

// The status is kept as well as passed on, so GetMediaStatus can answer without a channel.
int CMMAudioClientCtrlComm::SetMediaStatus(bool on)
{
    VYX_LOG_INFO("on = " << on);
    m_bMediaStatus = on;
    return m_pQORChannel ? m_pQORChannel->SetMediaStatus(on) : 0;
}

int CMMAudioClientCtrlComm::GetMediaStatus(bool& on)
{
    on = m_bMediaStatus;
    VYX_LOG_INFO("on = " << on);
    return 0;
}

// Without a channel the four recording calls return -1, not the 0 of the switches above. The
// second argument is ignored.
long CMMAudioClientCtrlComm::StartRecord(qor::IQorMediaRecord* record, unsigned long)
{
    VYX_LOG_INFO("record = " << static_cast<const void*>(record));
    return m_pQORChannel ? m_pQORChannel->StartRecord4T(record) : -1;
}

long CMMAudioClientCtrlComm::StopRecord(unsigned long)
{
    VYX_LOG_INFO("");
    return m_pQORChannel ? m_pQORChannel->StopRecord4T() : -1;
}

long CMMAudioClientCtrlComm::PauseRecord()
{
    VYX_LOG_INFO("");
    return m_pQORChannel ? m_pQORChannel->PauseRecord4T() : -1;
}

long CMMAudioClientCtrlComm::ResumeRecord()
{
    VYX_LOG_INFO("");
    return m_pQORChannel ? m_pQORChannel->ResumeRecord4T() : -1;
}

void CMMAudioClientCtrlComm::AddObservedCSI(unsigned int csi, const char* data, unsigned long length)
{
    // Keeps the user's own node from being observed. The data need not end in a zero, so strnlen
    // bounds the copy that atoi reads: with node id 1234, the four characters "1234" are skipped.
    // Null data passes this test and goes on to the channel.
    if (data && static_cast<uint32_t>(std::atoi(std::string(data, strnlen(data, length)).c_str())) == m_nodeId)
        return;
    if (m_pQORChannel)
        m_pQORChannel->AddObservedCSI(csi, data, length);
}
