/*
 * Checks the decoded fields of single messages and what happens at their limits. Hex text is
 * turned into bytes, decoded to the expected class and read through its getters. The reaction to
 * an excessive length or count differs between messages: some skip the data, some leave it unread,
 * some refuse the message and some empty the list. Each test pins down one such choice, often with
 * a value at the limit and one just past it.
 */
#include "Wire.h"

namespace {

// The first text comes with its own length prefix, so a caller can announce a length that the data
// does not match. The second text has a zero byte in the middle.
std::string recorderInfo(const std::string& firstText)
{
    return "35 00000007 03 00000002" + firstText + "0003 620063 0000 0000 00000003 00000004 05 00000006";
}

TEST(Decoding, RecorderReports)
{
    EXPECT_EQ(received<CMmPduNBRStatusReport>("33 00000007 00000004")->GetReason(), 4u);
    EXPECT_EQ(received<CMmPduNBRPauseReport>("36 00000007 06 00000000")->GetNbrPauseStatus(), kNbrResumed);

    const auto info = received<CMmPduNBRInfo>(recorderInfo("01FF" + repeat("61", 511)));
    EXPECT_EQ(info->GetNbrStatus(), kNbrBlocked);
    EXPECT_EQ(info->GetCbIp(), std::string(511, 'a'));
    // Three bytes were sent, 62 00 63, but the text ends at the first zero byte.
    EXPECT_EQ(info->GetRecordLocation(), "b");
}

TEST(Decoding, RecorderInfoSkipsATextThatIsTooLong)
{
    // 512 is one more than the longest text accepted. Its bytes are still consumed, so the fields
    // behind it are read from the right place and only this text stays empty.
    const auto info = received<CMmPduNBRInfo>(recorderInfo("0200" + repeat("00", 512)));
    EXPECT_EQ(info->GetType(), 53);
    EXPECT_EQ(info->GetCbIp(), "");
    EXPECT_EQ(info->GetRecordLocation(), "b");

    // Here 512 bytes are announced but only 22 follow, so they cannot be skipped and the message
    // takes its marker type.
    EXPECT_EQ(receivedType(recorderInfo("0200")), 48);
}

TEST(Decoding, RecordingCommands)
{
    const auto start = received<CMmPduNBRStart>("31 00000007 00000009 00026970 00000003616263 01");
    EXPECT_EQ(start->GetSid(), 7u);
    EXPECT_EQ(start->GetToken(), 9u);
    EXPECT_EQ(start->GetCbIp(), "ip");
    EXPECT_EQ(start->GetRecordLocation(), "abc");
    EXPECT_EQ(start->GetFlag(), 1);
    // A start message does not skip: a text of 1024 bytes makes it invalid although enough bytes
    // follow. The second text has the same limit but a 32-bit length.
    EXPECT_EQ(receivedType("31 00000007 00000009 0400" + repeat("00", 1100)), 48);
    EXPECT_EQ(receivedType("31 00000007 00000009 0000 00000400" + repeat("00", 1100)), 48);

    // The token counts only if at least 13 bytes follow the first nine: its own four and nine
    // more. With eight behind it, the token is ignored and reads as 0.
    EXPECT_EQ(received<CMmPduNBRStop>("32 00000007 00000001 00000002" + repeat("00", 8))->GetToken(), 0u);
    EXPECT_EQ(received<CMmPduNBRStop>("32 00000007 00000001 00000002" + repeat("00", 9))->GetToken(), 2u);
}

TEST(Decoding, IndexLeavesAPayloadThatIsTooLongUnread)
{
    // The numbers of this message have their low byte first, so 00040000 announces 1024 bytes. The
    // length becomes 0 and nothing is skipped; the entry count is read from the very next byte.
    const auto index = received<CMmPduVoipIndex>("AB 00000000 00000000 14 00040000 01 01000000 02000000 03");
    EXPECT_EQ(index->GetKind(), 20);
    EXPECT_EQ(index->GetPayloadLength(), 0u);
    ASSERT_EQ(index->GetEntries().size(), 1u);
    EXPECT_EQ(index->GetEntries()[0].second, 2u);
}

TEST(Decoding, MutePresenterAndOptions)
{
    // An entry takes six bytes: the user, the muted flag and the flag for muted by the user. The
    // four bytes after the last entry are a separate value.
    const auto mute = received<CMmPduMuteMic>("9E 02 00000007 01 00 00000009 00 01 00000000");
    ASSERT_EQ(mute->GetUserCount(), 2);
    EXPECT_EQ(mute->GetMuteUserList()[0].muted, 1);
    EXPECT_EQ(mute->GetMuteUserList()[1].userId, 9u);
    EXPECT_EQ(mute->GetMuteUserList()[1].mutedBySelf, 1);

    const auto presenter = received<CMmPduPresenter>("9F 00000005 00000001 00000000");
    EXPECT_EQ(presenter->GetUserId(), 5u);
    EXPECT_EQ(presenter->GetSetPresenter(), 1u);

    const auto options = received<CMmPduOptionV2>("A1 01 0003 0009 00000000");
    ASSERT_EQ(options->GetOptionNum(), 1);
    EXPECT_EQ(options->GetOptionList()->type, AUDIO_VARNEXCC_CODEC_MODE);
    EXPECT_EQ(options->GetOptionList()->value, 9);
}

TEST(Decoding, CountThatDoesNotFitBecomesZero)
{
    // Three entries need 18 bytes and only 10 follow. With the count set to 0, reading goes on
    // right behind it, so the first four bytes meant for entries become the value.
    const auto mute = received<CMmPduMuteMic>("9E 03 01020304 050607080910");
    EXPECT_EQ(mute->GetType(), 158);
    EXPECT_EQ(mute->GetUserCount(), 0);
    EXPECT_EQ(mute->GetMuteUserList(), nullptr);
    EXPECT_EQ(mute->GetValue(), 0x01020304u);

    // Times 76, the last count wraps to 0 in 32 bits.
    for (const char* count : {"00000002", "FFFFFFFF", "40000000"}) {
        const auto status = received<CMmPduVoIPUserStatus>(std::string("B2") + count + repeat("00", 100));
        EXPECT_EQ(status->GetType(), 178) << count;
        EXPECT_EQ(status->GetInfoAmount(), 0u) << count;
    }
}

TEST(Decoding, UserStatusCountsPast255)
{
    // One record is 76 bytes: four for the user, twelve zeros, then the values. A count of 256
    // would turn into 0 if it were kept in a single byte.
    const std::string record = "00000007" + repeat("00000000", 3) + "00000001 00000002 00000003" + repeat("00", 48);
    const auto status = received<CMmPduVoIPUserStatus>("B2 00000100" + repeat(record, 256));
    ASSERT_EQ(status->GetInfoAmount(), 256u);
    EXPECT_EQ(status->GetInfoList()[255].userId, 7u);
    EXPECT_EQ(status->GetInfoList()[255].values[2], 3u);
}

TEST(Decoding, TraceCutShortKeepsWhatWasRead)
{
    TraceCapture lines;
    // The last text announces five bytes and has one. Decode fails, but the fields read before it
    // keep their values and the text stays empty.
    auto block = blockOf("CF 0001 00000002 00000003 000161 000562");
    CMmPduAudioInfoTrace trace;
    EXPECT_FALSE(trace.Decode(block));
    EXPECT_EQ(trace.GetTraceType(), 1);
    EXPECT_EQ(trace.GetNodeID(), 2u);
    EXPECT_EQ(trace.GetUserID(), 3u);
    EXPECT_EQ(trace.GetUserName(), "a");
    EXPECT_EQ(trace.GetTraceInfo(), "");
    EXPECT_EQ(lines.count("is not a good PDU this="), 1);
}

TEST(Decoding, CallResultHasARecordOnlyWhenItsFlagIsExactlyOne)
{
    const auto full = received<CMmPduCallAppSvrResult>("FD 0001 00000001 00000002 00000003 000161 000162 000163"
                                                       "00000009 0001 0004 000164 00000005 00000006 00000007");
    ASSERT_TRUE(full->GetVoipSessionInfo() && full->GetBoSessionInfo());
    EXPECT_EQ(full->GetVoipSessionInfo()->dwCallModel, 3u);
    EXPECT_EQ(full->GetVoipSessionInfo()->strVoipID, "c");
    EXPECT_EQ(full->GetResult(), 9u);
    EXPECT_EQ(full->GetBoSessionInfo()->strPelsoSubConfID, "d");
    EXPECT_EQ(full->GetBoSessionInfo()->dwMeetingSubConfID, 5u);

    // With a flag of 2 no record is read, so the result follows directly. If any nonzero flag
    // counted, the result would be taken for part of a session record.
    const auto bare = received<CMmPduCallAppSvrResult>("FD 0002 00000009 0000");
    EXPECT_EQ(bare->GetType(), 253);
    EXPECT_EQ(bare->GetResult(), 9u);
    EXPECT_FALSE(bare->GetVoipSessionInfo() || bare->GetBoSessionInfo());
}

TEST(Decoding, PingEcho)
{
    const auto echo = received<CMmPduPingMcs>("FB 00 08 00000001 00000002 000003E8 00000003" + repeat("00", 20));
    ASSERT_TRUE(echo->GetPingInfo());
    EXPECT_EQ(echo->GetPingInfo()->GetSndTimeStamp(), 1000u);
    EXPECT_EQ(echo->GetPingInfo()->GetSeq(), 3u);
    // The second byte after the type is 0 here instead of 8, and the message then has no ping
    // record.
    EXPECT_FALSE(received<CMmPduPingMcs>("FB" + repeat("00", 10))->GetPingInfo());
}

TEST(Decoding, StatisticsKeepAtMost1023Extensions)
{
    const std::string head = "FC" + repeat("00", 64);
    // Room for 1024 entries of 12 bytes is there in both cases, so only the limit decides. A count
    // above it drops all extensions rather than keep the first 1023.
    const std::string entries = repeat("00", 12 * 1024);
    EXPECT_EQ(received<CMmPduVoipJitterStat>(head + "000003FF" + entries)->GetJitterInfo()->GetResvCount(), 1023u);
    EXPECT_EQ(received<CMmPduVoipJitterStat>(head + "00000400" + entries)->GetJitterInfo()->GetResvCount(), 0u);
}

TEST(Decoding, Version)
{
    CCmVersion version;
    EXPECT_EQ(version.ToStr(), "0.0.0.0");
    // The fifth byte is left over on purpose: the second Decode finds one byte where it needs four
    // and returns an error.
    auto block = blockOf("FF00020A 01");
    EXPECT_EQ(version.Decode(block), 0u);
    EXPECT_EQ(version.GetText(), "255.0.2.10");
    EXPECT_EQ(version.GetParts(), (std::array<uint8_t, 4>{255, 0, 2, 10}));
    EXPECT_EQ(version.ToStr(), "255.0.2.10");
    EXPECT_EQ(version.Decode(block), 30000001u);
}

TEST(ActiveSpeakers, ListsAreDecodedOnce)
{
    auto block = blockOf("CD 0001 00000000 00000007 00000003 CD 0000");
    CMmPduActiveChangeNotify plain;
    EXPECT_FALSE(plain.GetSelectChanges());
    // The second call succeeds without reading, so the next message in the block is still
    // untouched and the list does not grow.
    ASSERT_TRUE(plain.Decode(block) && plain.Decode(block));
    EXPECT_EQ(unread(block), hex("CD 0000"));
    ASSERT_EQ(plain.GetSelectChanges()->size(), 1u);
    EXPECT_EQ(plain.GetSelectChanges()->front().user, 7u);
    EXPECT_EQ(plain.GetSelectChanges()->front().value, 3u);

    const auto extended = received<CMmPduActiveChangeNotifyExt>("B3 0001 00000001 00000007 00000003 00000004 00000005");
    EXPECT_EQ(extended->GetSelectChanges()->at(0).kind, 1u);
    EXPECT_EQ(extended->GetSelectChanges()->at(0).nodeId, 5u);
}

TEST(ActiveSpeakers, ListCutShortIsNotTakenForSilence)
{
    // A list with no entries means that nobody speaks, and a null pointer means that the list
    // could not be read. Callers must tell the two apart.
    const auto silence = received<CChangeListPdu>("CD 0000");
    ASSERT_TRUE(silence->GetSelectChanges());
    EXPECT_TRUE(silence->GetSelectChanges()->empty());

    TraceCapture trace;
    // In the third input one of two announced entries is complete, and the list is still refused
    // as a whole. Three inputs belong to the plain form and two to the extended one, which gives
    // the trace counts.
    for (const char* cut :
         {"CD", "CD 00", "CD 0002 00000000 00000007 00000003", "B3", "B3 0001 00000000 00000007 00000003"})
        EXPECT_FALSE(received<CChangeListPdu>(cut)->GetSelectChanges()) << cut;
    EXPECT_EQ(trace.count("CSelectChangePdu2::Decode FALIED!"), 3);
    EXPECT_EQ(trace.count("CSelectChangePduExt::Decode FALIED!"), 2);

    auto block = blockOf("0001 00000000 00000007 00000003");
    // Without a list to fill, Decode returns an error and consumes nothing, as the same block is
    // decoded successfully below.
    EXPECT_EQ(CSelectChangePdu2().Decode(block), 30000005u);

    // Before decoding, the count is the size of the given list; afterwards it is the number of
    // entries just read. These are appended, so the two existing ones stay and the list grows to
    // three.
    SelectChangeList list(2);
    CSelectChangePdu2 decoder(&list);
    EXPECT_EQ(decoder.GetCount(), 2);
    EXPECT_EQ(decoder.Decode(block), 0u);
    EXPECT_EQ(decoder.GetCount(), 1);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.back().user, 7u);
}

TEST(ActiveSpeakers, TextHoldsUpTo1024Bytes)
{
    EXPECT_EQ(received<CMmNewASNPdu>("B5 0400" + repeat("61", 1024))->GetASNInfo(), std::string(1024, 'a'));

    // One byte past the limit the message stays valid and keeps its type, 181, but its text is
    // left empty.
    const auto tooLong = received<CMmNewASNPdu>("B5 0401" + repeat("61", 1025));
    EXPECT_EQ(tooLong->GetType(), 181);
    EXPECT_EQ(tooLong->GetASNInfo(), "");
}

} // namespace
