// Features and level of a block computed straight from their definitions, with a plain discrete Fourier transform,
// to check the grader's fast code against.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

namespace reference {

inline constexpr double kPi = 3.14159265358979323846;
// 2^-52, the gap between 1 and the next double. It serves as a floor that keeps logarithms and
// divisions away from zero.
inline constexpr double kEps = 0x1.0p-52;

// Returns the unscaled magnitudes of the first bins; Grade divides them by 1024. The cost is n *
// bins, about two million steps per frame.
inline std::vector<double> Dft(const std::vector<double>& x, int bins)
{
    const int n = static_cast<int>(x.size());
    std::vector<std::complex<long double>> twiddle(n);
    for (int t = 0; t < n; ++t)
        twiddle[t] = std::polar(1.0L, -2 * static_cast<long double>(kPi) * t / n);
    std::vector<double> magnitudes(bins);
    for (int k = 0; k < bins; ++k) {
        std::complex<long double> total = 0;
        // The factors repeat every n steps, so k * t is reduced modulo n: for n = 2048, k = 3 and
        // t = 1000, 3000 becomes 952.
        for (int t = 0; t < n; ++t)
            total += static_cast<long double>(x[t]) * twiddle[(static_cast<long>(k) * t) % n];
        magnitudes[k] = static_cast<double>(std::abs(total));
    }
    return magnitudes;
}

// A-weighting as an amplitude factor for f in hertz, without the usual scaling to 1 at 1000 Hz;
// Grade divides by AWeight(1000) for that.
inline double AWeight(double f)
{
    const double f1 = 20.598997, f2 = 107.65265, f3 = 737.86223, f4 = 12194.217;
    return std::pow(f4, 2) * std::pow(f, 4) /
           ((f * f + f1 * f1) * std::sqrt((f * f + f2 * f2) * (f * f + f3 * f3)) * (f * f + f4 * f4));
}

// Needs at least 10 * width values. Those past the tenth band count in energy but in no band: with
// width 204, the last 8 of 2048. Energy all in one band gives about 0, evenly spread about
// log2(10) = 3.32.
inline double Entropy(const std::vector<double>& v, int width)
{
    double energy = kEps;
    for (const double x : v)
        energy += x * x;
    double h = 0;
    for (int b = 0; b < 10; ++b) {
        double band = 0;
        for (int i = b * width; i < (b + 1) * width; ++i)
            band += v[i] * v[i];
        const double e = band / energy;
        h -= e * std::log2(e + kEps);
    }
    return h;
}

struct Result {
    double levelDb = 0;
    std::vector<double> features = std::vector<double>(14, 0.0); // averaged, not normalised
};

/// The block's level and averaged raw features at 44100 Hz.
inline Result Grade(const std::vector<short>& samples)
{
    const double fs = 44100;
    const int count = static_cast<int>(samples.size());
    double mean = 0;
    for (const short s : samples)
        mean += s;
    mean /= count;
    // Frames of 2048 samples start every 1024: 4096 samples give 3. Below 2048 samples the count
    // is 0 or -1, the loop is skipped and the result stays zero.
    const int frames = 2 * count / 2048 - 1;
    std::vector<double> f(1024);
    for (int k = 0; k < 1024; ++k)
        f[k] = (k + 1) * fs / 2048;
    Result result;
    std::vector<double> previous;
    for (int j = 0; j < frames; ++j) {
        std::vector<double> level(2048), x(2048);
        for (int n = 0; n < 2048; ++n) {
            const double w = 0.54 - 0.46 * std::cos(2 * kPi * n / 2047);
            // The level uses samples in their own units with the block's mean removed, while x is
            // scaled to ±1 and keeps the mean.
            level[n] = w * (samples[j * 1024 + n] - mean);
            x[n] = w * samples[j * 1024 + n] / 32768.0;
        }
        std::vector<double> a = Dft(level, 1024);
        double weighted = 0;
        for (int k = 1; k < 1024; ++k)
            weighted += std::pow(AWeight(f[k]) / AWeight(1000), 2) * std::max(a[k] / 1024, kEps);
        // Averages the frames' decibels, not their power.
        result.levelDb += 20 * std::log10(weighted / 32768.0) / frames;

        std::vector<double> X = Dft(x, 1024);
        for (double& v : X)
            v = std::max(v / 1024, kEps);
        // The first frame is compared with itself, so its feature[7] is 0.
        if (previous.empty())
            previous = X;
        double feature[14] = {};
        int lastSign = 0;
        for (int n = 0; n < 2048; ++n) {
            const int sign = (x[n] > 0) - (x[n] < 0);
            // A flip from -1 to 1 adds 2 / 4096, a move from or to zero half that.
            feature[0] += std::abs(sign - lastSign) / 4096.0;
            lastSign = sign;
        }
        feature[1] = Entropy(x, 204);
        double total = 0, centroid = 0;
        for (int k = 0; k < 1024; ++k) {
            total += X[k];
            centroid += f[k] * X[k];
        }
        centroid /= total;
        double spread = 0, skew = 0, kurt = 0;
        for (int k = 0; k < 1024; ++k)
            spread += X[k] * std::pow(f[k] - centroid, 2);
        // Stays above zero because each X[k] is at least kEps, so the divisions by spread below
        // are defined.
        spread = std::sqrt(spread / total);
        for (int k = 0; k < 1024; ++k) {
            skew += std::pow((f[k] - centroid) / spread, 3) * X[k];
            kurt += std::pow((f[k] - centroid) / spread, 4) * X[k];
        }
        feature[2] = centroid / (fs / 2);
        feature[3] = spread / (fs / 2);
        feature[4] = skew / total / (fs / 2);
        feature[5] = kurt / total / (fs / 2);
        feature[6] = Entropy(X, 102);
        double previousTotal = 0;
        for (const double v : previous)
            previousTotal += v;
        // Each spectrum is divided by its own total, so a mere change in loudness adds nothing.
        for (int k = 0; k < 1024; ++k)
            feature[7] += std::pow(X[k] / total - previous[k] / previousTotal, 2);
        std::vector<double> cumulative(1024);
        double running = 0;
        for (int k = 0; k < 1024; ++k)
            cumulative[k] = running += X[k] * X[k];
        // A count of bins that carries over between the rising fractions. Starting at 2, it makes
        // 2 / 1024 the smallest result, even if all energy is in X[0].
        int m = 2;
        const double fractions[3] = {0.7, 0.85, 0.95};
        for (int r = 0; r < 3; ++r) {
            while (m <= 1024 && cumulative[m - 1] < fractions[r] * running)
                ++m;
            feature[8 + r] = m <= 1024 ? m / 1024.0 : 0;
        }
        double above1500 = 0, above8000 = 0, logs = 0;
        for (int k = 0; k < 1024; ++k) {
            if (f[k] >= 1500)
                above1500 += X[k];
            if (f[k] >= 8000)
                above8000 += X[k];
            logs += std::log(X[k]);
        }
        feature[11] = above1500 / total;
        feature[12] = above8000 / total;
        // Geometric over arithmetic mean, 1 for a flat spectrum. Summing logarithms avoids the
        // underflow of a product of 1024 small values.
        feature[13] = std::exp(logs / 1024) / (total / 1024);
        for (int i = 0; i < 14; ++i)
            result.features[i] += feature[i] / frames;
        previous = X;
    }
    return result;
}

} // namespace reference
