#pragma once

// The client's own copies of the host's user records. The hybrid user and its breakout twin point to one session
// record, hence the shared pointers; any of them may be null.

#include "framework/CmString.h"

#include <vyxaudio/Records.h>

#include <memory>

struct tagVoIPSessionInfo {
    uint32_t dwValue1 = 0;
    uint32_t dwValue2 = 0;
    uint32_t dwValue3 = 0;
    CCmString strText1;
    CCmString strText2;
};

struct tagVoIPSessionInfoEx {
    uint32_t dwVersion = 0;
    uint32_t dwHybridEnabled = 0; ///< Carries the beep word in a hybrid join.
    uint32_t dwCallModel = 0;
    CCmString strAppSrvAddr;
    CCmString dwPelsoConfId;
    CCmString strVoipID; ///< Assigned by the server, in its call result.
};

struct tagBoSessionInfo {
    uint16_t wBoID = 0;
    CCmString strPelsoSubConfID;
    uint32_t dwMeetingSubConfID = 0;
    uint32_t dwBoValue1 = 0;
    uint32_t dwBoValue2 = 0;
};

/// What the three kinds of user record have in common.
struct VoIPUserIdentity {
    CCmString strUserName;
    uint32_t dwNodeID = 0;
    uint16_t wUserValue = 0;
    int32_t nPresenter = 0;
};

struct tagVoIPUserInfo : VoIPUserIdentity {
    std::shared_ptr<tagVoIPSessionInfo> pSessionInfo;
    std::shared_ptr<tagMediaSessionInfo> pMediaSessionInfo;
};

struct tagVoIPUserInfoEx : VoIPUserIdentity {
    std::shared_ptr<tagVoIPSessionInfoEx> pSessionInfo;
    std::shared_ptr<tagMediaSessionInfo> pMediaSessionInfo;
};

struct tagVoIPUserInfoBoEx : VoIPUserIdentity {
    std::shared_ptr<tagVoIPSessionInfoEx> pSessionInfo;
    std::shared_ptr<tagBoSessionInfo> pBoSessionInfo;
};

// Deep copies of the host's records; null for null. A media-session record takes kAudioSessionType.
std::shared_ptr<tagMediaSessionInfo> CopyHostRecord(const tagMediaSessionInfo* host);
std::shared_ptr<tagVoIPSessionInfo> CopyHostRecord(const tagStdVoIPSessionInfo* host);
std::shared_ptr<tagVoIPSessionInfoEx> CopyHostRecord(const tagStdVoIPSessionInfoEx* host);
std::shared_ptr<tagBoSessionInfo> CopyHostRecord(const tagStdBoSessionInfo* host);
