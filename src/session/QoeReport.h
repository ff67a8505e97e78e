#pragma once

#include "framework/CmString.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

/// The quality of one stream. The fields are named as the report names them.
struct QOE_DETAIL {
    float m = 0;  ///< MOS score
    float mi = 0; ///< MOS net impairment
    float r = 0;  ///< R factor
    std::int32_t b = 0;
    std::int32_t i = 0;
};

/// The averages and extremes of the "qoe2" report. "s2e" is from the server to here, "e2e" from the speaker.
struct QoeSummary {
    float netMosAvg = 0, netMosMin = 0;
    float jitMosAvg = 0, jitMosMin = 0;
    int jbDepthAvg = 0, jbDepthMax = 0;
    float playSpeedAvg = 0, playSpeedMax = 0;
    int e2eLossAvg = 0, e2eLossMax = 0;
    int e2eJitterAvg = 0, e2eJitterMax = 0;
    int s2eLossAvg = 0, s2eLossMax = 0;
    int s2eJitterAvg = 0, s2eJitterMax = 0;
    unsigned int lossSource = 0;
    std::string lossName;
    unsigned int jitterSource = 0;
    std::string jitterName;
};

/// Builds the two JSON texts that tell the server how the call sounds. Any thread may call it.
class CMMAudioQoeReport {
public:
    virtual ~CMMAudioQoeReport() = default;

    /// Another conference than the last one also drops what was collected for that.
    void SetConfInfo(unsigned long long confId, unsigned int nodeId, unsigned int userId);

    void UpdateLocalQoe(QOE_DETAIL detail);
    void UpdateSpeakerQoe(unsigned int sourceId, QOE_DETAIL detail);

    /// Writes the "qoe" text and forgets the speakers; with no speaker `out` stays as it is. "c" is the speaker's
    /// record, or an array of records in ascending source id when there are several.
    void GetQoeReport(std::string& out);

    virtual void PrintMaxJitterSource(unsigned int, int, int) {}
    virtual void PrintMaxLossSource(unsigned int, int, int) {}
    void PrintProberInfo(int, int, unsigned int, int, float, float, int, float, unsigned int&, unsigned long&,
                         unsigned long&)
    {}

    /// Replaces the "qoe2" text by that of `count` samples; does nothing without samples.
    virtual void UpdateAvgMaxQoeStat(unsigned long s2eLossSum, unsigned long s2eLossMax, unsigned long s2eJitterSum,
                                     unsigned long s2eJitterMax, int e2eLossSum, unsigned long e2eLossMax,
                                     int e2eJitterSum, int e2eJitterMax, int jbDepthSum, int jbDepthMax,
                                     float playSpeedSum, float playSpeedMax, float netMosSum, float netMosMin,
                                     float jitMosSum, float jitMosMin, int count, unsigned int lossSource,
                                     std::string lossName, unsigned int jitterSource, std::string jitterName);

    /// Writes the "qoe2" text of `summary`.
    void GetQoe2Report(std::string& out, const QoeSummary& summary) const;

    /// Writes the last "qoe2" text, which is empty before the first update.
    void GetAvgMaxQoeStat(std::string& out) const;

private:
    struct Ids {
        std::uint64_t conference = 0;
        std::uint32_t node = 0;
        std::uint32_t user = 0;
    };

    mutable std::mutex m_mutex;
    QOE_DETAIL m_localQoe;
    std::map<std::uint32_t, QOE_DETAIL> m_mapSpeakerQoe;
    Ids m_ids;
    CCmString m_strQoe2Report;
};
