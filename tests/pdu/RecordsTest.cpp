/*
 * Checks the values that records hold right after construction. OnDirtyMemory builds a record over
 * bytes that are not zero, so a member its constructor forgets shows up as garbage instead of
 * passing by luck. The tests then read the members through its arrow operator. Roster records are
 * also created through UserInfoManager, whose starting values are not all zero.
 */
#include "pdu/ClientRecords.h"
#include "pdu/IgnoredMessages.h"
#include "pdu/MmNbrAppPdu.h"
#include "pdu/Roster.h"
#include "pdu/UserRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace {

/// A record built by its default constructor on memory that held something else, as `new` gives it.
template <class Record>
class OnDirtyMemory {
public:
    OnDirtyMemory()
    {
        // 0xA5 in every byte makes a forgotten number nonzero and a forgotten pointer non-null.
        std::memset(m_bytes, 0xA5, sizeof m_bytes);
        // There are deliberately no parentheses after Record: with them, a type without a
        // constructor of its own would be zeroed first and the test could no longer fail.
        m_record = new (m_bytes) Record;
    }
    // Placement new leaves destruction to this class. The bytes themselves are a member and need
    // no delete.
    ~OnDirtyMemory() { m_record->~Record(); }
    // m_record points into this object's own buffer, so a copy would refer to the source's record
    // and destroy it a second time.
    OnDirtyMemory(const OnDirtyMemory&) = delete;
    OnDirtyMemory& operator=(const OnDirtyMemory&) = delete;

    const Record* operator->() const { return m_record; }

private:
    alignas(Record) unsigned char m_bytes[sizeof(Record)];
    Record* m_record;
};

TEST(Records, ConstructorsSetEveryNumberAndPointer)
{
    const OnDirtyMemory<tagVoIPUserInfo> user;
    EXPECT_EQ(user->dwNodeID, 0u);
    EXPECT_EQ(user->wUserValue, 0);
    EXPECT_EQ(user->nPresenter, 0);
    EXPECT_FALSE(user->pSessionInfo || user->pMediaSessionInfo);
    EXPECT_TRUE(user->strUserName.empty());

    const OnDirtyMemory<tagVoIPUserInfoEx> hybrid;
    // Adding the fields hides no leftovers. Two forgotten 32-bit fields, for example, give
    // 0xA5A5A5A5 + 0xA5A5A5A5, which wraps to 0x4B4B4B4A and not to zero.
    EXPECT_EQ(hybrid->dwNodeID + hybrid->wUserValue + hybrid->nPresenter, 0u);
    EXPECT_FALSE(hybrid->pSessionInfo || hybrid->pMediaSessionInfo);

    const OnDirtyMemory<tagVoIPUserInfoBoEx> breakoutUser;
    EXPECT_EQ(breakoutUser->dwNodeID + breakoutUser->wUserValue + breakoutUser->nPresenter, 0u);
    EXPECT_FALSE(breakoutUser->pSessionInfo || breakoutUser->pBoSessionInfo);

    const OnDirtyMemory<tagVoIPSessionInfo> session;
    EXPECT_EQ(session->dwValue1 + session->dwValue2 + session->dwValue3, 0u);

    const OnDirtyMemory<tagVoIPSessionInfoEx> hybridSession;
    EXPECT_EQ(hybridSession->dwVersion + hybridSession->dwHybridEnabled + hybridSession->dwCallModel, 0u);

    const OnDirtyMemory<tagBoSessionInfo> breakout;
    EXPECT_EQ(breakout->wBoID + breakout->dwMeetingSubConfID + breakout->dwBoValue1 + breakout->dwBoValue2, 0u);

    const OnDirtyMemory<tagMediaSessionInfo> media;
    EXPECT_EQ(media->wVersion + media->wSessionType + media->wSessionID, 0);

    const OnDirtyMemory<tagNbrStartInfo> start;
    EXPECT_EQ(start->sid, 0u);
    EXPECT_EQ(start->token + start->locationLength + start->flag, 0u);
    EXPECT_FALSE(start->chCBIP || start->location);

    const OnDirtyMemory<tagDummyUserInfo> dummy;
    EXPECT_EQ(dummy->values[0] + dummy->values[1] + dummy->values[2] + dummy->values[3], 0u);

    const OnDirtyMemory<UserJoinInfoExt> join;
    EXPECT_EQ(join->value, 0u);
    EXPECT_EQ(join->firstVersion.GetValue(), 0u);
    EXPECT_EQ(join->secondVersion.GetText(), "0.0.0.0");
}

TEST(Records, RosterRecordStartsAsAnUnmutedAttendeeWithoutSpeakerRole)
{
    const OnDirtyMemory<tagUserInfo_VOIP> bare;
    EXPECT_EQ(bare->node_id + bare->user_id + bare->role + bare->speaker + bare->speaker_active, 0u);
    EXPECT_EQ(bare->status_sum + bare->status_time + bare->media_csi, 0u);

    const PUserInfo user = UserInfoManager::CreateNewUserInfo(1, 2, 3);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->node_id, 1u);
    EXPECT_EQ(user->user_id, 2u);
    EXPECT_EQ(user->role, 3u);
    // The second record is created from zeros, which shows that the starting values below do not
    // depend on the arguments.
    for (const PUserInfo& record : {user, PUserInfo(UserInfoManager::CreateNewUserInfo(0, 0, 0))}) {
        // The starting presenter, mute and slot values are 3, 1 and 255, so zeroing a record is
        // not the same as creating one.
        EXPECT_EQ(record->presenter, 3);
        EXPECT_EQ(record->mute_state, 1);
        EXPECT_EQ(record->speaker_slot, 255);
        EXPECT_EQ(record->speaker + record->speaker_active + record->status_sum + record->status_time, 0u);
        EXPECT_EQ(record->media_csi, 0u);
        EXPECT_TRUE(record->user_name.empty());
    }
}

TEST(Records, EpochRecordStartsWithoutEpochSenderOrSuite)
{
    // A const object without an initializer compiles only if the type has its own default
    // constructor or initialises its members itself.
    const tagEpochInfo epochs;
    EXPECT_TRUE(epochs.epochKeys.empty());
    // Unset ids are the highest value or -1, not 0, so code that tests for 0 would take a fresh
    // record for a filled one.
    EXPECT_EQ(epochs.useEpochId, UINT64_MAX);
    EXPECT_EQ(epochs.senderId, -1);
    EXPECT_EQ(epochs.cipherSuite, 65535);
    EXPECT_EQ(epochs.epochBits, 0);
}

} // namespace
