#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

/// An RTP packet buffer with accessors for the fixed header of RFC 3550. The buffer starts cleared
/// and always has room for the fixed header.
class RTPFrame {
public:
    static constexpr int kFixedHeaderSize = 12;
    static constexpr uint8_t kVersion = 2;

    RTPFrame() : m_buffer(kDefaultCapacity) {}
    /// Room for a packet of `size` bytes, header included.
    explicit RTPFrame(int size) : m_buffer(static_cast<size_t>(std::max(size, kFixedHeaderSize)) + 1) {}
    RTPFrame(const RTPFrame&) = default;
    RTPFrame& operator=(const RTPFrame&) = default;
    virtual ~RTPFrame() = default;

    /// Also clears the padding bit, the extension bit and the CSRC count.
    void SetVersionEx(uint8_t version) { m_buffer[0] = static_cast<uint8_t>(version << kVersionShift); }
    int GetVersion() const { return m_buffer[0] >> kVersionShift; }
    void SetExtension(int on) { SetBits(m_buffer[0], kExtensionBit, on ? kExtensionBit : 0); }
    void SetMarker(int on) { SetBits(m_buffer[1], kMarkerBit, on ? kMarkerBit : 0); }
    void SetPayloadType(uint8_t type) { SetBits(m_buffer[1], kPayloadTypeMask, type); }
    void SetSequenceNumber(uint16_t sequence) { Store(kSequenceOffset, sequence); }
    void SetTimestamp(uint32_t timestamp) { Store(kTimestampOffset, timestamp); }
    void SetSyncSource(uint32_t ssrc) { Store(kSsrcOffset, ssrc); }

    int GetContribSrcCount() const { return m_buffer[0] & kCsrcCountMask; }
    int GetHeaderSize() const { return static_cast<int>(CsrcOffset(GetContribSrcCount())); }

    /// 0 for an entry outside the buffer.
    uint32_t GetContribSource(int index) const
    {
        if (index < 0 || CsrcOffset(index) + kCsrcSize > m_buffer.size())
            return 0;
        return GetContribSource(reinterpret_cast<const char*>(m_buffer.data()), index);
    }

    /// Reads a raw packet. The caller has checked that the packet is long enough to hold the entry.
    static uint32_t GetContribSource(const char* packet, int index)
    {
        uint32_t csrc = 0;
        std::memcpy(&csrc, packet + CsrcOffset(index), sizeof csrc);
        Swap(&csrc, sizeof csrc);
        return csrc;
    }

    /// An index beyond the list lengthens it and moves the payload along, growing the buffer where
    /// needed. RTP has room for 15 entries; any other index is ignored.
    void SetContribSource(int index, uint32_t csrc)
    {
        if (index < 0 || index >= kCsrcCountMask)
            return;
        const int count = std::max(index + 1, GetContribSrcCount());
        m_buffer.resize(std::max(m_buffer.size(), CsrcOffset(count) + m_nPayloadSize));
        std::memmove(m_buffer.data() + CsrcOffset(count), GetPayloadPtr(), m_nPayloadSize);
        SetBits(m_buffer[0], kCsrcCountMask, static_cast<uint8_t>(count));
        Store(CsrcOffset(index), csrc);
    }

    uint8_t* GetBuffer() { return m_buffer.data(); }
    uint8_t* GetPayloadPtr() { return m_buffer.data() + GetHeaderSize(); }
    int GetPayloadSize() const { return static_cast<int>(m_nPayloadSize); }
    void SetPayloadSize(int size) { m_nPayloadSize = static_cast<uint32_t>(std::max(size, 0)); }

    /// Converts `size` bytes between host and network order, in place.
    static void Swap(void* value, int size)
    {
        if constexpr (std::endian::native == std::endian::little)
            std::reverse(static_cast<uint8_t*>(value), static_cast<uint8_t*>(value) + size);
    }

private:
    static constexpr size_t kDefaultCapacity = 65535;
    static constexpr int kVersionShift = 6;
    static constexpr uint8_t kExtensionBit = 0x10;
    static constexpr uint8_t kCsrcCountMask = 0x0F;
    static constexpr uint8_t kMarkerBit = 0x80;
    static constexpr uint8_t kPayloadTypeMask = 0x7F;
    static constexpr size_t kSequenceOffset = 2;
    static constexpr size_t kTimestampOffset = 4;
    static constexpr size_t kSsrcOffset = 8;
    static constexpr size_t kCsrcSize = 4;

    static size_t CsrcOffset(int index) { return kFixedHeaderSize + kCsrcSize * static_cast<size_t>(index); }

    static void SetBits(uint8_t& byte, uint8_t mask, uint8_t value)
    {
        byte = static_cast<uint8_t>((byte & ~mask) | (value & mask));
    }

    template <class T>
    void Store(size_t offset, T value)
    {
        Swap(&value, sizeof value);
        std::memcpy(m_buffer.data() + offset, &value, sizeof value);
    }

    std::vector<uint8_t> m_buffer;
    uint32_t m_nPayloadSize = 0;
};
