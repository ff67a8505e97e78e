/*
 * Exercises the roster of users and the mute and presenter operations on its records. The roster
 * maps a user id to a shared record, and a walk moves on by id, not by iterator, which lets
 * records vanish between two steps. One test does this on a single thread and another with a
 * second thread adding and removing.
 */
#include "pdu/Roster.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

PUserInfo add(CQUPUserInfoMap& roster, uint32_t userId, uint32_t nodeId = 0)
{
    auto user = UserInfoManager::CreateNewUserInfo(nodeId, userId, 0);
    // The long name lives in separately allocated memory, so a record used after it was freed is
    // more likely to be noticed. The threaded test checks its last letter.
    user->user_name = "a name too long to be stored inline";
    roster.Insert(user->user_id, user);
    // This is the new record even if the roster already had one for the id and kept that instead.
    return user;
}

TEST(Roster, IsWalkedByAscendingIdEvenWhileRecordsAreRemoved)
{
    CQUPUserInfoMap roster;
    for (uint32_t id : {30u, UINT32_MAX, 0u, 20u})
        add(roster, id);
    // Next looks for the first id above the given one, which need not be in the roster itself: 25
    // leads to 30.
    EXPECT_EQ(roster.Next(25), roster.Find(30));
    EXPECT_EQ(roster.Snapshot().at(1), roster.Find(20));

    std::vector<uint32_t> walked;
    for (auto user = roster.First(); user; user = roster.Next(user->user_id)) {
        // The local pointer keeps the record alive after its removal, so its id can still be
        // stored and passed to Next.
        roster.EraseAndDelete(user->user_id);
        walked.push_back(user->user_id);
    }
    EXPECT_EQ(walked, (std::vector<uint32_t>{0, 20, 30, UINT32_MAX}));
    EXPECT_EQ(roster.GetSize(), 0u);
    EXPECT_FALSE(roster.First());
}

TEST(Roster, KeepsTheFirstRecordOfAnIdAndFreesWhatNobodyHolds)
{
    CQUPUserInfoMap roster;
    add(roster, 7, 100);
    add(roster, 7, 200);
    // The weak pointer does not keep the record alive, so from here on the roster is its only
    // owner and Clear must free it.
    const std::weak_ptr<tagUserInfo_VOIP> other = add(roster, 8);
    EXPECT_FALSE(roster.Erase(9));
    EXPECT_EQ(roster.GetSize(), 2u);
    EXPECT_EQ(roster.Erase(7)->node_id, 100u);
    EXPECT_FALSE(roster.Find(7));

    EXPECT_FALSE(other.expired());
    roster.Clear();
    EXPECT_TRUE(other.expired());
}

TEST(Roster, RecordsStayUsableWhileAnotherThreadChangesAndRemovesThem)
{
    CQUPUserInfoMap roster;
    std::atomic<bool> done = false;
    std::thread session([&] {
        for (uint32_t id = 0; id < 20000; ++id) {
            UserInfoManager::SetMutedByOther(add(roster, id % 8));
            // (id + 4) % 8 is the id added four rounds ago: round 4 adds 4 and removes 0. Four
            // records therefore remain after each round once the start is over, and no id is added
            // twice.
            roster.EraseAndDelete((id + 4) % 8);
        }
        done = true;
    });
    while (!done) {
        for (auto user = roster.First(); user; user = roster.Next(user->user_id)) {
            // Both threads may set the mute state of the same record here, and this one may hold a
            // record the other has just removed.
            UserInfoManager::SetUnMuted(user);
            EXPECT_EQ(user->user_name.back(), 'e');
        }
    }
    session.join();
}

TEST(Roster, MuteAndPresenterStates)
{
    using Users = UserInfoManager;
    const auto user = Users::CreateNewUserInfo(1, 2, 3);
    // The 3 passed at creation is a role and does not make the user a presenter.
    EXPECT_FALSE(Users::IsPresenter(user) || Users::IsMuted(user));
    EXPECT_TRUE(Users::SetPresenter(user) && Users::IsPresenter(user));
    EXPECT_TRUE(Users::SetAttendee(user) && !Users::IsPresenter(user));
    EXPECT_TRUE(Users::SetMutedBySelf(user) && Users::IsMuted(user) && !Users::IsMutedByOther(user));
    EXPECT_TRUE(Users::SetMutedByOther(user) && Users::IsMuted(user) && Users::IsMutedByOther(user));
    EXPECT_TRUE(Users::SetUnMuted(user) && !Users::IsMuted(user));

    for (auto operation : {Users::IsPresenter, Users::IsMuted, Users::IsMutedByOther, Users::SetPresenter})
        EXPECT_FALSE(operation(nullptr));
}

} // namespace
