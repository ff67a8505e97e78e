#pragma once

// The jitter prober's records and the messages that carry them.
//
// A record's Encode and Decode work at the block's position and return 0 or STREAM_RESULT_DECODE_FAILED.

#include "pdu/StreamDataPacket.h"

#include <vector>

/// A ping, which the server echoes.
class CPingMcsInfo {
public:
    CPingMcsInfo() = default;
    CPingMcsInfo(uint32_t confId, uint8_t sessionType, uint32_t userId);

    /// A ping has no field for the session id.
    CPingMcsInfo(uint32_t confId, uint8_t sessionType, uint32_t sessionId, uint32_t userId);
    virtual ~CPingMcsInfo() = default;

    uint32_t Encode(CCmMessageBlock& block) const;
    uint32_t Decode(CCmMessageBlock& block);
    uint32_t GetLength() const { return kWireSize; }

    void SetConfID(uint32_t confId) { m_confId = confId; }
    void SetSessionType(uint8_t sessionType) { m_sessionType = sessionType; }
    void SetUserId(uint32_t userId) { m_userId = userId; }
    void SetSndTimeStamp(uint32_t milliseconds) { m_sendTime = milliseconds; }
    uint32_t GetSndTimeStamp() const { return m_sendTime; }
    void SetSeq(uint32_t sequence) { m_sequence = sequence; }
    uint32_t GetSeq() const { return m_sequence; }

private:
    static constexpr uint32_t kWireSize = 38;

    uint8_t m_reserved = 0;
    uint8_t m_sessionType = 0;
    uint32_t m_confId = 0;
    uint32_t m_userId = 0;
    uint32_t m_sendTime = 0;
    uint32_t m_sequence = 0;
    uint32_t m_reservedWords[5] = {};
};

/// A named figure that extends the statistics record.
struct tagParaMap {
    char key[8] = {}; ///< Up to seven characters: the eighth byte is sent as 0.
    uint32_t value = 0;
};

/// The statistics of a window of pings. Delay and jitter are in milliseconds, CPU load in percent.
class CJitterStatusInfo {
public:
    CJitterStatusInfo() = default;
    CJitterStatusInfo(uint32_t confId, uint8_t sessionType, uint32_t sessionId, uint32_t userId,
                      const CCmString& userName);
    virtual ~CJitterStatusInfo() = default;

    uint32_t Encode(CCmMessageBlock& block) const;
    uint32_t Decode(CCmMessageBlock& block);
    uint32_t GetLength() const;

    void SetConfID(uint32_t confId) { m_confId = confId; }
    uint32_t GetConfID() const { return m_confId; }
    void SetSessionID(uint32_t sessionId) { m_sessionId = sessionId; }
    uint32_t GetSessionID() const { return m_sessionId; }
    void SetUserID(uint32_t userId) { m_userId = userId; }
    uint32_t GetUserID() const { return m_userId; }
    void SetUserName(const CCmString& userName) { m_userName = userName; }
    const CCmString& GetUserName() const { return m_userName; }

    void SetTotalSend(uint32_t packets) { m_totalSend = packets; }
    uint32_t GetTotalSend() const { return m_totalSend; }
    void SetLost(uint32_t packets) { m_lost = packets; }
    uint32_t GetLost() const { return m_lost; }

    void SetAvgDelay(uint32_t delay) { m_delay.average = delay; }
    uint32_t GetAvgDelay() const { return m_delay.average; }
    void SetMaxDealy(uint32_t delay) { m_delay.maximum = delay; }
    uint32_t GetMaxDelay() const { return m_delay.maximum; }
    void SetMinDealy(uint32_t delay) { m_delay.minimum = delay; }
    uint32_t GetMinDelay() const { return m_delay.minimum; }

    void SetAvgJitter(uint32_t jitter) { m_jitter.average = jitter; }
    uint32_t GetAvgJitter() const { return m_jitter.average; }
    void SetMaxJitter(uint32_t jitter) { m_jitter.maximum = jitter; }
    uint32_t GetMaxJitter() const { return m_jitter.maximum; }
    void SetMinJitter(uint32_t jitter) { m_jitter.minimum = jitter; }
    uint32_t GetMinJitter() const { return m_jitter.minimum; }

    void SetAvgCPU(uint32_t load) { m_cpu.average = load; }
    uint32_t GetAvgCPU() const { return m_cpu.average; }
    void SetMaxCPU(uint32_t load) { m_cpu.maximum = load; }
    uint32_t GetMaxCPU() const { return m_cpu.maximum; }
    void SetMinCPU(uint32_t load) { m_cpu.minimum = load; }
    uint32_t GetMinCPU() const { return m_cpu.minimum; }

    /// Replaces the extension entries with a copy; does nothing when none are given.
    void SetResv(const tagParaMap* entries, uint32_t count);

    /// Null when there are none.
    const tagParaMap* GetResv() const { return m_extensions.empty() ? nullptr : m_extensions.data(); }
    uint32_t GetResvCount() const { return static_cast<uint32_t>(m_extensions.size()); }

private:
    struct Spread {
        uint32_t average = 0;
        uint32_t maximum = 0;
        uint32_t minimum = 0;
    };

    template <class Stream>
    Stream& WriteTo(Stream& out) const;

    uint8_t m_reserved = 0;
    uint8_t m_sessionType = 0;
    uint32_t m_confId = 0;
    uint32_t m_sessionId = 0;
    uint32_t m_reservedWord = 0;
    uint32_t m_userId = 0;
    CCmString m_userName;
    uint32_t m_totalSend = 0;
    uint32_t m_lost = 0;
    Spread m_delay;
    Spread m_jitter;
    Spread m_cpu;
    std::vector<tagParaMap> m_extensions; ///< Every key ends in a zero byte.
};

/// Type 251.
class CMmPduPingMcs : public IStreamDataPacket {
public:
    explicit CMmPduPingMcs(const CPingMcsInfo* ping);
    explicit CMmPduPingMcs(CCmMessageBlock& block);

    /// Null in an encoded message and when decoding failed.
    CPingMcsInfo* GetPingInfo() const { return m_ping.get(); }

private:
    std::unique_ptr<CPingMcsInfo> m_ping;
};

/// Type 252.
class CMmPduVoipJitterStat : public IStreamDataPacket {
public:
    explicit CMmPduVoipJitterStat(const CJitterStatusInfo* statistics);
    explicit CMmPduVoipJitterStat(CCmMessageBlock& block);

    /// Null in an encoded message and when decoding failed.
    const CJitterStatusInfo* GetJitterInfo() const { return m_statistics.get(); }

private:
    std::unique_ptr<CJitterStatusInfo> m_statistics;
};
