#pragma once

#include "contracts/RtpFrame.h"
#include "framework/Mutex.h"
#include "framework/Thread.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class IAudioMediaQORChannel;

enum SoundPlayState : uint16_t {
    SOUNDPLAY_READY = 0,
    SOUNDPLAY_STARTING = 1,
    SOUNDPLAY_PLAYING = 2,
    SOUNDPLAY_STOPPED = 3,
};

/// Plays short clips of encoded audio on the user's own speaker: its thread feeds them, one RTP packet
/// per frame time, into an ad-hoc track of the channel. Any thread may call it. The int results are 1,
/// or 0 for refused arguments.
class CMMSoundPlay {
public:
    static constexpr int kClipSlots = 5;

    CMMSoundPlay();
    ~CMMSoundPlay();

    /// The channel is not owned and must live until Destroy.
    int Initialize(IAudioMediaQORChannel* channel);
    /// Keeps a copy of the clip: raw payload bytes without a header. A tone that is playing ends as it began.
    int SetDataInfo(int index, const void* data, int length);
    int SetDataFormat(uint8_t payloadType, int frameMs, int samplesPerMs, int frameBytes);

    /// Returns at once. The request is dropped while a tone is on its way, and while the player is stopped.
    int StartPlay(int index);
    /// Ends the tone and refuses further ones until SetReadyToPlay.
    int StopPlay();
    int SetReadyToPlay();
    int IsPlaying();
    /// Stops the player and waits for its thread, which takes the channel's track lock. May be repeated.
    int Destroy();

    bool StartPlaythread();
    bool StopPlayThread();
    /// Plays the clip that StartPlay chose; runs on the player's thread.
    int PlayFunc();

    /// The packet is RTPFrame::kFixedHeaderSize + length bytes long.
    static std::unique_ptr<RTPFrame> BuildRTP(int length, const void* payload, uint8_t payloadType, uint16_t sequence,
                                              uint32_t timestamp, uint32_t ssrc);

private:
    struct Format {
        uint8_t m_byPayloadType = 0;
        int m_nFrameMs = 0;
        int m_nSamplesPerMs = 0;
        int m_nFrameBytes = 0;
    };

    bool ChangeState(SoundPlayState from, SoundPlayState to);
    bool StillPlaying();
    void PlayClip(const std::vector<uint8_t>& clip, const Format& format, IAudioMediaQORChannel& channel);

    const uint32_t m_nTrackId = 0;

    // The player's thread only.
    uint16_t m_wSequence = 1;
    uint32_t m_dwTimestamp = 0;

    /// Guards everything below.
    CCmMutexThreadRecursive m_stateLock;
    std::array<std::vector<uint8_t>, kClipSlots> m_pClipData;
    int m_nPlayIndex = 0;
    IAudioMediaQORChannel* m_pAudioChannel = nullptr;
    Format m_format;
    SoundPlayState m_wState = SOUNDPLAY_READY;
    TaskThreadPtr m_pPlayThread;
};

/// CMMSoundPlay::PlayFunc as a thread entry; 0 for a null player.
int playFunc_(void* player);
