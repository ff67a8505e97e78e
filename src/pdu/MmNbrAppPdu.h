#pragma once

// The messages of network-based recording (NBR).

#include "pdu/StreamDataPacket.h"

#include <vector>

/// The recorder's state, as messages 52, 53 and 54 give it.
enum NbrStatus : uint8_t {
    kNbrStopped = 0,
    kNbrStarted = 1,
    kNbrPaused = 2,
    kNbrBlocked = 3,
    kNbrResumed = 6,
};

struct tagNbrStartInfo {
    CMmSID sid; ///< The own user id.
    uint32_t token = 0;
    const char* chCBIP = nullptr; ///< At most 1023 bytes; null counts as empty.
    uint32_t locationLength = 0;
    const uint8_t* location = nullptr;
    uint8_t flag = 0;
};

/// Type 49: start recording.
class CMmPduNBRStart : public IStreamDataPacket {
public:
    explicit CMmPduNBRStart(const tagNbrStartInfo* info);
    explicit CMmPduNBRStart(CCmMessageBlock& block);

    CMmSID GetSid() const { return m_sid; }
    uint32_t GetToken() const { return m_token; }
    CCmString GetCbIp() const { return m_cbIp; }
    CCmString GetRecordLocation() const { return m_location; }
    uint8_t GetFlag() const { return m_flag; }

private:
    CMmSID m_sid;
    uint32_t m_token = 0;
    CCmString m_cbIp;
    uint32_t m_locationLength = 0;
    CCmString m_location;
    uint8_t m_flag = 0;
};

/// Type 50: stop recording.
class CMmPduNBRStop : public IStreamDataPacket {
public:
    CMmPduNBRStop(CMmSID sid, uint32_t reason, uint32_t token);
    explicit CMmPduNBRStop(CCmMessageBlock& block);

    CMmSID GetSid() const { return m_sid; }
    uint32_t GetReason() const { return m_reason; }

    /// Decoded only from a message with more than 12 bytes after the reason; else 0.
    uint32_t GetToken() const { return m_token; }

private:
    CMmSID m_sid;
    uint32_t m_reason = 0;
    uint32_t m_token = 0;
};

/// Type 51: why the recording ended, or that it goes on.
class CMmPduNBRStatusReport : public IStreamDataPacket {
public:
    explicit CMmPduNBRStatusReport(CCmMessageBlock& block);

    uint32_t GetReason() const { return m_reason; }

private:
    CMmSID m_sid;
    uint32_t m_reason = 0;
};

/// Type 52: pause (kNbrPaused) or resume (kNbrResumed) recording.
class CMmPduNBRStatus : public IStreamDataPacket {
public:
    CMmPduNBRStatus(CMmSID sid, uint8_t status, uint32_t value);
    explicit CMmPduNBRStatus(CCmMessageBlock& block);

    CMmSID GetSid() const { return m_sid; }
    uint8_t GetStatus() const { return m_status; }

private:
    CMmSID m_sid;
    uint8_t m_status = 0;
    uint32_t m_value = 0;
};

/// Type 53: the recorder's state and whereabouts. A text of 512 bytes or more comes out empty.
class CMmPduNBRInfo : public IStreamDataPacket {
public:
    explicit CMmPduNBRInfo(CCmMessageBlock& block);

    uint8_t GetNbrStatus() const { return m_status; }
    CCmString GetCbIp() const { return m_cbIp; }
    CCmString GetRecordLocation() const { return m_location; }

private:
    uint8_t m_status = 0;
    CCmString m_cbIp;
    CCmString m_location;
};

/// Type 54: the recorder has paused or resumed.
class CMmPduNBRPauseReport : public IStreamDataPacket {
public:
    explicit CMmPduNBRPauseReport(CCmMessageBlock& block);

    uint8_t GetNbrPauseStatus() const { return m_status; }

private:
    CMmSID m_sid;
    uint8_t m_status = 0;
    uint32_t m_value = 0;
};

/// Type 55: the server has stopped the recording.
class CMmPduNBRStopByMCCReport : public IStreamDataPacket {
public:
    explicit CMmPduNBRStopByMCCReport(CCmMessageBlock& block);
};

/// An entry of a recording index; its meaning is the recorder's.
struct MM_INDEX_INFO {
    static constexpr uint32_t kWireSize = 9;

    uint32_t first = 0;
    uint32_t second = 0;
    uint8_t flag = 0;
};

/// Type 171: a recording index, carrying a payload of pdu/IndexPayloads.h.
///
/// The recorder reads this frame little-endian, although the payload inside it is big-endian.
class CMmPduVoipIndex : public IStreamDataPacket {
public:
    CMmPduVoipIndex(uint8_t kind, uint32_t length, const char* payload, uint8_t count, const MM_INDEX_INFO* entries);
    explicit CMmPduVoipIndex(CCmMessageBlock& block);

    uint8_t GetKind() const { return m_kind; }
    uint32_t GetPayloadLength() const { return m_payloadLength; }
    const std::vector<MM_INDEX_INFO>& GetEntries() const { return m_entries; }

private:
    uint8_t m_kind = 0;
    uint32_t m_payloadLength = 0;
    CCmString m_payloadText;
    std::vector<MM_INDEX_INFO> m_entries;
};
