/*
 * Runs a payload through SFrame and then the content cipher on sending, and in the opposite order
 * on receiving. The stages have separate buffers, because the result of one is the input of the
 * other. A result may be overwritten by the next call on the same object, so calls must not
 * overlap.
 */
#include "rtp/Protection.h"

#include <cstring>

namespace qor {

std::optional<ByteView> PayloadProtection::Protect(ByteView payload)
{
    const auto frame = ApplySFrame(payload, true);
    return frame ? ApplyCipher(*frame, true) : std::nullopt;
}

std::optional<ByteView> PayloadProtection::Unprotect(ByteView payload)
{
    const auto frame = ApplyCipher(payload, false);
    return frame ? ApplySFrame(*frame, false) : std::nullopt;
}

std::optional<ByteView> PayloadProtection::ApplySFrame(ByteView payload, bool protect)
{
    if (!m_sframe.IsEnabled())
        return payload;
    const auto length =
        protect ? m_sframe.Protect(payload, m_sframeBuffer) : m_sframe.Unprotect(payload, m_sframeBuffer);
    return length ? std::optional(ByteView(m_sframeBuffer.data(), *length)) : std::nullopt;
}

std::optional<ByteView> PayloadProtection::ApplyCipher(ByteView payload, bool protect)
{
    if (!m_cipher)
        return payload;
    if (payload.empty() || payload.size() > m_cipherBuffer.size())
        return std::nullopt;

    // The cipher's interface lets it work in place, so it gets a copy.
    std::copy(payload.begin(), payload.end(), m_cipherBuffer.begin());
    const auto transform = protect ? &IQorMediaContentCipher::Encrypt : &IQorMediaContentCipher::Decrypt;
    unsigned char* out = nullptr;
    uint32_t length = 0;
    if ((m_cipher->*transform)(m_cipherBuffer.data(), static_cast<uint32_t>(payload.size()), &out, length) != kOk ||
        !out)
        return std::nullopt;

    const bool fits = length <= m_cipherBuffer.size();
    // The result is copied so that the cipher's block can be freed here, whether or not it fits.
    // memmove allows for a cipher that returns a pointer into m_cipherBuffer.
    if (fits)
        std::memmove(m_cipherBuffer.data(), out, length);
    m_cipher->FreeBlock(out);
    return fits ? std::optional(ByteView(m_cipherBuffer.data(), length)) : std::nullopt;
}

} // namespace qor
