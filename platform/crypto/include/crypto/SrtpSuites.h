// The SRTP suites that both ends of a call offer, and the keys that a session description carries for them.
#pragma once

#include "framework/Secret.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace crypto {

struct SrtpSuite {
    const char* name;
    size_t keyLength; ///< The master key and its salt together.
    bool gcm;
};

/// In the order of preference.
inline constexpr std::array<SrtpSuite, 2> kSrtpSuites{{
    {"AEAD_AES_256_GCM", 32 + 12, true},
    {"AES_CM_128_HMAC_SHA1_80", 16 + 14, false},
}};

/// The suite of that name; null for one that is not in kSrtpSuites.
const SrtpSuite* FindSrtpSuite(std::string_view name);

/// The key of a crypto attribute's "inline:<Base64 key>[|<lifetime>]" for `suite`; nothing when the parameter
/// has another form or the key another length.
std::optional<SecretBytes> DecodeInlineKey(std::string_view parameter, const SrtpSuite& suite);

} // namespace crypto
