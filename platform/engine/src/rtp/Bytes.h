#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace qor {

using ByteView = std::span<const uint8_t>;

/// The longest packet that is sent or accepted, and room for one with whatever protection adds to it.
inline constexpr size_t kMaxPacketSize = 1500;
struct alignas(uint32_t) PacketBuffer : std::array<uint8_t, 2048> {};

/// Reads big-endian fields. Reading past the end gives zeros and makes Ok false for good.
class ByteReader {
public:
    explicit ByteReader(ByteView bytes) : m_rest(bytes) {}

    bool Ok() const { return m_ok; }
    ByteView Rest() const { return m_rest; }

    ByteView Take(size_t count)
    {
        if (count > m_rest.size()) {
            m_ok = false;
            m_rest = {};
            return {};
        }
        const ByteView taken = m_rest.first(count);
        m_rest = m_rest.subspan(count);
        return taken;
    }

    template <class T>
    T Read()
    {
        T value = 0;
        for (uint8_t byte : Take(sizeof(T)))
            value = static_cast<T>(value << 8 | byte);
        return value;
    }

private:
    ByteView m_rest;
    bool m_ok = true;
};

/// Writes big-endian fields. What does not fit is left out.
class ByteWriter {
public:
    explicit ByteWriter(std::span<uint8_t> buffer) : m_buffer(buffer) {}

    size_t Size() const { return m_size; }

    void Append(ByteView bytes)
    {
        const size_t count = std::min(bytes.size(), m_buffer.size() - m_size);
        std::copy_n(bytes.data(), count, m_buffer.data() + m_size);
        m_size += count;
    }

    template <class T>
    void Write(T value)
    {
        for (size_t i = sizeof(T); i-- > 0 && m_size < m_buffer.size();)
            m_buffer[m_size++] = static_cast<uint8_t>(value >> (8 * i));
    }

private:
    std::span<uint8_t> m_buffer;
    size_t m_size = 0;
};

} // namespace qor
