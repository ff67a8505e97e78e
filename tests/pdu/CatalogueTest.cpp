/*
 * Runs one valid sample of each listed message type through the decoder: whole, cut at each
 * shorter length, and by first byte alone. The table ties a sample to its expected class, to the
 * type it takes when cut short, and to the range of lengths where a cut is not reported. A new
 * message type needs a row here, since the last test expects type 0 for each first byte that the
 * table lacks.
 */
#include "Wire.h"

#include <set>
#include <typeindex>

namespace {

// Marks messages that keep their own type even when cut. As -1 it cannot collide with a real type,
// which is a single byte.
constexpr int kKeepsType = -1;

struct Sample {
    std::type_index decoder;
    int marker; ///< The type that the message takes when it is cut short.
    std::string whole;

    /// Lengths at which a cut goes unnoticed: a list that does not fit is taken as empty, a missing identifier is not
    /// reported, and the token of a stop message is optional.
    size_t toleratedFrom = 0;
    size_t toleratedTo = 0;
};

// Flag, three numbers and three one-letter texts: the session record shared by the AE, F9 and FD
// samples.
const std::string kSession = "0001 00000001 00000002 00000003 000161 000162 000163";

// Spaces only separate the fields for the reader. The first byte is the type and so must be unique
// to its row.
const std::vector<Sample> kSamples = {
    {typeid(CMmPduNBRStart), 48, "31 00000007 00000009 00026970 00000003616263 01"},
    {typeid(CMmPduNBRStop), 48, "32 00000007 00000001 00000002" + repeat("00", 9), 9, 21},
    {typeid(CMmPduNBRStatusReport), 48, "33 00000007 00000001"},
    {typeid(CMmPduNBRStatus), 48, "34 00000007 02 00000000"},
    {typeid(CMmPduNBRInfo), 48, "35 00000007 01 00000002 000161 000162 000163 000164 00000003 00000004 05 00000006"},
    {typeid(CMmPduNBRPauseReport), 48, "36 00000007 02 00000000"},
    {typeid(CMmPduNBRStopByMCCReport), 0, "37 00000001 00000002"},
    {typeid(CMmPduGrabMic), 150, "97 00000001"},
    {typeid(CMmPduGiveUpMic), 150, "98 00000001"},
    {typeid(CMmPduRequestMic), 150, "99 00000001"},
    {typeid(CMmPduPassMic), 150, "9A 02 0000000000000001 0000000000000002", 2, 17},
    {typeid(CMmPduPassBackMic), 150, "9B 01 0000000000000001", 2, 9},
    {typeid(CMmPduNewSpeaker), 150, "9C 01 01 00000007 01", 3, 7},
    {typeid(CMmPduOption), 150, "9D 01 0002 0004", 2, 5},
    {typeid(CMmPduMuteMic), 150, "9E 01 00000007 01 00 00000000", 6, 7},
    {typeid(CMmPduPresenter), 150, "9F 00000005 00000001 00000000"},
    {typeid(CMmPduSpeaker), 150, "A0 01 00000007 01 02 03 00000004", 6, 8},
    {typeid(CMmPduOptionV2), 150, "A1 01 0002 0004 00000000"},
    {typeid(CMmPduAudioStaticInfo), 150, "A2 0001 00026162"},
    {typeid(CMmPduVoIPVersion), 150, "A3" + repeat("00000001", 7)},
    {typeid(CMmPduVoIPClientInfoEx), 150, "A4 01020304 05060708 00000009"},
    {typeid(CMmPduSessionInfo), 150, "AA 01 02 0001 0002 00000003 04 00000005 06 00000007 08", 12, 16},
    {typeid(CMmPduVoipIndex), 150, "AB 00000000 15000000 14 02000000 6162 01 01000000 02000000 03", 17, 25},
    {typeid(CMmPduVoipMicStatus), 150, "AC 01 00000001 00000002 03 00000007", 2, 14},
    {typeid(CMmPduSpeakerFind), 150, "AD 01 00000007 01 02 03 00000004 00000005"},
    {typeid(CMmPduMediaSrvInfo), kKeepsType, "AE" + kSession},
    {typeid(CMmPduPlayToneInfo), 150, "AF 00000007 01 00000002"},
    {typeid(CMmPduCallAppSvrInfo), kKeepsType, "B0 0001 000161 000162 000163 000164"},
    {typeid(CMmPduQueryCallAppResult), kKeepsType, "B1 00000007 00000001"},
    {typeid(CMmPduVoIPUserStatus), 150, "B2 00000001" + repeat("00000007", 19), 5, 80},
    {typeid(CMmPduActiveChangeNotifyExt), kKeepsType, "B3 0001 00000000 00000007 00000003 00000004 00000005"},
    {typeid(CMmNewASNPdu), 150, "B5 00027B7D"},
    {typeid(CMmPduActiveChangeNotify), kKeepsType, "CD 0001 00000000 00000007 00000003"},
    {typeid(CMmPduFilterPrimarySelected), 150, "CE 00000001 00000002 00000003 00000004 000161"},
    {typeid(CMmPduAudioInfoTrace), kKeepsType, "CF 0001 00000002 00000003 000161 000162"},
    {typeid(CMmPduAudioE2EInfo), 150, "D0 00000007 00000009 00000001 00000001"},
    {typeid(CMmAudioSimulInterpreterEventPdu), kKeepsType, "F2 01 00000002 00000003 00000004 00000005"},
    {typeid(CMmPduUserInfoEx), kKeepsType, "F9 00026162 00000005 0006 00000001 0001 0021 0008 0001" + kSession},
    {typeid(CMmPduPingMcs), 150, "FB 00 08" + repeat("00000001", 9)},
    {typeid(CMmPduVoipJitterStat), 150, "FC 00 08" + repeat("00000001", 4) + "000161" + repeat("00000001", 15)},
    {typeid(CMmPduCallAppSvrResult), 150, "FD" + kSession + "00000000 0001 0001 000161 00000002 00000003 00000004"},
};

TEST(Catalogue, EachTypeIsReadByItsClassToItsLastByte)
{
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.whole);
        auto block = blockOf(sample.whole);
        const auto decoded = DecodeMessage(block);
        // typeid reports the class of the actual object only when applied to a polymorphic object,
        // not to a pointer, hence the reference.
        const IStreamDataPacket& message = *decoded;
        EXPECT_EQ(std::type_index(typeid(message)), sample.decoder);
        EXPECT_EQ(message.GetType(), hex(sample.whole)[0]);
        // The stop message reads its token but not the nine bytes behind it, so 9 of its 22 bytes
        // remain. All other samples must be consumed completely.
        EXPECT_EQ(block.GetChainedLength(), message.GetType() == MMMSG_TYPE_NBR_APP_STOP ? 9u : 0u);
        EXPECT_FALSE(message.GetPDUData());
    }
}

TEST(Catalogue, MessageCutAtAnyLengthTakesItsMarker)
{
    for (const Sample& sample : kSamples) {
        const Bytes whole = hex(sample.whole);
        for (size_t length = 1; length < whole.size(); ++length) {
            // The cut is a copy of just that many bytes, so the decoder sees the true end of its
            // input there.
            const Bytes cut(whole.data(), whole.data() + length);
            const bool tolerated = length >= sample.toleratedFrom && length <= sample.toleratedTo;
            // Within the tolerated range, or for types that keep theirs, the first byte must
            // survive; at the other lengths the marker must replace it.
            const int expected = tolerated || sample.marker == kKeepsType ? whole[0] : sample.marker;
            EXPECT_EQ(DecodeMessage(cut)->GetType(), expected) << sample.whole << " cut to " << length;
        }
    }
}

TEST(Catalogue, EveryOtherFirstByteGivesABarePacket)
{
    std::set<int> known;
    for (const Sample& sample : kSamples)
        known.insert(hex(sample.whole)[0]);

    for (int type = 0; type < 256; ++type) {
        // The 99 zero bytes after the type are enough for each known message to decode, with its
        // counts and flags at 0, so a known type must come back unchanged.
        Bytes bytes(100);
        bytes[0] = static_cast<uint8_t>(type);
        EXPECT_EQ(DecodeMessage(bytes)->GetType(), known.contains(type) ? type : 0);
    }
    EXPECT_EQ(receivedType(""), 0);
}

} // namespace
