#include "mqd/CsvLogger.h"
#include "mqd/Vad.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kStems[] = {"/tmp/mqd_score", "/tmp/mqd_speech", "/tmp/mqd_combined", "/tmp/mqd_raw"};

std::string Suffix(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "_%Y%m%d_%H%M%S.csv", &local);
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

void RemoveFiles(const std::string& suffix)
{
    for (const char* stem : kStems)
        ::unlink((stem + suffix).c_str());
}

} // namespace

// One test for both, since they use the same names in a shared folder and tests may run at the same time.
TEST(CsvLoggerTest, WritesFourFilesForTheUserAloneAndNoPlantedOne)
{
    {
        test::TempDir dir;
        const std::string victim = dir.File("victim");
        std::ofstream(victim) << "keep\n";

        // The names of this second and the next two: a link to the victim, a second name of it, a pipe, and a file
        // of the user's own, which is taken over.
        const std::time_t now = std::time(nullptr);
        std::vector<std::string> suffixes;
        for (std::time_t t = now; t <= now + 2; ++t) {
            const std::string suffix = Suffix(t);
            suffixes.push_back(suffix);
            RemoveFiles(suffix);
            ASSERT_EQ(::symlink(victim.c_str(), (kStems[0] + suffix).c_str()), 0);
            ASSERT_EQ(::link(victim.c_str(), (kStems[1] + suffix).c_str()), 0);
            ASSERT_EQ(::mkfifo((kStems[2] + suffix).c_str(), 0600), 0);
            std::ofstream(kStems[3] + suffix) << "old\n";
            ASSERT_EQ(::chmod((kStems[3] + suffix).c_str(), 0644), 0);
        }
        std::string suffix;
        {
            KalMQDLogger logger;
            suffix = logger.Suffix();
            KalMQDScore score{"Mic", 0.5, 3, {}};
            logger.onMQDScore(&score);
            KalMQDVolScore volume{"Mic", -20};
            logger.onMQDVolumeScore(&volume);
        }
        EXPECT_NE(std::find(suffixes.begin(), suffixes.end(), suffix), suffixes.end());
        EXPECT_EQ(Lines(victim), std::vector<std::string>{"keep"});
        EXPECT_EQ(Lines(kStems[3] + suffix),
                  std::vector<std::string>{"Timestamp,Mic,Echo,Noise,Speech,Hardware Vol,VAD"});
        struct stat taken {};
        ASSERT_EQ(::stat((kStems[3] + suffix).c_str(), &taken), 0);
        EXPECT_EQ(taken.st_mode & 0777, 0600u);
        for (const std::string& s : suffixes)
            RemoveFiles(s);
    }

    std::string suffix;
    {
        KalMQDLogger logger;
        suffix = logger.Suffix();
        ASSERT_EQ(suffix.size(), 20u);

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
        ASSERT_EQ(::lstat((stem + suffix).c_str(), &info), 0) << stem;
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    const auto scoreRows = Lines(kStems[0] + suffix);
    ASSERT_EQ(scoreRows.size(), 2u);
    EXPECT_EQ(scoreRows[0], "Timestamp,Mic,Quality,MOS,Feature Vector");
    EXPECT_EQ(scoreRows[1].substr(19),
              ",\"Desk, \"\"big\"\" mic\",0.25,3.5,0d=0 1d=0.5 2d=1 3d=1.5 4d=2 5d=2.5 6d=3 7d=3.5 8d=4 9d=4.5 10d=5 "
              "11d=5.5 12d=6 13d=6.5 ");
    const auto speechRows = Lines(kStems[1] + suffix);
    ASSERT_EQ(speechRows.size(), 2u);
    EXPECT_EQ(speechRows[0], "Timestamp,Mic,Speech Lvl");
    EXPECT_EQ(speechRows[1].substr(19), ",Plain,-31.25");
    const auto combinedRows = Lines(kStems[2] + suffix);
    ASSERT_EQ(combinedRows.size(), 3u);
    EXPECT_EQ(combinedRows[0], "Timestamp,Mic,Quality/Speech Volume,MOS,Feature Vector");
    EXPECT_EQ(combinedRows[1], scoreRows[1]);
    EXPECT_EQ(combinedRows[2], speechRows[1]);
    std::ifstream raw(kStems[3] + suffix);
    std::stringstream text;
    text << raw.rdbuf();
    EXPECT_EQ(text.str().substr(0, 49), "Timestamp,Mic,Echo,Noise,Speech,Hardware Vol,VAD\n");
    EXPECT_EQ(text.str().substr(49 + 19), ",\"Two\nlines\",1.5,-70.125,4,80,0.75\n");
    RemoveFiles(suffix);
}
