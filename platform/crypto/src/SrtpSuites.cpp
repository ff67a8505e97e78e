/*
 * Finds an SRTP suite by its name and decodes the inline key of an SDP crypto line into exactly as
 * many bytes as the suite needs.
 */
#include "crypto/SrtpSuites.h"

#include "framework/Words.h"

#include <openssl/evp.h>

#include <algorithm>

namespace crypto {

const SrtpSuite* FindSrtpSuite(std::string_view name)
{
    const auto suite = std::find_if(kSrtpSuites.begin(), kSrtpSuites.end(),
                                    [&](const SrtpSuite& known) { return name == known.name; });
    return suite == kSrtpSuites.end() ? nullptr : &*suite;
}

std::optional<SecretBytes> DecodeInlineKey(std::string_view parameter, const SrtpSuite& suite)
{
    if (!words::Skip(parameter, "inline:"))
        return std::nullopt;
    const std::string_view encoded = words::NextWord(parameter, '|');
    // The padding must fit the key's length too: the decoder counts it as key bytes.
    const size_t digits = encoded.find_last_not_of('=') + 1;
    // A 44-byte key has 60 characters, one of them padding: 59 * 3 / 4 is 44, while 60 digits
    // would give 45.
    if (encoded.size() != words::Base64Length(suite.keyLength) || digits * 3 / 4 != suite.keyLength)
        return std::nullopt;
    // EVP_DecodeBlock writes padding as zero bytes too, 45 bytes for a 44-byte key, so the buffer
    // starts larger and is cut afterwards.
    SecretBytes bytes(encoded.size());
    if (EVP_DecodeBlock(bytes.data(), reinterpret_cast<const uint8_t*>(encoded.data()),
                        static_cast<int>(encoded.size())) < static_cast<int>(suite.keyLength))
        return std::nullopt;
    bytes.resize(suite.keyLength);
    return bytes;
}

} // namespace crypto
