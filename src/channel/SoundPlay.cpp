/*
 * Plays short stored clips by cutting them into RTP packets and feeding these to the audio
 * channel's receiving side at the pace of real time. StartPlay posts an event to the player's own
 * thread, where PlayFunc copies what it needs under m_stateLock and PlayClip sends frame after
 * frame. m_wState links the threads: a clip goes from ready through starting to playing and back
 * to ready, and any other change of state makes it end early. A channel, a format and the clip
 * data must be set before a start can be heard.
 */
#include "channel/SoundPlay.h"

#include "contracts/MediaChannel.h"
#include "util/Log.h"

#include <cstring>

namespace {

constexpr uint32_t g_dwSoundPlaySSRC = 0x1234;

bool IsSlot(int index)
{
    return index >= 0 && index < CMMSoundPlay::kClipSlots;
}

// Carries a plain pointer to the player, which must still exist when the event fires; the player's
// destructor joins the thread for that reason.
class CPlayBeepEvent : public ICmEvent {
public:
    explicit CPlayBeepEvent(CMMSoundPlay* player) : m_pSoundPlay(player) {}

    CmResult OnEventFire() override
    {
        playFunc_(m_pSoundPlay);
        return CM_OK;
    }

private:
    CMMSoundPlay* m_pSoundPlay;
};

} // namespace

int playFunc_(void* player)
{
    return player ? static_cast<CMMSoundPlay*>(player)->PlayFunc() : 0;
}

CMMSoundPlay::CMMSoundPlay()
{
    StartPlaythread();
}

CMMSoundPlay::~CMMSoundPlay()
{
    Destroy();
}

int CMMSoundPlay::Initialize(IAudioMediaQORChannel* channel)
{
    // Done before the lock is taken, so that the channel is not called with m_stateLock held. A
    // null channel detaches the player, and StartPlay then posts nothing.
    if (channel)
        channel->CreateAdhocAudioTrack(m_nTrackId);
    CCmMutexGuardT guard(m_stateLock);
    m_pAudioChannel = channel;
    return 1;
}

int CMMSoundPlay::SetDataInfo(int index, const void* data, int length)
{
    if (!data || length == 0 || !IsSlot(index))
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    CCmMutexGuardT guard(m_stateLock);
    // The bytes are copied, so the caller's buffer is free afterwards. A negative length is taken
    // as zero and empties the slot.
    m_pClipData[index].assign(bytes, bytes + std::max(length, 0));
    return 1;
}

int CMMSoundPlay::SetDataFormat(uint8_t payloadType, int frameMs, int samplesPerMs, int frameBytes)
{
    if (frameMs < 1 || samplesPerMs < 1 || frameBytes < 1)
        return 0;
    CCmMutexGuardT guard(m_stateLock);
    m_format = {payloadType, frameMs, samplesPerMs, frameBytes};
    return 1;
}

// The result is 1 whether or not a clip was started; IsPlaying tells the difference. A start is
// ignored unless the state is ready, so clips neither overlap nor queue up.
int CMMSoundPlay::StartPlay(int index)
{
    CCmMutexGuardT guard(m_stateLock);
    if (m_wState != SOUNDPLAY_READY || !IsSlot(index) || !m_pAudioChannel || !m_pPlayThread)
        return 1;

    m_nPlayIndex = index;
    VYX_LOG_INFO_THIS("Post play event to thread");
    // The state is set after posting but under the same lock. An event that fires at once waits in
    // PlayFunc for that lock and so finds the starting state; if posting fails, the player simply
    // stays ready.
    if (m_pPlayThread->GetEventQueue()->PostEvent(new CPlayBeepEvent(this)) == CM_OK)
        m_wState = SOUNDPLAY_STARTING;
    else
        VYX_LOG_ERROR_THIS("PostEvent() failed");
    return 1;
}

// Also cancels a start whose event has not run yet, as PlayFunc then no longer finds the starting
// state. The player remains stopped until SetReadyToPlay.
int CMMSoundPlay::StopPlay()
{
    CCmMutexGuardT guard(m_stateLock);
    m_wState = SOUNDPLAY_STOPPED;
    return 1;
}

int CMMSoundPlay::SetReadyToPlay()
{
    CCmMutexGuardT guard(m_stateLock);
    m_wState = SOUNDPLAY_READY;
    return 1;
}

int CMMSoundPlay::IsPlaying()
{
    CCmMutexGuardT guard(m_stateLock);
    return m_wState == SOUNDPLAY_STARTING || m_wState == SOUNDPLAY_PLAYING;
}

int CMMSoundPlay::Destroy()
{
    // Must precede the join: the clip then ends at its next state check instead of being played
    // out while the caller waits.
    StopPlay();
    StopPlayThread();
    return 1;
}

bool CMMSoundPlay::StartPlaythread()
{
    CCmMutexGuardT guard(m_stateLock);
    if (!m_pPlayThread)
        m_pPlayThread = StartTaskThread("audio_cc_soundplay");
    if (!m_pPlayThread)
        VYX_LOG_ERROR_THIS("Create thread failed");
    return m_pPlayThread != nullptr;
}

bool CMMSoundPlay::StopPlayThread()
{
    CCmMutexGuardT guard(m_stateLock);
    // Taken out of the member under the lock, so StartPlay sees no thread from here on and a
    // second call has nothing to join.
    TaskThreadPtr thread = std::move(m_pPlayThread);
    guard.UnLock();
    // Joins the thread, which needs the lock to finish its tone.
    thread.reset();
    return true;
}

int CMMSoundPlay::PlayFunc()
{
    CCmMutexGuardT guard(m_stateLock);
    const Format format = m_format;
    // A copy, so that SetDataInfo may replace the slot while the clip plays without the lock.
    const std::vector<uint8_t> clip = m_pClipData[m_nPlayIndex];
    IAudioMediaQORChannel* channel = m_pAudioChannel;
    const bool started = ChangeState(SOUNDPLAY_STARTING, SOUNDPLAY_PLAYING);
    guard.UnLock();

    const bool hasFormat = format.m_nFrameBytes > 0;
    if (!hasFormat)
        VYX_LOG_ERROR_THIS("not initialize error");
    const bool ready = started && hasFormat && channel;
    VYX_LOG_INFO_THIS("begin to play beep, readyToPlay " << ready);
    if (ready)
        PlayClip(clip, format, *channel);

    // Applies only if the state is still playing, so a StopPlay made meanwhile is kept. It also
    // returns the player to ready when a missing format kept the clip from playing.
    ChangeState(SOUNDPLAY_PLAYING, SOUNDPLAY_READY);
    VYX_LOG_INFO_THIS("play beep Exit");
    return 1;
}

void CMMSoundPlay::PlayClip(const std::vector<uint8_t>& clip, const Format& format, IAudioMediaQORChannel& channel)
{
    const auto frameBytes = static_cast<size_t>(format.m_nFrameBytes);
    // Sends whole frames only: 500 bytes in frames of 160 make three packets, and the last 20
    // bytes are dropped.
    for (size_t offset = 0; offset + frameBytes <= clip.size() && StillPlaying(); offset += frameBytes) {
        CCmThreadManager::SleepMs(format.m_nFrameMs);
        // Checked again because a stop may have come during the sleep; no packet is sent after it.
        if (!StillPlaying())
            return;
        ++m_wSequence;
        // The timestamp counts samples, so 20 ms at 8 samples per ms adds 160. Like the sequence
        // number it runs on from one clip to the next, as they share one SSRC.
        m_dwTimestamp += static_cast<uint32_t>(format.m_nSamplesPerMs) * static_cast<uint32_t>(format.m_nFrameMs);
        const auto packet = BuildRTP(format.m_nFrameBytes, &clip[offset], format.m_byPayloadType, m_wSequence,
                                     m_dwTimestamp, g_dwSoundPlaySSRC);
        channel.RecvRTPData(m_nTrackId, reinterpret_cast<const char*>(packet->GetBuffer()),
                            RTPFrame::kFixedHeaderSize + frameBytes);
    }
}

// Test and change happen under one lock, so a state set by another thread in between cannot be
// overwritten.
bool CMMSoundPlay::ChangeState(SoundPlayState from, SoundPlayState to)
{
    CCmMutexGuardT guard(m_stateLock);
    if (m_wState != from)
        return false;
    m_wState = to;
    return true;
}

bool CMMSoundPlay::StillPlaying()
{
    CCmMutexGuardT guard(m_stateLock);
    if (m_wState == SOUNDPLAY_PLAYING)
        return true;
    guard.UnLock();
    VYX_LOG_INFO_THIS("Exit Beep by Force");
    return false;
}

// The payload must hold at least length bytes; the loop in PlayClip ensures that. The buffer is
// allocated with room for the fixed header in front of them.
std::unique_ptr<RTPFrame> CMMSoundPlay::BuildRTP(int length, const void* payload, uint8_t payloadType,
                                                 uint16_t sequence, uint32_t timestamp, uint32_t ssrc)
{
    auto frame = std::make_unique<RTPFrame>(RTPFrame::kFixedHeaderSize + length);
    frame->SetVersionEx(RTPFrame::kVersion);
    frame->SetPayloadType(payloadType);
    frame->SetSequenceNumber(sequence);
    frame->SetTimestamp(timestamp);
    frame->SetSyncSource(ssrc);
    std::memcpy(frame->GetPayloadPtr(), payload, static_cast<size_t>(length));
    return frame;
}
