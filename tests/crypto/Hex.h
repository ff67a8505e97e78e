#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test {

using Buffer = std::vector<uint8_t>;

inline Buffer Hex(const std::string& digits)
{
    Buffer bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline Buffer Text(std::string_view text)
{
    return {text.begin(), text.end()};
}

/// Every way of flipping one bit of the packet or cutting it short, and one of lengthening it.
inline std::vector<Buffer> Damaged(const Buffer& packet)
{
    std::vector<Buffer> variants;
    for (size_t bit = 0; bit < 8 * packet.size(); ++bit)
        variants.emplace_back(packet)[bit / 8] ^= 1 << bit % 8;
    for (size_t length = 0; length < packet.size(); ++length)
        variants.emplace_back(packet).resize(length);
    variants.emplace_back(packet).resize(packet.size() + 16);
    return variants;
}

} // namespace test
