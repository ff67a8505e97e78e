/*
 * Mixes what speakers play and what callers feed into sound that is read back by sample position.
 * Feed and FeedLoop schedule sound from the present on, Play adds a block to the echoes of its
 * speaker and to the recordings of it, and Capture sums feed, loop and echo for a stretch of time.
 */
#include "devices/VirtualRoom.h"

#include <algorithm>
#include <cmath>

namespace qor::devices {

namespace {

/// Nobody reads further back than this.
Position Horizon()
{
    return PositionNow() - 2 * kMaxLateness;
}

// Mixed sound can exceed the 16-bit range, which the cast could not represent, so it is clamped
// first.
int16_t ToSample(float value)
{
    return static_cast<int16_t>(std::lrint(std::clamp(value, -32768.0F, 32767.0F)));
}

} // namespace

void Timeline::Add(Position position, std::span<const int16_t> samples, float gain)
{
    // An empty timeline moves to the new position instead of filling the gap from its old one with
    // zeros.
    if (m_samples.empty())
        m_start = position;
    for (; m_start > position; --m_start)
        m_samples.push_front(0);
    // Holding 100 to 199, adding 50 samples at 180 extends it to 229, and the first 20 are summed
    // with what is there. The iterator is taken after the growth, which would invalidate it.
    const Position end = std::max(End(), position + std::ssize(samples));
    m_samples.resize(static_cast<size_t>(end - m_start));

    auto target = m_samples.begin() + (position - m_start);
    for (const int16_t sample : samples)
        *target++ += gain * static_cast<float>(sample);
}

float Timeline::At(Position position) const
{
    const bool held = position >= m_start && position < End();
    return held ? m_samples[static_cast<size_t>(position - m_start)] : 0;
}

void Timeline::DropBefore(Position position)
{
    const int64_t count = std::clamp(position, m_start, End()) - m_start;
    m_samples.erase(m_samples.begin(), m_samples.begin() + count);
    m_start += count;
}

void Timeline::DropFrom(Position position)
{
    m_samples.resize(static_cast<size_t>(std::clamp(position, m_start, End()) - m_start));
}

std::vector<int16_t> Recording::TakeUntil(Position end)
{
    std::vector<int16_t> samples;
    for (; next < end; ++next)
        samples.push_back(ToSample(sound.At(next)));
    sound.DropBefore(next);
    return samples;
}

float VirtualRoom::Surroundings::At(Position position) const
{
    float sound = fed.At(position) + echoed.At(position);
    // With 480 samples looped from 1000, position 1500 plays sample 20.
    if (!loop.empty() && position >= loopStart)
        sound += static_cast<float>(loop[static_cast<size_t>(position - loopStart) % loop.size()]);
    return sound;
}

void VirtualRoom::Feed(const std::string& microphone, std::span<const int16_t> samples)
{
    Timeline& fed = m_microphones[microphone].fed;
    fed.DropBefore(Horizon());
    // Queues behind an earlier feed that is still going; otherwise begins now.
    fed.Add(std::max(PositionNow(), fed.End()), samples, 1);
}

void VirtualRoom::FeedLoop(const std::string& microphone, std::span<const int16_t> samples)
{
    Surroundings& around = m_microphones[microphone];
    around.loop.assign(samples.begin(), samples.end());
    around.loopStart = PositionNow();
}

void VirtualRoom::StopFeeding(const std::string& microphone)
{
    Surroundings& around = m_microphones[microphone];
    around.loop.clear();
    around.fed.DropFrom(PositionNow());
}

void VirtualRoom::SetEcho(const std::string& microphone, Echo echo)
{
    // An empty speaker name stands for no echo, as EchoOf checks. Sound already in `echoed` still
    // plays out.
    m_microphones[microphone].echo = echo.gain == 0 ? Echo{} : std::move(echo);
}

const VirtualRoom::Echo* VirtualRoom::EchoOf(const std::string& microphone) const
{
    const auto found = m_microphones.find(microphone);
    const bool hears = found != m_microphones.end() && !found->second.echo.speaker.empty();
    return hears ? &found->second.echo : nullptr;
}

std::shared_ptr<Recording> VirtualRoom::Record(const std::string& speaker, Position start)
{
    // The room holds recordings weakly, so those let go are cleared away here when the next one
    // begins.
    std::erase_if(m_recordings, [](const auto& recording) { return recording.expired(); });
    auto recording = std::make_shared<Recording>(Recording{speaker, start, {}});
    m_recordings.push_back(recording);
    return recording;
}

void VirtualRoom::Capture(const std::string& microphone, Position position, float gain, std::span<int16_t> block) const
{
    const auto found = m_microphones.find(microphone);
    if (found == m_microphones.end()) {
        std::ranges::fill(block, 0);
        return;
    }
    for (int16_t& sample : block)
        sample = ToSample(gain * found->second.At(position++));
}

void VirtualRoom::Play(const std::string& speaker, Position position, float gain, std::span<const int16_t> block)
{
    for (auto& [name, around] : m_microphones) {
        if (around.echo.speaker != speaker)
            continue;
        around.echoed.DropBefore(Horizon());
        // Delayed sound lands ahead: a block at 1000 with a delay of 480 is heard at 1480.
        around.echoed.Add(position + around.echo.delay, block, gain * around.echo.gain);
    }
    for (const auto& weak : m_recordings) {
        const auto recording = weak.lock();
        if (recording && recording->speaker == speaker)
            recording->sound.Add(position, block, gain);
    }
}

} // namespace qor::devices
