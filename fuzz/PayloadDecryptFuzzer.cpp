// The first byte picks the cipher. The rest is taken as a packet, which must be refused, and then as a payload, which
// must survive the round trip.
#include "Check.h"
#include "crypto/PayloadEncryptor.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

namespace {

constexpr uint32_t kLongest = 1536;

struct Encryptors : std::array<CNewMultMediaEncrypt, 3> {
    Encryptors()
    {
        const uint8_t key[32] = {'f', 'u', 'z', 'z'};
        at(0).InitialEx(key, sizeof key, 1, 2, 3, 0, kLongest, nullptr, 0, 2, false);
        at(1).InitialForE2E(key, sizeof key, 1, kLongest, nullptr, 0, false);
        at(2).InitialForE2E(key, sizeof key, 0, kLongest, nullptr, 0, true);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Encryptors encryptors;
    if (size == 0)
        return 0;
    CNewMultMediaEncrypt& encryptor = encryptors[data[0] % encryptors.size()];
    const std::span input(data + 1, size - 1);
    const auto inputLength = static_cast<uint32_t>(input.size());

    uint8_t* out = nullptr;
    uint32_t length = 0;
    Check(encryptor.MultiMediaDataDecrypt(input.data(), inputLength, out, length, 0) != 0);

    const bool fits = inputLength != 0 && inputLength <= kLongest;
    Check((encryptor.MultiMediaDataEncrypt(input.data(), inputLength, out, length, 0) == 0) == fits);
    if (fits) {
        Check(encryptor.MultiMediaDataDecrypt(out, length, out, length, 0) == 0);
        Check(std::ranges::equal(input, std::span(out, length)));
    }
    return 0;
}
