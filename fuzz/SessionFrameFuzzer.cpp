// Any bytes as a TLS stream at either end: nothing may crash, and every frame that decodes must encode back to the
// very bytes that it came from.

// GCC 12 reports an impossible overrun where it inlines a growing byte vector into the writer.
#pragma GCC diagnostic ignored "-Warray-bounds"

#include "Check.h"
#include "conference/Wire.h"

#include <algorithm>
#include <cstdlib>

namespace {

template <class Variant>
void CheckRoundTrip(const std::optional<Variant>& message, wire::FrameType type, wire::ByteView body)
{
    if (!message)
        return;
    const SecretBytes frame = std::visit([](const auto& decoded) { return wire::Encode(decoded); }, *message);
    Check(frame.size() == wire::kFrameHeaderSize + body.size());
    Check(frame[wire::kFrameHeaderSize - 1] == static_cast<uint8_t>(type));
    Check(std::equal(body.begin(), body.end(), frame.begin() + wire::kFrameHeaderSize));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte cuts the rest into pieces, as TCP may deliver it.
    const size_t step = size > 0 ? data[0] % 64 + 1 : 1;
    const wire::ByteView stream = size > 0 ? wire::ByteView(data + 1, size - 1) : wire::ByteView();
    wire::FrameParser parser;
    for (size_t at = 0; at < stream.size(); at += step) {
        const bool good = parser.Feed(stream.subspan(at, std::min(step, stream.size() - at)),
                                      [](wire::FrameType type, wire::ByteView body) {
                                          Check(body.size() <= wire::kMaxFrameBody);
                                          CheckRoundTrip(wire::DecodeFromClient(type, body), type, body);
                                          CheckRoundTrip(wire::DecodeFromServer(type, body), type, body);
                                      });
        if (!good)
            break;
    }
    return 0;
}
