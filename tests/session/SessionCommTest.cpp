#include "session/SessionComm.h"

#include "conference/Session.h"
#include "pdu/Messages.h"
#include "pdu/StatusMessages.h"
#include "support/Wait.h"
#include "util/LoggingFixture.h"

#include <gmock/gmock.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

/// Keeps what is sent; the other operations are not used here.
class SentMessages : public IMmClientSession {
public:
    struct Sent {
        uint32_t sessionId;
        uint8_t kind;
        std::vector<uint8_t> bytes;
        uint32_t flags;
    };

    int SendData(uint32_t sessionId, uint8_t kind, uint32_t length, const void* bytes, uint32_t flags) override
    {
        std::lock_guard lock(m_mutex);
        const auto* begin = static_cast<const uint8_t*>(bytes);
        sent.push_back({sessionId, kind, {begin, begin + length}, flags});
        return 0;
    }

    /// The last message, decoded.
    template <class Message>
    std::unique_ptr<Message> Last()
    {
        std::lock_guard lock(m_mutex);
        auto packet = DecodeMessage(sent.back().bytes);
        auto* message = dynamic_cast<Message*>(packet.get());
        EXPECT_NE(message, nullptr);
        std::ignore = packet.release();
        return std::unique_ptr<Message>(message);
    }

    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return sent.size();
    }

    int JoinSession(const char*, uint16_t, uint8_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                    uint32_t, uint32_t, uint32_t, uint64_t) override
    {
        return 0;
    }
    int JoinBoSession(const char*, uint16_t, uint8_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint32_t,
                      uint16_t, const uint8_t*, uint32_t, uint32_t, uint32_t, uint64_t) override
    {
        return 0;
    }
    int StartPreparedSession() override { return 0; }
    int LeaveSession(uint32_t, int) override { return 0; }
    int ChangeUserRole(uint32_t, uint32_t) override { return 0; }
    int SetOption(uint32_t, const void*) override { return 0; }
    int GetOption(uint32_t, void*) override { return -1; }
    void SetServerType(long) override {}
    int SendSDPOffer(const char*) override { return 0; }
    void SetClientInfo(const char*) override {}
    int SendMediaData(uint32_t, const void*, uint32_t) override { return 0; }
    void SetMCCUrls(const char*, uint32_t) override {}
    void SetViewOnly(bool) override {}

    std::vector<Sent> sent;

private:
    std::mutex m_mutex;
};

CMmChannelInfo Speaker(uint32_t id)
{
    return {1, id, 0, MM_CHANNEL_AUDIO_SPEAKER};
}

CMmChannelInfo Listener(uint32_t id)
{
    return {1, id, 0, MM_CHANNEL_AUDIO_LISTENER};
}

class SessionCommTest : public LoggingFixture {
protected:
    SessionCommTest()
    {
        comm.SetSessionInfo(77, 5, "alice", 9);
        comm.SetConfInfo(123456789012ull, 31);
        comm.SetSessionCtrl(&session);
    }

    void Add(std::vector<CMmChannelInfo> channels) { comm.ChannelAdd(channels.data(), channels.size()); }
    void Remove(std::vector<CMmChannelInfo> channels) { comm.ChannelRemove(channels.data(), channels.size()); }

    /// Fills speaker slots 2 and 7 only, with the channel 100 current.
    void FillSlotsTwoAndSeven()
    {
        for (uint32_t id = 1; id <= 8; ++id)
            Add({Speaker(id), Listener(id)});
        for (uint32_t id : {1u, 2u, 4u, 5u, 6u, 7u})
            Remove({Speaker(id), Listener(id)});
        Add({Speaker(100), Listener(100)}); // the first free slot is 0
    }

    SentMessages session;
    CMMAudioSessionComm comm;
};

TEST_F(SessionCommTest, AddedChannelBecomesCurrentAndDuplicatesAreIgnored)
{
    Add({Speaker(10), Listener(20), {1, 30, 0, "AUDIO_OTHER"}});
    EXPECT_EQ(comm.GetChannelID_Speaker(), 10u);
    Add({Speaker(11)});
    Add({Speaker(10)});
    EXPECT_EQ(comm.GetChannelID_Speaker(), 11u);
    EXPECT_TRUE(log->Contains("find a duplicate speaker channel 10"));
    EXPECT_TRUE(log->Contains("listener channel ADD channelID 20 save to 0"));
    EXPECT_TRUE(log->Contains("speaker channel ADD channelID 11 save to 1"));
}

TEST_F(SessionCommTest, EleventhChannelTakesTheFirstSlot)
{
    for (uint32_t id = 1; id <= 11; ++id)
        Add({Speaker(id)});
    EXPECT_EQ(comm.GetChannelID_Speaker(), 11u);
    EXPECT_TRUE(log->Contains("can not find valid buffer to save channel 11"));
    EXPECT_TRUE(log->Contains("speaker channel ADD channelID 11 save to 0"));
    Remove({Speaker(11)});
    EXPECT_TRUE(log->Contains("remove Speaker channelID 11 save ID 0"));
}

TEST_F(SessionCommTest, SuccessorOfTheCurrentChannelDependsOnTheSpeakerRole)
{
    // Slots 2 and 7 hold the channels 3 and 8, and slot 0 the current channel 100.
    struct Case {
        int speakerStatus;
        uint32_t speaker;
        uint32_t listener;
    };
    for (const Case c : {Case{1, 8, 3}, Case{0, 3, 8}}) {
        comm.ChannelClear();
        FillSlotsTwoAndSeven();
        comm.SetSpeakerStatus(c.speakerStatus);
        Remove({Speaker(100), Listener(100)});
        EXPECT_EQ(comm.GetChannelID_Speaker(), c.speaker) << c.speakerStatus;
    }
    EXPECT_TRUE(log->Contains("speaker channel remove 100, try to find a valid speaker Channel "));
    EXPECT_TRUE(log->Contains("listener channel remove 100, try to find a valid speaker Channel "));
}

TEST_F(SessionCommTest, RemovingTheOnlyOrAnotherChannelKeepsTheCurrentId)
{
    Add({Speaker(5), Speaker(6)});
    Remove({Speaker(5)});
    EXPECT_EQ(comm.GetChannelID_Speaker(), 6u);
    Remove({Speaker(6)});
    EXPECT_EQ(comm.GetChannelID_Speaker(), 6u);
    Add({Speaker(6)}); // its slot was freed, so it is no duplicate
    EXPECT_FALSE(log->Contains("find a duplicate"));
}

TEST_F(SessionCommTest, InformationTraceEndsInTheEmptySystemDescription)
{
    EXPECT_EQ(comm.SendAudioInfoTrace(3, "abc"), 0);
    ASSERT_EQ(session.Count(), 1u);
    EXPECT_EQ(session.sent[0].sessionId, 9u);
    EXPECT_EQ(session.sent[0].kind, MM_DATA_KIND_COMMAND);
    EXPECT_EQ(session.sent[0].flags, 0u);
    const auto trace = session.Last<CMmPduAudioInfoTrace>();
    EXPECT_EQ(trace->GetTraceType(), 3);
    EXPECT_EQ(trace->GetNodeID(), 5u);
    EXPECT_EQ(trace->GetUserID(), 77u);
    EXPECT_EQ(trace->GetUserName(), "alice");
    EXPECT_EQ(trace->GetTraceInfo(), "abc, ");
    EXPECT_TRUE(log->Contains("send nodeID:5, userID:77 , infoType:3"));
}

TEST_F(SessionCommTest, TooLongTraceIsSentEmptyAndReportedAsFailed)
{
    EXPECT_EQ(comm.SendAudioInfoTrace(1, std::string(1100, 't')), -1);
    ASSERT_EQ(session.Count(), 1u);
    const auto trace = session.Last<CMmPduAudioInfoTrace>();
    EXPECT_EQ(trace->GetTraceType(), CMmPduAudioInfoTrace::kNoTraceType);
    EXPECT_EQ(trace->GetTraceInfo(), "");

    comm.SetSessionCtrl(nullptr);
    EXPECT_EQ(comm.SendAudioInfoTrace(1, "x"), -1);
    comm.SendTrackPDU("loc", "t");
    comm.UpdateUserStatus(100, 1, 0);
    EXPECT_EQ(session.Count(), 1u);
}

TEST_F(SessionCommTest, UserStatusIsSentWhenItChangedEnoughOrAgedOut)
{
    comm.UpdateUserStatus(100, 3, 4);
    ASSERT_EQ(session.Count(), 1u);
    const auto status = session.Last<CMmPduVoIPUserStatus>();
    ASSERT_EQ(status->GetInfoAmount(), 1u);
    const MM_USER_STATUS_INFO& info = status->GetInfoList()[0];
    EXPECT_EQ(info.userId, 77u);
    EXPECT_EQ(info.param, 4u);
    EXPECT_EQ(info.sessionId, 9u);
    EXPECT_EQ(info.channelId, 3u);
    EXPECT_EQ(info.values[0], 100u);

    comm.UpdateUserStatus(110, 3, 0); // 10 %
    EXPECT_EQ(session.Count(), 1u);
    comm.UpdateUserStatus(116, 3, 0); // 16 %
    EXPECT_EQ(session.Count(), 2u);
    comm.UpdateUserStatus(116, 3, 0);
    EXPECT_EQ(session.Count(), 2u);
    AdvanceClock(31s);
    comm.UpdateUserStatus(116, 3, 0);
    EXPECT_EQ(session.Count(), 3u);
}

TEST_F(SessionCommTest, TrackTextNamesTheSessionAndTheUser)
{
    comm.SendTrackPDU("loc-1", "CPUDescription x");
    auto track = session.Last<CMmPduAudioStaticInfo>();
    EXPECT_EQ(track->GetKind(), CMmPduAudioStaticInfo::kTrack);
    EXPECT_EQ(track->GetText(), "[INFO] Ver 0 LocationID loc-1 SiteID 31 ConfId 123456789012 SessType 8 UserId 77 "
                                "UserName alice CPUDescription x");

    comm.SendTrackPDU(nullptr, "t");
    track = session.Last<CMmPduAudioStaticInfo>();
    EXPECT_THAT(std::string(track->GetText()), testing::HasSubstr(" LocationID  SiteID 31"));
}

// The client takes the session back while its timers still send; the send in progress must finish first.
TEST_F(SessionCommTest, TakingTheSessionBackWaitsForASendInProgress)
{
    auto doomed = std::make_unique<SentMessages>();
    comm.SetSessionCtrl(doomed.get());
    std::atomic<bool> stop = false;
    std::thread sender([&] {
        while (!stop)
            comm.SendTrackPDU("loc", "t");
    });
    ASSERT_TRUE(test::WaitUntil([&] { return doomed->Count() > 0; }));
    comm.SetSessionCtrl(nullptr);
    doomed.reset(); // the session library destroys it
    stop = true;
    sender.join();
}

TEST(SystemDescriptionTest, LeavesTheTextAlone)
{
    std::string text = "kept";
    EXPECT_EQ(MmAudioGetSystemDescription(text), 0);
    EXPECT_EQ(text, "kept");
}

} // namespace
