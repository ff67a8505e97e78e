#pragma once

#include "crypto/SFrame.h"
#include "engine/ConnectionSink.h"
#include "rtp/Bytes.h"

#include <optional>

namespace qor {

/// Takes one payload through SFrame (innermost) and a track's content cipher, whichever of them are in
/// use. Each result points into this object or into the argument; nothing means that the packet is dropped.
class PayloadProtection {
public:
    PayloadProtection(crypto::SFrame& sframe, IQorMediaContentCipher* cipher) : m_sframe(sframe), m_cipher(cipher) {}

    std::optional<ByteView> Protect(ByteView payload);
    std::optional<ByteView> Unprotect(ByteView payload);

private:
    std::optional<ByteView> ApplySFrame(ByteView payload, bool protect);
    std::optional<ByteView> ApplyCipher(ByteView payload, bool protect);

    crypto::SFrame& m_sframe;
    IQorMediaContentCipher* const m_cipher;
    PacketBuffer m_sframeBuffer;
    PacketBuffer m_cipherBuffer;
};

} // namespace qor
