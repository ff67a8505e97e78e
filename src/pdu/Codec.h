#pragma once

// What the messages are encoded and decoded with; for the sources of this folder.

#include "pdu/StreamDataPacket.h"

#include <concepts>
#include <tuple>
#include <vector>

/// Stands in for a stream to measure a message before it is written, so that a length cannot disagree with its layout.
class CLengthCounter {
public:
    template <std::integral Number>
    CLengthCounter& operator<<(Number)
    {
        return Add(sizeof(Number));
    }
    CLengthCounter& operator<<(CMmSID) { return Add(sizeof(uint32_t)); }
    CLengthCounter& operator<<(const CCmString& text) { return Add(sizeof(uint16_t) + text.size()); }

    CLengthCounter& Write(const void* bytes, uint64_t count)
    {
        m_bytesMissing |= !bytes && count != 0;
        return Add(count);
    }

    /// False when bytes were announced but not given, or when the length does not fit its 32 bits.
    bool IsGood() const { return !m_bytesMissing && m_length <= UINT32_MAX; }
    uint32_t GetLength() const { return static_cast<uint32_t>(m_length); }

private:
    CLengthCounter& Add(uint64_t count)
    {
        m_length += count;
        return *this;
    }

    uint64_t m_length = 0;
    bool m_bytesMissing = false;
};

template <class Stream, class Body>
void IStreamDataPacket::WriteMessage(uint8_t type, Body writeBody)
{
    CLengthCounter counter;
    writeBody(counter << type);
    if (!counter.IsGood())
        return;
    m_length = counter.GetLength();

    CCmMessageBlock block(m_length);
    Stream out(block);
    writeBody(out << type);
    if (out.IsGood())
        m_data.reset(block.DuplicateChained());
}

template <class Record>
void IStreamDataPacket::WriteRecordMessage(uint8_t type, const Record* record)
{
    if (!record)
        return;
    m_length = sizeof type + record->GetLength();

    CCmMessageBlock block(m_length);
    CCmByteStreamNetwork(block) << type;
    if (record->Encode(block) == 0)
        m_data.reset(block.DuplicateChained());
}

template <class Stream, class Body>
bool IStreamDataPacket::ReadMessage(CCmMessageBlock& block, std::optional<uint8_t> marker, Body readBody)
{
    Stream in(block);
    readBody(in >> m_type);
    if (!in.IsGood() && marker)
        m_type = *marker;
    return in.IsGood();
}

template <class Field, class Stream>
Field ReadField(Stream& in)
{
    Field field{};
    in >> field;
    return field;
}

/// Passes over fields that the client has no use for.
template <class... Fields>
void SkipFields(CCmByteStreamNetwork& in)
{
    (ReadField<Fields>(in), ...);
}

/// Reads `length` bytes as a text, which ends at the first zero among them.
template <class Stream>
CCmString ReadText(Stream& in, uint32_t length)
{
    CCmString bytes;
    in.ReadBytes(bytes, length);
    return CCmString(bytes.c_str());
}

// ---- Counted lists ----
//
// `fieldsOf(entry)` ties the fields of an entry in their wire order, and serves both directions.

template <class Stream, class Field>
void WriteMember(Stream& out, const Field& field)
{
    if constexpr (std::is_array_v<Field>) {
        for (const auto& element : field)
            out << element;
    } else {
        out << field;
    }
}

template <class Stream, class Field>
void ReadMember(Stream& in, Field& field)
{
    if constexpr (std::is_array_v<Field>) {
        for (auto& element : field)
            in >> element;
    } else {
        in >> field;
    }
}

template <class Stream, class Entry, class Fields>
void WriteList(Stream& out, const Entry* entries, uint32_t count, Fields fieldsOf)
{
    for (const Entry& entry : std::span(entries, count))
        std::apply([&](const auto&... field) { (WriteMember(out, field), ...); }, fieldsOf(entry));
}

/// Measures without touching the entries, since the count has not been judged yet.
template <class Entry, class Fields>
void WriteList(CLengthCounter& counter, const Entry* entries, uint32_t count, Fields)
{
    counter.Write(entries, uint64_t{count} * Entry::kWireSize);
}

/// A count that the unread bytes cannot hold counts as 0: the next field is read where the entries would have begun.
template <class Stream>
uint32_t GuardCount(const Stream& in, uint32_t count, uint32_t entrySize)
{
    return in.IsGood() && uint64_t{count} * entrySize <= in.GetUnreadLength() ? count : 0;
}

template <class Stream, class Entry, class Fields>
void ReadList(Stream& in, std::vector<Entry>& entries, uint32_t count, Fields fieldsOf)
{
    entries.resize(GuardCount(in, count, Entry::kWireSize));
    for (Entry& entry : entries)
        std::apply([&](auto&... field) { (ReadMember(in, field), ...); }, fieldsOf(entry));
}

// ---- Optional records: a 16-bit flag, then the record when the flag is exactly 1 ----

inline constexpr uint16_t kRecordAbsent = 0;
inline constexpr uint16_t kRecordPresent = 1;

template <class Stream, class Record, class Fields>
void WriteOptional(Stream& out, const Record* record, Fields fieldsOf)
{
    out << (record ? kRecordPresent : kRecordAbsent);
    if (record)
        std::apply([&](const auto&... field) { (out << ... << field); }, fieldsOf(*record));
}

template <class Stream, class Record, class Fields>
void ReadOptional(Stream& in, std::shared_ptr<Record>& record, Fields fieldsOf)
{
    if (ReadField<uint16_t>(in) != kRecordPresent)
        return;
    record = std::make_shared<Record>();
    std::apply([&](auto&... field) { (in >> ... >> field); }, fieldsOf(*record));
}

/// A tagVoIPSessionInfoEx, which the join data and the hybrid messages all carry alike.
inline constexpr auto kHybridSessionFields = [](auto& session) {
    return std::tie(session.dwVersion, session.dwHybridEnabled, session.dwCallModel, session.strAppSrvAddr,
                    session.dwPelsoConfId, session.strVoipID);
};
