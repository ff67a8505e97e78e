/*
 * Fixes the exact bytes that messages and key payloads take on the wire. Small builder functions
 * turn host records into the user records a message expects, sent() collects the encoded bytes,
 * and hex() gives the expected ones with the type byte first. Integers are expected big-endian,
 * apart from the outer fields of CMmPduVoipIndex, and a text follows its two-byte length. The
 * later tests cover refusal: input that is missing, too long or would wrap a length must give no
 * data instead of a shortened message.
 */
#include "Wire.h"

#include <climits>

namespace {

const uint8_t kAbc[] = {'a', 'b', 'c'};

tagVoIPUserInfo plainUser()
{
    // The values are all different so that a swapped field shows up. JoinData expects them as 12,
    // 13, 11, which is not the order of the record, followed by "p" and 0000 for the null text.
    tagStdVoIPSessionInfo session{0x11, 0x12, 0x13, "p", nullptr};
    // The 99 (0x63) must not reach the wire: the bytes expected for this record are 0001 0021 0008
    // 0001.
    tagMediaSessionInfo media{1, 99, 0x21};
    return {{"ab", 5, 6, 1}, CopyHostRecord(&session), CopyHostRecord(&media)};
}

tagVoIPUserInfoEx hybridUser()
{
    tagStdVoIPSessionInfoEx session{0x11, 0x12, 1, "s", "c"};
    // The media record comes out of a temporary plain user, so it has to outlive that user.
    return {{"ab", 5, 6, 1}, CopyHostRecord(&session), plainUser().pMediaSessionInfo};
}

tagVoIPUserInfoBoEx breakoutUser()
{
    tagStdBoSessionInfo host{"t", 0x32};
    auto breakout = CopyHostRecord(&host);
    // The host record supplies just the text and 0x32. The other three numbers are set on the
    // copy, and HybridJoinData expects the whole as 0031, 00000032, "t", 00000033, 00000034.
    breakout->wBoID = 0x31;
    breakout->dwBoValue1 = 0x33;
    breakout->dwBoValue2 = 0x34;
    return {{"ab", 5, 6, 1}, hybridUser().pSessionInfo, breakout};
}

TEST(Encoding, RecordingMessages)
{
    tagNbrStartInfo start{7, 9, "ip", 3, kAbc, 1};
    // The address has a two-byte length (0002 6970), while the location bytes have a four-byte one
    // (00000003 616263).
    EXPECT_EQ(sent(CMmPduNBRStart(&start)), hex("31 00000007 00000009 00026970 00000003616263 01"));
    // A null address and a null location of length 0 are valid input. Each is written as a zero
    // length of its own width, so a reader still finds the flag in its place.
    start = {7, 9, nullptr, 0, nullptr, 0};
    EXPECT_EQ(sent(CMmPduNBRStart(&start)), hex("31 00000007 00000009 0000 00000000 00"));
    EXPECT_EQ(sent(CMmPduNBRStop(7, 1, 2)), hex("32 00000007 00000001 00000002"));
    EXPECT_EQ(sent(CMmPduNBRStatus(7, kNbrPaused, 0)), hex("34 00000007 02 00000000"));
    EXPECT_EQ(sent(CMmPduNBRStatus(7, kNbrResumed, 0)), hex("34 00000007 06 00000000"));
}

TEST(Encoding, IndexIsLittleEndianAroundABigEndianPayload)
{
    uint8_t payload[12];
    int length = sizeof payload;
    // The payload needs exactly 4 + 4 + 2 + 2 = 12 bytes, so this also shows that a buffer with no
    // byte to spare is accepted.
    ASSERT_EQ(CAudioUserinfoNBRIndex::encode_user_info(payload, length, 1, 2, 2, "ab"), 1);
    // The little-endian length 0x16 is 22 and counts itself: 4 for the length, 1 for the kind, 4
    // for the payload size, 12 for the payload and 1 for the entry count. The payload is copied as
    // it is, so its own numbers stay big-endian.
    EXPECT_EQ(sent(CMmPduVoipIndex(kNbrIndexUser, 12, reinterpret_cast<char*>(payload), 0, nullptr)),
              hex("AB 00000000 16000000 14 0C000000 000000010000000200026162 00"));

    const MM_INDEX_INFO entry{1, 2, 3};
    // An entry adds 4 + 4 + 1 = 9 bytes. With an empty payload the length is 4 + 1 + 4 + 1 + 9 =
    // 19, or 0x13, which happens to equal the kind byte after it.
    EXPECT_EQ(sent(CMmPduVoipIndex(kNbrIndexKey, 0, nullptr, 1, &entry)),
              hex("AB 00000000 13000000 13 00000000 01 01000000 02000000 03"));
}

TEST(Encoding, KeyPayloads)
{
    Bytes buffer(40);
    // The length is passed by reference: it goes in as the capacity and comes back as the number
    // of bytes written, here 1 + 3 * 4 + 2 + 3 = 18.
    int length = 40;
    ASSERT_EQ(CEncrypt_info::encode_encrypt_info(buffer.data(), length, 1, 2, 3, 4, 3, kAbc), 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), hex("01 00000002 00000003 00000004 0003616263"));

    // The first call has lowered the length to 18, so the capacity must be set again before the
    // next one, which needs 21.
    length = 40;
    // An empty key may have a null pointer and still leaves its 0000. The IV after it has a
    // four-byte length, unlike the key's two bytes.
    ASSERT_EQ(CEncrypt_info::encode_encrypt_IV_info(buffer.data(), length, 1, 2, 3, 4, 0, nullptr, 2, kAbc), 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), hex("01 00000002 00000003 00000004 0000 000000026162"));
}

TEST(Encoding, PackersWriteNothingWhenTheyRefuse)
{
    Bytes buffer(40);
    // 11 is one byte short of the 12 this payload needs. A negative capacity must not be taken for
    // a huge unsigned one.
    for (int capacity : {11, 0, -1})
        EXPECT_EQ(CAudioUserinfoNBRIndex::encode_user_info(buffer.data(), capacity, 1, 2, 2, "ab"), 0);

    int length = 40;
    EXPECT_EQ(CAudioUserinfoNBRIndex::encode_user_info(nullptr, length, 1, 2, 2, "ab"), 0);
    EXPECT_EQ(CAudioUserinfoNBRIndex::encode_user_info(buffer.data(), length, 1, 2, 2, nullptr), 0);
    EXPECT_EQ(CEncrypt_info::encode_encrypt_info(buffer.data(), length, 1, 2, 3, 4, 3, nullptr), 0);
    // An IV length of UINT32_MAX would wrap a 32-bit sum to a small number that seems to fit into
    // 40 bytes, so it has to be refused before anything is copied.
    EXPECT_EQ(CEncrypt_info::encode_encrypt_IV_info(buffer.data(), length, 1, 2, 3, 4, 3, kAbc, UINT32_MAX, kAbc), 0);
    // A refusal leaves both the capacity and the zero-filled buffer as they were, so a caller can
    // try again with the same variables.
    EXPECT_EQ(length, 40);
    EXPECT_EQ(buffer, Bytes(40));
}

TEST(Encoding, ConferenceMessages)
{
    const MM_MUTE_INFO users[] = {{7, 1, 0}, {9, 0, 1}};
    EXPECT_EQ(sent(CMmPduMuteMic(users, 2, 3)), hex("9E 02 00000007 01 00 00000009 00 01 00000003"));
    EXPECT_EQ(sent(CMmPduMuteAllMic(1, 5)), hex("B4 01 00000005"));
    EXPECT_EQ(sent(CMmPduPresenter(5, 1, 0)), hex("9F 00000005 00000001 00000000"));

    const tagOptionMode options[] = {{SPEAKER_NUM_MODE, 4}, {MAX_ACTIVE_SPEAKER_MODE, 3}};
    EXPECT_EQ(sent(CMmPduOptionV2(2, options, 0)), hex("A1 02 0002 0004 0004 0003 00000000"));
}

TEST(Encoding, StatusMessages)
{
    EXPECT_EQ(sent(CMmPduAudioStaticInfo(2, "ab")), hex("A2 0002 00026162"));
    // The -1 goes out in two's complement as FFFFFFFF.
    EXPECT_EQ(sent(CMmPduAudioE2EInfo(7, 9, 1, -1)), hex("D0 00000007 00000009 00000001 FFFFFFFF"));
    EXPECT_EQ(sent(CMmAudioSimulInterpreterEventPdu(1, 2, 3, 4, 5)), hex("F2 01 00000002 00000003 00000004 00000005"));

    // The braces set the first element of the trailing array to 40 (0x28) and zero the rest. All
    // 15 elements are sent, which explains the 14 zero words.
    const MM_USER_STATUS_INFO status{7, 1, 2, 3, {40}};
    EXPECT_EQ(sent(CMmPduVoIPUserStatus(1, &status)),
              hex("B2 00000001 00000007 00000001 00000002 00000003 00000028" + repeat("00000000", 14)));
}

TEST(Encoding, TraceWithATooLongTextGoesOutEmpty)
{
    CMmPduAudioInfoTrace trace;
    const auto encode = [&] {
        // The block is sized anew on each call because the length changes with the stored texts.
        CCmMessageBlock block(trace.GetLength());
        EXPECT_TRUE(trace.Encode(block));
        return unread(block);
    };
    // 1023 characters (03FF) are the longest text accepted here; 1024 are refused below in either
    // position.
    EXPECT_TRUE(trace.SetAudioInfoTrace(1, 2, 3, "a", std::string(1023, 'b')));
    EXPECT_EQ(encode(), hex("CF 0001 00000002 00000003 000161 03FF" + repeat("62", 1023)));

    CCmMessageBlock small(trace.GetLength() - 1);
    EXPECT_FALSE(trace.Encode(small));

    EXPECT_FALSE(trace.SetAudioInfoTrace(1, 2, 3, std::string(1024, 'a'), "b"));
    EXPECT_FALSE(trace.SetAudioInfoTrace(1, 2, 3, "a", std::string(1024, 'b')));
    // A refused text does not leave the earlier accepted trace in place. The message still
    // encodes, but with FFFF, zeros and two empty texts.
    EXPECT_EQ(encode(), hex("CF FFFF 00000000 00000000 0000 0000"));
}

TEST(Encoding, MediaServerInfo)
{
    const tagVoIPSessionInfoEx session{1, 2, 3, "a", "b", "c"};
    EXPECT_EQ(sent(CMmPduMediaSrvInfo(&session, "d")),
              hex("AE 0001 00000001 00000002 00000003 000161 000162 000163 000164"));
    // Without a session the message ends after the 0000 marker, and the text "d" is left out as
    // well.
    EXPECT_EQ(sent(CMmPduMediaSrvInfo(nullptr, "d")), hex("AE 0000"));
}

TEST(Encoding, PingDoesNotCarryTheSessionId)
{
    // The 77 would show up as 4D, and no such byte is expected. The 1000 set below appears as
    // 000003E8, ahead of the sequence number.
    CPingMcsInfo ping(1, 8, 77, 2);
    ping.SetSndTimeStamp(1000);
    ping.SetSeq(3);
    EXPECT_EQ(sent(CMmPduPingMcs(&ping)), hex("FB 00 08 00000001 00000002 000003E8 00000003" + repeat("00", 20)));
}

TEST(Encoding, JitterStatistics)
{
    CJitterStatusInfo statistics(1, 8, 2, 3, "ab");
    statistics.SetTotalSend(6);
    statistics.SetLost(4);
    statistics.SetAvgDelay(0x11);
    statistics.SetMaxDealy(0x12);
    statistics.SetMinDealy(0x13);
    statistics.SetAvgJitter(0x21);
    statistics.SetMaxJitter(0x22);
    statistics.SetMinJitter(0x23);
    statistics.SetAvgCPU(0x31);
    statistics.SetMaxCPU(0x32);
    statistics.SetMinCPU(0x33);
    // The key has eight characters and no terminator. Seven are kept and the eighth byte becomes
    // zero, hence 6162636465666700 on the wire.
    const tagParaMap entry{{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 9};
    statistics.SetResv(&entry, 1);
    // A null pointer with a nonzero count is ignored: the entry set just before is still the one
    // sent.
    statistics.SetResv(nullptr, 5);

    const std::string wire = "FC 00 08 00000001 00000002 00000000 00000003 00026162 00000006 00000004"
                             "00000011 00000012 00000013 00000021 00000022 00000023 00000031 00000032 00000033"
                             "00000001 6162636465666700 00000009";
    EXPECT_EQ(sent(CMmPduVoipJitterStat(&statistics)), hex(wire));
    EXPECT_STREQ(statistics.GetResv()->key, "abcdefg");
    // Decoding and encoding again must give the same bytes. The decoded message is a temporary
    // that lives to the end of this statement, long enough for its record to be read.
    EXPECT_EQ(sent(CMmPduVoipJitterStat(received<CMmPduVoipJitterStat>(wire)->GetJitterInfo())), hex(wire));
}

TEST(Encoding, JoinData)
{
    auto user = plainUser();
    const std::string body = "00026162 00000005 00000001 0006 0001 0021 0008 0001"
                             "0001 00000012 00000013 00000011 000170 0000";
    EXPECT_EQ(sent(CMmPduUserInfo(&user)), hex("FA" + body));
    // Both roles are merged into 40008000 behind the same body, and MakeUserData appends its
    // number as the last four bytes.
    EXPECT_EQ(MakeUserData(CMmPduUserInfoWithRole(&user, MM_ROLE_PRESENTER | MM_ROLE_SUPPORT_OPUS), 0x01020304),
              hex("F7" + body + "40008000 01020304"));

    // An empty user still has all its fields: an empty name, zeros, and 0000 in place of each of
    // the two absent records. A null user, tested further down, leaves only the type byte.
    user = {};
    EXPECT_EQ(sent(CMmPduUserInfo(&user)), hex("FA 0000 00000000 00000000 0000 0000 0000"));
}

TEST(Encoding, HybridJoinData)
{
    // The 0006 comes before the 00000001 here, whereas the plain user in JoinData has them the
    // other way round.
    const std::string identity = "00026162 00000005 0006 00000001";
    const std::string session = "0001 00000011 00000012 00000001 000173 000163 0000";
    const std::string main = identity + "0001 0021 0008 0001" + session;
    const std::string breakout = identity + "0001 0031 00000032 000174 00000033 00000034" + session;
    const auto user = hybridUser();
    const auto boUser = breakoutUser();
    const uint32_t ids[] = {1, 2};

    EXPECT_EQ(sent(CMmPduUserInfoEx(&user)), hex("F9" + main));
    EXPECT_EQ(sent(CMmPduUserInfoBoEx(&boUser)), hex("F8" + breakout));
    EXPECT_EQ(sent(CMmPduUserInfoExWithRole(&user, 8, 0, nullptr)), hex("F6" + main + "00000008 00000000"));
    EXPECT_EQ(sent(CMmPduUserInfoBoExWithRole(&boUser, 8, 2, ids)),
              hex("F5" + breakout + "00000008 00000002 00000001 00000002"));
    EXPECT_EQ(sent(CMmPduUserInfoEx(received<CMmPduUserInfoEx>("F9" + main)->GetUserInfo())), hex("F9" + main));
}

TEST(Encoding, JoinDataWithoutAUserAndWithUpToSixIds)
{
    EXPECT_EQ(sent(CMmPduUserInfo(nullptr)), hex("FA"));
    EXPECT_EQ(sent(CMmPduUserInfoEx(nullptr)), hex("F9"));
    EXPECT_EQ(sent(CMmPduUserInfoBoEx(nullptr)), hex("F8"));
    EXPECT_EQ(sent(CMmPduUserInfoWithRole(nullptr, 8)), hex("F7"));

    // Seven ids really exist, so the count of 7 below is turned down for its size and not for lack
    // of data. Counts of -1 and 7 both send a zero count with no ids, and the message itself is
    // still produced.
    const std::vector<uint32_t> ids(7, 1);
    EXPECT_EQ(sent(CMmPduUserInfoExWithRole(nullptr, 8, 6, ids.data())),
              hex("F6 00000008 00000006" + repeat("00000001", 6)));
    EXPECT_EQ(sent(CMmPduUserInfoExWithRole(nullptr, 8, -1, ids.data())), hex("F6 00000008 00000000"));
    EXPECT_EQ(sent(CMmPduUserInfoBoExWithRole(nullptr, 8, 7, ids.data())), hex("F5 00000008 00000000"));
}

TEST(Encoding, TextTooLongGivesNoData)
{
    const std::string address(1024, 'a');
    tagNbrStartInfo start{7, 9, address.c_str()};
    EXPECT_FALSE(CMmPduNBRStart(&start).GetPDUData());
    // Moving the pointer one character on leaves 1023 of the 1024 characters, which is just within
    // the limit.
    ++start.chCBIP;
    EXPECT_TRUE(CMmPduNBRStart(&start).GetPDUData());

    // 65537 is 65535 + 2: cut to a two-byte length it would become 1 and pass for a short text, so
    // the full size has to be checked.
    const CCmString text = std::string(65537, 'a');
    auto user = plainUser();
    user.pSessionInfo->strText2 = text;
    const CJitterStatusInfo statistics(1, 8, 2, 3, text);
    EXPECT_FALSE(CMmPduUserInfo(&user).GetPDUData());
    EXPECT_TRUE(MakeUserData(CMmPduUserInfoWithRole(&user, 0), 1).empty());
    EXPECT_FALSE(CMmPduAudioStaticInfo(0, text).GetPDUData());
    EXPECT_FALSE(CMmPduVoipJitterStat(&statistics).GetPDUData());
}

TEST(Encoding, MissingInputOrAWrappingLengthGivesNoData)
{
    EXPECT_FALSE(CMmPduNBRStart(nullptr).GetPDUData());
    EXPECT_FALSE(CMmPduPingMcs(nullptr).GetPDUData());
    EXPECT_FALSE(CMmPduMuteMic(nullptr, 1, 0).GetPDUData());
    EXPECT_FALSE(CMmPduOptionV2(1, nullptr, 0).GetPDUData());
    EXPECT_FALSE(CMmPduVoIPUserStatus(1, nullptr).GetPDUData());
    // A count that promises data behind a null pointer is refused, while the same null with a
    // count of 0 is accepted in the tests above.
    EXPECT_FALSE(CMmPduVoipIndex(19, 0, nullptr, 1, nullptr).GetPDUData());
    EXPECT_FALSE(CMmPduVoipIndex(19, 3, nullptr, 0, nullptr).GetPDUData());
    EXPECT_FALSE(CMmPduUserInfoExWithRole(nullptr, 0, 1, nullptr).GetPDUData());
    EXPECT_FALSE(CMmPduUserInfoBoExWithRole(nullptr, 0, 6, nullptr).GetPDUData());

    const tagNbrStartInfo noLocation{7, 9, "", 3, nullptr};
    // The other fields of this message take 16 bytes, so a 32-bit total would wrap: 4294967291 +
    // 16 gives 11. Since kAbc holds three bytes, the refusal must come before the location is
    // copied.
    const tagNbrStartInfo hugeLocation{7, 9, "", UINT32_MAX - 4, kAbc};
    const MM_USER_STATUS_INFO status;
    EXPECT_FALSE(CMmPduNBRStart(&noLocation).GetPDUData());
    EXPECT_FALSE(CMmPduNBRStart(&hugeLocation).GetPDUData());
    EXPECT_FALSE(CMmPduVoipIndex(19, UINT32_MAX - 4, "abc", 0, nullptr).GetPDUData());
    EXPECT_FALSE(CMmPduVoIPUserStatus(-1, &status).GetPDUData());
    // One status record takes 19 * 4 = 76 bytes, so INT_MAX of them do not fit a 32-bit length.
    // Only one record exists here, and the count must be refused before the array is walked.
    EXPECT_FALSE(CMmPduVoIPUserStatus(INT_MAX, &status).GetPDUData());
}

} // namespace
