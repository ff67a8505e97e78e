#pragma once

#include "pdu/Roster.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

/// Finds the sender of a received packet without a walk over the roster. A record's media_csi changes only between
/// Remove and Add.
class CsiIndex {
public:
    /// A participant whose CSI is still 0 has no media yet, and is left out.
    void Add(const PUserInfo& user);
    void Remove(const PUserInfo& user);
    void Clear();

    /// Of several participants with that CSI, the one with the lowest user id; null for none.
    PUserInfo Find(uint32_t csi) const;

private:
    using Key = std::pair<uint32_t, uint32_t>; // CSI, user id

    static Key KeyOf(const PUserInfo& user) { return {user->media_csi.load(), user->user_id.GetBuffer()}; }

    mutable std::mutex m_mutex;
    std::map<Key, PUserInfo> m_users;
};
