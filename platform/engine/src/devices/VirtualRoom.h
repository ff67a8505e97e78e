#pragma once

#include "devices/SampleClock.h"

#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qor::devices {

/// How late an audio thread may be before its stream skips ahead.
constexpr int64_t kMaxLateness = SamplesIn(std::chrono::milliseconds(500));

/// Sound by position, silent wherever nothing was added.
class Timeline {
public:
    void Add(Position position, std::span<const int16_t> samples, float gain);
    float At(Position position) const;
    void DropBefore(Position position);
    void DropFrom(Position position);
    Position End() const { return m_start + std::ssize(m_samples); }

private:
    Position m_start = 0;
    std::deque<float> m_samples;
};

/// What a speaker has played from `next` on.
struct Recording {
    std::string speaker;
    Position next;
    Timeline sound;

    /// Hands out what lies before `end`.
    std::vector<int16_t> TakeUntil(Position end);
};

/// The air around the virtual devices: what microphones hear and where speakers' sound goes. It
/// costs nothing until somebody feeds or records. The backend's lock guards it.
class VirtualRoom {
public:
    struct Echo {
        std::string speaker;
        float gain = 0;
        int64_t delay = 0;
    };

    void Feed(const std::string& microphone, std::span<const int16_t> samples);
    void FeedLoop(const std::string& microphone, std::span<const int16_t> samples);
    void StopFeeding(const std::string& microphone);
    void SetEcho(const std::string& microphone, Echo echo);
    std::shared_ptr<Recording> Record(const std::string& speaker, Position start);

    /// Null when the microphone hears no speaker.
    const Echo* EchoOf(const std::string& microphone) const;

    void Capture(const std::string& microphone, Position position, float gain, std::span<int16_t> block) const;
    void Play(const std::string& speaker, Position position, float gain, std::span<const int16_t> block);

private:
    struct Surroundings {
        Timeline fed;
        std::vector<int16_t> loop;
        Position loopStart = 0;
        Echo echo;
        Timeline echoed;

        float At(Position position) const;
    };

    std::map<std::string, Surroundings> m_microphones;
    std::vector<std::weak_ptr<Recording>> m_recordings;
};

} // namespace qor::devices
