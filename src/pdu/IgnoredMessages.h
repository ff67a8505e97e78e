#pragma once

// Messages that a server may still send but that the client does not act on. Each is checked against its layout, so
// that a damaged one is told from a whole one.

#include "pdu/StreamDataPacket.h"
#include "pdu/Version.h"

/// The body of type 164.
struct UserJoinInfoExt {
    CCmVersion firstVersion;
    CCmVersion secondVersion;
    uint32_t value = 0;
};

/// The body of type 206.
struct tagDummyUserInfo {
    uint32_t values[4] = {};
    CCmString text;
};

/// Type 151.
class CMmPduGrabMic : public IStreamDataPacket {
public:
    explicit CMmPduGrabMic(CCmMessageBlock& block);
};

/// Type 152.
class CMmPduGiveUpMic : public IStreamDataPacket {
public:
    explicit CMmPduGiveUpMic(CCmMessageBlock& block);
};

/// Type 153.
class CMmPduRequestMic : public IStreamDataPacket {
public:
    explicit CMmPduRequestMic(CCmMessageBlock& block);
};

/// Type 154.
class CMmPduPassMic : public IStreamDataPacket {
public:
    explicit CMmPduPassMic(CCmMessageBlock& block);
};

/// Type 155.
class CMmPduPassBackMic : public IStreamDataPacket {
public:
    explicit CMmPduPassBackMic(CCmMessageBlock& block);
};

/// Type 156.
class CMmPduNewSpeaker : public IStreamDataPacket {
public:
    explicit CMmPduNewSpeaker(CCmMessageBlock& block);
};

/// Type 157.
class CMmPduOption : public IStreamDataPacket {
public:
    explicit CMmPduOption(CCmMessageBlock& block);
};

/// Type 160.
class CMmPduSpeaker : public IStreamDataPacket {
public:
    explicit CMmPduSpeaker(CCmMessageBlock& block);
};

/// Type 163.
class CMmPduVoIPVersion : public IStreamDataPacket {
public:
    explicit CMmPduVoIPVersion(CCmMessageBlock& block);
};

/// Type 164.
class CMmPduVoIPClientInfoEx : public IStreamDataPacket {
public:
    explicit CMmPduVoIPClientInfoEx(CCmMessageBlock& block);

private:
    UserJoinInfoExt m_info;
};

/// Type 170.
class CMmPduSessionInfo : public IStreamDataPacket {
public:
    explicit CMmPduSessionInfo(CCmMessageBlock& block);
};

/// Type 172.
class CMmPduVoipMicStatus : public IStreamDataPacket {
public:
    explicit CMmPduVoipMicStatus(CCmMessageBlock& block);
};

/// Type 173.
class CMmPduSpeakerFind : public IStreamDataPacket {
public:
    explicit CMmPduSpeakerFind(CCmMessageBlock& block);
};

/// Type 175.
class CMmPduPlayToneInfo : public IStreamDataPacket {
public:
    explicit CMmPduPlayToneInfo(CCmMessageBlock& block);
};

/// Type 176.
class CMmPduCallAppSvrInfo : public IStreamDataPacket {
public:
    explicit CMmPduCallAppSvrInfo(CCmMessageBlock& block);
};

/// Type 177.
class CMmPduQueryCallAppResult : public IStreamDataPacket {
public:
    explicit CMmPduQueryCallAppResult(CCmMessageBlock& block);
};

/// Type 206.
class CMmPduFilterPrimarySelected : public IStreamDataPacket {
public:
    explicit CMmPduFilterPrimarySelected(CCmMessageBlock& block);

private:
    tagDummyUserInfo m_info;
};
