#pragma once

#include <cstddef>
#include <vector>

/// Converts a mono stream between sample rates, block by block, with a polyphase filter built from a
/// Blackman-windowed sinc. The stream is delayed by about 16 input samples, so the first block starts
/// with zeros. Blocks should be longer than the filter's 33 samples.
class CAudioQORResample {
public:
    /// Builds no filters, and so produces only silence.
    CAudioQORResample() = default;
    /// Stays empty when a rate is below 1.
    CAudioQORResample(int inRate, int outRate);
    virtual ~CAudioQORResample() = default;

    /// Returns outCount, or 0 with nothing written unless the two counts span exactly the same time.
    int resample(const short* in, int inCount, short* out, int outCount);
    /// Returns outCount, or 0 with nothing written when there are no filters.
    int resample(const float* in, int inCount, float* out, int outCount);

    int getInputSampRate() const { return m_nInSampRate; }
    int getOutputSampRate() const { return m_nOutSampRate; }

    /// The greatest common divisor.
    static int Get_Common(int a, int b);
    /// The coefficient at t of a low-pass centred at order / 2; cutoff is a fraction of the input's Nyquist frequency.
    static float SinFilterInit(float t, float cutoff, int order);

private:
    /// Where an output lies in the input.
    struct Window {
        int first; ///< Index of its first input sample; negative in the history.
        int phase;
    };

    void init(int inRate, int outRate);
    Window Locate(int output) const;
    bool Fits(const Window& window, int inCount) const;
    float Convolve(const Window& window, const float* in) const;
    void Remember(const float* in, int count);

    int m_nInSampRate = 8000;
    int m_nOutSampRate = 8000;
    int m_nFilterOrder = 31;
    float m_fRatio = 1.0f;
    std::vector<float> m_pHistory;
    std::vector<std::vector<float>> m_pPhaseFilter;
    /// The stream's time base against the start of the next block, in input samples.
    float m_fTimeOffset = 0;
    int m_nHistoryLen = 0;
    /// Phases on each side of the centre filter.
    int m_nPhaseCount = 0;
    std::vector<float> m_pInFloat;
    std::vector<float> m_pOutFloat;
};
