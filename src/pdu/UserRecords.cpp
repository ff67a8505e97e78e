/*
 * Copies the host's records into shared records of the client's own, so later work doesn't depend
 * on how long the host keeps its originals. An optional part that is null stays null.
 */
#include "pdu/UserRecords.h"

std::shared_ptr<tagMediaSessionInfo> CopyHostRecord(const tagMediaSessionInfo* host)
{
    if (!host)
        return nullptr;
    auto copy = std::make_shared<tagMediaSessionInfo>(*host);
    // Overrides whatever session type the host had set; the other members stay as copied.
    copy->wSessionType = kAudioSessionType;
    return copy;
}

std::shared_ptr<tagVoIPSessionInfo> CopyHostRecord(const tagStdVoIPSessionInfo* host)
{
    if (!host)
        return nullptr;
    // Values are matched by position, so reordering members of the same type in the struct would
    // mix them up without a compile error.
    return std::make_shared<tagVoIPSessionInfo>(
        tagVoIPSessionInfo{host->dwValue1, host->dwValue2, host->dwValue3, host->strText1, host->strText2});
}

std::shared_ptr<tagVoIPSessionInfoEx> CopyHostRecord(const tagStdVoIPSessionInfoEx* host)
{
    if (!host)
        return nullptr;
    // The last, empty value is strVoipID, which isn't known yet.
    return std::make_shared<tagVoIPSessionInfoEx>(tagVoIPSessionInfoEx{
        host->dwVersion, host->dwHybridEnabled, host->dwCallModel, host->strAppSrvAddr, host->dwPelsoConfId, {}});
}

std::shared_ptr<tagBoSessionInfo> CopyHostRecord(const tagStdBoSessionInfo* host)
{
    if (!host)
        return nullptr;
    // The host supplies just the two ids; the remaining members keep their zeros.
    auto copy = std::make_shared<tagBoSessionInfo>();
    copy->strPelsoSubConfID = host->strPelsoSubConfID;
    copy->dwMeetingSubConfID = host->dwMeetingSubConfID;
    return copy;
}
