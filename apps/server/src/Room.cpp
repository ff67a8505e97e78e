/*
 * Derives from a member's join options how its media payload is protected and, for the meeting
 * cipher, which key version goes with it.
 */
#include "Room.h"

#include "conference/Codes.h"

#include <algorithm>

namespace server {
namespace {

constexpr uint32_t kCapabilityGcm = MM_CAPABILITY_AES256_GCM;
constexpr uint32_t kCapabilityCbc = MM_CAPABILITY_AES256_CBC;

} // namespace

uint16_t KeyVersionFor(uint32_t capabilities)
{
    // GCM is tested first: a client with both capabilities gets 3, one with CBC alone 2, one with
    // neither 1.
    if (capabilities & kCapabilityGcm)
        return 3;
    return (capabilities & kCapabilityCbc) ? 2 : 1;
}

MediaProtection ProtectionOf(const wire::JoinOptions& options)
{
    // The channel's own order: the end-to-end key first; SRTP stands in for the meeting cipher.
    constexpr uint8_t kCipherModes[] = {2, 6};
    using Payload = MediaProtection::Payload;
    // Set whatever the payload; the meeting cipher's branch replaces the whole struct and so
    // passes it on.
    MediaProtection protection{.epochKeys = (options.capabilities & MM_CAPABILITY_MODERN_E2EE) != 0};
    if (options.endToEnd)
        protection.payload = Payload::EndToEnd;
    else if (options.secureMedia)
        protection.payload = Payload::Srtp;
    else if (std::ranges::count(kCipherModes, options.encryption) != 0)
        protection = {Payload::MeetingCipher, KeyVersionFor(options.capabilities), protection.epochKeys};
    return protection;
}

} // namespace server
