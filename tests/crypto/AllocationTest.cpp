/*
 * Measures how often OpenSSL asks for memory on the calling thread while a packet or frame is
 * protected and opened again. Replacement allocators are installed during static initialisation
 * and count into a thread-local total. Each test hands a round trip to a helper that runs it twice
 * and reports only what the second run added, which must be zero.
 */
#include "crypto/PayloadEncryptor.h"
#include "crypto/SFrame.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <array>
#include <cstdlib>
#include <functional>

// Several innocent-looking OpenSSL calls allocate each time, and which ones differs between releases.
namespace {

thread_local int t_allocations = 0;

// OpenSSL takes an allocator only before its first allocation.
const bool kCounting = CRYPTO_set_mem_functions(
    [](size_t size, const char*, int) { return ++t_allocations, std::malloc(size); },
    [](void* memory, size_t size, const char*, int) { return ++t_allocations, std::realloc(memory, size); },
    [](void* memory, const char*, int) { std::free(memory); });

// The first run may allocate for things that are set up once and kept, so only the second is
// counted.
int AllocationsOnceWarm(const std::function<void()>& roundTrip)
{
    roundTrip();
    // If OpenSSL had refused the hooks, the count would stay at zero and the tests would pass
    // without measuring anything.
    EXPECT_TRUE(kCounting && t_allocations > 0);
    const int before = t_allocations;
    roundTrip();
    return t_allocations - before;
}

constexpr std::array<uint8_t, 80> kBytes{};

TEST(AllocationTest, PayloadEncryptorAllocatesNothingForAPacket)
{
    for (const bool gcm : {false, true}) {
        CNewMultMediaEncrypt encryptor;
        ASSERT_EQ(encryptor.InitialForE2E(kBytes.data(), 32, !gcm, 1536, nullptr, 0, gcm), 0);
        const auto roundTrip = [&] {
            uint8_t* out = nullptr;
            uint32_t length = 0;
            EXPECT_EQ(encryptor.MultiMediaDataEncrypt(kBytes.data(), kBytes.size(), out, length, 0), 0);
            // The encryptor's own output is the input here, and out and length are then
            // overwritten with the result.
            EXPECT_EQ(encryptor.MultiMediaDataDecrypt(out, length, out, length, 0), 0);
        };
        EXPECT_EQ(AllocationsOnceWarm(roundTrip), 0) << "gcm " << gcm;
    }
}

TEST(AllocationTest, SFrameAllocatesNothingForAKnownSendersFrame)
{
    for (uint16_t suite = 1; suite <= 5; ++suite) {
        crypto::SFrame sframe;
        ASSERT_TRUE(sframe.Init(suite, 4) && sframe.AddEpoch(1, kBytes, 1, 8) && sframe.UseEpoch(1));
        const auto roundTrip = [&] {
            std::array<uint8_t, 200> frame, plain;
            EXPECT_TRUE(sframe.Unprotect({frame.data(), sframe.Protect(kBytes, frame).value()}, plain));
        };
        EXPECT_EQ(AllocationsOnceWarm(roundTrip), 0) << "suite " << suite;
    }
}

} // namespace
