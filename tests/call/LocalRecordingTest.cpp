#include "CallFixture.h"

#include <filesystem>

namespace test {
namespace {

using LocalRecordingTest = CallTest;

TEST_F(LocalRecordingTest, TheRecordingHoldsWhatIsSaidAndHeardAndPausesWhenAsked)
{
    Party& speaker = First();
    Party& listener = AddParty();
    // Before an initialisation there is no meeting to record.
    Ears early;
    EXPECT_EQ(listener.Client().StartRecord(&early, 0), -1);
    EXPECT_EQ(listener.Client().PauseRecord(), -1);
    EXPECT_EQ(listener.Client().ResumeRecord(), -1);

    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001, .speech = 1}));
    // The listener's recording has what it hears; the speaker's has what it says.
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(1)));
    EXPECT_TRUE(speaker.Hears().WaitForSpeech(Speech(1)));

    ASSERT_EQ(listener.Client().PauseRecord(), 0);
    EXPECT_NE(listener.Client().PauseRecord(), 0) << "already paused";
    listener.Hears().Take();
    RunFor(1s);
    // A frame under way when the pause came may still arrive, but no more.
    EXPECT_LE(listener.Hears().Take().size(), SampleCount(100ms));
    ASSERT_EQ(listener.Client().ResumeRecord(), 0);
    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(1)));

    // After a stop the recording may be given to another target.
    ASSERT_EQ(listener.Client().StopRecord(0), 0);
    Ears second;
    ASSERT_EQ(listener.Client().StartRecord(&second, 0), 0);
    EXPECT_TRUE(second.WaitForSpeech(Speech(1)));
    listener.Hears().Take();
    EXPECT_TRUE(listener.Hears().Take().empty()) << "the first target hears no more";
    listener.Client().StopRecord(0);
}

} // namespace
} // namespace test

namespace test {
namespace {

/// A path of over 800 characters, in folders that exist; the sound-file library takes up to 1023.
std::string DeepPath(const TempDir& dir, const std::string& file)
{
    std::filesystem::path path = dir.File("");
    for (char letter = 'a'; letter < 'e'; ++letter)
        path /= std::string(200, letter);
    std::filesystem::create_directories(path);
    return (path / file).string();
}

TEST_F(CallTest, LongCaptureAndRenderPathsAreKeptWhole)
{
    const TempDir dir;
    const std::string capture = DeepPath(dir, "speech.wav");
    const std::string render = DeepPath(dir, "heard.wav");
    ASSERT_GT(capture.size(), 800u);
    std::filesystem::copy_file(SpeechFile(0), capture);
    Party& speaker = First();
    Party& listener = AddParty();
    speaker.Client().SetFileCapture(capture.c_str(), true);
    listener.Client().SetFileRender(render.c_str(), false);
    ASSERT_TRUE(listener.Join(m_server, {.name = "B", .nodeId = 2002}));
    ASSERT_TRUE(speaker.Join(m_server, {.name = "A", .nodeId = 1001}));

    EXPECT_TRUE(listener.Hears().WaitForSpeech(Speech(0)));
    listener.Client().MMStopAudio(0);
    EXPECT_TRUE(ContainsSpeech(ReadAudioFile(render), Speech(0)));
}

} // namespace
} // namespace test
