// Takes the input as an answer. Whatever is accepted names a payload type that RTP can carry and, with a key, a
// known suite with a key of its length; and no text is both accepted and a refusal.
#include "Check.h"
#include "rtp/Sdp.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto answer = qor::ParseAnswer(text);
    const auto refusal = qor::ParseRefusal(text);
    if (!answer)
        return 0;
    Check(!refusal);
    Check(answer->opusPayloadType < 128);
    if (answer->key)
        Check(answer->key->suite && answer->key->bytes.size() == answer->key->suite->keyLength);
    return 0;
}
