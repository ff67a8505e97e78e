/*
 * Sorts sent packets by loudness and judges whether the input is too quiet. AddOneSendPack feeds
 * two windows: m_ping collects until it is cleared on request, and m_check is emptied after each
 * OnCheckVolume. That call turns the check window into a verdict, and several verdicts together
 * can set the state to low, while a single loud one sets it to high enough at once. The packet
 * counters are atomics updated without a lock; m_mutex guards the state and the verdict counts.
 */
#include "session/DataStat.h"

#include <algorithm>

namespace {

constexpr int kVoiceLevel = 2; // the lowest level that counts as voice

constexpr double kHighEnoughAverage = 4.0;
constexpr double kLowAverage = 2.5;
constexpr std::uint64_t kPacketMs = 30;
constexpr std::uint64_t kLeastActiveMs = 1400; // with less sound than this a low average proves nothing

constexpr std::uint32_t kChecksPerEvaluation = 5;
constexpr std::uint32_t kLowVerdictsForLow = 3;

// Lock-free maximum: a failed exchange reloads `current`, so the loop ends once the candidate is
// stored or is no longer larger.
template <class T>
void RaiseTo(std::atomic<T>& value, T candidate)
{
    T current = value.load(std::memory_order_relaxed);
    while (candidate > current && !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
    }
}

} // namespace

void CMMAudioCCDataStat::Window::Add(int level)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    // Only levels from 2 up enter the sum. Level 1 counts as sound but not as voice, and 0 or less
    // as silence.
    if (level >= kVoiceLevel) {
        levelSum.fetch_add(static_cast<std::uint32_t>(level), relaxed);
        voicePackets.fetch_add(1, relaxed);
    } else if (level > 0) {
        lowPackets.fetch_add(1, relaxed);
    } else {
        silentPackets.fetch_add(1, relaxed);
    }
    RaiseTo(maxLevel, level);
}

void CMMAudioCCDataStat::Window::Clear()
{
    for (std::atomic<std::uint32_t>* counter : {&levelSum, &voicePackets, &silentPackets, &lowPackets})
        counter->store(0, std::memory_order_relaxed);
    maxLevel.store(0, std::memory_order_relaxed);
}

InputLevel CMMAudioCCDataStat::Window::Verdict() const
{
    // Read once, so the count tested for zero below is also the divisor, even if the window
    // changes meanwhile.
    const std::uint32_t voice = voicePackets;
    const std::uint32_t silent = silentPackets;
    const std::uint64_t activePackets = std::uint64_t{voice} + lowPackets;
    if (activePackets == 0)
        return silent == 0 ? kInputLevelNoPackets : kInputLevelOnlySilence;

    // Low packets add to the active time but not to the average. With no voice at all the average
    // is 0, which can still lead to a low verdict.
    const double average = voice == 0 ? 0.0 : static_cast<double>(levelSum) / voice;
    if (average > kHighEnoughAverage)
        return kInputLevelHighEnough;
    // At 30 ms a packet, 46 active packets make 1380 ms and can't give a low verdict; 47 make 1410
    // ms and can, if the average is below 2.5.
    return activePackets * kPacketMs > kLeastActiveMs && average < kLowAverage ? kInputLevelLow : kInputLevelNormal;
}

void CMMAudioCCDataStat::Clear()
{
    std::lock_guard lock(m_mutex);
    m_ping.Clear();
    ClearCheckWindow();
    // The state returns to unchecked without a call to the listener.
    m_state = kInputLevelUnchecked;
    m_verdicts = {};
    m_hasVerdict = false;
    m_restart = false;
}

void CMMAudioCCDataStat::ClearPingInfo()
{
    m_ping.Clear();
}

// Runs on the capture thread for every packet.
void CMMAudioCCDataStat::AddOneSendPack(int level)
{
    m_ping.Add(level);
    m_check.Add(level);
    // Levels 3, 1, 0 make a run of 2, which is stored when the 0 ends it. A run that is still
    // going isn't in m_longestRun yet.
    if (level > 0)
        m_currentRun.fetch_add(1, std::memory_order_relaxed);
    else
        RaiseTo(m_longestRun, m_currentRun.exchange(0, std::memory_order_relaxed));
}

std::uint32_t CMMAudioCCDataStat::GetAllVoiceLevel() const
{
    return m_ping.levelSum;
}

std::uint32_t CMMAudioCCDataStat::GetAllVoicePackNum() const
{
    return m_ping.voicePackets;
}

std::uint32_t CMMAudioCCDataStat::GetAllPackNum() const
{
    return m_ping.silentPackets + m_ping.lowPackets;
}

// Sets the state to normal and tells the listener regardless of the old state and of m_notify. A
// nonzero argument also makes the next Step discard the verdicts gathered so far.
void CMMAudioCCDataStat::SetRestart(int restart)
{
    {
        std::lock_guard lock(m_mutex);
        m_restart = restart != 0;
        m_state = kInputLevelNormal;
        m_hasVerdict = false;
    }
    if (m_pLevelListener)
        m_pLevelListener->OnInputLevel(kInputLevelNormal);
}

InputLevel CMMAudioCCDataStat::CheckInputeLowLeveL() const
{
    std::lock_guard lock(m_mutex);
    return m_check.Verdict();
}

void CMMAudioCCDataStat::OnCheckVolume()
{
    std::unique_lock lock(m_mutex);
    const InputLevel before = m_state;
    Step();
    // Cleared even when Step didn't use the window, so each verdict covers just the packets since
    // the previous check.
    ClearCheckWindow();
    const InputLevel after = m_state;
    // The listener is called without the lock, so it can call back into functions that take it.
    lock.unlock();

    if (after != before && m_notify && m_pLevelListener)
        m_pLevelListener->OnInputLevel(after);
}

// The order of the branches matters. A pending restart uses up one check, and high enough then
// holds, with no new verdicts counted, until SetRestart or Clear changes the state.
void CMMAudioCCDataStat::Step()
{
    if (m_restart) {
        m_restart = false;
        m_verdicts = {};
    } else if (m_state == kInputLevelHighEnough) {
        m_hasVerdict = true;
        m_verdicts = {};
    } else if (m_skipSwitches[0] || m_skipSwitches[1]) {
        m_verdicts = {};
    } else {
        CountVerdict(m_check.Verdict());
    }

    if (m_verdicts.checks < kChecksPerEvaluation)
        return;
    // Low, normal, low, normal, low reaches three lows in five checks and sets the state to low.
    // Missing packets or pure silence must fill all five checks; a mix of the two changes nothing.
    if (m_verdicts.low >= kLowVerdictsForLow || m_verdicts.noPackets >= kChecksPerEvaluation ||
        m_verdicts.onlySilence >= kChecksPerEvaluation)
        m_state = kInputLevelLow;
    m_verdicts = {};
}

void CMMAudioCCDataStat::CountVerdict(InputLevel verdict)
{
    ++m_verdicts.checks;
    switch (verdict) {
    case kInputLevelNoPackets:
        ++m_verdicts.noPackets;
        // Returns before m_hasVerdict is set, since a window without sound says nothing about
        // loudness.
        return;
    case kInputLevelOnlySilence:
        ++m_verdicts.onlySilence;
        return;
    case kInputLevelLow:
        ++m_verdicts.low;
        break;
    case kInputLevelHighEnough:
        m_state = kInputLevelHighEnough;
        // With no checks left, Step returns before the evaluation that could turn the state low.
        m_verdicts.checks = m_verdicts.low = m_verdicts.normalAfterLow = 0;
        break;
    default:
        // Normal verdicts count only after a low one; an earlier one discards the checks so far,
        // so the five start afresh.
        if (m_verdicts.low > 0)
            ++m_verdicts.normalAfterLow;
        else
            m_verdicts = {};
        break;
    }
    m_hasVerdict = true;
}

void CMMAudioCCDataStat::ClearCheckWindow()
{
    m_check.Clear();
    // A run that spans two checks is cut here and starts again from 0.
    m_longestRun = 0;
    m_currentRun = 0;
}
