/*
 * Turns a client's SDP offer into an answer and runs SRTP on the packets that follow. ParseOffer
 * gathers what the first audio section offers, ChooseKey picks among its keys, and WriteAnswer
 * repeats the picked tag and suite beside the server's own key. The picked key is a pointer into
 * the offer, so the offer must live on, its key list unchanged, until the answer is written.
 */
#include "Sdp.h"

#include "framework/Words.h"

#include <openssl/evp.h>
#include <srtp2/srtp.h>

#include <algorithm>
#include <charconv>
#include <strings.h>

namespace server {
namespace {

using words::Base64Length;
using words::NextWord;
using words::Skip;
using words::ToNumber;

// Each NextWord call consumes its word, so tag, suite and key must be read in this order. One bad
// part gives nothing, and ParseOffer then skips that line alone.
std::optional<OfferedKey> ParseCrypto(std::string_view text)
{
    OfferedKey offered;
    offered.tag = NextWord(text);
    offered.suite = crypto::FindSrtpSuite(NextWord(text));
    if (!offered.suite || !ToNumber(offered.tag))
        return std::nullopt;
    auto key = crypto::DecodeInlineKey(NextWord(text), *offered.suite);
    if (!key)
        return std::nullopt;
    offered.key = std::move(*key);
    return offered;
}

} // namespace

std::optional<Offer> ParseOffer(std::string_view text)
{
    Offer offer;
    bool inAudio = false;
    bool hasOpus = false;
    while (!text.empty()) {
        std::string_view line = NextWord(text, '\n');
        // On a blank line find_last_not_of returns npos, and npos + 1 wraps to 0, which leaves the
        // line empty. In "t=0 0\r" the last index kept is 4, so 5 characters stay.
        line = line.substr(0, line.find_last_not_of(" \r") + 1);
        if (Skip(line, "m=")) {
            if (inAudio)
                break;
            inAudio = Skip(line, "audio ");
            // Of "9 RTP/SAVPF 111" the port is dropped and the profile tested by its prefix, so
            // RTP/SAVP and RTP/SAVPF both count as secure.
            NextWord(line);
            offer.secure = NextWord(line).starts_with("RTP/SAVP");
        } else if (!inAudio) {
            continue;
        } else if (Skip(line, "a=rtpmap:")) {
            const auto type = ToNumber(NextWord(line));
            // The comparison is capped at the line's length, as a string_view need not end in a
            // NUL; the size test then turns away a mere prefix such as "opus". "OPUS/48000/2"
            // passes, and the first match wins.
            if (type && *type < 128 && !hasOpus &&
                strncasecmp(line.data(), "opus/48000", std::min<size_t>(line.size(), 10)) == 0 && line.size() >= 10) {
                hasOpus = true;
                offer.opusPayloadType = *type;
            }
        } else if (Skip(line, "a=ssrc:")) {
            offer.ssrc = ToNumber(NextWord(line)).value_or(0);
        } else if (Skip(line, "a=csi:")) {
            offer.csi = ToNumber(line).value_or(0);
        } else if (Skip(line, "a=crypto:")) {
            if (auto key = ParseCrypto(line))
                offer.keys.push_back(std::move(*key));
        }
    }
    if (!hasOpus)
        return std::nullopt;
    return offer;
}

const OfferedKey* ChooseKey(const Offer& offer)
{
    // With the suites in the outer loop, the order of kSrtpSuites decides, not the client's. Among
    // keys of one suite the first offered wins.
    for (const SrtpSuite& suite : kSrtpSuites)
        for (const OfferedKey& key : offer.keys)
            if (key.suite->name == suite.name)
                return &key;
    return nullptr;
}

SecretText WriteAnswer(const Offer& offer, uint32_t csi, const OfferedKey* chosen, const SecretBytes& key)
{
    const std::string type = std::to_string(offer.opusPayloadType);
    SecretText answer = "v=0\r\no=vyx-server 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
    answer.append((chosen ? "m=audio 9 RTP/SAVP " : "m=audio 9 RTP/AVP ") + type + "\r\n");
    answer.append("c=IN IP4 0.0.0.0\r\na=rtpmap:" + type + " opus/48000/2\r\na=sendrecv\r\na=rtcp-mux\r\n");
    answer.append("a=csi:" + std::to_string(csi) + "\r\n");
    if (chosen) {
        // The key is encoded straight into the answer, so that no plain string ever holds it.
        answer.append("a=crypto:" + chosen->tag + ' ' + chosen->suite->name + " inline:");
        // An index, not a pointer, since resize may move the text.
        const size_t start = answer.size();
        answer.resize(start + Base64Length(key.size()));
        EVP_EncodeBlock(reinterpret_cast<uint8_t*>(&answer[start]), key.data(), static_cast<int>(key.size()));
        answer.append("\r\n");
    }
    return answer;
}

std::unique_ptr<SrtpContext> SrtpContext::Create(const SrtpSuite& suite, const SecretBytes& key, Direction direction)
{
    // The failure of a second initialisation means nothing: srtp_create tells whether the library works.
    [[maybe_unused]] static const srtp_err_status_t initialised = srtp_init();
    // libsrtp takes the key as a bare pointer without a length, so it would read past the end of a
    // shorter one.
    if (key.size() != suite.keyLength)
        return nullptr;
    std::unique_ptr<SrtpContext> context(new SrtpContext);
    context->m_direction = direction;
    context->m_key = key;

    srtp_policy_t policy{};
    const auto setSuite = suite.gcm ? srtp_crypto_policy_set_aes_gcm_256_16_auth : srtp_crypto_policy_set_rtp_default;
    setSuite(&policy.rtp);
    setSuite(&policy.rtcp);
    policy.ssrc.type = direction == Outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = context->m_key.data();
    // A late joiner's context starts wherever the sender's sequence numbers stand.
    policy.window_size = 1024;
    srtp_t created = nullptr;
    if (srtp_create(&created, &policy) != srtp_err_status_ok)
        return nullptr;
    context->m_context = created;
    return context;
}

SrtpContext::~SrtpContext()
{
    if (m_context)
        srtp_dealloc(static_cast<srtp_t>(m_context));
}

std::optional<size_t> SrtpContext::Apply(uint8_t* packet, size_t length, size_t capacity, bool rtcp)
{
    // Unprotecting shrinks a packet, yet it needs the 36 spare bytes too: a buffer of 1500 takes
    // at most 1464.
    if (length + kSrtpOverhead > capacity)
        return std::nullopt;
    const auto transform = rtcp ? (m_direction == Outbound ? srtp_protect_rtcp : srtp_unprotect_rtcp)
                                : (m_direction == Outbound ? srtp_protect : srtp_unprotect);
    int result = static_cast<int>(length);
    if (transform(static_cast<srtp_t>(m_context), packet, &result) != srtp_err_status_ok)
        return std::nullopt;
    return static_cast<size_t>(result);
}

} // namespace server
