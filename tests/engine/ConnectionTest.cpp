/*
 * Drives a media connection through its public interface, either as one end of a two-ended call or
 * as a lone end without a peer, and checks result codes, statistics, the host's callbacks and what
 * the far speaker plays. The small ciphers, trace sinks and recording targets defined between the
 * tests stand in for the host's own objects, and note how the engine calls them. The engine works
 * on its own threads, so a test polls with WaitUntil for something that must happen and lets time
 * pass with RunFor before it checks that something did not. Taps on a speaker are made before the
 * sound is fed, so that its beginning is not missed.
 */
#include "CallRig.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

namespace test {
namespace {

using Protection = Call::Protection;

/// Keeps the engine's trace lines.
class TraceLines final : public qor::IQorTraceSink {
public:
    // The constructor puts this object in place as the sink and the destructor sets null whichever
    // sink is there, so only one may live at a time. Declare it before the Call, so that it
    // outlives the engine threads that trace into it.
    TraceLines() { qor::QorSetTraceSink(this); }
    ~TraceLines() override { qor::QorSetTraceSink(nullptr); }

    qor::QorResult OnTrace(unsigned int, const char* text) override
    {
        // Lines may come from engine threads while the test searches them, so both sides take the
        // lock.
        const std::lock_guard lock(m_mutex);
        m_lines.emplace_back(text);
        return qor::kOk;
    }

    // Looks for a plain substring within a single line. A file path can therefore be passed as it
    // is, without escaping, but text that is split over two trace calls is not found.
    bool Contains(const std::string& part)
    {
        const std::lock_guard lock(m_mutex);
        return std::ranges::any_of(m_lines, [&](const std::string& line) { return line.find(part) != line.npos; });
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

Bytes Packet(std::initializer_list<uint8_t> bytes)
{
    return bytes;
}

/// How many times the connections' upkeep threads have been given a processor, and how many there are.
std::pair<uint64_t, int> HousekeepingTurns()
{
    uint64_t turns = 0;
    int threads = 0;
    // On Linux this directory holds one entry for each thread of the process. A thread that ends
    // between the listing and the opening of its files leaves the name empty, and is skipped
    // below.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // The kernel keeps at most 15 characters of a thread's name; this one has 13, so it can be
        // compared whole.
        if (name != "vyx-housekeep")
            continue;
        std::ifstream stat(task.path() / "schedstat");
        // The file holds the time spent running, the time spent waiting for a processor and the
        // number of time slices, in this order. Only the last is of use: a thread that sleeps
        // through gets no slice, so its count stands still.
        uint64_t run = 0;
        uint64_t waited = 0;
        uint64_t count = 0;
        stat >> run >> waited >> count;
        turns += count;
        ++threads;
    }
    // The sum covers the threads alive at this moment. It falls when one of them ends, so a
    // difference between two readings means something only while the same threads live.
    return {turns, threads};
}

TEST(ConnectionTest, MalformedPacketsAndAnswersAreRefusedAndTheCallGoesOn)
{
    Call call({Protection::None});
    qor::IQorMediaConnection4T& b = *call.b.connection;
    // An RTP header has 12 fixed bytes, the version in the top two bits of the first. 0x82
    // announces two CSRCs, 8 bytes, of which 4 are there. 0xA0 announces padding, and the last
    // byte claims 40 bytes of it where 2 bytes follow the header. 0x90 announces an extension,
    // whose length of 9 words asks for 36 bytes that are missing. The last two packets are well
    // formed, but one has a type that the call does not use and the other carries nothing.
    const struct {
        const char* what;
        Bytes packet;
    } kBadRtp[] = {
        {"shorter than a header", Packet({0x80, 111, 0, 1, 0, 0})},
        {"version 1", Packet({0x40, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9})},
        {"CSRC cut short", Packet({0x82, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5})},
        {"padding beyond the payload", Packet({0xA0, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 40})},
        {"extension cut short", Packet({0x90, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0, 9})},
        {"unknown payload type", Packet({0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 9})},
        {"no payload", Packet({0x80, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1})},
    };
    for (const auto& bad : kBadRtp)
        EXPECT_EQ(b.ReceiveRTP(End::kMid, bad.packet.data(), static_cast<uint32_t>(bad.packet.size()), 0, 0),
                  qor::kBadPacket)
            << bad.what;
    // The first report gives its length as 20, which means 21 words or 84 bytes, but has 8. The
    // second has version 1, and the third is shorter than the 4 bytes that a report begins with.
    const Bytes badRtcp[] = {Packet({0x81, 200, 0, 20, 1, 2, 3, 4}), Packet({0x40, 201, 0, 1, 0, 0, 0, 0}),
                             Packet({0x81})};
    for (const Bytes& bad : badRtcp)
        EXPECT_EQ(b.ReceiveRTCP(End::kMid, bad.data(), static_cast<uint32_t>(bad.size())), qor::kBadPacket);
    // In turn: nothing at all, an audio line without Opus, an audio line refused by its port 0,
    // text that is no SDP, and a line without an equals sign. The call was already set up with a
    // good answer, and has to go on with that one.
    for (const char* answer :
         {"", "v=0\r\nm=audio 9 RTP/AVP 0\r\n", "v=0\r\nm=audio 0 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n",
          "garbage", "v=0\r\nx\r\n"})
        EXPECT_EQ(b.SetReceivedSDP(qor::QorSdpType_Answer, answer, 0, 0), qor::kBadSdp) << answer;
    // The packet is itself too short, yet the result names the unknown mid: that is looked up
    // before the packet is judged. This packet does not enter the count of dropped packets at the
    // end.
    EXPECT_EQ(b.ReceiveRTP(End::kMid + 1, kBadRtp[0].packet.data(), 6, 0, 0), qor::kNotFound);
    // A direction that the offer cannot state is refused, and the next offer is still written.
    EXPECT_EQ(b.UpdateMedia(static_cast<qor::QorDirection>(7), End::kMid), qor::kInvalidArgument);
    EXPECT_EQ(b.CreateOffer(), qor::kOk);

    const Samples spoken = Speech(0);
    EXPECT_TRUE(ContainsSpeech(call.Carry(spoken), spoken));
    // Seven RTP packets and three RTCP packets make 10. The match is exact, so it also shows that
    // none of the speech packets carried just before was dropped.
    EXPECT_EQ(call.b.Statistics().remote.uDroppedPackets, std::size(kBadRtp) + std::size(badRtcp));
}

/// The SSRC that an offer names.
uint32_t OfferedSsrc(const std::string& offer)
{
    // Reads the first such line only. The 7 skips the prefix, and the number ends at the first
    // character that is no digit: "a=ssrc:1234 cname:x" gives 1234. Zero stands for an offer that
    // names no SSRC.
    const size_t at = offer.find("a=ssrc:");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(offer.substr(at + 7)));
}

/// A refusal of the audio line as a server words it, with the reason where given.
std::string Refusal(const std::string& reason, uint32_t ssrc)
{
    // Port 0 in the audio line is what refuses it. With an empty reason neither of the two extra
    // lines is written, so the SSRC passed in is then left out as well.
    std::string text = "v=0\r\no=server 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\n";
    if (!reason.empty())
        text += "a=refused:" + reason + "\r\na=ssrc:" + std::to_string(ssrc) + "\r\n";
    return text;
}

struct RefusalCase {
    // Becomes the end of the test's name, so it must be unique among the cases and consist of
    // letters, digits and underscores.
    const char* name;
    // Empty for a server that gives no reason; the refusal then consists of the port 0 alone.
    std::string reason;
    bool offersAgain; ///< else the sink hears of it
};

// GoogleTest finds this function through the argument's namespace and prints the name when a case
// fails, instead of the bytes of the struct.
void PrintTo(const RefusalCase& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class RefusedOfferTest : public testing::TestWithParam<RefusalCase> {};

// The server refuses an SSRC that another member sends from, or keeps for its re-join. The speaker offers again under
// a new one, which is neither its own nor any that it hears (RFC 3550, 8.2), and once that is answered the listener
// hears it from there. A refusal that a new SSRC cannot mend reaches the sink at once.
TEST_P(RefusedOfferTest, ASpeakerWhoseSsrcIsTakenOffersANewOneAndIsHeard)
{
    const RefusalCase& refusal = GetParam();
    Call call({Protection::None});
    End& a = call.a;
    const Samples spoken = Speech(0);
    ASSERT_TRUE(ContainsSpeech(call.Carry(spoken), spoken));
    ASSERT_FALSE(call.a.Arrivals().empty());
    // Its SSRC is the one that A hears, and so one that A's new choice has to avoid. It is taken
    // now, while the earlier speech guarantees that B has sent something.
    const Bytes fromB = call.b.SentRtp().back();

    // Offer has the connection write a new offer while the call runs. The next line checks that
    // the offer names the SSRC that A already sends from, so that the refusal speaks of the one in
    // use.
    const uint32_t before = OfferedSsrc(a.Offer());
    ASSERT_EQ(RtpSsrc(a.SentRtp().back()), before);
    const std::string refused = Refusal(refusal.reason, before);
    // The result is the same for all the reasons. Whether the connection mends the refusal by
    // itself shows only afterwards, as a new offer or as an error at the sink.
    EXPECT_EQ(a.connection->SetReceivedSDP(qor::QorSdpType_Answer, refused.c_str(), 0, 0), qor::kBadSdp);

    std::string offer;
    // The predicate stores what it takes, since the offer is needed further down and TakeOffer
    // hands it out once. Where no new offer is due, this wait runs its whole second, and that is
    // the proof.
    EXPECT_EQ(WaitUntil([&] { return !(offer = a.TakeOffer()).empty(); }, 1s), refusal.offersAgain) << offer;
    // Exactly one error must come where no offer did. In the other cases the wait has to run out,
    // which shows that a refusal under repair is kept from the sink.
    EXPECT_EQ(WaitUntil([&] { return std::ranges::count(a.errors, qor::kMediaRefused) == 1; }, 1s),
              !refusal.offersAgain);
    if (!refusal.offersAgain)
        return;
    const uint32_t after = OfferedSsrc(offer);
    EXPECT_NE(after, before);
    EXPECT_NE(after, RtpSsrc(fromB));
    EXPECT_NE(after, 0u);
    // Until an answer takes the new one, it sends from the old one.
    EXPECT_EQ(RtpSsrc(a.SentRtp().back()), before);
    // Only this answer completes the change. The speech carried next must be heard from the new
    // SSRC, and the last packet sent must bear it.
    ASSERT_EQ(a.connection->SetReceivedSDP(qor::QorSdpType_Answer, AnswerFrom(offer).c_str(), 0, 0), qor::kOk);
    EXPECT_TRUE(ContainsSpeech(call.Carry(spoken), spoken));
    EXPECT_EQ(RtpSsrc(a.SentRtp().back()), after);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedOfferTest,
                         testing::Values(RefusalCase{"Taken", "ssrc-taken", true},
                                         RefusalCase{"NoReasonAsAnOlderServerGives", "", true},
                                         RefusalCase{"TooManySources", "ssrc-limit", false},
                                         RefusalCase{"UnreadableOffer", "offer", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fresh SSRC is taken only by chance, so one refused again and again means that the server takes none: after three
// new ones the host is told once, and the next offer that it asks for tries anew.
TEST(ConnectionTest, ASpeakerRefusedOverAndOverStopsOfferingAndTellsTheSink)
{
    Call call({Protection::None});
    End& a = call.a;
    std::string offer = a.Offer();
    // A set, so that an SSRC offered twice would leave it smaller than the four entries expected
    // after the loop.
    std::set<uint32_t> offered = {OfferedSsrc(offer)};
    int offers = 0;
    // The first three refusals each bring a new offer, which is the one refused in the next round.
    // The fourth brings none, so its wait is cut to a second instead of the usual patience. That
    // makes 3 new offers and, with the first one, 4 different SSRCs.
    for (int refusal = 0; refusal < 4; ++refusal) {
        const std::string refused = Refusal("ssrc-taken", OfferedSsrc(offer));
        EXPECT_EQ(a.connection->SetReceivedSDP(qor::QorSdpType_Answer, refused.c_str(), 0, 0), qor::kBadSdp);
        if (WaitUntil([&] { return !(offer = a.TakeOffer()).empty(); }, refusal < 3 ? kPatience : 1s)) {
            ++offers;
            offered.insert(OfferedSsrc(offer));
        }
    }
    EXPECT_EQ(offers, 3);
    EXPECT_EQ(offered.size(), 4u);
    EXPECT_TRUE(WaitUntil([&] { return std::ranges::count(a.errors, qor::kMediaRefused) == 1; }));

    // The last wait of the loop left the string empty, so a fresh offer is needed here in any
    // case. As the host asks for it, the count of refusals starts anew: the next refusal is
    // answered with an offer again, and the sink's error count stays at 1.
    offer = a.Offer();
    const std::string refused = Refusal("ssrc-taken", OfferedSsrc(offer));
    EXPECT_EQ(a.connection->SetReceivedSDP(qor::QorSdpType_Answer, refused.c_str(), 0, 0), qor::kBadSdp);
    EXPECT_TRUE(WaitUntil([&] { return !a.TakeOffer().empty(); }));
    EXPECT_EQ(std::ranges::count(a.errors, qor::kMediaRefused), 1);
}

TEST(ConnectionTest, OpusTravelsUnderThePayloadTypeThatTheAnswerMapsToIt)
{
    // Type 0 is G.711 by its standard assignment. Speech that arrives with no packet dropped shows
    // that the mapping in the answer outranks that assignment on both ends.
    Call call({.opusType = "0"});
    const Samples spoken = Speech(2);
    EXPECT_TRUE(ContainsSpeech(call.Carry(spoken), spoken));
    EXPECT_EQ(call.b.Statistics().remote.uDroppedPackets, 0u);
}

// Encodes one sample as G.711 mu-law: sign, 3 bits of exponent and 4 of mantissa, all inverted.
// For 1000 the biased magnitude is 1132, whose top bit is 0x400, so the exponent falls from 7 to
// 3; 1132 >> 6 is 17, of which the low four bits are 1, and the inverse of 0x31 is 0xCE. Zero
// gives 0xFF.
uint8_t ToMuLaw(int16_t sample)
{
    const int sign = sample < 0 ? 0x80 : 0;
    // The sample is widened first because the magnitude of -32768 does not fit 16 bits. The limit
    // of 32635 leaves room for the bias of 132: together they make 32767, which still fits the 15
    // bits that the mask below searches.
    int magnitude = std::min(std::abs(static_cast<int>(sample)), 32635) + 0x84;
    int exponent = 7;
    // The bias makes the magnitude at least 0x84, so a set bit is found at 0x80 at the latest,
    // after seven steps and with the exponent at 0.
    for (int mask = 0x4000; !(magnitude & mask) && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

TEST(ConnectionTest, AdhocTrackPlaysItsG711BesideTheCallEvenWhereOpusIsType0)
{
    Call call({.opusType = "0"});
    qor::IQorMediaConnection4T& b = *call.b.connection;
    ASSERT_EQ(b.CreateAdhocAudioTrack(0), qor::kOk);
    // The one byte is no RTP packet, but the result is about the unknown track: the track is
    // looked up first.
    EXPECT_EQ(b.RecvAdhocRTPData(5, "x", 1), qor::kNotFound);
    const Samples tone = Tone(700, 2s, 0.3, 8000);
    auto tap = call.devices.Tap(call.b.speaker);
    // A packet holds 160 samples, 20 ms at 8000 Hz, so the two seconds make 100 packets. The
    // timestamp is written in two bytes with zeros above them, which is enough: the last one is 99
    // * 160 = 15840. A rest shorter than a packet would be left out.
    for (uint16_t i = 0; i * 160u + 160 <= tone.size(); ++i) {
        Bytes packet = {0x80,
                        0,
                        static_cast<uint8_t>(i >> 8),
                        static_cast<uint8_t>(i),
                        0,
                        0,
                        static_cast<uint8_t>(i * 160 >> 8),
                        static_cast<uint8_t>(i * 160),
                        0,
                        0,
                        0,
                        9};
        for (int n = 0; n < 160; ++n)
            packet.push_back(ToMuLaw(tone[i * 160 + n]));
        ASSERT_EQ(b.RecvAdhocRTPData(0, packet.data(), static_cast<uint32_t>(packet.size())), qor::kOk);
        std::this_thread::sleep_for(20ms); // The tone player's pace.
    }
    // The tone must come through as a tone. The call gives Opus the type 0 that these packets
    // carry too, so this also shows that the track reads its packets by its own rule and not by
    // the call's answer.
    EXPECT_GT(ToneLevelDb(tap.Take(), 700), -20);
}

TEST(ConnectionTest, CapturesFromAnyAudioFileAndRendersToAWavFileThatIsValidAfterTheCall)
{
    TempDir folder;
    const Samples spoken = Speech(1);
    const std::string stereo = folder.File("stereo.wav");
    const Samples at44k = Resample(spoken, kRate, 44100);
    Samples interleaved;
    // Writes the sample once for each channel, left and right in turn, as a stereo file stores
    // them. With its 44100 Hz the file differs from the engine's own format in both rate and
    // channel count.
    for (int16_t sample : at44k)
        interleaved.insert(interleaved.end(), {sample, sample});
    WriteWavFile(stereo, interleaved, 44100, 2);
    const std::string rendered = folder.File("heard.wav");
    {
        // The call lives in a block of its own, so that it is over, and the rendered file
        // finished, before the file is read below.
        Call call({Protection::None});
        ASSERT_EQ(call.b.connection->GetAudioConfig(End::kMid)->SetFileRender(rendered.c_str(), false), qor::kOk);
        ASSERT_EQ(call.a.connection->GetAudioConfig(End::kMid)->SetFileCapture(stereo.c_str(), false), qor::kOk);
        call.devices.FeedLoop(call.a.microphone, Tone(440, 1s)); // Must not be heard: the file replaces it.
        RunFor(std::chrono::milliseconds(spoken.size() * 1000 / kRate) + 1s);
    }
    const Samples heard = ReadAudioFile(rendered);
    EXPECT_TRUE(ContainsSpeech(heard, spoken));
    EXPECT_LT(ToneLevelDb(heard, 440), -50);
}

/// A path of exactly `length` characters in folders that exist.
std::string PathOfLength(const TempDir& folder, size_t length, const std::string& suffix)
{
    // Adds folders of 151 characters, slash included, until the file name can fill the rest. With
    // a base of 20 characters, a length of 1024 and a suffix of 4, six folders give 926, and 1024
    // - 926 - 1 - 4 leaves 93 letters. The loop's margin of 200 keeps that rest at 199 or less, so
    // that the name stays within the 255 bytes usual for one. The base and the suffix must be
    // shorter than the length asked for.
    std::filesystem::path path = folder.Path();
    while (path.string().size() + 200 + suffix.size() < length)
        path /= std::string(150, 'd');
    std::filesystem::create_directories(path);
    const size_t rest = length - path.string().size() - 1 - suffix.size();
    return (path / (std::string(rest, 'f') + suffix)).string();
}

TEST(ConnectionTest, FilesAtPathsBeyondTheSoundFileLibrarysLimitAreUsedWhole)
{
    TempDir folder;
    const Samples spoken = Speech(1);
    // The library would cut this one to 1023 characters, and refuse the longer one.
    const std::string capture = PathOfLength(folder, 1024, ".wav");
    const std::string rendered = PathOfLength(folder, 1500, ".wav");
    ASSERT_EQ(capture.size(), 1024u);
    ASSERT_EQ(rendered.size(), 1500u);
    // The file is written under a short name and then moved, and the rendered one is moved back
    // before it is read. So only the engine has to cope with the long paths, not the test's own
    // helpers.
    WriteWavFile(folder.File("spoken.wav"), spoken);
    std::filesystem::rename(folder.File("spoken.wav"), capture);
    {
        Call call({Protection::None});
        ASSERT_EQ(call.b.connection->GetAudioConfig(End::kMid)->SetFileRender(rendered.c_str(), false), qor::kOk);
        ASSERT_EQ(call.a.connection->GetAudioConfig(End::kMid)->SetFileCapture(capture.c_str(), false), qor::kOk);
        RunFor(std::chrono::milliseconds(spoken.size() * 1000 / kRate) + 1s);
    }
    std::filesystem::rename(rendered, folder.File("heard.wav"));
    EXPECT_TRUE(ContainsSpeech(ReadAudioFile(folder.File("heard.wav")), spoken));
}

TEST(ConnectionTest, FileThatCannotBeReadOrWrittenReachesTheSinkAndTheTrace)
{
    // Declared before the call, so that it is still there when the call's threads end. The three
    // paths fail in three ways: one file exists but is not audio, one does not exist, and one lies
    // in a folder that does not exist.
    TraceLines trace;
    TempDir folder;
    const std::string text = folder.File("notes.wav");
    std::ofstream(text) << "not audio";
    const std::string missing = folder.File("missing.wav");
    const std::string unwritable = folder.File("no-such-folder/heard.wav");

    Call call({Protection::None});
    qor::IQorAudioConfig& config = *call.a.connection->GetAudioConfig(End::kMid);
    EXPECT_EQ(config.SetFileCapture(missing.c_str(), false), qor::kCaptureFileFailed);
    EXPECT_EQ(config.SetFileCapture(text.c_str(), true), qor::kCaptureFileFailed);
    EXPECT_EQ(config.SetFileRender(unwritable.c_str(), false), qor::kRenderFileFailed);
    // The results come back at once, but the sink hears of the failures from elsewhere and later,
    // hence the wait. The list compared next also fixes their order.
    EXPECT_TRUE(WaitUntil([&] { return call.a.errors.size() == 3; }));
    EXPECT_EQ(call.a.errors,
              (std::vector<int>{qor::kCaptureFileFailed, qor::kCaptureFileFailed, qor::kRenderFileFailed}));
    EXPECT_TRUE(trace.Contains(missing) && trace.Contains(text) && trace.Contains(unwritable));

    // Silence goes out in place of the file; the microphone stays closed.
    EXPECT_TRUE(IsSilence(call.Carry(Speech(0), 0ms)));
    // A capture file that cannot be used still counts as chosen: the track does not fall back to
    // the microphone, which would send sound that the host had meant to replace.
    EXPECT_EQ(call.devices.OpenStreams(call.a.microphone), 0);
}

TEST(ConnectionTest, MutedTrackSendsDigitalSilenceAndItsRenderersHearSilence)
{
    Call call({Protection::None});
    Listener capture(qor::QorExternalRender_Capture);
    call.a.local->AddExternalRenderer(&capture);
    call.devices.FeedLoop(call.a.microphone, Speech(0));
    // Sound must be there before the mute; otherwise the silence found afterwards would prove
    // nothing.
    ASSERT_TRUE(WaitUntil([&] { return !IsSilence(capture.Take()); }));

    call.a.local->Mute();
    // Throws away what was captured before the mute, so that the next Take covers muted time only.
    capture.Take();
    const uint32_t sentBefore = call.a.Statistics().local.uPackets;
    RunFor(1s);
    const Samples muted = capture.Take();
    // Stricter than IsSilence: a muted track gives exact zeros, not merely a low level.
    EXPECT_TRUE(std::ranges::all_of(muted, [](int16_t sample) { return sample == 0; }));
    EXPECT_TRUE(IsSilence(call.devices.Listen(call.b.speaker, 1s)));
    // About two seconds have passed, one in RunFor and one in Listen. At 20 ms a packet that is
    // about 100 packets, so 40 leaves ample room for a slow machine.
    EXPECT_GT(call.a.Statistics().local.uPackets, sentBefore + 40) << "silence is still sent";
    // Starts at a value other than the expected one, so that a call that wrote nothing would be
    // noticed.
    unsigned level = 9;
    call.a.local->GetSpeechLevel(level);
    EXPECT_EQ(level, 0u);

    call.a.local->Unmute();
    EXPECT_TRUE(WaitUntil([&] { return !IsSilence(call.devices.Listen(call.b.speaker, 500ms)); }));
    call.a.local->RemoveExternalRenderer(&capture);
}

TEST(ConnectionTest, MutedWithSilenceDetectionSendsOnlyKeepAlivesAndIsHeardAgainAtOnce)
{
    Call call({Protection::None});
    ASSERT_EQ(call.a.connection->GetAudioConfig(End::kMid)->EnableSilenceDetection(true), qor::kOk);
    call.devices.FeedLoop(call.a.microphone, Speech(0));
    ASSERT_TRUE(WaitUntil([&] { return !IsSilence(call.devices.Listen(call.b.speaker, 500ms)); }));

    call.a.local->Mute();
    RunFor(1s); // the encoder goes quiet
    const uint32_t sentBefore = call.a.Statistics().local.uPackets;
    RunFor(2s);
    // Two seconds hold 5 periods of 400 ms, but would hold 100 packets at one every 20 ms. The
    // bounds of 3 and 12 lie well apart from both a silent line and an unbroken stream.
    const uint32_t sent = call.a.Statistics().local.uPackets - sentBefore;
    EXPECT_GE(sent, 3u) << "a keep-alive every 400 ms";
    EXPECT_LE(sent, 12u) << "not one packet every 20 ms";

    call.a.local->Unmute();
    EXPECT_TRUE(WaitUntil([&] { return !IsSilence(call.devices.Listen(call.b.speaker, 500ms)); }));
}

TEST(ConnectionTest, WithSilenceDetectionTheFirstPacketAfterEachGapAndNoOtherCarriesTheMarker)
{
    Call call({Protection::None});
    ASSERT_EQ(call.a.connection->GetAudioConfig(End::kMid)->EnableSilenceDetection(true), qor::kOk);
    // Words between pauses shorter and longer than the keep-alive period, then a stretch of mute.
    const Samples speech = Speech(0);
    // Five pieces of 600 ms are cut one after another from the speech, so that needs to last at
    // least 3 seconds. Growing the vector fills the pauses with zeros; the position in the speech
    // moves on by the words only.
    Samples spoken;
    size_t from = 0;
    for (const auto pause : {300ms, 700ms, 450ms, 1200ms, 350ms}) {
        const size_t words = SampleCount(600ms);
        spoken.insert(spoken.end(), speech.begin() + from, speech.begin() + from + words);
        spoken.resize(spoken.size() + SampleCount(pause));
        from += words;
    }
    call.Carry(spoken);
    call.devices.FeedLoop(call.a.microphone, speech);
    call.a.local->Mute();
    RunFor(1200ms);
    call.a.local->Unmute();
    RunFor(300ms);

    const std::vector<Bytes> sent = call.a.SentRtp();
    ASSERT_GT(sent.size(), 100u);
    // Bytes 2 and 3 hold the sequence number, high byte first, and the top bit of byte 1 is the
    // marker, above the seven bits of the payload type.
    const auto sequence = [](const Bytes& packet) { return static_cast<uint16_t>(packet[2] << 8 | packet[3]); };
    const auto marked = [](const Bytes& packet) { return (packet[1] & 0x80) != 0; };
    EXPECT_TRUE(marked(sent.front())) << "the first packet of the call";
    const uint32_t packetSamples = SampleCount(20ms);
    int gaps = 0;
    for (size_t i = 1; i < sent.size(); ++i) {
        // Packets that were left out use up no sequence number, so the receiver does not take a
        // pause for loss. The cast lets 65535 be followed by 0.
        ASSERT_EQ(sequence(sent[i]), static_cast<uint16_t>(sequence(sent[i - 1]) + 1));
        // Unsigned subtraction gives the right step even where the timestamp wraps round. A step
        // of exactly one packet means no gap; a keep-alive that comes 400 ms after the packet
        // before it has a step of 20 packets, and must be marked.
        const uint32_t step = RtpTimestamp(sent[i]) - RtpTimestamp(sent[i - 1]);
        ASSERT_GE(step, packetSamples) << "packet " << i;
        const bool gap = step > packetSamples;
        gaps += gap;
        EXPECT_EQ(marked(sent[i]), gap) << "packet " << i << " follows " << step << " samples after the one before";
    }
    // A keep-alive in the middle of a long pause ends one gap and begins another, so the five
    // pauses and the mute can yield more than six.
    EXPECT_GE(gaps, 8) << "each pause and the mute leave packets out";
}

TEST(ConnectionTest, WithSFrameNothingIsSentUntilAnEpochWithAKeyIsInUse)
{
    Call call({Protection::None});
    qor::IQorMediaConnection4T& a = *call.a.connection;
    qor::IQorMediaConnection4T& b = *call.b.connection;
    const std::array<uint8_t, 16> key{1, 2, 3};
    // B is ready to read from the start, with a key for epoch 5. If nothing is heard at first, it
    // is because A, set up without a key, holds its packets back.
    ASSERT_EQ(b.InitSframe(End::kMid, 2, 8), qor::kOk);
    ASSERT_EQ(b.UpdateEpochKey(End::kMid, 5, key.data(), 16, true, 2, 8), qor::kOk);
    ASSERT_EQ(a.InitSframe(End::kMid, 2, 8), qor::kOk);
    EXPECT_EQ(a.SetUseEpoch(End::kMid, 5), qor::kNotFound) << "no key yet";
    call.devices.FeedLoop(call.a.microphone, Speech(0));
    RunFor(500ms);
    // Read only after half a second, so that packets from before the SFrame setup are already
    // counted. From here on the number must stand still.
    const uint32_t sent = call.a.Statistics().local.uPackets;
    RunFor(1s);
    EXPECT_EQ(call.a.Statistics().local.uPackets, sent);

    ASSERT_EQ(a.UpdateEpochKey(End::kMid, 5, key.data(), 16, true, 1, 8), qor::kOk);
    ASSERT_EQ(a.SetUseEpoch(End::kMid, 5), qor::kOk);
    EXPECT_TRUE(WaitUntil([&] { return !IsSilence(call.devices.Listen(call.b.speaker, 500ms)); }));

    // Removing the key in use stops the sending again.
    ASSERT_EQ(a.UpdateEpochKey(End::kMid, 5, nullptr, 0, false, 1, 8), qor::kOk);
    // Time for a packet already on its way through the encoder to be counted before the number is
    // read.
    RunFor(300ms);
    const uint32_t after = call.a.Statistics().local.uPackets;
    RunFor(1s);
    EXPECT_EQ(call.a.Statistics().local.uPackets, after);
}

/// Lets payloads through as they are, but refuses those that begin with kRefused. From inside Decrypt it calls
/// the connection back, as a cipher may: with a report, which takes the connection's receive lock, and now and
/// then with a refused packet of its own.
class CallingCipher final : public qor::RefCounted<qor::IQorMediaContentCipher> {
public:
    static constexpr uint8_t kRefused = 0xEE;

    explicit CallingCipher(qor::IQorMediaConnection4T& connection) : m_connection(connection) {}

    qor::QorResult QueryInterface(const qor::_tagUUID&, void**) override { return qor::kNoInterface; }
    unsigned long GetReference() override { return 0; }
    qor::QorResult Encrypt(unsigned char*, uint32_t, unsigned char**, uint32_t&) override { return qor::kFail; }
    qor::QorResult Decrypt(unsigned char* data, uint32_t length, unsigned char** out, uint32_t& outLength) override
    {
        const int inside = ++m_inside;
        // Raises the record to the present number unless it is already as high. When another
        // thread changes the record in between, the exchange fails and loads the new value, and
        // the comparison is made again with that.
        for (int most = mostInside; inside > most && !mostInside.compare_exchange_weak(most, inside);) {
        }
        ++calls;
        // An empty receiver report.
        const uint8_t report[] = {0x80, 201, 0, 1, 0, 0, 0, 7};
        EXPECT_EQ(m_connection.ReceiveRTCP(End::kMid, report, sizeof report), qor::kOk);
        // On one call in eight a packet goes back into ReceiveRTP on the very thread that is still
        // inside Decrypt. Waiting for the cipher to be free would hang here for good. Doing it at
        // each call would make every own packet bring another one after it.
        if (calls % 8 == 0) {
            const Bytes own = RefusedPacket(0x77, static_cast<uint16_t>(calls.load()));
            const auto result = m_connection.ReceiveRTP(End::kMid, own.data(), static_cast<uint32_t>(own.size()), 0, 0);
            EXPECT_TRUE(result == qor::kOk || result == qor::kCipherFailed || result == qor::kFail) << result;
            // The test adds this number to those of its own senders when it checks how many
            // packets were dropped.
            ++ownPackets;
        }
        qor::QorResult result = qor::kCipherFailed;
        if (length > 0 && data[0] != kRefused && length <= m_out.size()) {
            // The output goes into the one buffer that the object has, which is sound only because
            // calls do not overlap. The caller gets a pointer into it, so there is nothing for
            // FreeBlock to release. Longer payloads than the buffer holds are refused above.
            std::copy_n(data, length, m_out.begin());
            *out = m_out.data();
            outLength = length;
            result = qor::kOk;
        }
        --m_inside;
        return result;
    }
    void FreeBlock(unsigned char*) override {}

    // Builds a 12-byte header with type 111, timestamp 0 and the SSRC written high byte first, so
    // 0x51 becomes 0, 0, 0, 0x51. The payload starts with the byte that Decrypt refuses, which
    // makes 16 bytes in all.
    static Bytes RefusedPacket(uint32_t ssrc, uint16_t sequence)
    {
        Bytes packet = {0x80, 111, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0, 0, 0, 0};
        for (int byte = 0; byte < 4; ++byte)
            packet.push_back(static_cast<uint8_t>(ssrc >> (24 - 8 * byte)));
        packet.insert(packet.end(), {kRefused, 1, 2, 3});
        return packet;
    }

    std::atomic<int> calls{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> ownPackets{0};

private:
    // Only a reference: the connection has to live as long as packets may reach this cipher.
    qor::IQorMediaConnection4T& m_connection;
    std::atomic<int> m_inside{0};
    std::array<unsigned char, 2048> m_out{};
};

TEST(ConnectionTest, ReceiveCipherMayCallTheConnectionAndIsNeverCalledTwiceAtOnce)
{
    Call call({Protection::None});
    const qor::Ref cipher = qor::MakeRef<CallingCipher>(*call.b.connection);
    ASSERT_EQ(call.b.connection->SetContentCipher(End::kMid, call.b.remote.Get(), cipher.Get()), qor::kOk);

    // Two more senders race the network's thread, with packets that the cipher refuses.
    constexpr int kRefusedPerSender = 300;
    auto tap = call.devices.Tap(call.b.speaker);
    const Samples spoken = Speech(0);
    call.devices.Feed(call.a.microphone, spoken);
    std::vector<std::thread> senders;
    for (uint32_t ssrc : {0x51u, 0x52u}) {
        // The SSRC is captured by value because the loop variable changes while the thread runs;
        // the rest is shared by reference, which the joins below make possible.
        senders.emplace_back([&, ssrc] {
            for (uint16_t sequence = 0; sequence < kRefusedPerSender; ++sequence) {
                const Bytes packet = CallingCipher::RefusedPacket(ssrc, sequence);
                call.b.connection->ReceiveRTP(End::kMid, packet.data(), static_cast<uint32_t>(packet.size()), 0, 0);
                std::this_thread::yield();
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_TRUE(ContainsSpeech(tap.Next(std::chrono::milliseconds(spoken.size() * 1000 / kRate) + 600ms), spoken));

    // Every refused packet is dropped and counted, whichever thread took it through the cipher.
    const auto dropped = [&] { return call.b.Statistics().remote.uDroppedPackets; };
    // Two senders with 300 packets make 600, plus those that the cipher sent itself. That last
    // number may still grow while speech is on its way, so it is read anew at each poll.
    EXPECT_TRUE(WaitUntil([&] { return dropped() == 2u * kRefusedPerSender + cipher->ownPackets; }))
        << dropped() << " dropped of " << 2 * kRefusedPerSender + cipher->ownPackets;
    EXPECT_GT(cipher->ownPackets, 0);
    // The record of 1 shows that Decrypt was not entered a second time while it ran, neither from
    // the three threads nor from its own nested calls.
    EXPECT_EQ(cipher->mostInside, 1);
    call.b.connection->SetContentCipher(End::kMid, call.b.remote.Get(), nullptr);
}

/// Holds each Decrypt until the test lets it go.
class HeldCipher final : public qor::RefCounted<qor::IQorMediaContentCipher> {
public:
    qor::QorResult QueryInterface(const qor::_tagUUID&, void**) override { return qor::kNoInterface; }
    unsigned long GetReference() override { return 0; }
    qor::QorResult Encrypt(unsigned char*, uint32_t, unsigned char**, uint32_t&) override { return qor::kFail; }
    qor::QorResult Decrypt(unsigned char* data, uint32_t length, unsigned char** out, uint32_t& outLength) override
    {
        std::unique_lock lock(m_mutex);
        ++calls;
        m_changed.notify_all();
        // Waiting gives the mutex up, so AwaitCall and LetGo can get in while the call is held.
        // Once released, the flag stays set, and later calls pass straight through.
        m_changed.wait(lock, [this] { return m_released; });
        *out = data;
        outLength = length;
        return qor::kOk;
    }
    void FreeBlock(unsigned char*) override {}

    // Returns at once if a Decrypt has already begun: the condition looks at the count, so a
    // notice sent before this wait is not lost.
    void AwaitCall()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return calls > 0; });
    }
    void LetGo()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    std::atomic<int> calls{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

TEST(ConnectionTest, StopWaitsForAReceiveInsideTheCipherAndNoneComesAfterIt)
{
    Call call({Protection::None});
    const qor::Ref cipher = qor::MakeRef<HeldCipher>();
    // The network's own packets would queue behind the held one; only the test's packet matters here.
    call.network.Close();
    ASSERT_EQ(call.b.connection->SetContentCipher(End::kMid, call.b.remote.Get(), cipher.Get()), qor::kOk);

    // This cipher does not look at the payload, so the byte that CallingCipher refuses means
    // nothing here. The packet only has to be well formed enough to reach Decrypt.
    const Bytes packet = CallingCipher::RefusedPacket(0x61, 1);
    std::thread receiver(
        [&] { call.b.connection->ReceiveRTP(End::kMid, packet.data(), static_cast<uint32_t>(packet.size()), 0, 0); });
    // Stop must find the receive inside the cipher; started any earlier, it could win the race and
    // leave nothing to wait for.
    cipher->AwaitCall();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        call.b.connection->Stop();
        stopped = true;
    });
    RunFor(200ms);
    EXPECT_FALSE(stopped) << "Stop returned while the cipher was still running";
    // Has to come before the joins: both threads hang on this release, the receiver in the cipher
    // and the stopper on the receiver.
    cipher->LetGo();
    stopper.join();
    receiver.join();

    EXPECT_EQ(call.b.connection->ReceiveRTP(End::kMid, packet.data(), static_cast<uint32_t>(packet.size()), 0, 0),
              qor::kWrongState);
    // The packet sent after Stop was turned away before it reached the cipher, so the count is
    // still that of the held call.
    EXPECT_EQ(cipher->calls, 1);
}

TEST(ConnectionTest, RunningTrackMovesToTheNewlyChosenMicrophone)
{
    Call call({Protection::None});
    call.devices.PlugMicrophone("other-microphone");
    call.a.Choose(qor::kDeviceCapture, "other-microphone");
    const Samples spoken = Speech(2);
    auto tap = call.devices.Tap(call.b.speaker);
    call.devices.Feed("other-microphone", spoken);
    EXPECT_TRUE(ContainsSpeech(tap.Next(std::chrono::milliseconds(spoken.size() * 1000 / kRate) + 600ms), spoken));
    // The track moved rather than opening a second stream: the microphone that it used before is
    // closed.
    EXPECT_EQ(call.devices.OpenStreams(call.a.microphone), 0);
}

TEST(ConnectionTest, PayloadType102IsPlayedAsThirtyMillisecondIlbc)
{
    Call call({Protection::None});
    std::mt19937 random(7);
    auto tap = call.devices.Tap(call.b.speaker);
    for (uint16_t i = 0; i < 40; ++i) {
        Bytes packet = {0x80, 102, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
        packet[2] = static_cast<uint8_t>(i >> 8);
        packet[3] = static_cast<uint8_t>(i);
        // iLBC runs at 8000 Hz, so 30 ms are 240 samples, and its 30 ms frame takes 50 bytes. The
        // fixed seed gives the same bytes in each run; they are no speech, and the test only asks
        // that they are played as something.
        const uint32_t timestamp = i * 240u;
        for (int byte = 0; byte < 4; ++byte)
            packet[4 + byte] = static_cast<uint8_t>(timestamp >> (24 - 8 * byte));
        for (int byte = 0; byte < 50; ++byte)
            packet.push_back(static_cast<uint8_t>(random()));
        ASSERT_EQ(call.b.connection->ReceiveRTP(End::kMid, packet.data(), static_cast<uint32_t>(packet.size()), 0, 0),
                  qor::kOk);
        std::this_thread::sleep_for(30ms); // The sender's pace.
    }
    EXPECT_FALSE(IsSilence(tap.Take()));
    // 38 bytes is the size of a 20 ms iLBC frame. Sequence number 50 and timestamp 0x3000, which
    // is 12288, lie beyond the last packet's 39 and 9360, so the packet is not refused for being
    // old but for its length.
    const Bytes twentyMs = [] {
        Bytes packet = {0x80, 102, 0, 50, 0, 0, 0x30, 0, 0, 0, 0x12, 0x34};
        packet.resize(packet.size() + 38, 0x55);
        return packet;
    }();
    EXPECT_EQ(call.b.connection->ReceiveRTP(End::kMid, twentyMs.data(), static_cast<uint32_t>(twentyMs.size()), 0, 0),
              qor::kBadPacket);
}

/// Keeps what a recording hands over.
class RecordTarget final : public qor::IQorMediaRecord {
public:
    void OnRecordAudio(const int16_t* samples, uint32_t count, uint32_t rate) override
    {
        // The engine calls from a thread of its own. The tests read the fields without the lock,
        // which holds only after the recording has stopped or the target has been replaced.
        const std::lock_guard lock(mutex);
        EXPECT_EQ(rate, 48000u);
        recorded.insert(recorded.end(), samples, samples + count);
        ++calls;
    }

    std::mutex mutex;
    Samples recorded;
    int calls = 0;
};

TEST(ConnectionTest, RecordServiceHandsOverWhatIsSentAndHeardUntilItStops)
{
    Call call({Protection::None});
    qor::IQorMediaRecordService& service = *call.a.connection->GetRecordService();
    RecordTarget target;
    // Pausing is refused while nothing is being recorded, as is resuming at the end of the test,
    // after the stop.
    EXPECT_EQ(service.PauseRecord(), qor::kWrongState);
    EXPECT_EQ(service.StartRecord4T(nullptr), qor::kInvalidArgument);
    ASSERT_EQ(service.StartRecord4T(&target), qor::kOk);
    const Samples spoken = Speech(0);
    call.devices.Feed(call.a.microphone, spoken);
    RunFor(std::chrono::milliseconds(spoken.size() * 1000 / kRate) + 300ms);
    ASSERT_EQ(service.PauseRecord(), qor::kOk);
    // Stopping works from the paused state too; no resume is needed first.
    ASSERT_EQ(service.StopRecord4T(), qor::kOk);
    const int calls = target.calls;
    RunFor(300ms);
    EXPECT_EQ(target.calls, calls) << "nothing after StopRecord4T";
    EXPECT_TRUE(ContainsSpeech(target.recorded, spoken));
    EXPECT_EQ(service.ResumeRecord(), qor::kWrongState);
}

TEST(ConnectionTest, StartWhileARecordingRunsEndsItAndRecordsIntoTheNewTarget)
{
    Call call({Protection::None});
    qor::IQorMediaRecordService& service = *call.a.connection->GetRecordService();
    // As an earlier meeting on the same connection may leave it: paused, and never stopped.
    RecordTarget earlier;
    ASSERT_EQ(service.StartRecord4T(&earlier), qor::kOk);
    ASSERT_EQ(service.PauseRecord(), qor::kOk);

    RecordTarget later;
    ASSERT_EQ(service.StartRecord4T(&later), qor::kOk);
    const int earlierCalls = earlier.calls;
    const Samples spoken = Speech(0);
    call.devices.Feed(call.a.microphone, spoken);
    RunFor(std::chrono::milliseconds(spoken.size() * 1000 / kRate) + 300ms);
    // Pausing succeeds only for a recording that runs, so the new one did not take over the paused
    // state of the one before.
    EXPECT_EQ(service.PauseRecord(), qor::kOk) << "the new recording runs";
    ASSERT_EQ(service.StopRecord4T(), qor::kOk);
    EXPECT_EQ(earlier.calls, earlierCalls) << "the earlier target is let go";
    EXPECT_TRUE(ContainsSpeech(later.recorded, spoken));
}

// A recording target whose calls take a while: once the call that takes it back has returned, no call into it is
// under way or comes later, so that the host may destroy it.
TEST(ConnectionTest, RecordingTargetIsNotCalledOnceTheHostHasTakenItBack)
{
    struct SlowTarget final : qor::IQorMediaRecord {
        void OnRecordAudio(const int16_t*, uint32_t, uint32_t) override
        {
            // Asked at both ends of the pause: the first catches a call that begins after the
            // target was taken back, the second one that was already under way at that moment.
            if (gone)
                ++lateCalls;
            inside = true;
            std::this_thread::sleep_for(30ms);
            if (gone)
                ++lateCalls;
            inside = false;
        }
        std::atomic<bool> gone{false};
        std::atomic<bool> inside{false};
        std::atomic<int> lateCalls{0};
    };
    enum class TakenBack { Stopped, Replaced, CallEnded };
    for (const TakenBack how : {TakenBack::Stopped, TakenBack::Replaced, TakenBack::CallEnded}) {
        SCOPED_TRACE(how == TakenBack::Stopped ? "stopped" : how == TakenBack::Replaced ? "replaced" : "call ended");
        Call call({Protection::None});
        qor::IQorMediaRecordService& service = *call.a.connection->GetRecordService();
        call.devices.FeedLoop(call.a.microphone, Speech(0));
        auto target = std::make_unique<SlowTarget>();
        RecordTarget successor;
        ASSERT_EQ(service.StartRecord4T(target.get()), qor::kOk);
        // Takes the target back while a call is inside it, or only just past, so that the call
        // below really has something to wait for.
        ASSERT_TRUE(WaitUntil([&] { return target->inside.load(); }));

        // Three ways to take a target back, under the same rule: none may return while
        // OnRecordAudio is still running.
        const qor::QorResult result = how == TakenBack::Stopped    ? service.StopRecord4T()
                                      : how == TakenBack::Replaced ? service.StartRecord4T(&successor)
                                                                   : call.a.connection->Stop();
        ASSERT_EQ(result, qor::kOk);
        target->gone = true;
        EXPECT_FALSE(target->inside);
        RunFor(300ms);
        EXPECT_EQ(target->lateCalls, 0);
        // Destroyed while the connection still exists, and in one case still records, as a host
        // would do it.
        target.reset();
        if (how == TakenBack::Replaced) {
            // The successor is a local that goes before the call does, so its recording has to end
            // here.
            EXPECT_EQ(service.StopRecord4T(), qor::kOk);
        }
    }
}

TEST(ConnectionTest, SteadyNoiseIsNoticedWithAClipAndItsEndToo)
{
    Call call({Protection::None});
    qor::IQorAudioConfig& config = *call.a.connection->GetAudioConfig(End::kMid);
    ASSERT_EQ(config.EnableNoiseDetection(true, 2), qor::kOk);
    config.EnableNoiseCollection(true);
    Samples noise(kRate);
    std::mt19937 random(3);
    // The remainder is unsigned; it becomes an int before 4000 is taken off, so that the values
    // run from -4000 to 3999. One second of this noise is then fed over and over.
    for (int16_t& sample : noise)
        sample = static_cast<int16_t>(static_cast<int>(random() % 8000) - 4000);
    call.devices.FeedLoop(call.a.microphone, noise);
    // Compares the whole list, so a second notice while the same noise lasts would fail. The end
    // of the noise later adds exactly one false.
    ASSERT_TRUE(WaitUntil([&] { return call.a.noiseNotices == std::vector<bool>{true}; }, 6s));
    EXPECT_GT(call.a.Statistics().local.fNoise, -40.0f);
    EXPECT_TRUE(WaitUntil([&] { return call.a.clipSeconds > 0.9; }));

    call.devices.StopFeeding(call.a.microphone);
    EXPECT_TRUE(WaitUntil([&] { return call.a.noiseNotices == std::vector<bool>{true, false}; }, 5s));
    EXPECT_LT(call.a.Statistics().local.fNoise, -90.0f);
}

TEST(ConnectionTest, InterpretationGroupIsHeardOnlyWhileItsTrackPlaysIt)
{
    Call call({Protection::None});
    const uint32_t group = 7;
    ASSERT_EQ(call.a.connection->GetAudioConfig(End::kMid)->SetSpeakerGroup(&group), qor::kOk);
    call.devices.FeedLoop(call.a.microphone, Speech(0));
    EXPECT_TRUE(IsSilence(call.devices.Listen(call.b.speaker, 1s))) << "nobody has subscribed";

    ASSERT_EQ(call.b.connection->SubscribeGroup(End::kMid, group, 0), qor::kOk);
    // Subscribing does not return the track; it reaches the host by a callback, some time later.
    ASSERT_TRUE(WaitUntil([&] { return call.b.interpretation; }));
    qor::IQorMediaTrackBase& track = *call.b.interpretation;
    EXPECT_TRUE(IsSilence(call.devices.Listen(call.b.speaker, 1s))) << "subscribed, but not yet asked to play";

    const uint32_t volume = qor::kMaxVolume;
    ASSERT_EQ(track.SetGroupOption(&group, qor::QorGroupOption_Start, &volume, sizeof volume), qor::kOk);
    EXPECT_TRUE(WaitUntil([&] { return !IsSilence(call.devices.Listen(call.b.speaker, 500ms)); }));
    const uint32_t other = 8;
    // A track plays the one group that it was made for, and refuses the number of another.
    EXPECT_EQ(track.SetGroupOption(&other, qor::QorGroupOption_Start, &volume, sizeof volume), qor::kInvalidArgument);

    ASSERT_EQ(track.SetGroupOption(&group, qor::QorGroupOption_Stop, nullptr, 0), qor::kOk);
    RunFor(200ms);
    EXPECT_TRUE(IsSilence(call.devices.Listen(call.b.speaker, 1s)));
    EXPECT_EQ(call.b.connection->UnsubscribeGroup(End::kMid, group), qor::kOk);
    EXPECT_EQ(track.SetGroupOption(&group, qor::QorGroupOption_Start, &volume, sizeof volume), qor::kOk)
        << "the track outlives its subscription, and plays nothing";
    EXPECT_TRUE(IsSilence(call.devices.Listen(call.b.speaker, 1s)));

    const uint32_t main = 0;
    ASSERT_EQ(call.a.connection->GetAudioConfig(End::kMid)->SetSpeakerGroup(&main), qor::kOk);
    EXPECT_TRUE(WaitUntil([&] { return !IsSilence(call.devices.Listen(call.b.speaker, 500ms)); }))
        << "the speaker is back in the main audio";
}

TEST(ConnectionTest, StatisticsComeFromTheTraffic)
{
    Call call({Protection::Srtp});
    call.devices.FeedLoop(call.a.microphone, Speech(0));
    // A round trip is only known once reports have gone both ways, so this waits for the slowest
    // of the figures; the other ones are then there as well.
    ASSERT_TRUE(WaitUntil([&] { return call.a.Statistics().network.uRoundTripMs > 0; }, 5s));
    const auto a = call.a.Statistics();
    const auto b = call.b.Statistics();
    EXPECT_EQ(a.local.eCodecType, qor::QorCodec_Opus);
    EXPECT_LT(a.network.uRoundTripMs, 100u);
    EXPECT_GT(a.local.uBitRate, 20000u);
    EXPECT_LT(a.local.uBitRate, 80000u);
    EXPECT_EQ(b.remote.uActiveSources, 1u);
    EXPECT_GT(b.remote.uSpeechLevel, 3u);
    EXPECT_STREQ(call.a.connection->GetAudioConfig(End::kMid)->GetSrtpCryptoSuite(), "AEAD_AES_256_GCM");

    qor::_QorQoEMInfo qoe;
    ASSERT_EQ(call.b.connection->GetEngine()->GetQoEReport(&qoe, sizeof qoe, 0), qor::kOk);
    EXPECT_GE(qoe.sampleCount, 1);
    EXPECT_EQ(qoe.streamCount, 1);
    EXPECT_GT(qoe.streams[0].mosScore, 4.0f);
    // The list has no separate end: the entry after the last stream bears this id, and a reader
    // must stop there.
    EXPECT_EQ(qoe.streams[1].id, qor::QorQoEStream::kEndOfStreams);

    uint32_t csis[4];
    // Goes in as the room in the array and comes back as the number of entries written, here from
    // 4 to 1.
    uint32_t count = 4;
    ASSERT_EQ(call.b.remote->GetCSI(csis, count), qor::kOk);
    uint32_t own[1];
    uint32_t one = 1;
    call.a.local->GetCSI(own, one);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(csis[0], own[0]) << "the sender's CSI travels as its first CSRC";

    const std::string metrics = call.b.connection->GetMediaSessionMetrics();
    EXPECT_TRUE(metrics.starts_with("[{") && metrics.find("\"mediaType\"") != metrics.npos) << metrics;
    ASSERT_EQ(call.b.connection->RequestEventReport(qor::QorEventMetrics_Timeline), qor::kOk);
    ASSERT_TRUE(WaitUntil([&] { return !call.b.eventReport.empty(); }));
    EXPECT_NE(call.b.eventReport.find("\"event\":\"answer\""), std::string::npos) << call.b.eventReport;

    qor::QorMemoryUsage memory;
    ASSERT_EQ(call.a.connection->GetMemoryUsage(memory), qor::kOk);
    EXPECT_GT(memory.uProcessMemory, 1024u) << "KiB";
    EXPECT_LT(memory.uProcessMemory, memory.uTotalMemory);
    qor::QorCpuUsage cpu;
    ASSERT_EQ(call.a.connection->GetCPUUsage(cpu), qor::kOk);
    EXPECT_GT(cpu.fProcessUsage, 0.0f) << "two calls' audio threads run";
    // The one point of slack allows for the two figures not being measured over exactly the same
    // moment.
    EXPECT_LE(cpu.fProcessUsage, cpu.fSystemUsage + 1);
}

// After a failover the figures of each source count on from nothing: the quality record, which restarts at each
// reading, holds what came since, not a difference with what came before.
TEST(ConnectionTest, QualityRecordCountsWhatASourceSentSinceItsLastReadingAcrossAFailover)
{
    Call call({Protection::None});
    call.devices.FeedLoop(call.a.microphone, Speech(0));
    const auto received = [&] { return call.b.Statistics().remote.uPackets; };
    // Reading has an effect: the record starts again from zero each time. The first reading below
    // is made for that alone, and its result is dropped.
    const auto record = [&] {
        qor::_QorQoEMInfo qoe;
        EXPECT_EQ(call.b.connection->GetEngine()->GetQoEReport(&qoe, sizeof qoe, 0), qor::kOk);
        return qoe;
    };
    ASSERT_TRUE(WaitUntil([&] { return received() >= 150; }));
    record();
    ASSERT_EQ(call.b.connection->NotifyFailover(End::kMid), qor::kOk);
    const uint32_t atFailover = received();
    ASSERT_TRUE(WaitUntil([&] { return received() >= atFailover + 150; }));

    const auto after = record();
    ASSERT_EQ(after.streamCount, 1);
    // Of the 150 or more since the reading, the record holds those of the seconds that ended: all but what came in
    // the second under way, and in the last second of the source that the failover replaced.
    EXPECT_GE(after.streams[0].receivedPackets, 50u);
    // At least 150 packets came before the first reading and at least 150 after it. Were the
    // earlier ones counted again, the sum would exceed this bound.
    EXPECT_LE(after.streams[0].receivedPackets, 250u);
    EXPECT_LE(after.streams[0].lostPackets, 5u);
    EXPECT_LE(after.s2eLossMax, 5u) << "percent";
}

// A connection serves call after call: its timeline stays bounded and still tells of the latest events.
TEST(ConnectionTest, TimelineKeepsTheLatestEventsWithinItsBound)
{
    qor::VirtualDevices devices;
    Network network;
    End end(network, devices, "long-lived");
    // 1200 events overfill the bound of 1000, so the first ones, the creation among them, have to
    // be gone from the report.
    for (int change = 0; change < 1200; ++change)
        ASSERT_EQ(end.connection->UpdateMedia(qor::QorDirection_SendReceive, End::kMid), qor::kOk);
    // A direction unlike the 1200 before it, so that the newest event can be told from the others.
    ASSERT_EQ(end.connection->UpdateMedia(qor::QorDirection_Receive, End::kMid), qor::kOk);
    ASSERT_EQ(end.connection->RequestEventReport(qor::QorEventMetrics_Timeline), qor::kOk);
    ASSERT_TRUE(WaitUntil([&] { return !end.eventReport.empty(); }));

    const std::string& report = end.eventReport;
    size_t events = 0;
    // The quotes belong to the search, so only the key itself is counted and not a longer word
    // that contains it.
    for (size_t at = report.find("\"event\""); at != std::string::npos; at = report.find("\"event\"", at + 1))
        ++events;
    EXPECT_EQ(events, 1000u);
    EXPECT_EQ(report.find("\"event\":\"created\""), std::string::npos) << "the oldest give way";
    // Both searches run from the end. The same position means that the last event of the report is
    // this one, and not just that it occurs somewhere.
    EXPECT_EQ(report.rfind("\"event\":\"direction 2\""), report.rfind("\"event\"")) << "the newest is kept, last";
}

TEST(ConnectionTest, TrackWithoutItsDeviceFailsToStartAndOneWithAFileNeedsNone)
{
    qor::VirtualDevices devices;
    Network network;
    End end(network, devices, "solo");
    const std::string offer = end.Offer();
    ASSERT_EQ(end.connection->SetReceivedSDP(qor::QorSdpType_Answer, AnswerFrom(offer).c_str(), 0, 0), qor::kOk);
    ASSERT_TRUE(WaitUntil([&] { return end.local && end.remote; }));
    // Unplugged after the answer made the tracks, but before they are started: the device is
    // needed only at the start.
    devices.Unplug(end.microphone);
    devices.Unplug(end.speaker);
    EXPECT_EQ(end.local->Start(false), qor::kCaptureDeviceFailed);
    EXPECT_EQ(end.remote->Start(false), qor::kPlaybackDeviceFailed);

    TempDir folder;
    qor::IQorAudioConfig& config = *end.connection->GetAudioConfig(End::kMid);
    ASSERT_EQ(config.SetFileCapture(SpeechFile(0).c_str(), true), qor::kOk);
    ASSERT_EQ(config.SetFileRender(folder.File("out.wav").c_str(), false), qor::kOk);
    EXPECT_EQ(end.local->Start(false), qor::kOk);
    EXPECT_EQ(end.remote->Start(false), qor::kOk);
    end.connection->Stop();
    // A stopped connection does not let its tracks start again, even with the files that need no
    // device.
    EXPECT_EQ(end.local->Start(false), qor::kWrongState);
}

TEST(ConnectionTest, UpkeepSleepsWhileNoTrackRunsAndResumesWithOne)
{
    // An earlier connection's thread, joined but not yet off the task list, would be counted in place of this one's.
    ASSERT_TRUE(WaitUntil([] { return HousekeepingTurns().second == 0; }));
    qor::VirtualDevices devices;
    Network network;
    End end(network, devices, "solo");
    const std::string offer = end.Offer();
    ASSERT_EQ(end.connection->SetReceivedSDP(qor::QorSdpType_Answer, AnswerFrom(offer).c_str(), 0, 0), qor::kOk);
    ASSERT_TRUE(WaitUntil([&] { return end.local && end.remote; }));
    // The thread names itself once it runs.
    ASSERT_TRUE(WaitUntil([] { return HousekeepingTurns().second == 1; }));

    // Counts the upkeep thread's turns over one second, after half a second in which it may
    // settle. The thread has to live through both readings, since an ended one would take its
    // count away.
    const auto quiet = [] {
        RunFor(500ms); // The rounds that see the last traffic and the stop.
        const uint64_t before = HousekeepingTurns().first;
        RunFor(1s);
        return HousekeepingTurns().first - before;
    };
    EXPECT_EQ(quiet(), 0u) << "nothing to look after before a track starts";

    // The second round shows that the thread, once it has gone back to sleep, can be woken again.
    for (int round = 0; round < 2; ++round) {
        // Read before the tracks start, so that the five turns waited for include the one that
        // wakes the thread.
        const uint64_t before = HousekeepingTurns().first;
        ASSERT_EQ(end.local->Start(false), qor::kOk);
        ASSERT_EQ(end.remote->Start(false), qor::kOk);
        EXPECT_TRUE(WaitUntil([&] { return HousekeepingTurns().first >= before + 5; }, 5s))
            << "rounds while tracks run";
        ASSERT_EQ(end.local->Stop(), qor::kOk);
        ASSERT_EQ(end.remote->Stop(), qor::kOk);
        EXPECT_EQ(quiet(), 0u) << "no rounds once both tracks stopped, round " << round;
    }
}

} // namespace
} // namespace test
