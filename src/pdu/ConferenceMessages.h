#pragma once

// Mute, presenter and option messages. The getters of a list return null when it is empty.

#include "pdu/StreamDataPacket.h"

#include <vector>

struct MM_MUTE_INFO {
    static constexpr uint32_t kWireSize = 6;

    uint32_t userId = 0;
    uint8_t muted = 0;
    uint8_t mutedBySelf = 0;
};

/// Type 158: users and their new mute states.
class CMmPduMuteMic : public IStreamDataPacket {
public:
    static constexpr int kMaxUsers = 255;

    CMmPduMuteMic(const MM_MUTE_INFO* list, uint8_t count, uint32_t value);
    explicit CMmPduMuteMic(CCmMessageBlock& block);

    uint8_t GetUserCount() const { return static_cast<uint8_t>(m_users.size()); }
    const MM_MUTE_INFO* GetMuteUserList() const { return m_users.empty() ? nullptr : m_users.data(); }
    uint32_t GetValue() const { return m_value; }

private:
    std::vector<MM_MUTE_INFO> m_users;
    uint32_t m_value = 0;
};

/// Type 180: mute or unmute everybody. Only ever sent.
class CMmPduMuteAllMic : public IStreamDataPacket {
public:
    CMmPduMuteAllMic(uint8_t mute, uint32_t sender);

    uint8_t IsMuted() const { return m_mute; }
    uint32_t GetSenderId() const { return m_sender; }

private:
    uint8_t m_mute;
    uint32_t m_sender;
};

/// Type 159: a user becomes presenter (`set` is 1) or attendee (0).
class CMmPduPresenter : public IStreamDataPacket {
public:
    CMmPduPresenter(uint32_t userId, uint32_t set, uint32_t value);
    explicit CMmPduPresenter(CCmMessageBlock& block);

    uint32_t GetUserId() const { return m_userId; }
    uint32_t GetSetPresenter() const { return m_set; }

private:
    uint32_t m_userId = 0;
    uint32_t m_set = 0;
    uint32_t m_value = 0;
};

enum MmAudioOptionType : uint16_t {
    SPEAKER_NUM_MODE = 2,
    AUDIO_VARNEXCC_CODEC_MODE = 3,
    MAX_ACTIVE_SPEAKER_MODE = 4,
};

struct tagOptionMode {
    static constexpr uint32_t kWireSize = 4;

    uint16_t type = 0; ///< An MmAudioOptionType.
    uint16_t value = 0;
};
using MM_AUDIO_OPTION_INFO = tagOptionMode;

/// Type 161: meeting options.
class CMmPduOptionV2 : public IStreamDataPacket {
public:
    CMmPduOptionV2(uint8_t count, const tagOptionMode* list, uint32_t value);
    explicit CMmPduOptionV2(CCmMessageBlock& block);

    uint8_t GetOptionNum() const { return static_cast<uint8_t>(m_options.size()); }
    const tagOptionMode* GetOptionList() const { return m_options.empty() ? nullptr : m_options.data(); }

private:
    std::vector<tagOptionMode> m_options;
    uint32_t m_value = 0;
};
