// Voice-activity detection over a continuous stream, with a minimum-statistics estimate of the noise power.
#pragma once

#include "mqd/Numeric.h"

#include <array>

inline constexpr int kVadBins = kHalfFrame + 1;

/// The noise estimator's state, carried from block to block.
struct NoiseState {
    double alphaCTime;
    double alphaMaxTime;
    double alphaMinTime;
    double powerFallTime;
    double betaMaxTime;
    double qeqMin;
    double qeqMax;
    double biasFactor;
    double minWindowTime;
    double subWindows;
    double slopeThresholds[4];
    double slopeMaxDb[4];
    int framesSeen;
    double smoothedPower[kVadBins];
    double alphaC;
    double noisePower[kVadBins];
    double smoothedPeriodogram[kVadBins];
    double smoothedSquare[kVadBins];
    double minimumU[kVadBins];
    double actMin[kVadBins];
    double actMinSub[kVadBins];
    double subWindowCount;
    double frameTime;
    double bufferIndex;
    bool localMinFlags[kVadBins];
    Array_double* minBuffer; ///< Sub-window minima, subWindows rows by 1025 bins
};

/// The detector's state; created by InitVADState, released by FreeVADState.
struct VADState {
    bool firstCall;
    double sampleRate;
    double speechShare; ///< Share of the last block's frames judged speech; 1 when it had no complete frame
    double priorSnr[kVadBins];
    double logLikelihood;
    Array_double* frameProbabilities;
    Array_double* pendingSamples;
    double speechThreshold;
    double talkspurtTime;
    double silenceTime;
    int frameStep;
    double snrTimeConstant;
    double maxPosteriorSnr;
    double minPosteriorSnr;
    double minPriorSnr;
    NoiseState noise;
    // The working signal, power spectra and noise estimate of the last block: their storage is reused.
    Array_double* workSignal;
    Array_double* workPower;
    Array_double* workNoise;
};

/// The Hamming window divided by the root of the sum of the squares of its values at two consecutive frame starts.
const std::array<double, kFrameLength>& vad_window();

/// Throws std::bad_alloc.
VADState* InitVADState();
void InitNoiseState(NoiseState* state);
void FreeVADArrays(VADState* state);
void FreeVADState(VADState** state);

/// Updates speechShare from one block; the samples after its last complete frame lead the next block. 1 for an
/// empty block (nothing changes), else 0. Throws std::bad_alloc.
int MQDListenerVAD(const short* samples, int count, double fs, VADState* state);
/// For frames-by-1025 power spectra (frame index fastest), the noise power of each frame into `noise`.
int KalMQDListenerNoisEst(const Array_double* power, NoiseState* state, Array_double* noise);
