/*
 * Writes the SDP offer for one Opus audio stream and reads what comes back, as an answer or as a
 * refusal. Both readers go line by line and stop at the media line after the first audio section.
 * ParseAnswer hands that section to an AudioSection: its media line must come first, since an
 * rtpmap line counts only for a payload type listed there. A port of 0 ends ParseAnswer with
 * nothing, while ParseRefusal requires it.
 */
#include "rtp/Sdp.h"

#include "framework/Words.h"
#include "rtp/Rtp.h"

#include <openssl/evp.h>

#include <bitset>
#include <charconv>
#include <strings.h>

namespace qor {
namespace {

using words::Base64Length;
using words::NextWord;
using words::Skip;
using words::ToNumber;

constexpr size_t kPayloadTypes = 128;

/// "<tag> <suite> inline:<key>[|<lifetime>]"
std::optional<SrtpKey> ParseCrypto(std::string_view text)
{
    // The tag is dropped: the suite name alone tells which key this is.
    NextWord(text);
    const SrtpSuite* suite = crypto::FindSrtpSuite(NextWord(text));
    if (!suite)
        return std::nullopt;
    auto bytes = crypto::DecodeInlineKey(NextWord(text), *suite);
    if (!bytes)
        return std::nullopt;
    return SrtpKey{suite, std::move(*bytes)};
}

/// Collects an answer from the lines of its audio section.
class AudioSection {
public:
    /// "<port> <profile> <payload type>...". False when it is malformed or refused (port 0).
    bool ReadMediaLine(std::string_view text)
    {
        const auto port = ToNumber(NextWord(text));
        const std::string_view profile = NextWord(text);
        // Matching the prefix lets the feedback profiles RTP/SAVPF and RTP/AVPF through as well.
        m_answer.secure = profile.starts_with("RTP/SAVP");
        while (!text.empty()) {
            const auto type = ToNumber(NextWord(text));
            if (!type || *type >= kPayloadTypes)
                return false;
            m_listed.set(*type);
        }
        // A port that is no number counts as 0 here, and so as refused.
        return port.value_or(0) != 0 && (m_answer.secure || profile.starts_with("RTP/AVP"));
    }

    void ReadLine(std::string_view line)
    {
        if (Skip(line, "a=rtpmap:"))
            ReadRtpMap(line);
        else if (Skip(line, "a=csi:"))
            m_answer.csi = ToNumber(line);
        else if (Skip(line, "a=crypto:") && !m_answer.key)
            m_answer.key = ParseCrypto(line);
    }

    // Without a usable Opus mapping there is no answer, whatever else the section held.
    std::optional<SdpAnswer> Answer() const { return m_hasOpus ? std::optional(m_answer) : std::nullopt; }

private:
    void ReadRtpMap(std::string_view text)
    {
        // A missing or unreadable type becomes 128, which the range test below rejects before
        // m_listed is indexed.
        const uint32_t type = ToNumber(NextWord(text)).value_or(kPayloadTypes);
        const std::string codec(NextWord(text, '/'));
        // The first match wins. For "111 opus/48000/2" the codec is compared without regard to
        // case, the rate must be exactly 48000, and the channel count is not looked at.
        if (m_hasOpus || type >= kPayloadTypes || !m_listed[type] || strcasecmp(codec.c_str(), "opus") != 0 ||
            NextWord(text, '/') != "48000")
            return;
        m_hasOpus = true;
        m_answer.opusPayloadType = static_cast<uint8_t>(type);
    }

    SdpAnswer m_answer;
    std::bitset<kPayloadTypes> m_listed;
    bool m_hasOpus = false;
};

// Encodes straight into the secret text, so that the key's Base64 form passes through no ordinary
// string.
void AppendKey(SecretText& text, const SrtpKey& key)
{
    const size_t start = text.size();
    // EVP_EncodeBlock pads its output and adds a NUL. The room must therefore cover the padded
    // length, 40 characters for a 30-byte key, and the NUL then lands on the string's own
    // terminator.
    text.resize(start + Base64Length(key.bytes.size()));
    EVP_EncodeBlock(reinterpret_cast<uint8_t*>(&text[start]), key.bytes.data(), static_cast<int>(key.bytes.size()));
}

} // namespace

SecretText WriteOffer(const SdpOffer& offer)
{
    // Indexed by the direction's value, so the order has to follow that of QorDirection.
    constexpr const char* kDirections[] = {"inactive", "sendonly", "recvonly", "sendrecv"};
    using std::to_string;

    // The session library carries the media, so the address and the port mean nothing (RFC 8866: port 9).
    const std::string type = to_string(kOpusPayloadType);
    // These lines hold no key, so plain strings will do. The presence of keys picks the profile,
    // which must agree with the crypto lines added below.
    const std::string lines[] = {
        "v=0",
        "o=qor " + to_string(offer.sessionId) + ' ' + to_string(offer.version) + " IN IP4 127.0.0.1",
        "s=-",
        "t=0 0",
        (offer.keys.empty() ? "m=audio 9 RTP/AVP " : "m=audio 9 RTP/SAVP ") + type,
        "c=IN IP4 0.0.0.0",
        "a=rtpmap:" + type + " opus/48000/2",
        "a=fmtp:" + type + " useinbandfec=" + (offer.fec ? '1' : '0'),
        "a=ptime:" + to_string(offer.packetMs),
        std::string("a=") + kDirections[offer.direction],
        "a=rtcp-mux",
        "a=ssrc:" + to_string(offer.ssrc) + " cname:" + offer.cname,
        "a=csi:" + to_string(offer.csi),
    };
    SecretText text;
    for (const std::string& line : lines)
        text.append(line).append("\r\n");
    // Tags count from 1 in the order of the keys.
    int tag = 0;
    for (const SrtpKey& key : offer.keys) {
        text.append("a=crypto:" + to_string(++tag) + ' ' + key.suite->name + " inline:");
        AppendKey(text, key);
        text.append("\r\n");
    }
    return text;
}

std::optional<SdpAnswer> ParseAnswer(std::string_view text)
{
    if (!text.starts_with("v=0"))
        return std::nullopt;
    std::optional<AudioSection> audio;
    while (!text.empty()) {
        std::string_view line = NextWord(text, '\n');
        // Cuts the CR and trailing spaces. For a blank line find_last_not_of gives npos, and npos
        // + 1 wraps to 0, which leaves it empty.
        line = line.substr(0, line.find_last_not_of(" \r") + 1);
        if (line.empty())
            continue;
        if (line.size() < 2 || line[1] != '=')
            return std::nullopt;
        // A further media section ends the reading, so its lines cannot overwrite what the audio
        // section gave.
        if (audio && line.starts_with("m="))
            break;
        if (audio)
            audio->ReadLine(line);
        else if (Skip(line, "m=audio ") && !audio.emplace().ReadMediaLine(line))
            return std::nullopt;
    }
    return audio ? audio->Answer() : std::nullopt;
}

std::optional<SdpRefusal> ParseRefusal(std::string_view text)
{
    if (!text.starts_with("v=0"))
        return std::nullopt;
    std::optional<SdpRefusal> refused;
    bool inAudio = false;
    while (!text.empty()) {
        std::string_view line = NextWord(text, '\n');
        line = line.substr(0, line.find_last_not_of(" \r") + 1);
        if (line.starts_with("m=")) {
            if (inAudio)
                break;
            inAudio = Skip(line, "m=audio ");
            // An unreadable port is an empty optional, which also differs from 0: that is no
            // refusal either.
            if (inAudio && ToNumber(NextWord(line)) != 0u)
                return std::nullopt;
            if (inAudio)
                refused = SdpRefusal::Unstated;
        } else if (inAudio && Skip(line, "a=refused:")) {
            // The match is exact, and a later reason line in the section replaces an earlier one.
            refused = line == "ssrc-taken" ? SdpRefusal::SourceTaken : SdpRefusal::Final;
        }
    }
    return refused;
}

} // namespace qor
