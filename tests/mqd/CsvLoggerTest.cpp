#include "mqd/CsvLogger.h"
#include "mqd/Vad.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kStems[] = {"/mqd_score", "/mqd_speech", "/mqd_combined", "/mqd_raw"};

/// The moment that the loggers take for now.
constexpr std::time_t kNow = 1706693405;

std::string Local(std::time_t t, const char* format)
{
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::vector<std::string> Lines(const std::string& name)
{
    std::ifstream file(name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The names are the same for everyone on the machine, so each test writes into a folder of its own, at a time of
// its choosing.
class CsvLoggerTest : public testing::Test {
protected:
    std::string Name(const char* stem) const { return m_dir.Path() + stem + Local(kNow, "_%Y%m%d_%H%M%S.csv"); }

    test::TempDir m_dir;
    const KalMQDLogger::Clock m_clock = [] { return kNow; };
};

TEST_F(CsvLoggerTest, WritesNoPlantedFileAndTakesOverTheUsersOwn)
{
    // A symbolic link to one file, a second name of another, a pipe, and a file of the user's own, which is taken over.
    const std::string linked = m_dir.File("linked");
    const std::string named = m_dir.File("named");
    for (const std::string& victim : {linked, named})
        std::ofstream(victim) << "keep\n";
    ASSERT_EQ(::symlink(linked.c_str(), Name(kStems[0]).c_str()), 0);
    ASSERT_EQ(::link(named.c_str(), Name(kStems[1]).c_str()), 0);
    ASSERT_EQ(::mkfifo(Name(kStems[2]).c_str(), 0600), 0);
    std::ofstream(Name(kStems[3])) << "old\n";
    ASSERT_EQ(::chmod(Name(kStems[3]).c_str(), 0644), 0);
    {
        KalMQDLogger logger(m_dir.Path(), m_clock);
        KalMQDScore score{"Mic", 0.5, 3, {}};
        logger.onMQDScore(&score);
        KalMQDVolScore volume{"Mic", -20};
        logger.onMQDVolumeScore(&volume);
    }
    for (const std::string& victim : {linked, named})
        EXPECT_EQ(Lines(victim), std::vector<std::string>{"keep"}) << victim;
    struct stat planted {};
    ASSERT_EQ(::lstat(Name(kStems[0]).c_str(), &planted), 0);
    EXPECT_TRUE(S_ISLNK(planted.st_mode));
    ASSERT_EQ(::lstat(Name(kStems[2]).c_str(), &planted), 0);
    EXPECT_TRUE(S_ISFIFO(planted.st_mode));
    EXPECT_EQ(Lines(Name(kStems[3])), std::vector<std::string>{"Timestamp,Mic,Echo,Noise,Speech,Hardware Vol,VAD"});
    struct stat taken {};
    ASSERT_EQ(::stat(Name(kStems[3]).c_str(), &taken), 0);
    EXPECT_EQ(taken.st_mode & 0777, 0600u);
}

TEST_F(CsvLoggerTest, WritesFourFilesForTheUserAlone)
{
    {
        KalMQDLogger logger(m_dir.Path(), m_clock);
        EXPECT_EQ(logger.Suffix(), Local(kNow, "_%Y%m%d_%H%M%S.csv"));
        ASSERT_EQ(logger.Suffix().size(), 20u);

        KalMQDScore score{"Desk, \"big\" mic", 0.25, 3.5, {}};
        for (int i = 0; i < 14; ++i)
            score.features.push_back(i * 0.5);
        logger.onMQDScore(&score);
        KalMQDVolScore volume{"Plain", -31.25};
        logger.onMQDVolumeScore(&volume);
        KalMQDQORStats stats;
        stats.sMic = "Two\nlines";
        stats.fEcho = 1.5f;
        stats.fNoise = -70.125f;
        stats.nSpeechLevel = 4;
        stats.nHardwareVolume = 80;
        VADState vad{};
        vad.speechShare = 0.75;
        logger.onMQDRawStats(nullptr, &vad, &stats);
        logger.onMQDSilence();
        logger.onMQDError(MQD_ERROR_QUEUE_FULL);
    }
    for (const char* stem : kStems) {
        struct stat info {};
        ASSERT_EQ(::lstat(Name(stem).c_str(), &info), 0) << stem;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << stem;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << stem;
    }
    const std::string stamp = Local(kNow, "%Y-%m-%d %H:%M:%S");
    const auto scoreRows = Lines(Name(kStems[0]));
    ASSERT_EQ(scoreRows.size(), 2u);
    EXPECT_EQ(scoreRows[0], "Timestamp,Mic,Quality,MOS,Feature Vector");
    EXPECT_EQ(scoreRows[1], stamp +
                                ",\"Desk, \"\"big\"\" mic\",0.25,3.5,0d=0 1d=0.5 2d=1 3d=1.5 4d=2 5d=2.5 6d=3 7d=3.5 "
                                "8d=4 9d=4.5 10d=5 11d=5.5 12d=6 13d=6.5 ");
    const auto speechRows = Lines(Name(kStems[1]));
    ASSERT_EQ(speechRows.size(), 2u);
    EXPECT_EQ(speechRows[0], "Timestamp,Mic,Speech Lvl");
    EXPECT_EQ(speechRows[1], stamp + ",Plain,-31.25");
    const auto combinedRows = Lines(Name(kStems[2]));
    ASSERT_EQ(combinedRows.size(), 3u);
    EXPECT_EQ(combinedRows[0], "Timestamp,Mic,Quality/Speech Volume,MOS,Feature Vector");
    EXPECT_EQ(combinedRows[1], scoreRows[1]);
    EXPECT_EQ(combinedRows[2], speechRows[1]);
    std::ifstream raw(Name(kStems[3]));
    std::stringstream text;
    text << raw.rdbuf();
    EXPECT_EQ(text.str(),
              "Timestamp,Mic,Echo,Noise,Speech,Hardware Vol,VAD\n" + stamp + ",\"Two\nlines\",1.5,-70.125,4,80,0.75\n");
}

} // namespace
