/*
 * Reads and writes compound RTCP packets. ParseRtcp walks the packets in its input, keeps sender
 * and receiver reports and skips other types by their length; WriteRtcp puts one report in front
 * of a source description with the CNAME. ReadBlock and ReadReport leave error checks to the
 * reader's flag, and ParseRtcp discards everything if a read ran past the end.
 */
#include "rtp/Rtcp.h"

#include "rtp/Rtp.h"

namespace qor {
namespace {

constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kReceiverReport = 201;
constexpr uint8_t kSourceDescription = 202;
constexpr uint32_t kLostMask = 0x00FFFFFF;

ReportBlock ReadBlock(ByteReader& reader)
{
    ReportBlock block;
    block.ssrc = reader.Read<uint32_t>();
    // One word holds both values: 0x3300000A is a loss fraction of 51 and 10 packets lost.
    const auto loss = reader.Read<uint32_t>();
    block.fractionLost = static_cast<uint8_t>(loss >> 24);
    block.cumulativeLost = loss & kLostMask;
    block.highestSequence = reader.Read<uint32_t>();
    block.jitter = reader.Read<uint32_t>();
    block.lastSenderReport = reader.Read<uint32_t>();
    block.delaySinceReport = reader.Read<uint32_t>();
    return block;
}

RtcpReport ReadReport(ByteReader& reader, bool hasSender, size_t blocks)
{
    RtcpReport report;
    report.ssrc = reader.Read<uint32_t>();
    // Braces evaluate left to right, which keeps the reads in wire order. Ordinary function
    // arguments would not guarantee that.
    if (hasSender)
        report.sender = SenderInfo{reader.Read<uint64_t>(), reader.Read<uint32_t>(), reader.Read<uint32_t>(),
                                   reader.Read<uint32_t>()};
    while (report.blocks.size() < blocks && reader.Ok())
        report.blocks.push_back(ReadBlock(reader));
    return report;
}

// bodyWords is the number of 32-bit words after this header. count must fit in five bits, or it
// would spill into the flags above it.
void WriteHeader(ByteWriter& writer, uint8_t type, size_t count, size_t bodyWords)
{
    writer.Write(static_cast<uint8_t>(kRtpVersion << 6 | count));
    writer.Write(type);
    writer.Write(static_cast<uint16_t>(bodyWords));
}

void WriteReport(ByteWriter& writer, const RtcpReport& report)
{
    const size_t blocks = std::min(report.blocks.size(), RtcpReport::kMaxBlocks);
    // The SSRC takes one word, the sender part five more and a block six, so a sender report with
    // two blocks has 6 + 12 = 18.
    WriteHeader(writer, report.sender ? kSenderReport : kReceiverReport, blocks, (report.sender ? 6 : 1) + 6 * blocks);
    writer.Write(report.ssrc);
    if (report.sender) {
        writer.Write(report.sender->ntpTime);
        writer.Write(report.sender->timestamp);
        writer.Write(report.sender->packets);
        writer.Write(report.sender->payloadBytes);
    }
    for (const ReportBlock& block : std::span(report.blocks).first(blocks)) {
        writer.Write(block.ssrc);
        // The field is a signed 24-bit number, so the count stops at its largest positive value,
        // 0x7FFFFF.
        writer.Write(uint32_t{block.fractionLost} << 24 | std::min(block.cumulativeLost, kLostMask >> 1));
        writer.Write(block.highestSequence);
        writer.Write(block.jitter);
        writer.Write(block.lastSenderReport);
        writer.Write(block.delaySinceReport);
    }
}

void WriteCname(ByteWriter& writer, uint32_t ssrc, std::string_view cname)
{
    constexpr uint8_t kCnameItem = 1;

    // The item is followed by one to four zeros, which end the list and fill the last word.
    const size_t itemWords = (2 + cname.size()) / 4 + 1;
    // The added word is the SSRC. A name of 10 characters makes 12 bytes with its type and length,
    // so the item takes four words and ends in four zeros; 7 characters take three words with
    // three zeros.
    WriteHeader(writer, kSourceDescription, 1, 1 + itemWords);
    writer.Write(ssrc);
    writer.Write(kCnameItem);
    writer.Write(static_cast<uint8_t>(cname.size()));
    writer.Append({reinterpret_cast<const uint8_t*>(cname.data()), cname.size()});
    for (size_t written = 2 + cname.size(); written < 4 * itemWords; ++written)
        writer.Write<uint8_t>(0);
}

} // namespace

std::optional<std::vector<RtcpReport>> ParseRtcp(ByteView bytes)
{
    std::vector<RtcpReport> reports;
    ByteReader reader(bytes);
    do {
        const auto flags = reader.Read<uint8_t>();
        const auto type = reader.Read<uint8_t>();
        // The body gets its own reader, so a report cannot read into the next packet, and words
        // after its blocks are skipped.
        ByteReader body(reader.Take(size_t{4} * reader.Read<uint16_t>()));
        if (type == kSenderReport || type == kReceiverReport)
            reports.push_back(ReadReport(body, type == kSenderReport, flags & 0x1Fu));
        // Empty input ends here too, since the very first read fails.
        if (!reader.Ok() || !body.Ok() || flags >> 6 != kRtpVersion)
            return std::nullopt;
    } while (!reader.Rest().empty());
    return reports;
}

// The buffer must have room for both packets: the headers state full lengths even if the writer
// had to leave bytes out.
size_t WriteRtcp(const RtcpReport& report, std::string_view cname, std::span<uint8_t> buffer)
{
    ByteWriter writer(buffer);
    WriteReport(writer, report);
    WriteCname(writer, report.ssrc, cname);
    return writer.Size();
}

} // namespace qor
