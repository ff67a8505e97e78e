#pragma once

// The six forms of the join data. Without a user record the user's fields are left out.

#include "pdu/StreamDataPacket.h"
#include "pdu/UserRecords.h"

#include <vector>

/// Type 250.
class CMmPduUserInfo : public IStreamDataPacket {
public:
    explicit CMmPduUserInfo(const tagVoIPUserInfo* user);
};

/// Type 247: as 250, then the role word.
class CMmPduUserInfoWithRole : public IStreamDataPacket {
public:
    CMmPduUserInfoWithRole(const tagVoIPUserInfo* user, uint32_t role);
};

/// Type 249: a hybrid user.
class CMmPduUserInfoEx : public IStreamDataPacket {
public:
    explicit CMmPduUserInfoEx(const tagVoIPUserInfoEx* user);

    /// A message cut short keeps its type, and its record holds what could be read.
    explicit CMmPduUserInfoEx(CCmMessageBlock& block);

    /// Null in an encoded message.
    const tagVoIPUserInfoEx* GetUserInfo() const { return m_user.get(); }

private:
    std::unique_ptr<tagVoIPUserInfoEx> m_user;
};

/// Type 248: a hybrid user in a breakout session.
class CMmPduUserInfoBoEx : public IStreamDataPacket {
public:
    explicit CMmPduUserInfoBoEx(const tagVoIPUserInfoBoEx* user);
};

/// Type 246: as 249, then the role word and up to six ids. Any other count is sent as 0.
class CMmPduUserInfoExWithRole : public IStreamDataPacket {
public:
    CMmPduUserInfoExWithRole(const tagVoIPUserInfoEx* user, uint32_t role, int count, const uint32_t* ids);
};

/// Type 245: as 248, then the tail of 246.
class CMmPduUserInfoBoExWithRole : public IStreamDataPacket {
public:
    CMmPduUserInfoBoExWithRole(const tagVoIPUserInfoBoEx* user, uint32_t role, uint32_t count, const uint32_t* ids);
};

/// The answer to the session's request for user data: the message, then the user id. Empty when encoding failed.
std::vector<uint8_t> MakeUserData(const IStreamDataPacket& userInfo, uint32_t userId);
