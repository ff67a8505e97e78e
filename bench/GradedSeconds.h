#pragma once

// A grading listener's sink that counts the seconds it has graded, for the programs that time the grading.
#include "mqd/Listener.h"

#include <condition_variable>
#include <mutex>

namespace bench {

/// Counts each second that the listener has graded, silent or not; the statistics themselves are dropped.
class GradedSeconds final : public IKalMQDStatsSink {
public:
    int onMQDScore(KalMQDScore*) override { return 0; }
    int onMQDVolumeScore(KalMQDVolScore*) override { return 0; }
    int onMQDSilence() override { return Count(); }
    int onMQDRawStats(MQDState*, VADState*, KalMQDQORStats*) override { return Count(); }
    int onMQDError(KalMQDError) override { return 0; }

    /// Waits until that many seconds have been graded in all.
    void WaitFor(long count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_count >= count; });
    }

private:
    int Count()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
        return 0;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    long m_count = 0;
};

} // namespace bench
