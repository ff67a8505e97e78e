/*
 * Adds packets, each a node and a level, to an ActiveSpeakerTable and compares what Drain hands
 * back with the expected node, packet count and level sum. Each case is a row of TableCase run by
 * one parameterised test. Used drops the free entries but keeps the order, so the nodes must come
 * out in the order of their first packets.
 */
#include "client/ActiveSpeakerTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Entry = ActiveSpeakerTable::Entry;

std::vector<Entry> Used(const ActiveSpeakerTable::Entries& entries)
{
    std::vector<Entry> used;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(used), [](const Entry& e) { return e.node != 0; });
    return used;
}

struct Packet {
    uint32_t node;
    int level;
};

struct TableCase {
    const char* what;
    std::vector<Packet> packets;
    // Node, packet count and sum of levels: levels 1, 2 and 0 from node 7 give {7, 3, 3}.
    std::vector<Entry> expected;
};

class ActiveSpeakerTableTest : public testing::TestWithParam<TableCase> {};

TEST_P(ActiveSpeakerTableTest, CountsEachNodesPacketsUntilDrained)
{
    ActiveSpeakerTable table;
    for (const Packet& packet : GetParam().packets)
        table.Add(packet.node, packet.level);

    const std::vector<Entry> used = Used(table.Drain());
    ASSERT_EQ(used.size(), GetParam().expected.size());
    for (size_t i = 0; i < used.size(); ++i) {
        EXPECT_EQ(used[i].node, GetParam().expected[i].node) << i;
        EXPECT_EQ(used[i].count, GetParam().expected[i].count) << i;
        EXPECT_EQ(used[i].sum, GetParam().expected[i].sum) << i;
    }
    // The first Drain must have emptied the table.
    EXPECT_TRUE(Used(table.Drain()).empty());
}

std::vector<Packet> ElevenNodes()
{
    std::vector<Packet> packets;
    for (uint32_t node = 1; node <= 11; ++node)
        packets.push_back({node, 1});
    // By now ten nodes fill the table. Node 11 is turned away twice, while node 3 is still
    // counted: 2 packets with the sum 1 + 4 = 5.
    packets.push_back({11, 1});
    packets.push_back({3, 4});
    return packets;
}

std::vector<Entry> TenOfThem()
{
    std::vector<Entry> entries;
    for (uint32_t node = 1; node <= 10; ++node)
        entries.push_back({node, node == 3 ? 2 : 1, node == 3 ? 5 : 1});
    return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActiveSpeakerTableTest,
    testing::Values(TableCase{"empty", {}, {}},
                    TableCase{"one node sums its levels", {{7, 1}, {7, 2}, {7, 0}}, {{7, 3, 3}}},
                    // Node 0 marks a free entry: counting it would hide the nodes behind it.
                    TableCase{"node zero is not counted", {{0, 9}, {5, 1}, {0, 9}, {6, 2}}, {{5, 1, 1}, {6, 1, 2}}},
                    TableCase{"an eleventh node waits for the next round", ElevenNodes(), TenOfThem()}),
    [](const testing::TestParamInfo<TableCase>& info) {
        std::string name = info.param.what;
        // A test name may not contain spaces.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

} // namespace
