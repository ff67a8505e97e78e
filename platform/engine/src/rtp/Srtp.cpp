/*
 * Makes SRTP keys and wraps a libsrtp context for one direction. Create checks the key, stores a
 * copy in the session and builds the context from that copy. Apply then picks the libsrtp call by
 * packet kind and direction and works within the caller's buffer.
 */
#include "rtp/Srtp.h"

#include <openssl/rand.h>
#include <srtp2/srtp.h>

namespace qor {

// Protecting lengthens a packet in place, by the trailer and for SRTCP also by a 32-bit index
// word.
static_assert(sizeof(PacketBuffer) >= kMaxPacketSize + SRTP_MAX_TRAILER_LEN + sizeof(uint32_t));

std::vector<SrtpKey> MakeSrtpKeys()
{
    std::vector<SrtpKey> keys;
    for (const SrtpSuite& suite : kSrtpSuites) {
        SecretBytes bytes(suite.keyLength);
        // One failure discards the keys made so far, so the caller gets a full set or none.
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
            return {};
        keys.push_back({&suite, std::move(bytes)});
    }
    return keys;
}

std::unique_ptr<SrtpSession> SrtpSession::Create(const SrtpKey& key, Direction direction)
{
    // Others in the process may use libsrtp too. So it is never shut down, and the failure that a second
    // initialisation reports means nothing: srtp_create tells whether the library works.
    [[maybe_unused]] static const srtp_err_status_t initialised = srtp_init();

    // libsrtp takes the key as a bare pointer and reads as many bytes as the policy implies, so
    // the length must be right beforehand.
    if (!key.suite || key.bytes.size() != key.suite->keyLength)
        return nullptr;
    std::unique_ptr<SrtpSession> session(new SrtpSession(key, direction));

    srtp_policy_t policy{};
    // Any suite without GCM gets libsrtp's RTP default, AES-128 counter mode with an 80-bit
    // HMAC-SHA1 tag. A suite of another kind would need its own branch.
    const auto setSuite =
        key.suite->gcm ? srtp_crypto_policy_set_aes_gcm_256_16_auth : srtp_crypto_policy_set_rtp_default;
    setSuite(&policy.rtp);
    setSuite(&policy.rtcp);
    policy.ssrc.type = direction == Outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = session->m_key.bytes.data();

    srtp_t context = nullptr;
    if (srtp_create(&context, &policy) != srtp_err_status_ok)
        return nullptr;
    session->m_context = context;
    return session;
}

SrtpSession::~SrtpSession()
{
    if (m_context)
        srtp_dealloc(m_context);
}

std::optional<size_t> SrtpSession::Apply(PacketKind kind, PacketBuffer& buffer, size_t length)
{
    const auto transform = kind == PacketKind::Rtp
                               ? (m_direction == Outbound ? srtp_protect : srtp_unprotect)
                               : (m_direction == Outbound ? srtp_protect_rtcp : srtp_unprotect_rtcp);
    // libsrtp reads the old length from this variable and writes the new one back.
    int result = static_cast<int>(length);
    if (length > kMaxPacketSize || transform(m_context, buffer.data(), &result) != srtp_err_status_ok)
        return std::nullopt;
    return static_cast<size_t>(result);
}

} // namespace qor
