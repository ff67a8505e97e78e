#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

/// The verdicts of the input-level check. They are also its states, with 0 after Clear.
enum InputLevel : std::uint32_t {
    kInputLevelUnchecked = 0,
    kInputLevelNormal = 0x1000, ///< or undecided
    kInputLevelLow = 0x1001,
    kInputLevelHighEnough = 0x1002, ///< final until the next restart
    kInputLevelOnlySilence = 0x1003,
    kInputLevelNoPackets = 0x1004,
};

class IInputLevelListener {
public:
    virtual void OnInputLevel(InputLevel state) = 0;

protected:
    ~IInputLevelListener() = default;
};

/// Counts the sent packets by voice level: since the last ping for the jitter prober, and since the last check for the
/// input-level check. Any thread may call it. Counting a packet takes no lock, since it runs on the capture thread; the
/// lock of the check is never held across a call.
class CMMAudioCCDataStat {
public:
    virtual ~CMMAudioCCDataStat() = default;

    void Clear();
    void ClearPingInfo();
    void AddOneSendPack(int level);

    // Since the last ClearPingInfo:
    std::uint32_t GetAllVoiceLevel() const;   ///< the level sum of the voice packets
    std::uint32_t GetAllVoicePackNum() const; ///< packets of level 2 or more
    std::uint32_t GetAllPackNum() const;      ///< all the other packets

    /// Returns to the normal state; with `restart` set the next check starts over.
    void SetRestart(int restart);

    /// The verdict on the packets since the last OnCheckVolume.
    InputLevel CheckInputeLowLeveL() const;

    /// One step of the check, for a periodic caller. Five poor verdicts, or three low ones among five, make the state
    /// kInputLevelLow.
    void OnCheckVolume();

protected:
    // The client leaves these as they are; a subclass that wants the check's results sets them when constructed.
    bool m_skipSwitches[2] = {}; // while either is on, a step reaches no verdict
    bool m_notify = false;       // the listener hears of a step's changes, not only of restarts
    IInputLevelListener* m_pLevelListener = nullptr;

private:
    /// Clearing a window while a packet is counted may keep that packet or lose it, but nothing else.
    struct Window {
        std::atomic<std::uint32_t> levelSum = 0;
        std::atomic<int> maxLevel = 0;
        std::atomic<std::uint32_t> voicePackets = 0;
        std::atomic<std::uint32_t> silentPackets = 0;
        std::atomic<std::uint32_t> lowPackets = 0;

        void Add(int level);
        void Clear();
        InputLevel Verdict() const;
    };

    struct Verdicts {
        std::uint32_t low = 0;
        std::uint32_t normalAfterLow = 0;
        std::uint32_t noPackets = 0;
        std::uint32_t onlySilence = 0;
        std::uint32_t checks = 0;
    };

    // These need m_mutex held, apart from the windows and runs, which are counted without it.
    void Step();
    void CountVerdict(InputLevel verdict);
    void ClearCheckWindow();

    mutable std::mutex m_mutex;
    Window m_ping;
    Window m_check;
    std::atomic<std::uint32_t> m_longestRun = 0; // of consecutive packets that are not silent
    std::atomic<std::uint32_t> m_currentRun = 0;
    InputLevel m_state = kInputLevelUnchecked;
    Verdicts m_verdicts;
    bool m_hasVerdict = false;
    bool m_restart = false;
};
