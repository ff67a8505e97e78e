// Takes the input as a received compound RTCP packet. What parses must write and parse again to the same reports.
#include "Check.h"
#include "rtp/Rtcp.h"

#include <cstdlib>

namespace {

bool Same(const qor::ReportBlock& a, const qor::ReportBlock& b)
{
    // Every field compared here must match exactly, so a value that changes between writing and
    // parsing fails the target.
    return a.ssrc == b.ssrc && a.fractionLost == b.fractionLost && a.highestSequence == b.highestSequence &&
           a.jitter == b.jitter && a.lastSenderReport == b.lastSenderReport && a.delaySinceReport == b.delaySinceReport;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto reports = qor::ParseRtcp({data, size});
    // Input that does not parse is an ordinary outcome, not a failure.
    if (!reports)
        return 0;
    for (const qor::RtcpReport& report : *reports) {
        Check(report.blocks.size() <= qor::RtcpReport::kMaxBlocks);
        qor::PacketBuffer buffer;
        const size_t length = qor::WriteRtcp(report, "fuzz", buffer);
        const auto again = qor::ParseRtcp({buffer.data(), length});
        // Each report is written alone, so a compound of three gives three packets of one report
        // each. The size test comes before front(), and the sender part is compared only by its
        // presence.
        Check(again && again->size() == 1 && again->front().ssrc == report.ssrc &&
              again->front().sender.has_value() == report.sender.has_value() &&
              again->front().blocks.size() == report.blocks.size());
        // The equal counts checked above keep i valid in both lists; blocks must also keep their
        // order.
        for (size_t i = 0; i < report.blocks.size(); ++i)
            Check(Same(again->front().blocks[i], report.blocks[i]));
    }
    return 0;
}
