/*
 * Collects quality figures for a conference and turns them into two JSON texts, "qoe" and "qoe2".
 * The first is built on request from the local figures and the speakers updated since the last
 * report. The second is built as soon as UpdateAvgMaxQoeStat delivers sums and extremes, and is
 * then kept as finished text for GetAvgMaxQoeStat. Both start from NewReport with the ids given to
 * SetConfInfo, so those should be set first. The mutex guards the collected state, while
 * formatting and logging run outside it.
 */
#include "session/QoeReport.h"

#include "util/Log.h"

#include <json/json.h>

namespace {

/// The source id that sets the "lp" and "jp" flags.
constexpr unsigned int kFlaggedSource = 222222222;

Json::Value NewReport(const char* type, std::uint64_t conference, std::uint32_t node, std::uint32_t user)
{
    Json::Value report;
    report["type"] = type;
    report["v"] = "2.0";
    // Naming the 64-bit type selects the matching Json::Value constructor, so the upper half of
    // the conference id is kept.
    report["f"] = Json::UInt64{conference};
    report["n"] = node;
    report["t"] = "a";
    report["u"] = user;
    return report;
}

Json::Value SpeakerRecord(std::uint32_t sourceId, const QOE_DETAIL& detail)
{
    Json::Value record;
    record["s"] = sourceId;
    record["i"] = detail.i;
    record["m"] = detail.m;
    record["mi"] = detail.mi;
    record["r"] = detail.r;
    record["b"] = detail.b;
    return record;
}

// Brings an unsigned long into the int fields of QoeSummary, whose braced initialisation would
// refuse the implicit narrowing. Only the low 32 bits survive: 4294967295 comes out as -1, and
// anything up to 2147483647 is unchanged.
int Low32(unsigned long value)
{
    return static_cast<int>(value);
}

void LogSummary(const QoeSummary& s)
{
    VYX_LOG_INFO("CC_QoE_30: netMos avg=" << s.netMosAvg << ", min=" << s.netMosMin);
    VYX_LOG_INFO("CC_QoE_30: jitMos avg=" << s.jitMosAvg << ", min=" << s.jitMosMin);
    VYX_LOG_INFO("CC_QoE_30: e2e loss avg=" << s.e2eLossAvg << ", max=" << s.e2eLossMax
                                            << ", e2e jitter(?) avg=" << s.e2eJitterAvg << ", max=" << s.e2eJitterMax);
    VYX_LOG_INFO("CC_QoE_30: s2e loss avg=" << s.s2eLossAvg << ", max=" << s.s2eLossMax
                                            << ", s2e jitter avg=" << s.s2eJitterAvg << ", max=" << s.s2eJitterMax);
    VYX_LOG_INFO("CC_QoE_30: jitterbuffer depth avg=" << s.jbDepthAvg << ", max=" << s.jbDepthMax << ", playspeed avg="
                                                      << s.playSpeedAvg << ", max=" << s.playSpeedMax);
}

} // namespace

void CMMAudioQoeReport::SetConfInfo(unsigned long long confId, unsigned int nodeId, unsigned int userId)
{
    std::lock_guard lock(m_mutex);
    // A repeated call with the same conference may change the node and user ids without losing the
    // figures collected so far.
    if (confId != m_ids.conference) {
        m_localQoe = {};
        m_mapSpeakerQoe.clear();
        m_strQoe2Report.clear();
    }
    m_ids = {confId, nodeId, userId};
}

void CMMAudioQoeReport::UpdateLocalQoe(QOE_DETAIL detail)
{
    VYX_LOG_INFO("mos_score " << detail.m << " mos_netImpair " << detail.mi << " R_factor " << detail.r);
    std::lock_guard lock(m_mutex);
    m_localQoe = detail;
}

void CMMAudioQoeReport::UpdateSpeakerQoe(unsigned int sourceId, QOE_DETAIL detail)
{
    std::lock_guard lock(m_mutex);
    // A later update replaces the earlier one, so a report holds one record for each source, with
    // its newest figures.
    m_mapSpeakerQoe[sourceId] = detail;
}

void CMMAudioQoeReport::GetQoeReport(std::string& out)
{
    std::unique_lock lock(m_mutex);
    if (m_mapSpeakerQoe.empty())
        return;

    Json::Value speakers(Json::arrayValue);
    for (const auto& [sourceId, detail] : m_mapSpeakerQoe)
        speakers.append(SpeakerRecord(sourceId, detail));
    // A speaker without a new update is therefore absent from the next report. m_localQoe is not
    // reset, so its last values are repeated until UpdateLocalQoe replaces them.
    m_mapSpeakerQoe.clear();

    Json::Value report = NewReport("qoe", m_ids.conference, m_ids.node, m_ids.user);
    // The early return above rules out an empty array here.
    report["c"] = speakers.size() == 1 ? speakers[0] : speakers;
    report["m"] = m_localQoe.m;
    report["mi"] = m_localQoe.mi;
    // The report holds its own copies by now, so the slower formatting and logging need not hold
    // up the threads that deliver updates.
    lock.unlock();

    out = report.toStyledString();
    VYX_LOG_INFO(out);
}

void CMMAudioQoeReport::UpdateAvgMaxQoeStat(unsigned long s2eLossSum, unsigned long s2eLossMax,
                                            unsigned long s2eJitterSum, unsigned long s2eJitterMax, int e2eLossSum,
                                            unsigned long e2eLossMax, int e2eJitterSum, int e2eJitterMax,
                                            int jbDepthSum, int jbDepthMax, float playSpeedSum, float playSpeedMax,
                                            float netMosSum, float netMosMin, float jitMosSum, float jitMosMin,
                                            int count, unsigned int lossSource, std::string lossName,
                                            unsigned int jitterSource, std::string jitterName)
{
    // Besides the division by zero, this keeps a negative count from turning into a huge divisor
    // when it is cast to unsigned long below.
    if (count <= 0)
        return;
    // The sums become averages, while the extremes pass through undivided. Integer averages drop
    // the fraction: a jbDepthSum of 7 over 2 samples gives 3, where a playSpeedSum of 7 gives 3.5.
    // The initialisers must keep the order in which QoeSummary declares its members.
    const QoeSummary summary{
        .netMosAvg = netMosSum / static_cast<float>(count),
        .netMosMin = netMosMin,
        .jitMosAvg = jitMosSum / static_cast<float>(count),
        .jitMosMin = jitMosMin,
        .jbDepthAvg = jbDepthSum / count,
        .jbDepthMax = jbDepthMax,
        .playSpeedAvg = playSpeedSum / static_cast<float>(count),
        .playSpeedMax = playSpeedMax,
        .e2eLossAvg = e2eLossSum / count,
        .e2eLossMax = Low32(e2eLossMax),
        .e2eJitterAvg = e2eJitterSum / count,
        .e2eJitterMax = e2eJitterMax,
        .s2eLossAvg = Low32(s2eLossSum / static_cast<unsigned long>(count)),
        .s2eLossMax = Low32(s2eLossMax),
        .s2eJitterAvg = Low32(s2eJitterSum / static_cast<unsigned long>(count)),
        .s2eJitterMax = Low32(s2eJitterMax),
        .lossSource = lossSource,
        .lossName = std::move(lossName),
        .jitterSource = jitterSource,
        .jitterName = std::move(jitterName),
    };
    LogSummary(summary);

    // The text is built in a local first because GetQoe2Report locks m_mutex itself. Taking the
    // lock before that call would make the thread lock it twice.
    std::string text;
    GetQoe2Report(text, summary);
    std::lock_guard lock(m_mutex);
    m_strQoe2Report = std::move(text);
}

void CMMAudioQoeReport::GetQoe2Report(std::string& out, const QoeSummary& summary) const
{
    // Only the ids are shared state. The figures come from the caller's summary, so the lock can
    // go once NewReport has copied the ids.
    std::unique_lock lock(m_mutex);
    Json::Value report = NewReport("qoe2", m_ids.conference, m_ids.node, m_ids.user);
    lock.unlock();

    report["nma"] = summary.netMosAvg;
    report["nmm"] = summary.netMosMin;
    report["jma"] = summary.jitMosAvg;
    report["jmm"] = summary.jitMosMin;
    report["jba"] = summary.jbDepthAvg;
    report["jbm"] = summary.jbDepthMax;
    report["pa"] = summary.playSpeedAvg;
    report["pm"] = summary.playSpeedMax;
    report["ela"] = summary.e2eLossAvg;
    report["elm"] = summary.e2eLossMax;
    report["eja"] = summary.e2eJitterAvg;
    report["ejm"] = summary.e2eJitterMax;
    report["sla"] = summary.s2eLossAvg;
    report["slm"] = summary.s2eLossMax;
    report["sja"] = summary.s2eJitterAvg;
    report["sjm"] = summary.s2eJitterMax;
    // The flag only marks the special source. "ls" carries the id in either case, and "jp" and
    // "js" work the same way for jitter.
    report["lp"] = summary.lossSource == kFlaggedSource ? 1 : 0;
    report["ls"] = summary.lossSource;
    report["ln"] = summary.lossName;
    report["jp"] = summary.jitterSource == kFlaggedSource ? 1 : 0;
    report["js"] = summary.jitterSource;
    report["jn"] = summary.jitterName;
    out = report.toStyledString();
}

void CMMAudioQoeReport::GetAvgMaxQoeStat(std::string& out) const
{
    std::lock_guard lock(m_mutex);
    // The text is copied, not consumed, so repeated calls return the same one until an update
    // replaces it or another conference clears it.
    out = m_strQoe2Report;
}
