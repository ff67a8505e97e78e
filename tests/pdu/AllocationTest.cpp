// A received message may announce any count or length; what its decoder allocates must follow the bytes that
// actually arrived.

#include "Wire.h"
#include "support/AllocationCount.h"

#include <cstdlib>
#include <new>

namespace {

using test::AllocationCount;

// The message object itself, its records and short strings need a little room even for the shortest input.
constexpr size_t kFactor = 4;
constexpr size_t kAllowance = 512;

size_t allocatedToDecode(const Bytes& input)
{
    AllocationCount count;
    std::ignore = DecodeMessage(input);
    return count.bytes();
}

std::vector<Bytes> hostileInputs()
{
    std::vector<Bytes> inputs;
    for (int type = 0; type < 256; ++type) {
        for (uint8_t filler : {0x00, 0x01, 0x7F, 0xFF}) {
            for (size_t length : {1, 2, 3, 5, 8, 13, 21, 40, 100, 1100}) {
                Bytes input(length, filler);
                input[0] = static_cast<uint8_t>(type);
                inputs.push_back(std::move(input));
            }
        }
    }
    for (const char* digits : {
             "CD FFFF 00000000 00000007 00000003",                      // a long change list cut after one entry
             "B3 FFFF 00000000 00000007 00000003 00000004 00000005 00", // and the extended one
             "B2 7FFFFFFF 00000007",                                    // a huge user-status count
             "FC 0008 00000001 00000002 00000000 00000003 0000",        // statistics cut before the extensions
         }) {
        inputs.push_back(hex(digits));
    }
    inputs.push_back(hex("FC" + repeat("00", 64) + "000003FF" + repeat("61", 12 * 3)));   // 1023 extensions, 3 given
    inputs.push_back(hex("31 00000007 00000009 03FF" + repeat("61", 1023) + "000003FF")); // longest texts of a start
    inputs.push_back(hex("35 00000007 01 00000002 01FF" + repeat("61", 511) + "FFFF"));   // recorder info cut short
    inputs.push_back(hex("B5 0400" + repeat("61", 1024)));                                // the longest speaker text
    inputs.push_back(hex("CD 0101" + repeat("00000000 00000007 00000003", 257)));         // a long list, whole
    return inputs;
}

TEST(Allocation, NoDecoderAllocatesMoreThanAFewTimesWhatItReceived)
{
    size_t worst = 0;
    for (const Bytes& input : hostileInputs()) {
        const size_t allocated = allocatedToDecode(input);
        worst = std::max(worst, allocated);
        EXPECT_LE(allocated, kFactor * input.size() + kAllowance)
            << "type " << int{input[0]} << ", " << input.size() << " bytes";
    }
    EXPECT_GT(worst, 0u); // the count sees the decoders' allocations
}

} // namespace
