/*
 * Shared helpers that convert between readable hexadecimal text and the bytes of messages, in both
 * directions, plus a collector for trace lines. Tests compare sent() with hex() for encoding and
 * pass digits to received() or receivedType() for decoding. TraceCapture hooks into the
 * framework's global trace sink for as long as it lives.
 */
#pragma once

#include "framework/Trace.h"
#include "pdu/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<uint8_t>;

/// Pairs of hexadecimal digits; blanks only group them into fields.
inline Bytes hex(std::string digits)
{
    std::erase(digits, ' ');
    // An odd number of digits fails the test but does not stop it: the last digit is then read as
    // a byte of its own.
    EXPECT_EQ(digits.size() % 2, 0u) << digits;
    Bytes bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string repeat(std::string_view digits, size_t times)
{
    std::string all;
    while (times-- > 0)
        all += digits;
    return all;
}

inline Bytes unread(CCmMessageBlock& block)
{
    Bytes bytes(block.GetChainedLength());
    block.Read(bytes.data(), block.GetChainedLength(), nullptr, false);
    return bytes;
}

inline CCmMessageBlock blockOf(const std::string& digits)
{
    const Bytes bytes = hex(digits);
    const auto size = static_cast<uint32_t>(bytes.size());
    return CCmMessageBlock(size, bytes.data(), 0, size);
}

/// What a sender would hand to the session.
inline Bytes sent(const IStreamDataPacket& message)
{
    // A message that refused its input gives an empty vector, which differs from any expected text
    // with at least one byte.
    if (!message.GetPDUData())
        return {};
    // The length a message reports must match the block it built, so each test that uses this
    // helper checks that as well.
    EXPECT_EQ(message.GetPDULength(), message.GetPDUData()->GetTopLevelLength());
    return {message.GetBytes().begin(), message.GetBytes().end()};
}

/// Throws unless the type byte selects `Message`.
template <class Message>
std::unique_ptr<Message> received(const std::string& digits)
{
    auto packet = DecodeMessage(hex(digits));
    // Casting to a reference throws std::bad_cast on a wrong type. At that point packet still owns
    // the message, so it is freed; ownership moves only after the cast has succeeded.
    auto& message = dynamic_cast<Message&>(*packet);
    std::ignore = packet.release();
    return std::unique_ptr<Message>(&message);
}

inline int receivedType(const std::string& digits)
{
    return DecodeMessage(hex(digits))->GetType();
}

/// Collects the framework's trace while it lives.
class TraceCapture {
public:
    TraceCapture()
    {
        // The sink captures this object's address, so the object must stay where it is until the
        // destructor has removed the sink.
        set_external_trace_sink([this](int, const std::string& text) { m_lines.push_back(text); }, CM_TRACE_LEVEL_INFO);
    }
    // An empty sink is installed whatever was there before, so an inner capture would also end an
    // outer one.
    ~TraceCapture() { set_external_trace_sink({}, CM_TRACE_LEVEL_NONE); }

    auto count(std::string_view text) const
    {
        // Counts lines, not occurrences: a line that contains the text twice counts once.
        return std::ranges::count_if(m_lines, [&](const auto& line) { return line.find(text) != line.npos; });
    }

private:
    std::vector<std::string> m_lines;
};
