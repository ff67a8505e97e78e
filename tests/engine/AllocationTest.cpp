/*
 * Runs complete protect-and-open round trips, once through SRTP sessions and once through SFrame,
 * and expects no allocation in either. Keys, sessions and payloads are made outside the measured
 * step, so that only the work per packet is counted.
 */
#include "CountingAllocator.h"
#include "rtp/Protection.h"
#include "rtp/Rtp.h"
#include "rtp/Srtp.h"

#include <gtest/gtest.h>

// Protecting a packet runs on the audio threads, where nothing may allocate: counted here on this thread, through
// both the C++ allocator and OpenSSL's.
namespace test {
namespace {

// Returns the total of ten runs after the warm-up, not an average, so a single allocation in one
// of them shows. The step runs eleven times and must be repeatable.
template <class Step>
int AllocationsOf(Step&& step)
{
    step(); // Warm: first uses may set things up.
    const int before = AllocationsOnThisThread();
    for (int i = 0; i < 10; ++i)
        step();
    return AllocationsOnThisThread() - before;
}

TEST(AllocationTest, SrtpProtectsAndOpensAPacketWithoutAllocating)
{
    // If OpenSSL's allocations were not counted, a zero further down would say nothing about them.
    ASSERT_TRUE(CountsOpenSslAllocations());
    const int start = AllocationsOnThisThread();
    const auto keys = qor::MakeSrtpKeys();
    ASSERT_GT(AllocationsOnThisThread(), start) << "the count must see allocations";
    for (const qor::SrtpKey& key : keys) {
        const auto outbound = qor::SrtpSession::Create(key, qor::SrtpSession::Outbound);
        const auto inbound = qor::SrtpSession::Create(key, qor::SrtpSession::Inbound);
        ASSERT_TRUE(outbound && inbound);
        const std::array<uint8_t, 80> payload{1, 2, 3};
        uint16_t sequence = 100;
        const auto roundTrip = [&] {
            qor::RtpPacket packet;
            packet.payloadType = qor::kOpusPayloadType;
            // Each run needs a new sequence number, 100 to 110 over the eleven runs, because
            // SRTP's replay protection refuses a packet that has already been received.
            packet.sequence = sequence++;
            packet.ssrc = 5;
            packet.payload = payload;
            qor::PacketBuffer buffer;
            // WriteRtp has filled the buffer by the time Apply starts. The inbound session then
            // opens the same buffer, given the result of sealing.
            const auto sealed = outbound->Apply(qor::PacketKind::Rtp, buffer, qor::WriteRtp(packet, buffer));
            ASSERT_TRUE(sealed);
            ASSERT_TRUE(inbound->Apply(qor::PacketKind::Rtp, buffer, *sealed));
        };
        EXPECT_EQ(AllocationsOf(roundTrip), 0) << key.suite->name;
    }
}

TEST(AllocationTest, SFrameProtectionOfAPayloadAllocatesNothing)
{
    for (uint16_t suite = 1; suite <= 5; ++suite) {
        crypto::SFrame sender;
        crypto::SFrame receiver;
        const std::array<uint8_t, 16> key{7};
        // Both ends share the epoch's key but are added under different numbers, 1 and 2. Init has
        // to succeed before AddEpoch is tried.
        for (crypto::SFrame* sframe : {&sender, &receiver})
            ASSERT_TRUE(sframe->Init(suite, 8) && sframe->AddEpoch(1, key, sframe == &sender ? 1 : 2, 8));
        // Only the sender picks an epoch; the receiver just opens what arrives.
        ASSERT_TRUE(sender.UseEpoch(1));
        qor::PayloadProtection protect(sender, nullptr);
        qor::PayloadProtection unprotect(receiver, nullptr);
        const std::array<uint8_t, 80> payload{4, 5, 6};
        const auto roundTrip = [&] {
            const auto sealed = protect.Protect(payload);
            ASSERT_TRUE(sealed);
            const auto opened = unprotect.Unprotect(*sealed);
            ASSERT_TRUE(opened && std::ranges::equal(*opened, payload));
        };
        EXPECT_EQ(AllocationsOf(roundTrip), 0) << "suite " << suite;
    }
}

} // namespace
} // namespace test
