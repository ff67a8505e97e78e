// Any bytes as a received control message: nothing may crash, claim another type or allocate out of proportion.

#include "Check.h"
#include "pdu/Messages.h"
#include "support/AllocationCount.h"

#include <cstdlib>
#include <new>

namespace {

// The worst honest cases are a change list, whose entries take twice their wire size, and a text, which is read and
// then cut at its first zero byte.
constexpr size_t kAllocationFactor = 4;
constexpr size_t kAllocationAllowance = 512;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    test::AllocationCount count;
    const auto message = DecodeMessage(std::span(data, size));
    Check(count.bytes() <= kAllocationFactor * size + kAllocationAllowance);

    // The dispatch casts by type, so a type that is not the received one must be a marker.
    const uint8_t type = message->GetType();
    Check(type == MMMSG_TYPE_NONE || type == MMMSG_TYPE_BAD_NBR_PDU || type == MMMSG_TYPE_BAD_PDU || type == data[0]);
    return 0;
}
