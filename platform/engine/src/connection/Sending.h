#pragma once

#include "connection/Core.h"

#include <array>
#include <optional>

namespace qor {

unsigned LevelOf(int peak);

/// The capture thread's work: processing, coding and sending. Only that thread calls it.
class Sender {
public:
    Sender();
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void Step(Core& core, Core::StreamJob& job, bool isNew);

private:
    struct HeldFrame {
        Frame raw;
        TimePoint captured;
    };

    void Apply(Core& core);
    void Handle(Core& core, const Frame& raw, TimePoint captured, bool fromFile);
    void Hold(const Frame& raw, TimePoint captured);
    void HandleHeld(Core& core);
    bool AwaitsItsEcho(Core& core, TimePoint captured);
    void ReadFile(Core& core, Frame& raw);
    void Measure(Core& core, const Frame& raw, bool muted);
    Frame Process(Core& core, const Frame& raw, TimePoint captured, bool fromFile);
    void Send(Core& core);

    OpusEncoder* m_encoder = nullptr;
    SpeexEchoState_* m_echo = nullptr;
    SpeexPreprocessState_* m_preprocess = nullptr;
    uint32_t m_generation = ~0u;
    float m_appliedLoss = -1;

    /// Captured frames that wait, oldest first, for what the speaker played at their time: 40 ms at most.
    std::array<HeldFrame, 5> m_held{};
    size_t m_heldFirst = 0;
    size_t m_heldCount = 0;

    std::vector<int16_t> m_packet;
    int m_packetSamples = 20 * kSamplesPerMs;
    int m_filled = 0;
    uint32_t m_timestamp = 0;
    std::optional<uint32_t> m_nextTimestamp; ///< Where a packet that follows the last one sent without a gap begins.
    bool m_wasMuted = false;
    bool m_packetMuted = false; ///< Every frame of the packet being filled was muted.
    bool m_talking = false;
    int m_silentMs = 0;
    size_t m_filePosition = 0;
    const void* m_file = nullptr; ///< Which file the position is in.

    int m_levelPeak = 0;
    int m_levelFrames = 0;
    float m_windowMin = 1;
    int m_windowFrames = 0;
    double m_echoScore = 0;
    int m_echoFrames = 0;
    int m_loudFrames = 0;
    int m_quietFrames = 0;
};

} // namespace qor
