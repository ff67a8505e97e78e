// The first byte picks the suite. The rest is taken as a frame, which must be refused, and then as a payload, which
// must survive the round trip.
#include "Check.h"
#include "crypto/SFrame.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

/// Its tag has 32 bits, so a long run does hit on a frame that passes.
constexpr size_t kShortTagSuite = 3;

struct Suites : std::array<crypto::SFrame, 5> {
    Suites()
    {
        const uint8_t key[16] = {'f', 'u', 'z', 'z'};
        uint16_t suite = 0;
        for (crypto::SFrame& sframe : *this) {
            sframe.Init(++suite, 2);
            sframe.AddEpoch(2, key, 9, 8);
            sframe.AddEpoch(3, key, 0x1234, 16);
            sframe.UseEpoch(3);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Suites suites;
    if (size == 0)
        return 0;
    const size_t suite = 1 + data[0] % suites.size();
    crypto::SFrame& sframe = suites[suite - 1];
    const std::span input(data + 1, size - 1);

    std::vector<uint8_t> plain(input.size());
    Check(!sframe.Unprotect(input, plain) || suite == kShortTagSuite);

    std::vector<uint8_t> frame(input.size() + crypto::SFrame::kMaxOverhead);
    frame.resize(sframe.Protect(input, frame).value());
    Check(sframe.Unprotect(frame, plain) == input.size() && std::ranges::equal(input, plain));
    return 0;
}
