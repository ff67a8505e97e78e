// A run of datagrams, as one end of a connection takes them: nothing may crash, a datagram counts only when its
// tag is right, each sequence number counts once, and only the latest moves the path.
//
// The first byte chooses whether each datagram is signed anew before it is taken, so that the window is reached
// with any sequence numbers; then each datagram is a 16-bit length and its bytes.

#include "Check.h"
#include "conference/Wire.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

using Verdict = wire::DatagramInbox::Verdict;

constexpr uint8_t kKey[wire::DatagramMac::kKeySize] = {'f', 'u', 'z', 'z', '-', 'd', 'a', 't',
                                                       'a', 'g', 'r', 'a', 'm', '-', 'k', 'y'};

wire::DatagramMac MakeMac()
{
    auto mac = wire::DatagramMac::Create(kKey);
    Check(mac.has_value());
    return std::move(*mac);
}

/// What the window must do, in the plainest terms.
struct Model {
    std::set<uint32_t> taken;
    uint32_t highest = 0;

    bool IsFresh(uint32_t sequence) const
    {
        const bool tooOld = sequence <= highest && highest - sequence >= wire::ReplayWindow::kSize;
        return sequence != 0 && !tooOld && !taken.contains(sequence);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool resign = (data[0] & 1) != 0;
    wire::ByteView rest(data + 1, size - 1);

    wire::DatagramMac signer = MakeMac();
    wire::DatagramInbox inbox(MakeMac());
    Model model;
    wire::Datagram::Buffer signedAgain{};
    while (rest.size() >= 2) {
        const size_t length = std::min<size_t>(wire::Load<uint16_t>(rest.data()), rest.size() - 2);
        wire::Datagram::Buffer bytes{};
        const size_t kept = std::min(length, bytes.size());
        std::copy_n(rest.begin() + 2, kept, bytes.begin());
        rest = rest.subspan(2 + length);

        auto datagram = wire::Datagram::Parse({bytes.data(), kept});
        if (!datagram)
            continue;
        Check(datagram->payload.size() <= wire::kMaxMediaSize);

        // Writing the fields again gives the very bytes that the tag covers; the tag is right only where it
        // is the one that the key makes.
        const wire::ByteView written = datagram->WriteTo(signedAgain, signer);
        Check(written.size() == kept);
        Check(std::equal(datagram->signedBytes.begin(), datagram->signedBytes.end(), written.begin()));
        if (resign)
            std::copy_n(written.end() - wire::Datagram::kTagSize, wire::Datagram::kTagSize,
                        bytes.begin() + static_cast<long>(kept - wire::Datagram::kTagSize));
        const bool genuine = std::memcmp(bytes.data(), written.data(), kept) == 0;

        const bool fresh = model.IsFresh(datagram->sequence);
        const Verdict verdict = inbox.Take(*datagram);
        Check((verdict != Verdict::Rejected) == (genuine && fresh));
        if (verdict == Verdict::Rejected)
            continue;
        Check((verdict == Verdict::Newest) == (datagram->sequence > model.highest));
        model.taken.insert(datagram->sequence);
        model.highest = std::max(model.highest, datagram->sequence);
    }
    return 0;
}
