// A statistics sink that writes the microphone-quality results into four comma-separated files.
#pragma once

#include "contracts/MicQuality.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

/// Writes every score, speech level and raw statistic of the listener into /tmp/mqd_score, /tmp/mqd_speech,
/// /tmp/mqd_combined and /tmp/mqd_raw, each followed by the local time of construction ("_%Y%m%d_%H%M%S.csv").
/// Nothing in the library registers one; add it to a listener with addStatsSink.
///
/// A file is only ever written when it is a regular file of the user's with no other link, reached without
/// following a symbolic link; a new one is made readable by the user alone. A file that cannot be opened so is
/// left alone and its rows are lost. The listener calls its sinks one at a time, so the logger has no lock.
class KalMQDLogger : public IKalMQDStatsSink {
public:
    /// What dates the names and the rows.
    using Clock = std::function<std::time_t()>;
    static std::time_t WallClock() { return std::time(nullptr); }

    /// Into /tmp, dated by the wall clock. Everyone on the machine shares those names, so a test gives a folder of
    /// its own, which takes the place of /tmp in each name, and a clock that it sets.
    explicit KalMQDLogger(const std::string& folder = "/tmp", Clock clock = WallClock);
    ~KalMQDLogger();

    KalMQDLogger(const KalMQDLogger&) = delete;
    KalMQDLogger& operator=(const KalMQDLogger&) = delete;

    /// One row into the score file and the same into the combined file.
    int onMQDScore(KalMQDScore* score) override;
    /// One row into the speech file and the same into the combined file.
    int onMQDVolumeScore(KalMQDVolScore* volume) override;
    int onMQDSilence() override;
    /// One row into the raw file.
    int onMQDRawStats(MQDState* state, VADState* vad, KalMQDQORStats* stats) override;
    int onMQDError(KalMQDError code) override;

    /// The end of the four names, from the time of construction: "_20240131_093005.csv".
    const std::string& Suffix() const { return m_suffix; }

private:
    std::string LocalTime(const char* format) const;

    class File {
    public:
        void Open(const std::string& name, const char* header);
        void WriteRow(const std::string& row);
        bool IsOpen() const { return m_file != nullptr; }

    private:
        std::unique_ptr<FILE, int (*)(FILE*)> m_file{nullptr, &std::fclose};
    };

    Clock m_clock;
    std::string m_suffix;
    File m_scoreFile;
    File m_speechFile;
    File m_combinedFile;
    File m_rawFile;
};

/// The text as one CSV field: quoted, with inner quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);
