// The extended microphone call changes only the own records, and sends at most four entries for each listed id,
// however many user ids the own node holds.
#include "client/AudioClient.h"

#include "EngineUse.h"
#include "support/LogCapture.h"
#include "util/LogInstanceManager.h"

#include <vyxaudio/Library.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kOwnNode = 7;
constexpr uint32_t kOtherNode = 99;

class MuteHost : public IMMAudioClientSink {
public:
    void OnMuteNotify(uint32_t nodeId, uint32_t code) override { mutes.emplace_back(nodeId, code); }
    std::vector<std::pair<uint32_t, uint32_t>> mutes;
};

struct RoomCase {
    const char* name;
    std::vector<uint32_t> listed;
    size_t sent; ///< entries in the mute list
    friend void PrintTo(const RoomCase& room, std::ostream* out) { *out << room.name; }
};

class MuteListTest : public testing::Test, public testing::WithParamInterface<RoomCase> {
protected:
    MuteListTest()
    {
        MMSetLogger(log.get());
        const std::string ticket = "ticket";
        const std::vector<uint8_t> random(16, 0x5A);
        tagStdVoIPUserInfo user;
        user.strUserName = "Own";
        user.dwNodeID = kOwnNode;
        EXPECT_EQ(client.MMInitAudio(reinterpret_cast<const uint8_t*>(ticket.data()),
                                     static_cast<uint32_t>(ticket.size()), &user, 0, random.data(),
                                     static_cast<uint32_t>(random.size()), 0x1234, 77, 4242, false),
                  0);
    }
    ~MuteListTest() override
    {
        client.MMUnInitAudio(0);
        jvoutil::LogInstanceManager::sharedInstance()->setLogger(nullptr);
    }

    /// Five records that the server moves onto the own node, as after a failover, and one of another node.
    void CrowdTheOwnNode()
    {
        std::vector<CMmRosterInfo> entries;
        for (uint32_t i = 0; i < 5; ++i)
            entries.emplace_back(20 + i, 201 + i, "Own", 0, 0x100 + i);
        entries.emplace_back(kOtherNode, 301, "Bob", 0, 0x300);
        client.OnRosterChanged(MM_SESSION_CHANGE_ADD, entries.data(), static_cast<unsigned int>(entries.size()));
        entries.pop_back();
        for (CMmRosterInfo& entry : entries)
            entry = CMmRosterInfo(kOwnNode, entry.GetUserId(), "Own", 0, entry.GetMediaCSI());
        client.OnRosterChanged(MM_SESSION_CHANGE_MODIFY, entries.data(), static_cast<unsigned int>(entries.size()));
        log->Clear();
    }

    const std::shared_ptr<test::LogCapture> log = std::make_shared<test::LogCapture>();
    test::EngineUse engine;
    MuteHost host;
    CMMAudioClientCtrlComm client{&host};
};

TEST_P(MuteListTest, SendsAtMostFourEntriesForEachListedId)
{
    CrowdTheOwnNode();
    const RoomCase& room = GetParam();
    EXPECT_EQ(client.MMDisableMicrophoneEx(room.listed.data(), static_cast<int>(room.listed.size()), true, true), 0);
    EXPECT_EQ(log->Count("list size = "), 1u);
    EXPECT_TRUE(log->Contains("list size = " + std::to_string(room.sent)));
    // The own microphone is muted by the user, and nobody else is.
    ASSERT_FALSE(host.mutes.empty());
    for (const auto& [nodeId, code] : host.mutes)
        EXPECT_EQ(std::pair(nodeId, code), std::pair(kOwnNode, uint32_t{MM_NOTIFY_MUTED_BY_SELF}));
}

INSTANTIATE_TEST_SUITE_P(Rooms, MuteListTest,
                         testing::Values(RoomCase{"OwnNodeOnce", {kOwnNode}, 4},
                                         RoomCase{"OwnNodeTwice", {kOwnNode, kOwnNode}, 8},
                                         // The other node adds no entry but its room: all five own records fit.
                                         RoomCase{"OwnAndAnotherNode", {kOwnNode, kOtherNode}, 5}),
                         [](const testing::TestParamInfo<RoomCase>& info) { return info.param.name; });

} // namespace
