#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace qor {

/// Decodes 30 ms iLBC frames (RFC 3952) to 8 kHz samples, through a codec library that is loaded on first use,
/// since it drags in a great many others. Not for the audio threads: it allocates.
class IlbcDecoder {
public:
    static constexpr int kSampleRate = 8000;
    static constexpr size_t kFrameBytes = 50;
    static constexpr size_t kFrameSamples = 240;

    IlbcDecoder();
    ~IlbcDecoder();
    IlbcDecoder(const IlbcDecoder&) = delete;
    IlbcDecoder& operator=(const IlbcDecoder&) = delete;

    /// The number of samples written to `out`; nothing when the payload is not whole frames, or the library or
    /// its decoder is missing.
    std::optional<size_t> Decode(std::span<const uint8_t> payload, std::span<int16_t> out);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace qor
