#include "ReportFixture.h"

namespace test {
namespace {

constexpr uint8_t kIndexMessage = 171;
constexpr uint8_t kPauseStatus = 2;
constexpr uint8_t kResumeStatus = 6;

class RecordingTest : public WatchedCallTest {
protected:
    void SetUp() override
    {
        WatchedCallTest::SetUp();
        AddParty();
        ASSERT_TRUE(Attendee().Join(m_watched, {.name = "B", .nodeId = 2002}));
        ASSERT_TRUE(Presenter().Join(m_watched, {.name = "A", .nodeId = 1001, .presenter = true}));
        m_presenterId = Entered(1001).value_or(server::Participant{}).entry.userId;
        ASSERT_NE(m_presenterId, 0u);
    }

    /// Both hosts have seen these recording events, in this order.
    bool BothSaw(const std::vector<uint32_t>& events)
    {
        return WaitUntil(
            [&] { return Presenter().Events().Recording() == events && Attendee().Events().Recording() == events; });
    }

    /// The last pause or resume command that the server received.
    std::vector<uint8_t> LastStatusCommand()
    {
        const auto commands = m_received.From(1001, kRecordStatusMessage);
        return commands.empty() ? std::vector<uint8_t>{} : commands.back().bytes;
    }

    Party& Presenter() { return *m_parties.at(0); }
    Party& Attendee() { return *m_parties.at(1); }

    uint32_t m_presenterId = 0;
};

TEST_F(RecordingTest, EachCommandReachesTheServerWhole)
{
    const char location[] = "recordings/meeting-4242";
    const StdCBTOKEN token{.dwToken = 99, .chCBIP = "10.1.2.3"};
    ASSERT_EQ(
        Presenter().Client().MMStartNBR(token, 1, reinterpret_cast<const uint8_t*>(location), sizeof location - 1), 0);
    ASSERT_TRUE(BothSaw({kRecordingRunning}));
    // A start still pending when the server confirms the presenter's role is sent again, whole and the same.
    const auto starts = m_received.From(1001, kRecordStartMessage);
    ASSERT_FALSE(starts.empty());
    for (const auto& again : starts)
        EXPECT_EQ(again.bytes, starts[0].bytes);
    WireReader start(starts[0].bytes, 1);
    EXPECT_EQ(start.U32(), m_presenterId);
    EXPECT_EQ(start.U32(), 99u);
    EXPECT_EQ(start.Text(), "10.1.2.3");
    ASSERT_EQ(start.U32(), sizeof location - 1);
    EXPECT_EQ(start.Chars(sizeof location - 1), location);
    EXPECT_EQ(start.U8(), 1u) << "flag";
    EXPECT_EQ(start.Left(), 0u);
    // Once the recorder runs, the presenter tells it how the media are protected, as index data.
    ASSERT_TRUE(WaitUntil([&] { return !m_received.From(1001, kIndexMessage, kIndexKind).empty(); }));

    for (const auto& [request, status] :
         {std::pair{kPauseRecording, kPauseStatus}, std::pair{uint8_t{0}, kResumeStatus}}) {
        SCOPED_TRACE(int(request));
        const size_t before = m_received.From(1001, kRecordStatusMessage).size();
        ASSERT_EQ(Presenter().Client().MMPauseNBR(request), 0);
        ASSERT_TRUE(WaitUntil([&] { return m_received.From(1001, kRecordStatusMessage).size() > before; }));
        const auto command = LastStatusCommand();
        WireReader read(command, 1);
        EXPECT_EQ(read.U32(), m_presenterId);
        EXPECT_EQ(read.U8(), status);
        EXPECT_EQ(read.U32(), 0u);
        EXPECT_EQ(read.Left(), 0u);
    }
    EXPECT_TRUE(BothSaw({kRecordingRunning, kRecordingPaused, kRecordingRunning}));

    ASSERT_EQ(Presenter().Client().MMStopNBR(3), 0);
    ASSERT_TRUE(WaitUntil([&] { return !m_received.From(1001, kRecordStopMessage).empty(); }));
    WireReader stop(m_received.From(1001, kRecordStopMessage).front().bytes, 1);
    EXPECT_EQ(stop.U32(), m_presenterId);
    EXPECT_EQ(stop.U32(), 3u) << "reason";
    EXPECT_EQ(stop.U32(), 99u) << "token";
    EXPECT_EQ(stop.Left(), 0u);
    // This server reports the end as a status report, which the hosts hear as a failure and then the stop.
    EXPECT_TRUE(BothSaw({kRecordingRunning, kRecordingPaused, kRecordingRunning, kRecordingFailed, kRecordingStopped}));
}

TEST_F(RecordingTest, OnlyThePresentersCommandsAreSent)
{
    const char location[] = "recordings/meeting-4242";
    const StdCBTOKEN token{.dwToken = 7, .chCBIP = "10.1.2.3"};
    EXPECT_EQ(Attendee().Client().MMStartNBR(token, 0, reinterpret_cast<const uint8_t*>(location), sizeof location - 1),
              0);
    EXPECT_EQ(Attendee().Client().MMStopNBR(0), 0);
    // The presenter's start, sent after them, is the first that arrives.
    ASSERT_EQ(
        Presenter().Client().MMStartNBR(token, 0, reinterpret_cast<const uint8_t*>(location), sizeof location - 1), 0);
    ASSERT_TRUE(BothSaw({kRecordingRunning}));
    EXPECT_TRUE(m_received.From(2002, kRecordStartMessage).empty());
    EXPECT_TRUE(m_received.From(2002, kRecordStopMessage).empty());
}

TEST_F(RecordingTest, AnAttendeeMadePresenterMayRecord)
{
    ASSERT_EQ(Attendee().Client().MMSetPresenter(true), 0);
    const char location[] = "recordings/meeting-4242";
    const StdCBTOKEN token{.dwToken = 5, .chCBIP = "10.1.2.3"};
    ASSERT_EQ(Attendee().Client().MMStartNBR(token, 0, reinterpret_cast<const uint8_t*>(location), sizeof location - 1),
              0);
    EXPECT_TRUE(BothSaw({kRecordingRunning}));
    // Once or, when the server's confirmation of the role comes after the start, twice.
    EXPECT_FALSE(m_received.From(2002, kRecordStartMessage).empty());
}

TEST_F(RecordingTest, AStartWithoutALocationOrAddressSendsNothingAndHarmsNothing)
{
    // The host says that a location follows and gives none; no recorder address either.
    const StdCBTOKEN noAddress{.dwToken = 5, .chCBIP = nullptr};
    EXPECT_EQ(Presenter().Client().MMStartNBR(noAddress, 0, nullptr, 12), 0);
    // The next start, with both, is the first to be sent, and carries its own texts.
    const char location[] = "recordings/meeting-4242";
    const StdCBTOKEN token{.dwToken = 6, .chCBIP = ""};
    ASSERT_EQ(
        Presenter().Client().MMStartNBR(token, 0, reinterpret_cast<const uint8_t*>(location), sizeof location - 1), 0);
    ASSERT_TRUE(BothSaw({kRecordingRunning}));
    // A start still pending when the server confirms the presenter's role is sent again, so the second start may
    // go out twice; the first, which had nothing to send, never does.
    const auto starts = m_received.From(1001, kRecordStartMessage);
    ASSERT_FALSE(starts.empty());
    for (const auto& sent : starts) {
        WireReader start(sent.bytes, 1);
        start.U32();
        EXPECT_EQ(start.U32(), 6u);
        EXPECT_EQ(start.Text(), "");
        EXPECT_EQ(start.U32(), sizeof location - 1);
    }
}

TEST_F(RecordingTest, APausedRecordingIsPausedAgainAfterARejoin)
{
    const char location[] = "recordings/meeting-4242";
    const StdCBTOKEN token{.dwToken = 99, .chCBIP = "10.1.2.3"};
    ASSERT_EQ(
        Presenter().Client().MMStartNBR(token, 0, reinterpret_cast<const uint8_t*>(location), sizeof location - 1), 0);
    ASSERT_TRUE(BothSaw({kRecordingRunning}));
    ASSERT_EQ(Presenter().Client().MMPauseNBR(kPauseRecording), 0);
    ASSERT_TRUE(BothSaw({kRecordingRunning, kRecordingPaused}));

    // The server forgets the recording with the connections; the presenter's client starts it again, paused.
    m_watched.Stop();
    m_watched.Start();
    EXPECT_TRUE(WaitUntil([&] { return Presenter().Events().Status(MM_NOTIFY_REJOIN_RESULT) == kAudioJoined; }));
    EXPECT_TRUE(WaitUntil([&] {
        return Presenter().Events().Recording() ==
               std::vector<uint32_t>{kRecordingRunning, kRecordingPaused, kRecordingRunning, kRecordingPaused};
    })) << ::testing::PrintToString(Presenter().Events().Recording());
    ASSERT_EQ(LastStatusCommand().size(), 10u);
    EXPECT_EQ(LastStatusCommand()[5], kPauseStatus);
    EXPECT_GE(m_received.From(1001, kRecordStartMessage).size(), 2u);

    // Resuming after the re-join works as before it.
    ASSERT_EQ(Presenter().Client().MMPauseNBR(0), 0);
    EXPECT_TRUE(WaitUntil([&] { return Presenter().Events().Recording().back() == kRecordingRunning; }));
}

} // namespace
} // namespace test
