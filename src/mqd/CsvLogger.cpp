/*
 * Turns the listener's callbacks into rows of four CSV files that the constructor opens under one
 * shared time suffix. Each result callback builds its row in memory, local time first, and
 * WriteRow appends and flushes it. Scores and speech levels also go to the combined file, so rows
 * there differ in their number of columns. A file that could not be opened keeps a null handle and
 * drops its rows, while the callbacks still return 0.
 */
#include "mqd/CsvLogger.h"

#include "mqd/Vad.h"

#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Opens for writing only what is safe to overwrite in a shared folder: no symbolic link, no device or pipe, no
// file of another user and no second name of a file kept elsewhere. A file taken over is made the user's alone.
int OpenPrivateFile(const std::string& name)
{
    // O_TRUNC is left out because the old contents must survive until the checks below have
    // passed. O_NONBLOCK keeps the open from hanging on a pipe without a reader.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    // The checks come before fchmod and ftruncate, which alter the file. All work on the
    // descriptor, so they concern the file that was opened, whatever its name points at by then.
    // F_SETFL with 0 turns O_NONBLOCK off again.
    const bool safe = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                      info.st_nlink == 1 && ::fchmod(fd, 0600) == 0 && ::fcntl(fd, F_SETFL, 0) == 0 &&
                      ::ftruncate(fd, 0) == 0;
    if (!safe) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // The text a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

void KalMQDLogger::File::Open(const std::string& name, const char* header)
{
    const int fd = OpenPrivateFile(name);
    if (fd < 0)
        return;
    // On success the stream owns the descriptor and fclose closes it; only a failed fdopen leaves
    // it to be closed here.
    m_file.reset(::fdopen(fd, "w"));
    if (!m_file) {
        ::close(fd);
        return;
    }
    WriteRow(header);
}

void KalMQDLogger::File::WriteRow(const std::string& row)
{
    if (!m_file)
        return;
    std::fputs(row.c_str(), m_file.get());
    std::fputc('\n', m_file.get());
    std::fflush(m_file.get());
}

// LocalTime calls m_clock, so m_clock must stay declared before m_suffix.
KalMQDLogger::KalMQDLogger(const std::string& folder, Clock clock)
    : m_clock(std::move(clock)), m_suffix(LocalTime("_%Y%m%d_%H%M%S.csv"))
{
    m_scoreFile.Open(folder + "/mqd_score" + m_suffix, "Timestamp,Mic,Quality,MOS,Feature Vector");
    m_speechFile.Open(folder + "/mqd_speech" + m_suffix, "Timestamp,Mic,Speech Lvl");
    m_combinedFile.Open(folder + "/mqd_combined" + m_suffix, "Timestamp,Mic,Quality/Speech Volume,MOS,Feature Vector");
    m_rawFile.Open(folder + "/mqd_raw" + m_suffix, "Timestamp,Mic,Echo,Noise,Speech,Hardware Vol,VAD");
}

KalMQDLogger::~KalMQDLogger() = default;

std::string KalMQDLogger::LocalTime(const char* format) const
{
    const std::time_t now = m_clock();
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

int KalMQDLogger::onMQDScore(KalMQDScore* score)
{
    std::ostringstream row;
    row << LocalTime("%Y-%m-%d %H:%M:%S") << ',' << CsvField(score->sMic) << ',' << score->dQuality << ','
        << score->dMOS << ',';
    // Features 0.5 and 2 give "0d=0.5 1d=2 ", a single column because no comma is used.
    for (size_t i = 0; i < score->features.size(); ++i)
        row << i << "d=" << score->features[i] << ' ';
    m_scoreFile.WriteRow(row.str());
    m_combinedFile.WriteRow(row.str());
    return 0;
}

int KalMQDLogger::onMQDVolumeScore(KalMQDVolScore* volume)
{
    std::ostringstream row;
    row << LocalTime("%Y-%m-%d %H:%M:%S") << ',' << CsvField(volume->sMic) << ',' << volume->dSpeechLevel;
    m_speechFile.WriteRow(row.str());
    m_combinedFile.WriteRow(row.str());
    return 0;
}

int KalMQDLogger::onMQDSilence()
{
    return 0;
}

int KalMQDLogger::onMQDRawStats(MQDState*, VADState* vad, KalMQDQORStats* stats)
{
    std::ostringstream row;
    row << LocalTime("%Y-%m-%d %H:%M:%S") << ',' << CsvField(stats->sMic) << ',' << stats->fEcho << ',' << stats->fNoise
        << ',' << stats->nSpeechLevel << ',' << stats->nHardwareVolume << ',' << vad->speechShare;
    m_rawFile.WriteRow(row.str());
    return 0;
}

int KalMQDLogger::onMQDError(KalMQDError)
{
    return 0;
}
