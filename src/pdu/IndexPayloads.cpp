/*
 * Packs encryption and user details as big-endian bytes into buffers that the caller owns. Each
 * encoder hands Pack a lambda listing its fields, which runs once to measure and once to write.
 * The length goes in as the buffer's capacity and comes back as the bytes used.
 */
#include "pdu/IndexPayloads.h"

#include "pdu/Codec.h"

#include <algorithm>
#include <bit>

namespace {

/// Writes big-endian into a buffer that has been measured for it.
class BufferWriter {
public:
    explicit BufferWriter(uint8_t* buffer) : m_next(buffer) {}

    template <std::integral Number>
    BufferWriter& operator<<(Number value)
    {
        // Swaps the by-value copy, so the caller's number keeps its byte order.
        CIndexPacker::swap(&value, sizeof value);
        return Write(&value, sizeof value);
    }

    // Checks no bounds; Pack must have measured the payload first.
    BufferWriter& Write(const void* bytes, uint32_t count)
    {
        m_next = std::copy_n(static_cast<const uint8_t*>(bytes), count, m_next);
        return *this;
    }

private:
    uint8_t* m_next;
};

template <class Payload>
int Pack(uint8_t* buffer, int& length, Payload writePayload)
{
    CLengthCounter counter;
    writePayload(counter);
    // Compared as signed 64-bit, so a negative length is refused instead of passing as a huge one.
    // On refusal neither the buffer nor the length changes.
    if (!buffer || !counter.IsGood() || int64_t{length} < counter.GetLength())
        return 0;

    BufferWriter out(buffer);
    writePayload(out);
    length = static_cast<int>(counter.GetLength());
    return 1;
}

} // namespace

void CIndexPacker::swap(void* number, int size)
{
    if (std::endian::native == std::endian::little && size > 0)
        std::reverse(static_cast<uint8_t*>(number), static_cast<uint8_t*>(number) + size);
}

int CEncrypt_info::encode_encrypt_info(uint8_t* buffer, int& length, uint8_t mode, uint32_t meetingKey, uint32_t siteId,
                                       uint32_t confId, uint16_t randomLength, const uint8_t* random)
{
    return Pack(buffer, length, [&](auto& out) {
        // The fixed fields take 15 bytes, so 16 random bytes make a length of 31.
        out << mode << meetingKey << siteId << confId << randomLength;
        out.Write(random, randomLength);
    });
}

int CEncrypt_info::encode_encrypt_IV_info(uint8_t* buffer, int& length, uint8_t mode, uint32_t meetingKey,
                                          uint32_t siteId, uint32_t confId, uint16_t randomLength,
                                          const uint8_t* random, uint32_t ivLength, const uint8_t* iv)
{
    return Pack(buffer, length, [&](auto& out) {
        out << mode << meetingKey << siteId << confId << randomLength;
        // The second length sits between the two byte runs, adding 4 bytes plus the run itself.
        out.Write(random, randomLength) << ivLength;
        out.Write(iv, ivLength);
    });
}

int CAudioUserinfoNBRIndex::encode_user_info(uint8_t* buffer, int& length, uint32_t nodeId, uint32_t userId,
                                             uint16_t nameLength, const char* name)
{
    return Pack(buffer, length, [&](auto& out) {
        out << nodeId << userId << nameLength;
        // Copies exactly nameLength bytes and adds no terminating zero: a name of 5 gives 15 bytes
        // in all.
        out.Write(name, nameLength);
    });
}
