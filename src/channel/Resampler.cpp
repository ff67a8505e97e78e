/*
 * Resamples audio by placing each output at a fractional position in the input and convolving the
 * samples around it with the filter made for that fraction. init builds one normalised filter per
 * phase; Locate picks the window and phase, Fits tells whether the samples are there, and Convolve
 * sums them. Between blocks the stream continues through the remembered tail of the input and
 * m_fTimeOffset, so blocks must be passed in order and each stream needs its own object. The
 * 16-bit overload converts to float, calls the float one and saturates the result.
 */
#include "channel/Resampler.h"

#include "channel/Samples.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace {

constexpr double kPi = 3.14159265;
// Bounds the table at 2 * 320 + 1 = 641 filters when the reduced output rate is larger; positions
// are then rounded to the nearest phase.
constexpr int kMaxPhaseCount = 320;
constexpr int kOddOrder = 31;
constexpr double kIntegerRatioTolerance = 0.0001;
// Outputs that a block holds beyond those asked for are skipped, up to this many, to keep the stream in step.
constexpr int kMaxSkippedOutputs = 128;

// Only grows, so repeated blocks of one size do not allocate. The vector may be longer than count
// and hold old samples at its end, so callers must go by the count and not by end().
void Reserve(std::vector<float>& scratch, int count)
{
    scratch.resize(std::max(scratch.size(), static_cast<size_t>(count)));
}

} // namespace

CAudioQORResample::CAudioQORResample(int inRate, int outRate)
    : m_nInSampRate(0), m_nOutSampRate(0), m_nFilterOrder(0), m_fRatio(0)
{
    if (inRate >= 1 && outRate >= 1)
        init(inRate, outRate);
}

// Euclid's algorithm: 48000 and 44100 leave 3900, 1200, 300 and then 0, which gives 300.
int CAudioQORResample::Get_Common(int a, int b)
{
    return b == 0 ? a : Get_Common(b, a % b);
}

float CAudioQORResample::SinFilterInit(float t, float cutoff, int order)
{
    const auto wc = static_cast<float>(kPi * cutoff);
    const auto n = static_cast<float>(order);
    const float q = std::clamp(t / n, 0.0f, 1.0f);
    const float d = q - 0.5f;
    // At the centre the formula below would divide zero by zero. Its limit there is wc / pi, which
    // is the cutoff itself.
    if (std::abs(d) < 1e-9)
        return static_cast<float>(wc / kPi);
    const auto window = static_cast<float>(0.42 - 0.5 * std::cos(kPi * (2 * q)) + 0.08 * std::cos(kPi * (4 * q)));
    return static_cast<float>(std::sin(n * wc * d) * window / (order * kPi * d));
}

void CAudioQORResample::init(int inRate, int outRate)
{
    m_nInSampRate = inRate;
    m_nOutSampRate = outRate;
    // The number of distinct fractional positions after reducing the rates: 44100 to 48000 has the
    // divisor 300 and so 160 phases.
    m_nPhaseCount = std::min(outRate / Get_Common(inRate, outRate), kMaxPhaseCount);
    m_fRatio = static_cast<float>(static_cast<double>(inRate) / outRate);
    m_fTimeOffset = 0;

    // With an integer ratio every output falls on an input sample, where an even order has its centre.
    const bool isIntegerRatio = std::abs(m_fRatio - std::floor(m_fRatio + 0.5)) < kIntegerRatioTolerance;
    m_nFilterOrder = isIntegerRatio ? kOddOrder + 1 : kOddOrder;
    m_nHistoryLen = m_nFilterOrder + 1;
    m_pHistory.assign(static_cast<size_t>(m_nHistoryLen), 0.0f);

    // When the rate goes down, frequencies above the new Nyquist limit must be removed or they
    // would alias: 48000 to 16000 gives a cutoff of 1/3. When it goes up, the whole input band is
    // kept.
    const float cutoff = std::min(1.0f / m_fRatio, 1.0f);
    for (int phase = 0; phase <= 2 * m_nPhaseCount; ++phase) {
        // Runs from -0.5 to 0.5 of an input sample: with 160 phases, phase 0 is -0.5, phase 160 is
        // 0 and phase 320 is 0.5.
        const auto offset = static_cast<float>((phase - m_nPhaseCount) / (2.0 * m_nPhaseCount));
        std::vector<float>& filter = m_pPhaseFilter.emplace_back(m_pHistory.size());
        for (size_t k = 0; k < filter.size(); ++k)
            filter[k] = SinFilterInit(static_cast<float>(k) - offset, cutoff, m_nFilterOrder);
        // Scaling the coefficients to a sum of 1 gives each phase the same gain for a constant
        // signal; otherwise the level would ripple as the phases alternate.
        const float sum = std::accumulate(filter.begin(), filter.end(), 0.0f);
        for (float& coefficient : filter)
            coefficient /= sum;
    }
}

// For 16000 to 48000 (order 31, 3 phases) output 1 of a fresh stream lies at 0.333: sample 0,
// fraction -0.167, first index -15, phase 2. That phase was built with the offset (2 - 3) / 6 =
// -0.167, the same fraction.
CAudioQORResample::Window CAudioQORResample::Locate(int output) const
{
    const float position = m_fRatio * static_cast<float>(output) - m_fTimeOffset;
    // The centre of an odd order lies between two samples, that of an even order on the nearest one.
    const bool isOdd = m_nFilterOrder % 2 != 0;
    const double sample = std::floor(isOdd ? position : position + 0.5);
    const auto fraction = static_cast<float>(position - (isOdd ? sample + 0.5 : sample));
    const auto phases = static_cast<float>(m_nPhaseCount);
    return {static_cast<int>(sample) - m_nFilterOrder / 2,
            static_cast<int>(std::floor(0.5f + (2 * fraction * phases + phases)))};
}

bool CAudioQORResample::Fits(const Window& window, int inCount) const
{
    // The window may reach back as far as the history goes, and its last sample must already be in
    // the block. An output that fails the second test waits for the next block.
    return window.phase >= 0 && window.phase <= 2 * m_nPhaseCount && window.first >= -m_nHistoryLen &&
           window.first + m_nFilterOrder < inCount;
}

float CAudioQORResample::Convolve(const Window& window, const float* in) const
{
    // Points just past the newest remembered sample, so the negative index -1 reads the sample
    // right before the block.
    const float* historyEnd = m_pHistory.data() + m_nHistoryLen;
    float sum = 0;
    int index = window.first;
    for (const float coefficient : m_pPhaseFilter[static_cast<size_t>(window.phase)]) {
        sum += coefficient * (index < 0 ? historyEnd[index] : in[index]);
        ++index;
    }
    return sum;
}

void CAudioQORResample::Remember(const float* in, int count)
{
    // A block shorter than the history only displaces the oldest samples: with 32 kept and 10 new,
    // 22 old ones move to the front.
    const int fresh = std::min(count, m_nHistoryLen);
    std::shift_left(m_pHistory.begin(), m_pHistory.end(), fresh);
    std::copy(in + count - fresh, in + count, m_pHistory.end() - fresh);
}

int CAudioQORResample::resample(const float* in, int inCount, float* out, int outCount)
{
    if (m_pHistory.empty() || !in || !out || inCount < 1 || outCount < 1)
        return 0;

    int computed = 0;
    Window window = Locate(0);
    for (; computed < outCount + kMaxSkippedOutputs && Fits(window, inCount); window = Locate(++computed)) {
        if (computed < outCount)
            out[computed] = Convolve(window, in);
    }

    // The window that ended the loop normally reaches past the block, so the sum is limited to
    // inCount and the whole block counts as consumed.
    const int consumed = std::clamp(window.first + m_nFilterOrder, 0, inCount);
    // Moves the time base so that output 0 of the next block is the first one not computed here.
    // Going from 48000 to 16000 with 480 samples in and 160 asked for, the first block yields 155
    // outputs, the offset becomes 480 - 465 = 15, and later blocks yield all 160.
    m_fTimeOffset += static_cast<float>(consumed) - m_fRatio * static_cast<float>(computed);
    Remember(in, consumed);

    if (computed < outCount) {
        // Puts the missing outputs at the front as zeros, 5 in that example, so that the sound
        // joins the next block without a gap. The ranges overlap and move to the right, hence the
        // backward copy.
        std::copy_backward(out, out + computed, out + outCount);
        std::fill_n(out, outCount - computed, 0.0f);
    }
    return outCount;
}

int CAudioQORResample::resample(const short* in, int inCount, short* out, int outCount)
{
    if (!in || !out || inCount < 1 || outCount < 1)
        return 0;
    // Compared in 64 bits, as a rate times a count can exceed an int. For 48000 to 16000, 480 in
    // and 160 out match: 16000 * 480 = 48000 * 160.
    if (int64_t{m_nOutSampRate} * inCount != int64_t{m_nInSampRate} * outCount)
        return 0;

    Reserve(m_pInFloat, inCount);
    Reserve(m_pOutFloat, outCount);
    std::copy_n(in, inCount, m_pInFloat.begin());
    if (resample(m_pInFloat.data(), inCount, m_pOutFloat.data(), outCount) == 0)
        std::fill_n(out, outCount, short{0});
    else
        std::transform(m_pOutFloat.begin(), m_pOutFloat.begin() + outCount, out, SaturateToInt16);
    return outCount;
}
