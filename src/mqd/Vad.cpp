/*
 * Estimates for each half-overlapped frame the probability that it holds speech, and reports the
 * share of frames above a threshold. MQDListenerVAD joins new samples to those left over, turns
 * windowed frames into power spectra, has KalMQDListenerNoisEst follow the noise in each bin, and
 * compares the two in a likelihood ratio smoothed by a two-state model of speech and silence.
 * VADState carries leftover samples, noise minima and the last likelihood between calls, so one
 * state serves one continuous stream, its blocks given in order.
 */
#include "mqd/Vad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

VYX_MQD_VECTORIZE_LOOPS

using namespace mqd;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kFramesSeenLimit = 2147473647;

double RoundHalfAway(double value)
{
    return std::round(value);
}

// Sets the shape, with frames as the stride: element (i, k) lies at i + frames * k.
// One-dimensional arrays ignore bins. The old count is read before the sizes change.
void Resize(Array_double* array, int frames, int bins)
{
    const int old = myArrayCount(array);
    array->pSize[0] = frames;
    if (array->nDims > 1)
        array->pSize[1] = bins;
    myEnsureArrayCapacity(array, old);
}

} // namespace

const std::array<double, kFrameLength>& vad_window()
{
    static const std::array<double, kFrameLength> table = [] {
        const auto& hamming = hamming_window();
        // Scales the window so that the squares of the weights at 0 and 1024, which two
        // overlapping frames apply to the same sample, add up to 1.
        const double norm = std::sqrt(hamming[0] * hamming[0] + hamming[kHalfFrame] * hamming[kHalfFrame]);
        std::array<double, kFrameLength> t{};
        for (int n = 0; n < kFrameLength; ++n)
            t[n] = hamming[n] / norm;
        return t;
    }();
    return table;
}

void InitNoiseState(NoiseState* state)
{
    // Times are in seconds; the alpha and beta ones become per-frame factors exp(-t / time), which
    // adapts them to the sample rate. At 44100 Hz a step is 1024 / 44100 = 0.0232 s, and 0.392 s
    // gives a factor of 0.94.
    state->alphaCTime = 0.0449;
    state->alphaMaxTime = 0.392;
    state->alphaMinTime = 0.0133;
    state->powerFallTime = 0.064;
    state->betaMaxTime = 0.0717;
    state->qeqMin = 2;
    state->qeqMax = 14;
    state->biasFactor = 2.12;
    state->minWindowTime = 1.536;
    state->subWindows = 8;
    const double thresholds[4] = {0.03, 0.05, 0.06, kInf};
    const double slopes[4] = {47, 31.4, 15.7, 4.1};
    std::copy(std::begin(thresholds), std::end(thresholds), state->slopeThresholds);
    std::copy(std::begin(slopes), std::end(slopes), state->slopeMaxDb);
    state->framesSeen = 0;
    state->alphaC = 1;
    state->subWindowCount = 0;
    state->frameTime = 0;
    state->bufferIndex = 0;
    myInitArray(&state->minBuffer, 2);
}

VADState* InitVADState()
{
    auto* state = new VADState{};
    try {
        state->firstCall = true;
        state->speechShare = -1;
        std::fill(std::begin(state->priorSnr), std::end(state->priorSnr), 1.0);
        state->speechThreshold = 0.85;
        state->talkspurtTime = 0.1;
        state->silenceTime = 0.05;
        state->frameStep = kHalfFrame;
        state->snrTimeConstant = 0.396;
        state->maxPosteriorSnr = 1000;
        state->minPosteriorSnr = 0.0001;
        state->minPriorSnr = 0;
        InitNoiseState(&state->noise);
        myInitArray(&state->frameProbabilities, 1);
        myInitArray(&state->pendingSamples, 1);
        myInitArray(&state->workSignal, 1);
        myInitArray(&state->workPower, 2);
        myInitArray(&state->workNoise, 2);
    } catch (...) {
        FreeVADState(&state);
        throw;
    }
    return state;
}

void FreeVADArrays(VADState* state)
{
    myFreeArray(&state->pendingSamples);
    myFreeArray(&state->frameProbabilities);
    myFreeArray(&state->noise.minBuffer);
    myFreeArray(&state->workSignal);
    myFreeArray(&state->workPower);
    myFreeArray(&state->workNoise);
}

void FreeVADState(VADState** state)
{
    if (!state || !*state)
        return;
    FreeVADArrays(*state);
    delete *state;
    *state = nullptr;
}

// Takes the noise in a bin as the minimum of its smoothed power over u sub-windows of v frames,
// since speech leaves gaps in which the power sinks to the noise. A minimum lies below the mean,
// so it is scaled by a correction that depends on how much the power fluctuates. frameTime must be
// set and positive beforehand, because it divides.
VYX_MQD_WIDE_VECTORS int KalMQDListenerNoisEst(const Array_double* power, NoiseState* s, Array_double* noise)
{
    const int frames = power->pSize[0];
    Resize(noise, frames, kVadBins);
    if (frames < 1)
        return 0;
    const double t = s->frameTime;
    const double aca = std::exp(-t / s->alphaCTime);
    const double alphaMax = std::exp(-t / s->alphaMaxTime);
    const double alphaMinHigh = std::exp(-t / s->alphaMinTime);
    const double betaMax = std::exp(-t / s->betaMaxTime);
    double u = s->subWindows;
    double v = RoundHalfAway(s->minWindowTime / (t * u));
    // Sub-windows shorter than 4 frames are widened to 4, and their number is chosen anew to keep
    // the total time. A step of 0.064 s gives 1.536 / (0.064 x 8) = 3, which becomes 4 frames in
    // 1.536 / 0.256 = 6 sub-windows.
    if (v < 4) {
        v = 4;
        u = std::max(1.0, RoundHalfAway(s->minWindowTime / (4 * t)));
    }
    const int rows = static_cast<int>(u);
    const double md = mhvals(u * v);
    const double mv = mhvals(v);
    double slopeLimits[4];
    for (int i = 0; i < 4; ++i)
        slopeLimits[i] = std::pow(10.0, s->slopeMaxDb[i] * v * t / 10);

    const double* y = power->pData;
    Array_double* buffer = s->minBuffer;
    auto bufferAt = [&](int row, int k) -> double& { return buffer->pData[row + rows * k]; };
    // A changed number of rows, as after a new sample rate, voids the stored minima. Infinity
    // keeps rows not yet filled from winning the minimum.
    if (s->framesSeen < 1 || buffer->pSize[0] != rows) {
        Resize(buffer, rows, kVadBins);
        for (int i = 0; i < rows * kVadBins; ++i)
            buffer->pData[i] = kInf;
    }
    if (s->framesSeen < 1) {
        for (int k = 0; k < kVadBins; ++k) {
            const double first = y[frames * k];
            s->smoothedPower[k] = first;
            s->noisePower[k] = first;
            s->smoothedPeriodogram[k] = first;
            s->minimumU[k] = first;
            s->smoothedSquare[k] = first * first;
            s->actMin[k] = kInf;
            s->actMinSub[k] = kInf;
            s->localMinFlags[k] = false;
        }
        // Counting as a finished sub-window makes the first frame store its minimum at once and
        // start the regular cycle of 1 ... v.
        s->subWindowCount = v;
    }

    // The state's arrays are distinct members: telling the compiler so lets it run the loops over all bins at once.
    double* __restrict p = s->smoothedPower;
    double* __restrict sigma2 = s->noisePower;
    double* __restrict firstMoment = s->smoothedPeriodogram;
    double* __restrict secondMoment = s->smoothedSquare;
    double* __restrict actMin = s->actMin;
    double* __restrict actMinSub = s->actMinSub;
    double* __restrict minimumU = s->minimumU;
    bool* __restrict localMinFlags = s->localMinFlags;
    double qInverse[kVadBins];
    bool newMinimum[kVadBins];
    double yFrame[kVadBins];
    for (int i = 0; i < frames; ++i) {
        for (int k = 0; k < kVadBins; ++k)
            yFrame[k] = y[i + frames * k];
        double sumP = 0, sumY = 0, sumSigma = 0;
        for (int k = 0; k < kVadBins; ++k) {
            sumP += p[k];
            sumY += yFrame[k];
            sumSigma += sigma2[k];
        }
        // Equal totals give 1; a smoothed total twice the present one gives 1 / (1 + 1) = 0.5, and
        // so less smoothing while the level jumps.
        const double ratio = sumP / NonZero(sumY) - 1;
        const double alphaCTilde = 1 / (1 + ratio * ratio);
        s->alphaC = aca * s->alphaC + (1 - aca) * std::max(alphaCTilde, aca);
        // The floor on smoothing drops when the total stands far above the noise, so the power can
        // fall quickly after loud speech.
        const double lowLimit = std::min(alphaMinHigh, std::pow(sumP / NonZero(sumSigma), -t / s->powerFallTime));

        const double seen = std::min<double>(static_cast<double>(s->framesSeen) + i + 1, kFramesSeenLimit);
        const double alphaC = s->alphaC;
        const double qMax = 1 / s->qeqMin;
        const double qMin = (1 / s->qeqMax) / seen;
        double qSum = 0;
        for (int k = 0; k < kVadBins; ++k) {
            const double r = p[k] / NonZero(sigma2[k]) - 1;
            const double alpha = std::max(alphaMax * alphaC / (1 + r * r), lowLimit);
            p[k] = alpha * p[k] + (1 - alpha) * yFrame[k];
            const double beta = std::min(alpha * alpha, betaMax);
            firstMoment[k] = beta * firstMoment[k] + (1 - beta) * p[k];
            secondMoment[k] = beta * secondMoment[k] + (1 - beta) * (p[k] * p[k]);
            const double m1 = firstMoment[k];
            // Normalised variance of the smoothed power, the inverse of its equivalent degrees of
            // freedom. With the initial settings it is held between 1 / (14 x frames seen) and 1 /
            // 2.
            double q = (secondMoment[k] - m1 * m1) / NonZero(2 * sigma2[k] * sigma2[k]);
            q = std::min(q, qMax);
            q = std::max(q, qMin);
            qInverse[k] = q;
        }
        for (const double q : qInverse)
            qSum += q;
        const double qMean = qSum / kVadBins;
        const double bc = 1 + s->biasFactor * std::sqrt(qMean);
        for (int k = 0; k < kVadBins; ++k) {
            const double invQ = 1 / NonZero(qInverse[k]);
            // Two corrections for one value: bminD for a minimum over the full window of u x v
            // frames, bminV for one over a single sub-window. Both approach 1 as invQ grows, that
            // is for steady power.
            const double bminD = 1 + 2 * (u * v - 1) * (1 - md) / NonZero(invQ - 2 * md);
            const double bminV = 1 + 2 * (v - 1) * (1 - mv) / NonZero(invQ - 2 * mv);
            const double candidate = p[k] * bc * bminD;
            const double candidateSub = p[k] * bc * bminV;
            const bool isNew = candidate < actMin[k];
            newMinimum[k] = isNew;
            actMin[k] = isNew ? candidate : actMin[k];
            actMinSub[k] = isNew ? candidateSub : actMinSub[k];
        }

        // Counts run 1 ... v. At 1 neither branch runs: the minima have just been reset, so a
        // finite candidate is new by default and marks no local minimum. From 2 to v - 1 the
        // estimate can only sink; a rise found at v reaches sigma2 at the next count of 2.
        if (s->subWindowCount > 1 && s->subWindowCount < v) {
            for (int k = 0; k < kVadBins; ++k) {
                localMinFlags[k] = localMinFlags[k] | newMinimum[k];
                minimumU[k] = std::min(actMinSub[k], minimumU[k]);
                sigma2[k] = minimumU[k];
            }
        } else if (s->subWindowCount >= v) {
            s->bufferIndex = rem(s->bufferIndex, u) + 1;
            const int row = static_cast<int>(s->bufferIndex) - 1;
            for (int k = 0; k < kVadBins; ++k)
                bufferAt(row, k) = actMin[k];
            int slope = 0;
            // Steadier power permits a steeper rise. A mean of 0.055 passes over 0.03 and 0.05 and
            // stops at 0.06, which selects 15.7 dB per second; over 8 frames of 0.0232 s that is a
            // factor of about 1.96.
            while (slope < 3 && !(qMean <= s->slopeThresholds[slope]))
                ++slope;
            const double limit = slopeLimits[slope];
            for (int k = 0; k < kVadBins; ++k) {
                double smallest = kInf;
                for (int r = 0; r < rows; ++r) {
                    const double value = bufferAt(r, k);
                    if (!std::isnan(value))
                        smallest = std::min(smallest, value);
                }
                minimumU[k] = smallest;
                const double sub = actMinSub[k];
                // A minimum found inside the sub-window, not in its last frame, and within the
                // slope limit is taken for risen noise. With a limit of 1.96 and a stored minimum
                // of 1, 1.5 is accepted and 2.5 refused. Overwriting all rows makes the rise count
                // now; otherwise older low values would hold the estimate down until they rotate
                // out.
                if (localMinFlags[k] && !newMinimum[k] && sub > minimumU[k] && sub < limit * minimumU[k]) {
                    minimumU[k] = sub;
                    for (int r = 0; r < rows; ++r)
                        bufferAt(r, k) = sub;
                }
                localMinFlags[k] = false;
                actMin[k] = kInf;
            }
            s->subWindowCount = 0;
        }
        s->subWindowCount += 1;
        for (int k = 0; k < kVadBins; ++k)
            noise->pData[i + frames * k] = sigma2[k];
    }
    s->framesSeen =
        static_cast<int>(std::min<long long>(static_cast<long long>(s->framesSeen) + frames, kFramesSeenLimit));
    s->subWindows = u;
    return 0;
}

int MQDListenerVAD(const short* samples, int count, double fs, VADState* state)
{
    if (count <= 0)
        return 1;
    const double t = kHalfFrame / fs;
    const double a = std::exp(-t / state->snrTimeConstant);
    // Chances per frame of leaving silence (a01) and speech (a10): 0.46 and 0.23 at 44100 Hz. Both
    // must stay below 1, so fs has to exceed 1024 / 0.05 = 20480 Hz.
    const double a01 = t / state->silenceTime;
    const double a10 = t / state->talkspurtTime;
    const double a00 = 1 - a01;
    const double a11 = 1 - a10;
    const double b11 = a11 / a10;
    const double b01 = a01 / a00;
    const double b00 = a01 - a11 * a00 / a10;
    const double b10 = a11 - a10 * a01 / a00;
    const double priorRatio = std::log(a10 / a01);

    state->sampleRate = fs;
    state->noise.frameTime = t;
    state->speechShare = -1;

    Array_double* pending = state->pendingSamples;
    const int pendingCount = state->firstCall ? 0 : myArrayCount(pending);
    state->firstCall = false;
    Array_double* work = state->workSignal;
    Resize(work, pendingCount + count, 0);
    double* signal = work->pData;
    std::copy(pending->pData, pending->pData + pendingCount, signal);
    for (int n = 0; n < count; ++n)
        signal[pendingCount + n] = samples[n] / 32768.0;
    const int length = pendingCount + count;

    int frames = 0;
    // The strict comparison wants one sample beyond the frame's end, so 2048 samples give no
    // frame. A first block of 44100 gives 42 frames; 43008 samples are used up and 1092 wait for
    // the next call.
    while (frames * kHalfFrame + kFrameLength < length)
        ++frames;

    Array_double* probabilities = state->frameProbabilities;
    Resize(probabilities, frames, 0);
    if (frames > 0) {
        Array_double* power = state->workPower;
        Array_double* noise = state->workNoise;
        Resize(power, frames, kVadBins);
        const auto& window = vad_window();
        double frame[kFrameLength];
        creal_T spectrum[kVadBins];
        for (int j = 0; j < frames; ++j) {
            for (int n = 0; n < kFrameLength; ++n)
                frame[n] = signal[j * kHalfFrame + n] * window[n];
            fft_half(frame, spectrum);
            for (int k = 0; k < kVadBins; ++k) {
                const double value = spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
                power->pData[j + frames * k] = value <= 0 ? kMqdEps : value;
            }
        }
        KalMQDListenerNoisEst(power, &state->noise, noise);

        double gamma[kVadBins];
        for (int j = 0; j < frames; ++j) {
            for (int k = 0; k < kVadBins; ++k) {
                const double g = power->pData[j + frames * k] / NonZero(noise->pData[j + frames * k]);
                gamma[k] = std::max(std::min(g, state->maxPosteriorSnr), state->minPosteriorSnr);
            }
            double v[kVadBins];
            double xi[kVadBins];
            double lambda = 0;
            for (int k = 0; k < kVadBins; ++k) {
                // priorSnr comes from the previous frame's gain; its weight a, about 0.94 at 44100
                // Hz, keeps a short noise peak from looking like speech.
                xi[k] = a * state->priorSnr[k] + (1 - a) * std::max(gamma[k] - 1, 0.0);
                v[k] = 0.5 * gamma[k] * xi[k] / NonZero(1 + xi[k]);
            }
            // Averages the log likelihood ratios, leaving out bin 0. With xi = 1 and gamma = 3, v
            // is 0.75 and the term 1.5 - 0.69 = 0.81, in favour of speech.
            for (int k = 1; k < kVadBins; ++k)
                lambda += 2 * v[k] - std::log(1 + xi[k]);
            lambda /= kHalfFrame;
            double& l = state->logLikelihood;
            // Both branches add log((a01 + a11 L) / (a00 + a10 L)) with L = exp(l), which carries
            // the previous frame's verdict on, also across calls. Choosing by sign keeps the
            // exponent at or below 0, so exp cannot overflow.
            if (l >= 0)
                l = priorRatio + lambda + std::log(b01 + b10 / NonZero(a10 + a00 * std::exp(-l)));
            else
                l = priorRatio + lambda + std::log(b11 + b00 / NonZero(a00 + a10 * std::exp(l)));
            probabilities->pData[j] = l >= 0 ? 1 / (1 + std::exp(-l)) : std::exp(l) / (1 + std::exp(l));
            for (int k = 0; k < kVadBins; ++k) {
                double gain;
                if (v[k] < 0.5) {
                    double i0, i1;
                    bessel01(v[k], i0, i1);
                    gain = std::sqrt(2 * 3.14159265358979323846) * std::sqrt(v[k]) * ((0.5 + v[k]) * i0 + v[k] * i1) /
                           NonZero(gamma[k] * std::exp(v[k]));
                } else {
                    gain = (0.277 + 2 * v[k]) / NonZero(gamma[k]);
                }
                state->priorSnr[k] = gamma[k] * (gain * gain);
            }
        }
    }

    // A block without a frame keeps everything pending, and leaves the noise estimate alone.
    const int consumed = frames * kHalfFrame;
    Resize(pending, length - consumed, 0);
    std::copy(signal + consumed, signal + length, pending->pData);

    int speech = 0;
    for (int j = 0; j < frames; ++j)
        speech += probabilities->pData[j] > state->speechThreshold;
    // A block without a frame counts as full speech, which keeps it out of the noise and quality
    // counters of KalMQDUIManager.
    state->speechShare = frames == 0 ? 1.0 : static_cast<double>(speech) / frames;
    return 0;
}
