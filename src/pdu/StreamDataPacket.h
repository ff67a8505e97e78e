#pragma once

#include "pdu/CmByteStream.h"
#include "pdu/MessageTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

/// The base of every control message: a type byte, then fixed fields, with no header, padding or trailer.
///
/// A constructor that takes values encodes; one that takes a message block decodes. A message is used by one thread.
class IStreamDataPacket {
public:
    IStreamDataPacket() = default;
    IStreamDataPacket(const IStreamDataPacket&) = delete;
    IStreamDataPacket& operator=(const IStreamDataPacket&) = delete;
    virtual ~IStreamDataPacket() = default;

    /// The type that was received, or a bad-message marker. Encoding constructors leave it 0.
    uint8_t GetType() const { return m_type; }

    /// The encoded length, type byte included; 0 in a decoded message.
    uint32_t GetPDULength() const { return m_length; }

    /// The encoded bytes, all in one block; null in a decoded message and when encoding failed.
    CCmMessageBlock* GetPDUData() const { return m_data.get(); }

    /// The bytes of GetPDUData(); empty when there is nothing to send.
    std::span<const uint8_t> GetBytes() const;

protected:
    static constexpr std::optional<uint8_t> kNoMarker = std::nullopt;

    explicit IStreamDataPacket(uint8_t type) : m_type(type) {}

    // The three templates are defined in pdu/Codec.h.

    /// Encodes `type` and what `writeBody(stream)` writes.
    template <class Stream = CCmByteStreamNetwork, class Body>
    void WriteMessage(uint8_t type, Body writeBody);

    /// Encodes `type` and a record that has a codec of its own; nothing for a null record.
    template <class Record>
    void WriteRecordMessage(uint8_t type, const Record* record);

    /// Reads the type and calls `readBody(stream)`; if the bytes run out, `marker` becomes the type.
    template <class Stream = CCmByteStreamNetwork, class Body>
    bool ReadMessage(CCmMessageBlock& block, std::optional<uint8_t> marker, Body readBody);

    uint8_t m_type = MMMSG_TYPE_NONE;

private:
    uint32_t m_length = 0;
    MessageBlockPtr m_data;
};
