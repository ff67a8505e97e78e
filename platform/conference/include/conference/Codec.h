#pragma once

// Big-endian fields for both ends of the wire. A record lists its fields once, in
// `static void Fields(auto& self, auto& io)`, and that list serves the writer and the reader alike.

#include "framework/Secret.h"

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wire {

using ByteView = std::span<const uint8_t>;

/// Bytes that run to the end of the message, without a length before them.
struct Tail {
    ByteView bytes;
};

/// Bytes behind a 16-bit length.
template <class T>
concept Text = std::same_as<T, std::string> || std::same_as<T, SecretBytes>;

inline ByteView AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

template <std::unsigned_integral T>
void Store(uint8_t* at, T value)
{
    for (size_t i = 0; i < sizeof value; ++i)
        at[i] = static_cast<uint8_t>(value >> 8 * (sizeof value - 1 - i));
}

template <std::unsigned_integral T>
T Load(const uint8_t* at)
{
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value = value << 8 | at[i];
    return static_cast<T>(value);
}

/// Appends fields to a buffer. A text or list too long for its count fails the writer for good.
class Writer {
public:
    template <class... Fields>
    Writer& operator()(const Fields&... fields)
    {
        (Put(fields), ...);
        return *this;
    }

    bool IsGood() const { return m_good; }
    SecretBytes Take() { return std::move(m_bytes); }

private:
    template <std::unsigned_integral T>
    void Put(const T& value)
    {
        m_bytes.resize(m_bytes.size() + sizeof value);
        Store(m_bytes.data() + m_bytes.size() - sizeof value, value);
    }

    void Put(const bool& value) { Put(uint8_t{value}); }
    void Put(const Tail& tail) { m_bytes.insert(m_bytes.end(), tail.bytes.begin(), tail.bytes.end()); }

    template <Text T>
    void Put(const T& text)
    {
        PutCount(text.size());
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    }

    template <class Record>
    void Put(const std::vector<Record>& list)
    {
        PutCount(list.size());
        for (const Record& record : list)
            Put(record);
    }

    template <class Record>
    void Put(const Record& record)
    {
        if constexpr (std::is_enum_v<Record>)
            Put(static_cast<std::underlying_type_t<Record>>(record));
        else
            Record::Fields(record, *this);
    }

    void PutCount(size_t count)
    {
        m_good = m_good && count <= UINT16_MAX;
        Put(static_cast<uint16_t>(count));
    }

    SecretBytes m_bytes;
    bool m_good = true;
};

/// Takes fields from outside bytes. Once they run out the reader stays failed and yields zeros.
class Reader {
public:
    explicit Reader(ByteView bytes) : m_rest(bytes) {}

    template <class... Fields>
    Reader& operator()(Fields&... fields)
    {
        (Get(fields), ...);
        return *this;
    }

    template <class T>
    T Read()
    {
        T value{};
        Get(value);
        return value;
    }

    ByteView Take(size_t count)
    {
        m_good = m_good && count <= m_rest.size();
        if (!m_good)
            return {};
        const ByteView taken = m_rest.first(count);
        m_rest = m_rest.subspan(count);
        return taken;
    }

    bool IsGood() const { return m_good; }
    bool IsAtEnd() const { return m_rest.empty(); }

private:
    template <std::unsigned_integral T>
    void Get(T& value)
    {
        const ByteView bytes = Take(sizeof value);
        value = m_good ? Load<T>(bytes.data()) : T{};
    }

    /// A flag is 0 or 1; any other byte fails the reader, so that each message has one form on the wire.
    void Get(bool& value)
    {
        const auto byte = Read<uint8_t>();
        m_good = m_good && byte <= 1;
        value = byte == 1;
    }
    void Get(Tail& tail) { tail.bytes = Take(m_rest.size()); }

    template <Text T>
    void Get(T& text)
    {
        const ByteView bytes = Take(Read<uint16_t>());
        text.assign(bytes.begin(), bytes.end());
    }

    template <class Record>
    void Get(std::vector<Record>& list)
    {
        for (auto count = Read<uint16_t>(); count > 0 && m_good; --count)
            Get(list.emplace_back());
    }

    template <class Record>
    void Get(Record& record)
    {
        if constexpr (std::is_enum_v<Record>)
            record = static_cast<Record>(Read<std::underlying_type_t<Record>>());
        else
            Record::Fields(record, *this);
    }

    ByteView m_rest;
    bool m_good = true;
};

} // namespace wire
