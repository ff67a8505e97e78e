/*
 * Runs calls with one to three clients against the fixture's server and checks what each
 * participant hears, what its host is told and what the server receives. First() and AddParty()
 * supply the parties, Join() takes each into the call with its options, and Hears() and Events()
 * give the sound and the notices that came back. Where a test is about speech, the listening side
 * joins before the speaker, and the index given as speech is the one looked for with Speech().
 * Results arrive some time after the call that causes them, so the tests wait for a state to come
 * true, while silence is proved by listening for a fixed time. Server, log and inbox belong to the
 * fixture, and the order of joins, key changes and server stops is part of what is tested.
 */
#include "CallFixture.h"

#include "conference/Codes.h"
#include "pdu/Messages.h"
#include "pdu/StatusMessages.h"

namespace test {
namespace {

TEST_F(CallTest, WhatOneSaysTheOtherHears)
{
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002}));
    // The speech option is an optional index, so 0 is a real choice that plays Speech(0). The
    // listener above leaves it out and has nothing to say.
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 0}));

    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    EXPECT_TRUE(listener.WaitForEntry(1001));
}

TEST_F(CallTest, UserWhoJoinsMutedIsNotHeard)
{
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 0, .muted = true}));
    // The speaker must be known to the listener before the silence below means anything; otherwise
    // it could be quiet just because the speaker had not arrived yet.
    EXPECT_TRUE(listener.WaitForEntry(1001));

    EXPECT_TRUE(IsSilence(listener.Hears().Listen(2s)));

    // The unmute works without a new join. Hearing the speech now also shows that the earlier
    // silence came from the mute and not from a broken path.
    EXPECT_EQ(speaker.Client().MMMuteMicrophone(false), 0);
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
}

} // namespace
} // namespace test

namespace test {
namespace {

// One row of the cipher table: the join options that choose a mode, and the cipher name expected
// for it.
struct CipherCase {
    // Also the last part of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* mode;
    uint8_t encryption;
    uint8_t encryptFlag;
    std::map<std::string, bool> switches;
    // True gives both parties the same 32-byte session key; false leaves the key empty.
    bool endToEnd;
    std::string cipher; ///< as the host is told; empty for no notice
};

class EncryptedCallTest : public CallTest, public testing::WithParamInterface<CipherCase> {};

TEST_P(EncryptedCallTest, SpeechPassesAndTheHostLearnsTheCipher)
{
    const CipherCase& mode = GetParam();
    const std::vector<uint8_t> sessionKey = mode.endToEnd ? std::vector<uint8_t>(32, 0xC3) : std::vector<uint8_t>{};
    // Both parties take their options from here, so they differ in name, node and speech but
    // cannot drift apart in encryption, switches or key.
    const auto options = [&](const char* name, uint32_t node, std::optional<int> speech) {
        return JoinOptions{.name = name,
                           .nodeId = node,
                           .speech = speech,
                           .encryption = mode.encryption,
                           .encryptFlag = mode.encryptFlag,
                           .switches = mode.switches,
                           .sessionKey = sessionKey};
    };
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, options("B", 2002, std::nullopt)));
    ASSERT_TRUE(speaker.Join(m_server, options("A", 1001, 1)));

    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(1)));
    // The notice is read without a wait, so this has to follow the heard speech. An empty cipher
    // expects no notice, "srtp" matches the end of the text, and another name must match in full.
    if (mode.cipher.empty())
        EXPECT_EQ(listener.Events().Cipher(), "");
    else if (mode.cipher == "srtp")
        EXPECT_TRUE(listener.Events().Cipher().ends_with(" srtp")) << listener.Events().Cipher();
    else
        EXPECT_EQ(listener.Events().Cipher(), mode.cipher);
    // The capture is searched after both joins are done, so it covers what they wrote.
    EXPECT_FALSE(m_log->Contains(kTicket));
    // SRTP keys travel in the SDP, which is logged with them masked.
    for (const LogCapture::Line& line : m_log->Lines())
        for (size_t at = line.text.find("inline:"); at != std::string::npos; at = line.text.find("inline:", at + 1))
            EXPECT_EQ(line.text.compare(at, 10, "inline:***"), 0) << line.text;
}

// With encryption 2, the other fields decide the name: flag 1 gives AES_128_CBC, flag 0 gives none
// unless a switch selects GCM or SRTP, and flag 1 with a session key gives AES_256_CBC. The lambda
// turns the row's mode into the test's suffix, for example "/gcm".
INSTANTIATE_TEST_SUITE_P(
    Modes, EncryptedCallTest,
    testing::Values(CipherCase{"none", 0, 0, {}, false, ""}, CipherCase{"cbc", 2, 1, {}, false, "AES_128_CBC"},
                    // Key version 1 has no name, so no cipher notice comes, although the media is encrypted.
                    CipherCase{"unnamed", 2, 0, {}, false, ""},
                    CipherCase{"gcm", 2, 0, {{"FeaturePayLoads/EnableAES256GCMForNonE2E", true}}, false, "AES_256_GCM"},
                    // The server hands out keys of version 3, but the mode does not encrypt: no cipher is named.
                    CipherCase{"gcmKeysUnused", 0, 0, {{"FeaturePayLoads/EnableAES256GCMForNonE2E", true}}, false, ""},
                    CipherCase{"srtp", 2, 0, {{"FeaturePayLoads/EnableSecureAudioAndVideo", true}}, false, "srtp"},
                    CipherCase{"e2e", 2, 1, {}, true, "AES_256_CBC"}),
    [](const testing::TestParamInfo<CipherCase>& info) { return std::string(info.param.mode); });

} // namespace
} // namespace test

namespace test {
namespace {

TEST_F(CallTest, ThreeTalkAndThePresenterCanMuteASpeaker)
{
    Party& speaker = First();
    Party& moderator = AddParty();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, {.name = "C", .nodeId = 3003}));
    ASSERT_TRUE(moderator.Join(m_server, {.name = "B", .nodeId = 2002, .presenter = true}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 2}));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(2)));
    EXPECT_TRUE(moderator.Hears().WaitForSpeech(Speech(2)));
    for (const uint32_t node : {1001u, 2002u})
        EXPECT_TRUE(listener.WaitForEntry(node)) << node;

    // Kept in a variable because MMDisableMicrophone takes a pointer to a list of nodes and its
    // length, here a list of one.
    const uint32_t muted = speaker.NodeId();
    // The mute names the speaker by node, so the moderator has to know that participant first.
    // ASSERT stops the test here, since the steps below rest on it.
    ASSERT_TRUE(moderator.WaitForEntry(muted));
    EXPECT_EQ(moderator.Client().MMDisableMicrophone(&muted, 1, true, false), 0);
    // The mute is followed through three places: the speaker's own host, the listener's view of
    // the speaker, and finally the sound.
    EXPECT_TRUE(WaitUntil([&] { return speaker.Events().SelfMuted(); }));
    EXPECT_TRUE(WaitUntil([&] { return listener.Events().Mute(muted) == MM_NOTIFY_MUTED_BY_OTHER; }));
    // Speech already on its way may still be heard for a moment, so this waits until silence sets
    // in instead of demanding it at once.
    EXPECT_TRUE(listener.Hears().WaitForSilence(1500ms));

    // Muted by another, the user may not unmute without leave to do so.
    EXPECT_EQ(speaker.Client().MMGetSelfMuteStatus(), true);
    // The result is not looked at; what counts is that the listener still hears nothing
    // afterwards.
    speaker.Client().MMMuteMicrophone(false);
    EXPECT_TRUE(IsSilence(listener.Hears().Listen(1s)));
    // The same call with false as its third argument lifts the mute. The speech comes back without
    // another MMMuteMicrophone by the speaker.
    EXPECT_EQ(moderator.Client().MMDisableMicrophone(&muted, 1, false, false), 0);
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(2)));
}

TEST_F(CallTest, AClientMeetsAgainWithAnotherCipher)
{
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002, .encryption = 2, .encryptFlag = 1}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 0, .encryption = 2, .encryptFlag = 1}));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    EXPECT_EQ(listener.Events().Cipher(), "AES_128_CBC");

    const std::map<std::string, bool> gcm = {{"FeaturePayLoads/EnableAES256GCMForNonE2E", true}};
    // Both leave before either joins again, so the second meeting does not begin with one party
    // still on the first cipher. The same client objects are used for both meetings.
    for (Party* party : {&speaker, &listener})
        party->Client().MMStopAudio(0);
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002, .encryption = 2, .switches = gcm}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 0, .encryption = 2, .switches = gcm}));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    // The name must have changed from the AES_128_CBC seen above, so a cipher kept from the first
    // meeting would fail here.
    EXPECT_EQ(listener.Events().Cipher(), "AES_256_GCM");
}

TEST_F(CallTest, ALostServerIsJoinedAgain)
{
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 0}));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));

    m_server.Stop();
    // The loss must have been noticed before the server starts again; otherwise the test could go
    // on without a rejoin having begun.
    EXPECT_TRUE(WaitUntil([&] { return listener.Events().Status(MM_NOTIFY_REJOIN_RESULT) == kAudioJoinRetrying; }));
    m_server.Start();
    // Neither party calls Join() again: the clients come back by themselves. Both states are
    // tested in one condition, as speech needs both ends in the call.
    EXPECT_TRUE(WaitUntil([&] {
        return listener.Events().Status(MM_NOTIFY_REJOIN_RESULT) == kAudioJoined &&
               speaker.Events().Status(MM_NOTIFY_REJOIN_RESULT) == kAudioJoined;
    }));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
}

// A client that joins again keeps its SSRC and, with SRTP, offers a fresh key and sequence numbers that start anew,
// often lower. The listener's window for that SSRC, under its own key, did not change: the speaker is heard at once,
// each time, however its numbers started.
TEST_F(CallTest, ASpeakerWhoJoinsAgainWithSrtpIsHeardAgainEachTime)
{
    const std::map<std::string, bool> srtp = {{"FeaturePayLoads/EnableSecureAudioAndVideo", true}};
    // Shared by the first join and the later ones, so that nothing but the rejoin itself differs
    // between rounds.
    const JoinOptions speakerJoin{.name = "A", .nodeId = 1001, .speech = 0, .encryption = 2, .switches = srtp};
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002, .encryption = 2, .switches = srtp}));
    ASSERT_TRUE(speaker.Join(m_server, speakerJoin));
    ASSERT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));

    // A single rejoin might happen to start with higher sequence numbers and pass by luck; several
    // rounds make a lower start likely. The listener stays in the call throughout, so its state
    // for the speaker carries over from round to round.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        speaker.Client().MMStopAudio(0);
        ASSERT_TRUE(speaker.Join(m_server, speakerJoin));
        EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    }
}

} // namespace
} // namespace test

namespace test {
namespace {

TEST_F(CallTest, EpochKeysProtectTheCallAndRotateWithoutAGap)
{
    Party& speaker = First();
    Party& listener = AddParty();
    Party& stranger = AddParty();
    // Given before the first initialisation, the keys wait for the channel.
    for (auto [party, sender] : {std::pair{&speaker, 1u}, std::pair{&listener, 2u}}) {
        EXPECT_EQ(ResetEpochs(party->Client()), 0);
        // Both get epoch 1 with the same 0x11 but under their own sender number, 1 for the speaker
        // and 2 for the listener, so each can read what the other sends.
        EXPECT_EQ(AddEpoch(party->Client(), 1, 0x11, sender), 0);
        // The order is reset, add, use: without a reset, adding a key and using its epoch are both
        // refused, as AKeyThatTheEngineRefusesIsReportedSo shows.
        EXPECT_EQ(party->Client().SetUseEpoch(1), 0);
    }
    EXPECT_EQ(ResetEpochs(stranger.Client()), 0);
    MM_UPDATE_EPOCH_INFO empty{.action = MM_UPDATE_EPOCH_INFO_ADD_KEY, .epochId = 1};
    // An added key without bytes is refused with 4. The stranger therefore has frame encryption
    // set up but no key for it.
    EXPECT_EQ(stranger.Client().UpdateEpochKey(empty), 4);

    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002}));
    ASSERT_TRUE(stranger.Join(m_server, {.name = "C", .nodeId = 3003}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 0}));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    // Checked after the listener has heard the speech, so the speaker is known to be sending and
    // the stranger's silence is due to the missing key.
    EXPECT_TRUE(IsSilence(stranger.Hears().Listen(1500ms)));

    // The listener learns the next key first, so the speaker can switch at once.
    EXPECT_EQ(AddEpoch(listener.Client(), 2, 0x22, 2), 0);
    EXPECT_EQ(AddEpoch(speaker.Client(), 2, 0x22, 1), 0);
    // Just the speaker switches. The listener needs the key of epoch 2 to hear it, but not to send
    // with it.
    EXPECT_EQ(speaker.Client().SetUseEpoch(2), 0);
    // Names the epoch now in use. Key 2 has to outlive the purge, since the speech below must go
    // on with it.
    MM_UPDATE_EPOCH_INFO purge{.action = MM_UPDATE_EPOCH_INFO_PURGE_KEY, .epochId = 2};
    for (Party* party : {&speaker, &listener})
        EXPECT_EQ(party->Client().UpdateEpochKey(purge), 0);
    // Recorded in one piece right after the switch, so that a gap shows. The loop below looks at
    // windows of 1 s that start every 500 ms: for 3 s of sound they start at 0, 0.5, 1, 1.5 and 2
    // s. Because they overlap, a silent stretch of 1.5 s or more is caught wherever it begins.
    const Samples heard = listener.Hears().Listen(3s);
    EXPECT_TRUE(ContainsSpeech(heard, Speech(0)));
    // No stretch of a second without sound while the speaker talks on.
    for (size_t start = 0; start + SampleCount(1s) <= heard.size(); start += SampleCount(500ms))
        EXPECT_FALSE(IsSilence(SampleView(heard).subspan(start, SampleCount(1s)))) << start;
    EXPECT_TRUE(IsSilence(stranger.Hears().Listen(1s)));
}

} // namespace
} // namespace test

namespace test {
namespace {

TEST_F(CallTest, WhatIsHeardIsWrittenToTheRenderFile)
{
    const TempDir dir;
    Party& speaker = First();
    Party& listener = AddParty();
    // Set before the join, so the file is in place when the first sound is rendered.
    listener.Client().SetFileRender(dir.File("heard.wav").c_str(), false);
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 0}));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    // The listener leaves before the file is read, so the test does not read it in the middle of
    // the call.
    listener.Client().MMStopAudio(0);
    EXPECT_TRUE(ContainsSpeech(ReadAudioFile(dir.File("heard.wav")), Speech(0)));
}

} // namespace
} // namespace test

namespace test {
namespace {

TEST_F(CallTest, ThePresenterRecordsTheMeetingAndTheStateOutlastsARejoin)
{
    Party& presenter = First();
    Party& attendee = AddParty();
    ASSERT_TRUE(attendee.Join(m_server, {.name = "B", .nodeId = 2002}));
    ASSERT_TRUE(presenter.Join(m_server, {.name = "A", .nodeId = 1001, .presenter = true}));
    // Compares the whole history in order, not just the latest state, so a notice that is missing,
    // doubled or out of turn makes the wait fail.
    const auto eventsAre = [](Party& party, std::vector<uint32_t> expected) {
        return WaitUntil([&] { return party.Events().Recording() == expected; });
    };

    // Nothing recorded or asked for yet: there is nothing to pause.
    EXPECT_EQ(presenter.Client().MMPauseNBR(kPauseRecording), -1);
    // An array and not a pointer, because sizeof below must give the text's size. It is 24 with
    // the closing zero, and 23 bytes are passed.
    const char location[] = "recordings/meeting-4242";
    const StdCBTOKEN token{.dwToken = 99, .chCBIP = "127.0.0.1"};
    EXPECT_EQ(presenter.Client().MMStartNBR(token, 0, reinterpret_cast<const uint8_t*>(location), sizeof location - 1),
              0);
    EXPECT_TRUE(eventsAre(attendee, {kRecordingRunning}));
    EXPECT_EQ(presenter.Client().MMPauseNBR(kPauseRecording), 0);
    EXPECT_TRUE(eventsAre(attendee, {kRecordingRunning, kRecordingPaused}));
    // The argument is the wanted state: kPauseRecording pauses and 0 resumes, which is reported as
    // running again.
    EXPECT_EQ(presenter.Client().MMPauseNBR(0), 0);
    EXPECT_TRUE(eventsAre(attendee, {kRecordingRunning, kRecordingPaused, kRecordingRunning}));

    // The server forgets the recording with the connections; the presenter's client asks for it again.
    m_server.Stop();
    m_server.Start();
    EXPECT_TRUE(WaitUntil([&] { return presenter.Events().Status(MM_NOTIFY_REJOIN_RESULT) == kAudioJoined; }));
    EXPECT_TRUE(WaitUntil([&] { return attendee.Events().Status(MM_NOTIFY_REJOIN_RESULT) == kAudioJoined; }));
    // Three changes were reported before the loss, so a fourth stands for the state coming back.
    // Without this wait, back() could return the old entry, which is kRecordingRunning as well.
    EXPECT_TRUE(WaitUntil([&] { return presenter.Events().Recording().size() >= 4; }));
    EXPECT_EQ(presenter.Events().Recording().back(), kRecordingRunning);

    EXPECT_EQ(presenter.Client().MMStopNBR(3), 0);
    EXPECT_TRUE(WaitUntil([&] {
        // One copy serves both checks, so the list cannot change between them. The test for empty
        // comes first because back() needs an element.
        const auto events = presenter.Events().Recording();
        return !events.empty() && events.back() == kRecordingStopped;
    }));
}

TEST_F(CallTest, TheHostReadsTheServersCertificate)
{
    Party& party = First();
    std::vector<char> buffer(MM_CERTIFICATION_INFO_SIZE, 'x');
    // An arbitrary mark: with no session the call must leave it as it is, which tells "nothing
    // written" from "length zero".
    unsigned long length = 77;
    party.Client().MMGetCertificationInfo(kServerCertificate, buffer.data(), length);
    EXPECT_EQ(length, 77u) << "no session yet";

    ASSERT_TRUE(party.Join(m_server, {.name = "A", .nodeId = 1001}));
    party.Client().MMGetCertificationInfo(kServerCertificate, buffer.data(), length);
    // The text is built from the returned length, so it does not depend on a closing zero in the
    // buffer.
    EXPECT_EQ(std::string(buffer.data(), length), m_server.Certificate());
    length = 5;
    // A null buffer is accepted and the length stays at 5, although a certificate is there to be
    // read.
    party.Client().MMGetCertificationInfo(kServerCertificate, nullptr, length);
    EXPECT_EQ(length, 5u);
}

TEST_F(CallTest, AKeyThatTheEngineRefusesIsReportedSo)
{
    Party& party = First();
    ASSERT_TRUE(party.Join(m_server, {.name = "A", .nodeId = 1001}));
    // Without a reset there is no frame encryption to take the key.
    MM_UPDATE_EPOCH_INFO add{
        .action = MM_UPDATE_EPOCH_INFO_ADD_KEY, .epochId = 3, .key = std::vector<uint8_t>(16, 7), .senderIdBits = 8};
    // Compared with "not 0" because the exact code does not matter here. The same add is sent
    // again after the reset and must then succeed, so the reset alone makes the difference.
    EXPECT_NE(party.Client().UpdateEpochKey(add), 0);
    EXPECT_NE(party.Client().SetUseEpoch(3), 0);
    MM_UPDATE_EPOCH_INFO reset{.action = MM_UPDATE_EPOCH_INFO_RESET, .cipherSuite = 4, .epochBits = 8};
    EXPECT_EQ(party.Client().UpdateEpochKey(reset), 0);
    EXPECT_EQ(party.Client().UpdateEpochKey(add), 0);
    EXPECT_EQ(party.Client().SetUseEpoch(3), 0);
}

} // namespace
} // namespace test

namespace test {
namespace {

/// Keeps what the client reports, from any thread.
class Telemetry : public jvoutil::ITelemetrySender {
public:
    void SendTelemetryEvent(int code, const std::string&, int, const std::string& json) override
    {
        const std::lock_guard lock(m_mutex);
        m_events.emplace_back(code, json);
    }
    void SendTelemetryQuality(const std::string& category, const std::string&, const std::string& type,
                              const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        const std::lock_guard lock(m_mutex);
        m_qualities.push_back(category + "/" + type);
    }
    // Returns a copy made under the lock, so the caller can go through it while the client adds
    // more.
    std::vector<std::pair<int, std::string>> Events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The one object is static and outlives a test run, so entries from a repeated run in the same
    // process have to be dropped first.
    void Clear()
    {
        const std::lock_guard lock(m_mutex);
        m_events.clear();
        m_qualities.clear();
    }

private:
    // Mutable so that the const Events() can lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_events;
    std::vector<std::string> m_qualities;
};

TEST_F(CallTest, TheTelemetrySenderHearsOfTheJoinTheMutesAndTheEnd)
{
    // The host keeps its sender for the client's life, which outlasts the test's body.
    static Telemetry telemetry;
    telemetry.Clear();
    Party& party = First();
    party.Client().MMSetTelemetrySender(&telemetry);
    ASSERT_TRUE(party.Join(m_server, {.name = "Ann", .nodeId = 1001}));
    // Waits for the report of the join, so that the mute and the end come after it in the list.
    EXPECT_TRUE(WaitUntil([&] { return !telemetry.Events().empty(); }));
    EXPECT_EQ(party.Client().MMMuteMicrophone(true), 0);
    party.Client().MMStopAudio(0);

    // Read right after MMStopAudio without a wait, so the test relies on the closing events having
    // been delivered when that call returns.
    const auto events = telemetry.Events();
    std::vector<int> codes;
    codes.reserve(events.size());
    for (const auto& [code, json] : events)
        codes.push_back(code);
    // The order matters, because the first entry is read below as the join and the fourth as the
    // overall report. If the list is shorter, at() throws instead of reading past its end.
    EXPECT_EQ(codes, (std::vector<int>{11002, 11004, 11003, 11001}));
    const std::string& join = events.at(0).second;
    // Looks for pieces of the text, spaces around the colon included, so other fields may come and
    // go. The duration is checked by name alone, as its value varies.
    for (const char* part : {"\"type\" : \"JoinSession\"", "\"Result\" : 1", "\"UserName\" : \"Ann\"",
                             "\"NodeId\" : \"1001\"", "\"JoinSessionDuration\"", "\"MCCAddr\" : \"127.0.0.1\""})
        EXPECT_NE(join.find(part), std::string::npos) << part << " in " << join;
    const std::string& overall = events.at(3).second;
    // One mute and no unmute before the end: hence "Muted" is true and "MutedTimes" is 1.
    for (const char* part : {"\"type\" : \"OverAll\"", "\"ClientVersion\" : 2031617", "\"Muted\" : true",
                             "\"MutedTimes\" : 1", "\"isABUser\" : false"})
        EXPECT_NE(overall.find(part), std::string::npos) << part << " in " << overall;
    EXPECT_FALSE(m_log->Contains(kTicket));
}

} // namespace
} // namespace test

namespace test {
namespace {

class HybridCallTest : public CallTest, public testing::WithParamInterface<bool> {};

TEST_P(HybridCallTest, TelephonyParticipantsHearEachOther)
{
    // With decoupled audio the media start at the join; the telephony call follows.
    const std::map<std::string, bool> decoupled = {{"FeaturePayLoads/FastAudioAndVideo", true}};
    const bool twoStep = GetParam();
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(
        m_server, {.name = "B", .nodeId = 2002, .hybrid = true, .twoStep = twoStep, .switches = decoupled}));
    ASSERT_TRUE(speaker.Join(
        m_server,
        {.name = "A", .nodeId = 1001, .speech = 0, .hybrid = true, .twoStep = twoStep, .switches = decoupled}));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));

    speaker.Client().MMStopAudio(0);
    // A left call is reported through the join result, whose status moves on to kAudioLeft; it may
    // come after MMStopAudio has returned.
    EXPECT_TRUE(WaitUntil([&] { return speaker.Events().Status(MM_NOTIFY_JOIN_RESULT) == kAudioLeft; }));
}

// Bool() runs the test with false and with true, named OneStep and TwoStep.
INSTANTIATE_TEST_SUITE_P(Joins, HybridCallTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "TwoStep" : "OneStep"; });

} // namespace
} // namespace test

namespace test {
namespace {

/// What one participant's client has sent the server so far.
struct Sent {
    size_t pings = 0;
    size_t jitter = 0;
    std::vector<std::string> reports; ///< the QoE texts
};

// Goes through the whole inbox on each call, so the counts are totals since the start. A caller
// who wants what is new must take a count beforehand and compare.
Sent SentBy(const WireInbox& inbox, uint32_t nodeId)
{
    Sent sent;
    for (const WireInbox::Message& message : inbox.Messages()) {
        // Other nodes' messages, those that are not commands and empty ones are passed over before
        // decoding.
        if (message.nodeId != nodeId || message.kind != MM_DATA_KIND_COMMAND || message.bytes.empty())
            continue;
        const auto decoded = DecodeMessage(message.bytes);
        // Pings and jitter statistics are told by message type. The reports need a cast and a look
        // at the kind as well, because a CMmPduAudioStaticInfo counts here just when it is a
        // kQoeReport. Other messages are ignored.
        if (decoded->GetType() == MMMSG_TYPE_PING_MCS)
            ++sent.pings;
        else if (decoded->GetType() == MMMSG_TYPE_VOIP_JITTER_STAT)
            ++sent.jitter;
        else if (const auto* info = dynamic_cast<const CMmPduAudioStaticInfo*>(decoded.get());
                 info && info->GetKind() == CMmPduAudioStaticInfo::kQoeReport)
            sent.reports.push_back(info->GetText());
    }
    return sent;
}

TEST_F(CallTest, InAMinuteTheServerHearsPingsJitterAndQuality)
{
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 0}));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));

    // A ping every 10 s, and a report after every sixth answer, which takes a moment of real time to come.
    const size_t before = SentBy(m_inbox, 2002).pings;
    // Each step lets 10 s pass and then waits for its ping before the next, so the pings cannot
    // pile up. If 1 ping was there before, the steps wait for totals of 2 to 8. Seven steps go one
    // beyond the sixth answer, which brings the report.
    for (size_t ping = 1; ping <= 7; ++ping) {
        PassTime(10s);
        EXPECT_TRUE(WaitUntil([&] { return SentBy(m_inbox, 2002).pings >= before + ping; })) << ping;
    }
    EXPECT_TRUE(WaitUntil([&] { return SentBy(m_inbox, 2002).jitter >= 1; }));
    const Sent sent = SentBy(m_inbox, 2002);
    // ASSERT, because the first report is indexed right below.
    ASSERT_EQ(sent.reports.size(), 2u) << "the qoe report and its summary";
    EXPECT_NE(sent.reports[0].find("\"qoe\""), std::string::npos) << sent.reports[0];
}

} // namespace
} // namespace test

namespace test {
namespace {

// One way of initialising a client: the name becomes the test's suffix, and the flags choose the
// hybrid join and the session key.
struct Variant {
    const char* name;
    bool hybrid;
    bool endToEnd;
};

class InitialisationTest : public CallTest, public testing::WithParamInterface<Variant> {};

// The text variants take the meeting key as decimal, 0x or octal text: all three name 0x1234, the key of the others.
TEST_P(InitialisationTest, TheTextVariantsMeetTheNumberVariants)
{
    const Variant& variant = GetParam();
    const std::map<std::string, bool> decoupled = {{"FeaturePayLoads/FastAudioAndVideo", true}};
    const std::vector<uint8_t> sessionKey = variant.endToEnd ? std::vector<uint8_t>(32, 0x3C) : std::vector<uint8_t>{};
    // Both parties share all that bears on encryption; asText decides in which form the meeting
    // key is given.
    const auto options = [&](const char* name, uint32_t node, std::optional<int> speech, bool asText) {
        return JoinOptions{.name = name,
                           .nodeId = node,
                           .speech = speech,
                           .hybrid = variant.hybrid,
                           .encryption = 2,
                           .encryptFlag = 1,
                           .switches = variant.hybrid ? decoupled : std::map<std::string, bool>{},
                           .sessionKey = sessionKey,
                           .keyAsText = asText};
    };
    Party& speaker = First();
    Party& listener = AddParty();
    ASSERT_TRUE(listener.Join(m_server, options("B", 2002, std::nullopt, false)));
    // The speaker gives the key as text and the listener as a number, so they understand each
    // other just if the text is read as the same value: 0x1234 is 4660 in decimal and 011064 in
    // octal.
    ASSERT_TRUE(speaker.Join(m_server, options("A", 1001, 2, true)));
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(2)));
}

INSTANTIATE_TEST_SUITE_P(Variants, InitialisationTest,
                         testing::Values(Variant{"Plain", false, false}, Variant{"Legacy", false, true},
                                         Variant{"Hybrid", true, false}),
                         [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

} // namespace
} // namespace test
