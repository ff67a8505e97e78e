#pragma once

#include "conference/SessionId.h"
#include "framework/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

/// A participant of the audio session.
///
/// The plain members are set before the record enters the roster and never after; the atomic ones change at any time.
struct tagUserInfo_VOIP {
    // Values of `presenter`.
    static constexpr uint8_t kPresenter = 0;
    static constexpr uint8_t kAttendee = 3;

    // Values of `mute_state`.
    static constexpr uint8_t kUnmuted = 1;
    static constexpr uint8_t kMutedBySelf = 2;
    static constexpr uint8_t kMutedByOther = 4;

    static constexpr uint8_t kNoSpeakerSlot = 255;

    std::atomic<uint32_t> node_id = 0; ///< The id that notices to the host carry.
    CMmSID user_id;
    std::atomic<uint32_t> role = 0; ///< MM_ROLE_* bits.
    std::atomic<uint8_t> presenter = kAttendee;
    std::atomic<uint32_t> speaker = 0;        ///< 1 while the participant holds the speaker role.
    std::atomic<uint32_t> speaker_active = 0; ///< Follows `speaker`.
    std::atomic<uint8_t> mute_state = kUnmuted;
    std::atomic<uint8_t> speaker_slot = kNoSpeakerSlot; ///< Hybrid mode only.
    std::string user_name;
    std::atomic<uint32_t> status_sum = 0;  ///< From the last user-status message that listed the participant.
    std::atomic<uint32_t> status_time = 0; ///< When that was, in milliseconds.
    std::atomic<uint32_t> media_csi = 0;   ///< The first contributing source of the participant's RTP packets.
};

/// Keeps a record alive, also when another thread takes it off the roster.
using PUserInfo = std::shared_ptr<tagUserInfo_VOIP>;

/// Given a null record, each function changes nothing and returns false.
class UserInfoManager {
public:
    /// An unmuted attendee; null when memory is short.
    static PUserInfo CreateNewUserInfo(uint32_t nodeId, uint32_t userId, uint32_t role);

    static bool IsPresenter(const PUserInfo& user);
    static bool SetPresenter(const PUserInfo& user);
    static bool SetAttendee(const PUserInfo& user);

    static bool IsMuted(const PUserInfo& user);
    static bool IsMutedByOther(const PUserInfo& user);
    static bool SetMutedBySelf(const PUserInfo& user);
    static bool SetMutedByOther(const PUserInfo& user);
    static bool SetUnMuted(const PUserInfo& user);
};

/// The roster, by ascending user id (a CMmSID converts to one). Each operation is atomic; lookups return null when
/// there is no such record.
class CQUPUserInfoMap {
public:
    virtual ~CQUPUserInfoMap() = default;

    /// An id that is present keeps the record that it has. A null record is ignored.
    void Insert(uint32_t userId, const PUserInfo& user);

    PUserInfo Find(uint32_t userId) const;
    PUserInfo First() const;

    /// The record after `userId`, which need not be present itself.
    PUserInfo Next(uint32_t userId) const;

    /// Every record, as of one moment.
    std::vector<PUserInfo> Snapshot() const;

    uint32_t GetSize() const;

    /// Takes a record off the roster and returns it.
    PUserInfo Erase(uint32_t userId);
    void EraseAndDelete(uint32_t userId);
    void Clear();

private:
    std::map<uint32_t, PUserInfo> m_users;
    mutable CCmMutexThreadRecursive m_lock;
};
