// What the session reports reaches the client as bytes from outside: messages and packets that are empty, short or
// without the parts that a handler looks for must neither crash it nor turn into wrong notices.
#include "client/AudioClient.h"

#include "EngineUse.h"
#include "support/LogCapture.h"
#include "util/LogInstanceManager.h"

#include <vyxaudio/Library.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Notice {
    uint32_t code;
    uint32_t value;
    bool operator==(const Notice&) const = default;
};

class EventHost : public IMMAudioClientSink {
public:
    void OnAudioStatusNotify(uint32_t code, uint32_t value) override { notices.push_back({code, value}); }
    void OnVDINotify(uint32_t code, void* value) override
    {
        uint32_t shown = 0;
        if (code == MM_NOTIFY_ERROR_INFO)
            shown = static_cast<uint32_t>(*static_cast<const int*>(value));
        if (code == MM_NOTIFY_NO_MEDIA_ERROR)
            noMedia = *static_cast<const tagAudioNoMediaErrorCode*>(value);
        if (code == MM_NOTIFY_MCS_INFO)
            shown = static_cast<uint32_t>(static_cast<const tagAudioMcsInfo*>(value)->m_Length);
        if (code == MM_NOTIFY_DATA_CONN_INFO)
            shown = static_cast<uint32_t>(static_cast<const tagAudioNetworkInfo*>(value)->m_Length);
        if (code == MM_NOTIFY_CIPHER_INFO)
            ciphers.emplace_back(static_cast<const tagAudioMediaCipherType*>(value)->cipher);
        notices.push_back({code, shown});
    }
    void OnUserNotify(uint32_t id, uint32_t code) override { notices.push_back({code, id}); }
    void OnActiveSpeakerNotify(tagActiveSpeakerList* list) override { lists.push_back(*list); }
    void OnActiveSpeakerChanged(uint32_t nodeId) override { speakers.push_back(nodeId); }
    void OnMuteNotify(uint32_t nodeId, uint32_t code) override
    {
        mutes.push_back({code, askMute ? askMute(nodeId) : 0});
    }

    /// What the host asks the client inside a mute notice.
    std::function<uint32_t(uint32_t)> askMute;
    /// The notice's code, and the answer to the question.
    std::vector<std::pair<uint32_t, uint32_t>> mutes;

    std::vector<Notice> notices;
    tagAudioNoMediaErrorCode noMedia{};
    std::vector<tagActiveSpeakerList> lists;
    std::vector<uint32_t> speakers;
    std::vector<std::string> ciphers;
};

void PutWord(std::vector<uint8_t>& bytes, uint32_t word)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(word >> shift));
}

// Type 205: a 16-bit count, then entries of {kind 0, user id, value}.
std::vector<uint8_t> ActiveSpeakers(std::initializer_list<std::pair<uint32_t, uint32_t>> usersAndValues)
{
    std::vector<uint8_t> bytes = {MMMSG_TYPE_ACTIVE_CHANGE_NOTIFY};
    const auto count = static_cast<uint16_t>(usersAndValues.size());
    bytes.insert(bytes.end(), {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
    for (const auto& [user, value] : usersAndValues) {
        PutWord(bytes, SelectChange::kActiveSpeaker);
        PutWord(bytes, user);
        PutWord(bytes, value);
    }
    return bytes;
}

class ConferenceEventsTest : public testing::Test {
protected:
    ConferenceEventsTest()
    {
        MMSetLogger(log.get());
        log->Clear(); // the lines that earlier tests wrote without a logger
    }
    ~ConferenceEventsTest() override { jvoutil::LogInstanceManager::sharedInstance()->setLogger(nullptr); }

    void Receive(std::vector<uint8_t> bytes)
    {
        client.OnReceiveCommand(CMmSID(), static_cast<unsigned int>(bytes.size()), bytes.data());
    }

    /// Hands the packets to the client, all of one length, round after round until it names an active speaker. A
    /// packet counts only hard on the heels of the one before; a slow machine may need another round.
    void HearUntilSomebodySpeaks(std::initializer_list<std::vector<uint8_t>*> packets)
    {
        for (int round = 0; round < 20 && host.speakers.empty(); ++round) {
            for (std::vector<uint8_t>* packet : packets)
                client.OnReceiveRTPData(static_cast<unsigned short>(packet->size()), packet->data(), 0);
            client.UpdateASN();
        }
    }

    void AddParticipants()
    {
        const CMmRosterInfo entries[] = {{101, 11, "Ann", 0, 0x1111}, {102, 12, "Bob", 0, 0x2222}};
        client.OnRosterChanged(MM_SESSION_CHANGE_ADD, entries, 2);
        host.notices.clear();
    }

    const std::shared_ptr<test::LogCapture> log = std::make_shared<test::LogCapture>();
    test::EngineUse engine;
    EventHost host;
    CMMAudioClientCtrlComm client{&host};
};

TEST_F(ConferenceEventsTest, AnEmptyMessageIsNotRead)
{
    // Zero bytes at a valid address: the address sanitizer reports any read of them.
    const auto empty = std::make_unique<unsigned char[]>(0);
    client.OnReceiveCommand(CMmSID(), 0, empty.get());
    client.OnReceiveCommand(CMmSID(), 4, nullptr);
    EXPECT_FALSE(log->Contains("unknow type"));

    Receive({MMMSG_TYPE_AUDIO_MUTE_ALL_MIC}); // only ever sent, so a received one is of no known type
    EXPECT_TRUE(log->Contains("unknow type 0"));
    EXPECT_TRUE(host.notices.empty());
}

struct CallResultCase {
    const char* what;
    uint32_t result;
    const char* expectedLine;
    const char* absentLine;
};

class CallResultWithoutSessionTest : public ConferenceEventsTest, public testing::WithParamInterface<CallResultCase> {};

TEST_P(CallResultWithoutSessionTest, TakesTheMismatchOrTheFailurePath)
{
    const CallResultCase& c = GetParam();
    std::vector<uint8_t> bytes = {MMMSG_TYPE_CALL_APP_SVR_RESULT, 0, 0}; // no session information
    PutWord(bytes, c.result);
    bytes.insert(bytes.end(), {0, 0}); // nor breakout information
    Receive(bytes);

    EXPECT_EQ(host.notices, (std::vector<Notice>{{MM_NOTIFY_ERROR_INFO, c.result}, {MM_NOTIFY_NO_MEDIA_ERROR, 0}}));
    EXPECT_EQ(host.noMedia.type, tagAudioNoMediaErrorCode::kCallResult);
    EXPECT_EQ(host.noMedia.result, c.result);
    EXPECT_TRUE(log->Contains(c.expectedLine));
    EXPECT_FALSE(log->Contains(c.absentLine));
}

INSTANTIATE_TEST_SUITE_P(Results, CallResultWithoutSessionTest,
                         testing::Values(CallResultCase{"success", 0, "Call Pelso result not mached ", "prober stop"},
                                         CallResultCase{"failure", 5, "prober stop SUCCEED.", "not mached"}),
                         [](const auto& info) { return info.param.what; });

TEST_F(ConferenceEventsTest, AListWithoutKnownSpeakersReachesTheHostZeroed)
{
    AddParticipants();
    Receive(ActiveSpeakers({{11, 7}}));
    Receive(ActiveSpeakers({{99, 5}}));

    ASSERT_EQ(host.lists.size(), 2u);
    EXPECT_EQ(host.lists[0].count, 1u);
    EXPECT_EQ(host.lists[0].nodeIds[0], 101u);
    EXPECT_EQ(host.lists[0].value, 7u);

    const tagActiveSpeakerList& empty = host.lists[1];
    EXPECT_EQ(empty.count, 0u);
    EXPECT_TRUE(std::all_of(std::begin(empty.nodeIds), std::end(empty.nodeIds), [](uint32_t id) { return id == 0; }));
    EXPECT_EQ(empty.value, 0u);
    EXPECT_EQ(empty.callInUserId, 0u);
}

TEST_F(ConferenceEventsTest, OnlyAContributingSourceNamesWhoIsHeard)
{
    AddParticipants();
    constexpr size_t kDense = 100;
    // No contributing source, but the payload starts with the bytes of Ann's.
    std::vector<uint8_t> sourceless(kDense, 0);
    sourceless[0] = 0x80;
    sourceless[14] = 0x11;
    sourceless[15] = 0x11;
    std::vector<uint8_t> fromBob(kDense, 0);
    fromBob[0] = 0x81;
    fromBob[14] = 0x22;
    fromBob[15] = 0x22;

    HearUntilSomebodySpeaks({&sourceless, &sourceless, &fromBob});
    EXPECT_EQ(host.speakers, std::vector<uint32_t>{102});
}

// A participant whose CSI is still 0 has sent no media, so a packet that names source 0 cannot be theirs.
TEST_F(ConferenceEventsTest, SourceZeroIsNotTakenForAParticipantWithoutMedia)
{
    const CMmRosterInfo entries[] = {{103, 13, "Cy", 0, 0}, {102, 12, "Bob", 0, 0x2222}};
    client.OnRosterChanged(MM_SESSION_CHANGE_ADD, entries, 2);
    constexpr size_t kDense = 100;
    std::vector<uint8_t> fromZero(kDense, 0);
    fromZero[0] = 0x81;
    std::vector<uint8_t> fromBob = fromZero;
    fromBob[14] = 0x22;
    fromBob[15] = 0x22;

    HearUntilSomebodySpeaks({&fromZero, &fromZero, &fromBob});
    EXPECT_EQ(host.speakers, std::vector<uint32_t>{102});
}

// A host that hears of a participant's mute and asks for it at once must get the state that it was just told of.
TEST_F(ConferenceEventsTest, AMuteNoticeFindsTheRosterChangedAlready)
{
    AddParticipants();
    host.askMute = [this](uint32_t nodeId) { return static_cast<uint32_t>(client.MMGetMuteStatus(nodeId)); };
    // Type 158: a count, then {user id, muted, by self} for each, then a value word.
    const auto mute = [](bool muted, bool bySelf) {
        std::vector<uint8_t> bytes = {MMMSG_TYPE_AUDIO_MUTE_MIC, 1};
        PutWord(bytes, 11);
        bytes.insert(bytes.end(), {static_cast<uint8_t>(muted), static_cast<uint8_t>(bySelf)});
        PutWord(bytes, 0);
        return bytes;
    };
    Receive(mute(true, false));
    Receive(mute(false, false));
    Receive(mute(true, true));

    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{MM_NOTIFY_MUTED_BY_OTHER, MM_NOTIFY_MUTED_BY_OTHER},
                                                                 {MM_NOTIFY_UNMUTED, MM_NOTIFY_UNMUTED},
                                                                 {MM_NOTIFY_MUTED_BY_SELF, MM_NOTIFY_MUTED_BY_SELF}};
    EXPECT_EQ(host.mutes, expected);
}

TEST_F(ConferenceEventsTest, OverlongServerAndLocalAddressesAreNotPassedOn)
{
    const std::string fits(128, 'm');
    const std::string overlong(129, 'm');
    MmMCSInfo server{fits.c_str(), 128, 443};
    MmMCSInfo overlongServer{overlong.c_str(), 129, 443};
    client.OnMCSInfo(&server);
    client.OnMCSInfo(&overlongServer);
    client.OnMCSInfo(nullptr);

    // Connected (0) either way; only an address that fits is handed on.
    client.OnDataConnInfo(MmStConnInfo{5000, CCmString(std::string(256, 'a'))}, 0);
    client.OnDataConnInfo(MmStConnInfo{5001, CCmString(std::string(257, 'a'))}, 0);

    EXPECT_EQ(host.notices, (std::vector<Notice>{{MM_NOTIFY_MCS_INFO, 128},
                                                 {MM_NOTIFY_DATA_TRANSPORT, 0},
                                                 {MM_NOTIFY_DATA_CONN_INFO, 256},
                                                 {MM_NOTIFY_DATA_TRANSPORT, 0}}));
}

TEST_F(ConferenceEventsTest, TheCipherNoticeFollowsTheServersKeyVersion)
{
    // Versions 1 (the initial one) and 4 name no cipher, so the host hears nothing of them.
    for (const uint16_t version : {1, 2, 3, 4}) {
        MmSessionEncryptInfoEx info{version, CCmString(std::string(16, 'r')), CCmString(std::string(16, 'i'))};
        client.OnMcsEncryptInfo(&info);
    }
    EXPECT_EQ(host.ciphers, (std::vector<std::string>{"AES_128_CBC", "AES_256_GCM"}));
    EXPECT_TRUE(log->Contains("cipherType.length() > 0"));
}

TEST_F(ConferenceEventsTest, ANodeLeavesWithItsLastUserId)
{
    AddParticipants();
    // Ann comes back under her user id on another node, and Bob's node gets a second user id.
    const CMmRosterInfo again[] = {{103, 11, "Ann", 0, 0x1111}, {102, 13, "Bob", 0, 0x3333}};
    client.OnRosterChanged(MM_SESSION_CHANGE_ADD, again, 2);
    EXPECT_EQ(host.notices, (std::vector<Notice>{
                                {MM_NOTIFY_USER_LEAVE, 103}, {MM_NOTIFY_USER_JOIN, 103}, {MM_NOTIFY_USER_JOIN, 102}}));
    host.notices.clear();

    const CMmRosterInfo bob[] = {{102, 12, "Bob", 0, 0}, {102, 12, "Bob", 0, 0}, {102, 13, "Bob", 0, 0}};
    client.OnRosterChanged(MM_SESSION_CHANGE_REMOVE, bob, 3); // the repeated entry is no longer known
    EXPECT_EQ(host.notices, (std::vector<Notice>{{MM_NOTIFY_USER_LEAVE, 102}}));
}

struct DispatchCase {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* line; // null: the message leaves no line at all
};

class DispatchTest : public ConferenceEventsTest, public testing::WithParamInterface<DispatchCase> {};

// A message that does not decode carries a marker in place of its type, so that no handler sees it.
TEST_P(DispatchTest, IsServedByTheTypeItDecodesAs)
{
    const DispatchCase& c = GetParam();
    Receive(c.bytes);
    if (c.line)
        EXPECT_TRUE(log->Contains(c.line)) << c.line;
    else
        EXPECT_FALSE(log->Contains("unknow type"));
    EXPECT_TRUE(host.notices.empty());
}

std::vector<uint8_t> JitterStatistics()
{
    const CJitterStatusInfo statistics(7, 8, 9, 10, "Ann");
    const CMmPduVoipJitterStat pdu(&statistics);
    return {pdu.GetBytes().begin(), pdu.GetBytes().end()};
}

INSTANTIATE_TEST_SUITE_P(
    Messages, DispatchTest,
    testing::Values(DispatchCase{"ShortPresenter", {MMMSG_TYPE_AUDIO_SET_PRESENTER, 0, 0}, "unknow type 150"},
                    DispatchCase{"ShortRecordingReport", {MMMSG_TYPE_NBR_APP_STATUS_REPORT}, "unknow type 48"},
                    // An empty list of speakers, then a word.
                    DispatchCase{"RetiredSpeaker",
                                 {MMMSG_TYPE_AUDIO_SPEAKER, 0, 0, 0, 0, 0},
                                 "MMMSG_TYPE_AUDIO_SPEAKER is not support anymore"},
                    DispatchCase{"JitterStatistics", JitterStatistics(), nullptr}),
    [](const auto& info) { return info.param.what; });

} // namespace
