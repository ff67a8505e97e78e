#pragma once

#include "framework/Secret.h"

#include <cstdint>

/// What admits the user to one meeting and protects its media. None of it may reach a log.
struct KeyMaterial {
    /// Until the server has named one.
    static constexpr uint16_t kInitialKeyVersion = 1;
    static constexpr uint16_t kCbcKeyVersion = 2;
    static constexpr uint16_t kGcmKeyVersion = 3;

    SecretBytes m_pTicket;
    uint8_t m_bEncryption = 0; ///< the host's encryption mode
    uint32_t m_dwMeetingKey = 0;
    SecretBytes m_pRandom; ///< the host's, until the server sends its own
    SecretBytes m_pIV;     ///< empty until the server sends one
    uint16_t m_dwKeyVersion = 0;
    uint8_t m_bAppEncryption = 0; ///< end-to-end encryption with m_pSessionKey
    SecretBytes m_pSessionKey;

    /// The flags go with the keys, so that the next meeting inherits neither.
    void Wipe() { *this = KeyMaterial(); }
};
