/*
 * Views the encoded bytes without copying them, so the message must outlive the span.
 */
#include "pdu/StreamDataPacket.h"

std::span<const uint8_t> IStreamDataPacket::GetBytes() const
{
    if (!m_data)
        return {};
    return {reinterpret_cast<const uint8_t*>(m_data->GetTopLevelReadPtr()), m_data->GetTopLevelLength()};
}
