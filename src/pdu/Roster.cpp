/*
 * Creates participant records, reads and changes their presenter and mute states, and keeps them
 * in a map ordered by user id. The state functions work on atomic fields and take no lock, whereas
 * the map functions touch the map with m_lock held. Lookups hand out shared pointers, so a caller
 * can go on using a record after the lock is released or the record is erased.
 */
#include "pdu/Roster.h"

#include <new>

namespace {

// The member pointer picks the field, so the presenter and mute setters share one null check and
// one result rule.
bool SetState(const PUserInfo& user, std::atomic<uint8_t> tagUserInfo_VOIP::*state, uint8_t value)
{
    if (user)
        (*user).*state = value;
    return user != nullptr;
}

} // namespace

PUserInfo UserInfoManager::CreateNewUserInfo(uint32_t nodeId, uint32_t userId, uint32_t role)
{
    // make_shared throws when memory runs out; the caller gets null instead, which Insert and the
    // state functions accept.
    try {
        auto user = std::make_shared<tagUserInfo_VOIP>();
        user->node_id = nodeId;
        user->user_id = userId;
        user->role = role;
        return user;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool UserInfoManager::IsPresenter(const PUserInfo& user)
{
    return user && user->presenter == tagUserInfo_VOIP::kPresenter;
}

bool UserInfoManager::SetPresenter(const PUserInfo& user)
{
    return SetState(user, &tagUserInfo_VOIP::presenter, tagUserInfo_VOIP::kPresenter);
}

bool UserInfoManager::SetAttendee(const PUserInfo& user)
{
    return SetState(user, &tagUserInfo_VOIP::presenter, tagUserInfo_VOIP::kAttendee);
}

bool UserInfoManager::IsMuted(const PUserInfo& user)
{
    // Compares with the unmuted value, so both 2 (by self) and 4 (by other) count as muted.
    return user && user->mute_state != tagUserInfo_VOIP::kUnmuted;
}

bool UserInfoManager::IsMutedByOther(const PUserInfo& user)
{
    return user && user->mute_state == tagUserInfo_VOIP::kMutedByOther;
}

bool UserInfoManager::SetMutedBySelf(const PUserInfo& user)
{
    // The states replace each other: after this call IsMutedByOther returns false, even if another
    // had muted the user.
    return SetState(user, &tagUserInfo_VOIP::mute_state, tagUserInfo_VOIP::kMutedBySelf);
}

bool UserInfoManager::SetMutedByOther(const PUserInfo& user)
{
    return SetState(user, &tagUserInfo_VOIP::mute_state, tagUserInfo_VOIP::kMutedByOther);
}

bool UserInfoManager::SetUnMuted(const PUserInfo& user)
{
    return SetState(user, &tagUserInfo_VOIP::mute_state, tagUserInfo_VOIP::kUnmuted);
}

void CQUPUserInfoMap::Insert(uint32_t userId, const PUserInfo& user)
{
    CCmMutexGuardT guard(m_lock);
    // try_emplace leaves an existing entry alone, so Find may return an older record than the one
    // passed here.
    if (user)
        m_users.try_emplace(userId, user);
}

PUserInfo CQUPUserInfoMap::Find(uint32_t userId) const
{
    CCmMutexGuardT guard(m_lock);
    const auto entry = m_users.find(userId);
    return entry == m_users.end() ? nullptr : entry->second;
}

PUserInfo CQUPUserInfoMap::First() const
{
    CCmMutexGuardT guard(m_lock);
    return m_users.empty() ? nullptr : m_users.begin()->second;
}

PUserInfo CQUPUserInfoMap::Next(uint32_t userId) const
{
    CCmMutexGuardT guard(m_lock);
    // With ids 3 and 7, Next(3) and Next(5) both give 7, and Next(7) gives null. A walk can
    // therefore go on after its current record was erased.
    const auto entry = m_users.upper_bound(userId);
    return entry == m_users.end() ? nullptr : entry->second;
}

std::vector<PUserInfo> CQUPUserInfoMap::Snapshot() const
{
    CCmMutexGuardT guard(m_lock);
    // Copies the pointers, not the records: the list stays fixed while the atomic fields in it can
    // still change.
    std::vector<PUserInfo> users;
    users.reserve(m_users.size());
    for (const auto& entry : m_users)
        users.push_back(entry.second);
    return users;
}

uint32_t CQUPUserInfoMap::GetSize() const
{
    CCmMutexGuardT guard(m_lock);
    return static_cast<uint32_t>(m_users.size());
}

PUserInfo CQUPUserInfoMap::Erase(uint32_t userId)
{
    CCmMutexGuardT guard(m_lock);
    // extract unlinks the entry without destroying the record, and gives an empty handle for an
    // unknown id.
    const auto entry = m_users.extract(userId);
    return entry ? entry.mapped() : nullptr;
}

void CQUPUserInfoMap::EraseAndDelete(uint32_t userId)
{
    // Drops the returned pointer; the record itself goes only when no one else holds it.
    Erase(userId);
}

void CQUPUserInfoMap::Clear()
{
    CCmMutexGuardT guard(m_lock);
    m_users.clear();
}
