// Per-second scoring: the silence test, fourteen spectral and temporal features, the A-weighted level and the
// three model results of one block of mono 16-bit audio.
#pragma once

#include "mqd/Numeric.h"

#include <array>

struct svm_model;

inline constexpr int kMqdFeatureCount = 14;

/// The scorer's state; created by InitMQDState, released by FreeMQDState.
struct MQDState {
    int numFeatures;
    double features[kMqdFeatureCount]; ///< Averaged and normalised, in the order of feature_mean
    double label;                      ///< Class predicted by the quality model (0 or 1)
    double probability;                ///< Probability of class 1, the good microphone; -1 when not scored
    double score1;                     ///< One-feature regression on the probability
    double score2;                     ///< Fourteen-feature regression
    double levelDb;                    ///< Mean frame level in dB; -100 when not scored
    svm_model* qualityModel;
    svm_model* score1Model;
    svm_model* score2Model;
};

/// entry 0 is 0, entry k the squared A-weighting at (k + 1) x 44100 / 2048 Hz, normalised to 1 at 1 kHz.
const std::array<double, kHalfFrame>& level_weights();
extern const double feature_mean[kMqdFeatureCount];
extern const double feature_std[kMqdFeatureCount];
extern const double rolloff_fractions[3];

/// Writes the block's mean and whether it is silent (mean absolute deviation at most 3). 1 for an empty block.
int MQDListenerSilenceDetection(const short* samples, int count, double* mean, bool* silent);
/// 0 when the block was scored; 1 when it holds less than one 2048-sample frame (the state then shows -1 scores,
/// a level of -100 and zero features). `mean` is the silence test's.
int MQDListenerScore(const short* samples, int count, double fs, double mean, MQDState* state);
/// The features and the level alone, as MQDListenerScore computes them; the model results stay -1.
int MQDListenerFeatures(const short* samples, int count, double fs, double mean, MQDState* state);
/// Loads the three models. Throws std::bad_alloc.
MQDState* InitMQDState();
void FreeMQDState(MQDState** state);

/// The A-weighted level in dB relative to full scale of one frame in sample units.
double frame_level_db(const double frame[kFrameLength]);
/// Writes the fourteen raw features of one frame scaled to [-1, 1). `previous` holds the previous
/// frame's spectrum (a negative sum for none) and receives this one's.
void frame_features(double fs, const double frame[kFrameLength], double previous[kHalfFrame],
                    const double frequencies[kHalfFrame], double out[kMqdFeatureCount]);
int svm_scores(MQDState* state, svm_model* qualityModel, svm_model* score1Model, svm_model* score2Model);

/// The magnitude spectrum |FFT(x)_k| / 1024, k = 0 ... 1023, with exact zeros replaced by the epsilon.
void magnitude_spectrum(const double frame[kFrameLength], double magnitudes[kHalfFrame]);
double zero_crossing_rate(const double frame[kFrameLength]);
double energy_entropy(const double frame[kFrameLength]);
void spectral_moments(const double magnitudes[kHalfFrame], const double frequencies[kHalfFrame], double fs,
                      double out[4]);
double spectral_entropy(const double magnitudes[kHalfFrame]);
double spectral_flux(const double magnitudes[kHalfFrame], const double previous[kHalfFrame]);
void spectral_rolloff(const double magnitudes[kHalfFrame], double out[3]);
void hf_energy_ratios(const double magnitudes[kHalfFrame], const double frequencies[kHalfFrame], double out[2]);
double spectral_flatness(const double magnitudes[kHalfFrame]);
