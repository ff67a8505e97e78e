/*
 * Grades a block of 16-bit samples. MQDListenerFeatures cuts it into half-overlapping frames,
 * averages a level and the spectral and time features over them, and standardizes the features
 * into the MQDState. svm_scores reads them from there and writes back the label, the probability
 * and two scores, so it must run after the features; MQDListenerScore keeps that order. Within a
 * block, the frames are linked only by the previous magnitudes that the flux compares with.
 * MQDListenerSilenceDetection stands apart and measures the mean and whether the block is nearly
 * constant.
 */
#include "mqd/Scoring.h"

#include "mqd/Models.h"

#include <cmath>
#include <new>

VYX_MQD_VECTORIZE_LOOPS

const double feature_mean[kMqdFeatureCount] = {
    0.101936527297431, 2.46805519509994,  0.225256916943218, 0.252270755046106, 6.5755613999e-05,
    0.000256564959142, 0.709780517549134, 0.009256002767799, 0.072185338438735, 0.120986443922925,
    0.230315124752964, 0.522367090081816, 0.253851299993347, 0.408733739647569};
// Index i here and in feature_mean belongs to out[i] of frame_features; reordering one means
// reordering all three, and the models' inputs with them.
const double feature_std[kMqdFeatureCount] = {
    0.111388905591292, 0.26492238916042,  0.108782862891568, 0.061687892992644, 4.6048201788e-05,
    0.000276439307209, 0.831180443029654, 0.019449258819414, 0.156203830184291, 0.207453047339131,
    0.281529074682572, 0.208784515394491, 0.160411201457217, 0.199770152607049};
// Must ascend, because spectral_rolloff starts each search where the one before ended.
const double rolloff_fractions[3] = {0.7, 0.85, 0.95};

using namespace mqd;

namespace {

constexpr double kFullScale = 32768.0;

// The amplitude gain of the A-weighting curve without its normalizing constant; level_weights
// divides by the value at 1000 Hz, which cancels it.
double AWeighting(double f)
{
    constexpr double f1 = 20.598997, f2 = 107.65265, f3 = 737.86223, f4 = 12194.217;
    const double f2sq = f * f;
    return f4 * f4 * f2sq * f2sq /
           ((f2sq + f1 * f1) * std::sqrt((f2sq + f2 * f2) * (f2sq + f3 * f3)) * (f2sq + f4 * f4));
}

// -sum e_b log2(e_b + eps) over ten bands of `width` values of the squares, e_b relative to the whole energy.
double BandEntropy(const double* values, int count, int width)
{
    double energy = 0;
    for (int n = 0; n < count; ++n)
        energy += values[n] * values[n];
    // Keeps an all-zero input from dividing by zero: its shares become 0 and its entropy 0.
    energy += kMqdEps;
    double shares[10];
    double logs[10];
    for (int b = 0; b < 10; ++b) {
        double band = 0;
        // The ten bands cover 2040 of 2048 samples at width 204, and 1020 of 1024 magnitudes at
        // width 102. The last few values count in the energy but in no band. Energy spread evenly
        // over the bands gives about log2(10) = 3.32, and energy in a single band about 0.
        for (int n = b * width; n < (b + 1) * width; ++n)
            band += values[n] * values[n];
        shares[b] = band / energy;
        logs[b] = shares[b] + kMqdEps;
    }
    alog2(logs, 10);
    double entropy = 0;
    for (int b = 0; b < 10; ++b)
        entropy -= shares[b] * logs[b];
    return entropy;
}

} // namespace

const std::array<double, kHalfFrame>& level_weights()
{
    static const std::array<double, kHalfFrame> table = [] {
        std::array<double, kHalfFrame> t{};
        const double reference = AWeighting(1000.0);
        // Entry 0 keeps its 0, so the constant part of a frame adds nothing to the level.
        for (int k = 1; k < kHalfFrame; ++k) {
            const double ratio = AWeighting((k + 1) * 44100.0 / kFrameLength) / reference;
            t[k] = ratio * ratio;
        }
        return t;
    }();
    return table;
}

void magnitude_spectrum(const double frame[kFrameLength], double magnitudes[kHalfFrame])
{
    // fft_half writes 1025 bins, so the buffer needs the extra place although bin 1024 is not used
    // below.
    creal_T spectrum[kHalfFrame + 1];
    fft_half(frame, spectrum);
    for (int k = 0; k < kHalfFrame; ++k)
        magnitudes[k] =
            NonZero(std::sqrt(spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im) / kHalfFrame);
}

double frame_level_db(const double frame[kFrameLength])
{
    double magnitudes[kHalfFrame];
    magnitude_spectrum(frame, magnitudes);
    const auto& weights = level_weights();
    double level = 0;
    for (int k = 0; k < kHalfFrame; ++k)
        level += weights[k] * magnitudes[k];
    // A frame of zeros therefore gives a very low but finite level instead of -inf.
    return 20 * std::log10(level / kFullScale);
}

double zero_crossing_rate(const double frame[kFrameLength])
{
    // Whole numbers, so an integer sum is the exact sum, in whatever order.
    int signs[kFrameLength];
    for (int n = 0; n < kFrameLength; ++n)
        signs[n] = (frame[n] > 0) - (frame[n] < 0);
    // The first sample counts as a step from 0. A change between plus and minus adds 2 and a step
    // to or from 0 adds 1, hence the division by twice the length: strictly alternating signs give
    // (1 + 2 * 2047) / 4096 = 4095 / 4096.
    int total = std::abs(signs[0]);
    for (int n = 1; n < kFrameLength; ++n)
        total += std::abs(signs[n] - signs[n - 1]);
    return total / (2.0 * kFrameLength);
}

double energy_entropy(const double frame[kFrameLength])
{
    return BandEntropy(frame, kFrameLength, 204);
}

void spectral_moments(const double magnitudes[kHalfFrame], const double frequencies[kHalfFrame], double fs,
                      double out[4])
{
    const double total = NonZero(sum(magnitudes, kHalfFrame));
    double centroid = 0;
    for (int k = 0; k < kHalfFrame; ++k)
        centroid += frequencies[k] * magnitudes[k];
    // The magnitudes act as weights, so the centroid is their weighted mean frequency; it must be
    // complete before the variance loop uses it.
    centroid /= total;
    double variance = 0;
    for (int k = 0; k < kHalfFrame; ++k)
        variance += magnitudes[k] * ((frequencies[k] - centroid) * (frequencies[k] - centroid));
    const double spread = std::sqrt(variance / total);
    double skewness = 0;
    double kurtosis = 0;
    for (int k = 0; k < kHalfFrame; ++k) {
        const double z = (frequencies[k] - centroid) / spread;
        skewness += z * z * z * magnitudes[k];
        kurtosis += z * z * z * z * magnitudes[k];
    }
    const double nyquist = fs / 2;
    out[0] = centroid / nyquist;
    out[1] = spread / nyquist;
    // Skewness and kurtosis are divided by the Nyquist frequency as well, and the standardizing
    // constants are on that scale: at 44100 Hz a skewness of 1.45 becomes 1.45 / 22050, about
    // 6.6e-5, close to feature_mean[4].
    out[2] = skewness / total / nyquist;
    out[3] = kurtosis / total / nyquist;
}

double spectral_entropy(const double magnitudes[kHalfFrame])
{
    return BandEntropy(magnitudes, kHalfFrame, 102);
}

double spectral_flux(const double magnitudes[kHalfFrame], const double previous[kHalfFrame])
{
    const double total = NonZero(sum(magnitudes, kHalfFrame));
    const double previousTotal = NonZero(sum(previous, kHalfFrame));
    double flux = 0;
    for (int k = 0; k < kHalfFrame; ++k) {
        // Each spectrum is first scaled to a sum of 1, so a change of loudness alone gives no
        // flux.
        const double d = magnitudes[k] / total - previous[k] / previousTotal;
        flux += d * d;
    }
    return flux;
}

void spectral_rolloff(const double magnitudes[kHalfFrame], double out[3])
{
    double cumulative[kHalfFrame];
    double running = 0;
    for (int k = 0; k < kHalfFrame; ++k) {
        running += magnitudes[k] * magnitudes[k];
        cumulative[k] = running;
    }
    const double total = cumulative[kHalfFrame - 1];
    // m counts bins from 1, and the search begins at 2, so the smallest result is 2 / 1024.
    int start = 2;
    for (int i = 0; i < 3; ++i) {
        out[i] = 0;
        for (int m = start; m <= kHalfFrame; ++m) {
            if (cumulative[m - 1] >= rolloff_fractions[i] * total) {
                out[i] = m / static_cast<double>(kHalfFrame);
                // The running energy never falls and the fractions ascend, so the next search can
                // resume at this same bin, which may also satisfy it.
                start = m;
                break;
            }
        }
    }
}

void hf_energy_ratios(const double magnitudes[kHalfFrame], const double frequencies[kHalfFrame], double out[2])
{
    const double total = sum(magnitudes, kHalfFrame);
    double high = 0;
    int k = kHalfFrame - 1;
    // Walks down from the top and relies on ascending frequencies. At 44100 Hz the entries are
    // 21.53 Hz apart, so this loop stops below k = 371, which is 8010 Hz.
    for (; k >= 0 && frequencies[k] >= 8000; --k)
        high += magnitudes[k];
    double highAndMid = high;
    // Continues where the first loop stopped, so the 1500 Hz share includes the 8000 Hz share and
    // is never the smaller one.
    for (; k >= 0 && frequencies[k] >= 1500; --k)
        highAndMid += magnitudes[k];
    out[0] = highAndMid / total;
    out[1] = high / total;
}

double spectral_flatness(const double magnitudes[kHalfFrame])
{
    double logs = 0;
    // Summing logarithms gives the geometric mean without the underflow that a product of 1024
    // small values would risk. Every magnitude must be above 0, as magnitude_spectrum ensures. A
    // flat spectrum gives a ratio near 1, a few strong peaks a ratio near 0.
    for (int k = 0; k < kHalfFrame; ++k)
        logs += std::log(magnitudes[k]);
    const double mean = NonZero(sum(magnitudes, kHalfFrame) / kHalfFrame);
    return std::exp(logs / kHalfFrame) / mean;
}

void frame_features(double fs, const double frame[kFrameLength], double previous[kHalfFrame],
                    const double frequencies[kHalfFrame], double out[kMqdFeatureCount])
{
    double magnitudes[kHalfFrame];
    magnitude_spectrum(frame, magnitudes);
    // The first frame of a block compares with itself: the flux never spans two blocks.
    if (sum(previous, kHalfFrame) < 0) {
        for (int k = 0; k < kHalfFrame; ++k)
            previous[k] = magnitudes[k];
    }
    out[0] = zero_crossing_rate(frame);
    out[1] = energy_entropy(frame);
    spectral_moments(magnitudes, frequencies, fs, out + 2);
    out[6] = spectral_entropy(magnitudes);
    out[7] = spectral_flux(magnitudes, previous);
    spectral_rolloff(magnitudes, out + 8);
    hf_energy_ratios(magnitudes, frequencies, out + 11);
    out[13] = spectral_flatness(magnitudes);
    // Must come after the flux, which still needs the older spectrum.
    for (int k = 0; k < kHalfFrame; ++k)
        previous[k] = magnitudes[k];
}

int MQDListenerSilenceDetection(const short* samples, int count, double* mean, bool* silent)
{
    *mean = 0;
    *silent = true;
    if (count <= 0)
        return 1;
    double total = 0;
    for (int n = 0; n < count; ++n)
        total += samples[n];
    *mean = total / count;
    // The mean absolute deviation decides, so a constant offset counts as silent. Samples
    // alternating between 3 and -3 are silent, since 3 is not above the limit; with 4 and -4 they
    // are not.
    double deviation = 0;
    for (int n = 0; n < count; ++n)
        deviation += std::fabs(samples[n] - *mean);
    *silent = !(deviation / count > 3.0);
    return 0;
}

int MQDListenerFeatures(const short* samples, int count, double fs, double mean, MQDState* state)
{
    // Reset before the length check, so a block that is too short leaves these neutral values and
    // not the results of an earlier one.
    for (double& feature : state->features)
        feature = 0;
    state->levelDb = -100;
    state->probability = -1;
    state->score1 = -1;
    state->score2 = -1;

    // Frames start every 1024 samples. 44100 samples give 88200 / 2048 = 43, less 1 = 42 frames,
    // the last ending at 44032; 2047 samples give none.
    const int frames = 2 * count / kFrameLength - 1;
    if (frames < 1)
        return 1;

    double level = 0;
    double sums[kMqdFeatureCount] = {};
    double previous[kHalfFrame];
    double frequencies[kHalfFrame];
    for (int k = 0; k < kHalfFrame; ++k) {
        previous[k] = -1;
        frequencies[k] = (k + 1) * (fs / 2) / kHalfFrame;
    }
    const auto& window = hamming_window();
    double levelFrame[kFrameLength];
    double featureFrame[kFrameLength];
    for (int j = 0; j < frames; ++j) {
        const short* x = samples + j * kHalfFrame;
        for (int n = 0; n < kFrameLength; ++n) {
            // The level frame has the mean removed and stays in sample units, because
            // frame_level_db divides by full scale itself. The feature frame keeps the offset and
            // is scaled to the range -1 to 1.
            levelFrame[n] = window[n] * (x[n] - mean);
            featureFrame[n] = window[n] * x[n] / kFullScale;
        }
        level += frame_level_db(levelFrame);
        double features[kMqdFeatureCount];
        frame_features(fs, featureFrame, previous, frequencies, features);
        for (int i = 0; i < kMqdFeatureCount; ++i)
            sums[i] += features[i];
    }
    // This averages the decibel values of the frames, not their energies.
    state->levelDb = level / frames;
    for (int i = 0; i < kMqdFeatureCount; ++i)
        state->features[i] = (sums[i] / frames - feature_mean[i]) / feature_std[i];
    return 0;
}

int MQDListenerScore(const short* samples, int count, double fs, double mean, MQDState* state)
{
    // On failure no model runs, and the probability and both scores stay at -1.
    if (MQDListenerFeatures(samples, count, fs, mean, state) != 0)
        return 1;
    return svm_scores(state, state->qualityModel, state->score1Model, state->score2Model);
}

int svm_scores(MQDState* state, svm_model* qualityModel, svm_model* score1Model, svm_model* score2Model)
{
    svm_node vector[kMqdFeatureCount + 1];
    // libsvm numbers features from 1 and reads a vector up to the node with index -1, hence the
    // extra place.
    for (int i = 0; i < kMqdFeatureCount; ++i)
        vector[i] = {i + 1, state->features[i]};
    vector[kMqdFeatureCount] = {-1, 0.0};

    double estimates[2] = {0, 0};
    state->label = MQDListenerSVM_predict_probability(qualityModel, vector, estimates);
    state->probability = estimates[1];

    // The first score model sees a single feature, the probability just computed, so the quality
    // model has to run before it. The second one takes the full feature vector.
    const svm_node probability[2] = {{1, state->probability}, {-1, 0.0}};
    double value = 0;
    MQDListenerSVM_predict_values(score1Model, probability, &value);
    state->score1 = value;
    MQDListenerSVM_predict_values(score2Model, vector, &value);
    state->score2 = value;
    return 0;
}
