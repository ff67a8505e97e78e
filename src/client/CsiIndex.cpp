#include "client/CsiIndex.h"

void CsiIndex::Add(const PUserInfo& user)
{
    const std::lock_guard lock(m_mutex);
    if (user->media_csi != 0)
        m_users.insert_or_assign(KeyOf(user), user);
}

void CsiIndex::Remove(const PUserInfo& user)
{
    const std::lock_guard lock(m_mutex);
    m_users.erase(KeyOf(user));
}

void CsiIndex::Clear()
{
    const std::lock_guard lock(m_mutex);
    m_users.clear();
}

PUserInfo CsiIndex::Find(uint32_t csi) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_users.lower_bound({csi, 0});
    return found != m_users.end() && found->first.first == csi ? found->second : nullptr;
}
