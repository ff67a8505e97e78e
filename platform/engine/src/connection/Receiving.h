#pragma once

#include "connection/Core.h"

#include <memory>
#include <optional>

namespace qor {

/// One sender: its jitter buffer, decoder and loss concealment. The playback thread alone uses it.
class Source {
public:
    static constexpr size_t kSlots = 32;

    struct Counters {
        uint32_t concealed = 0;
        uint32_t depthMs = 0;
        uint32_t active = 0;
    };

    Source();

    void Reset(const InboundPacket& first);
    void Put(const InboundPacket& packet, uint8_t opusType);
    /// The next 10 ms; false while the source is silent or still buffering.
    bool Output(Frame& frame, uint8_t opusType, Counters& counters, TimePoint now);
    int64_t DelayMs() const;

    bool active = false;
    uint32_t ssrc = 0;
    uint32_t csi = 0;
    uint32_t group = 0;
    bool adhoc = false;
    uint32_t adhocTrack = 0;
    TimePoint lastArrival;

private:
    struct Slot {
        bool used = false;
        bool concealed = false; ///< Its packet was missing when its turn came, and was made up.
        int64_t sequence = 0;
        uint8_t payloadType = 0;
        uint16_t length = 0;
        std::array<uint8_t, kMaxPacketSize> data;
    };
    struct Transit {
        TimePoint arrival;
        int64_t transit = 0;
    };
    static constexpr size_t kTransits = 128;

    enum class Coding { Opus, MuLaw, Linear8k };
    Coding CodingOf(uint8_t payloadType, uint8_t opusType) const;
    OpusDecoder* Decoder();
    bool Has(int64_t sequence) const;
    int64_t Depth() const;
    void Decode(const Slot* slot, const Slot* redundancy, uint8_t opusType, Counters& counters);
    void StartAnew(int64_t sequence);
    void Consume(int samples);
    void Stretch(uint8_t opusType, Counters& counters);

    // Neither the decoder's memory nor the FIFO is cleared when made: of the sources made at the start only those
    // that someone speaks into are ever used, and memory never written takes no room.
    std::unique_ptr<uint8_t[]> m_decoderMemory;
    std::array<Slot, kSlots> m_slots;
    bool m_started = false;
    bool m_playing = false;
    int64_t m_next = 0;
    int64_t m_highest = 0;
    std::optional<int64_t> m_restart; ///< The latest packet that came too far behind the newest.
    int m_packetSamples = 20 * kSamplesPerMs;
    std::array<int16_t, 8192> m_fifo; ///< Holds m_fifoLength samples.
    int m_fifoLength = 0;
    int m_underrunFrames = 0;
    int m_excessFrames = 0;
    int64_t m_target = 0;
    int64_t m_lateness = 0;
    int64_t m_growth = 0; ///< What the buffer has yet to grow by, a stretched frame at a time.
    int16_t m_lastPcmu = 0;
    bool m_waiting = false;   ///< A packet came since the source began buffering.
    TimePoint m_firstArrival; ///< When the first of them came.
    std::array<Transit, kTransits> m_transits;
    size_t m_transitCount = 0;
};

/// The bounded set of sources being played.
class Sources {
public:
    using Counters = Source::Counters;

    Sources();

    void Clear();
    void Put(const InboundPacket& packet, uint8_t opusType);
    /// Adds every audible source's next 10 ms to `mix`.
    void Mix(Core& core, std::span<int32_t> mix, TimePoint now, Counters& counters);
    std::vector<uint32_t> PlayedCsis();

private:
    std::vector<Source> m_sources;
    std::mutex m_csiMutex;
    std::array<uint32_t, 16> m_csis{};
    size_t m_csiCount = 0;
};

} // namespace qor
