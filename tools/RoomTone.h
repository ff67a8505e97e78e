// Synthetic room tone for training and checking the microphone-quality models: seconds without speech from a good
// microphone (a clean, quiet floor of several levels and colours) and from a poor one (the floor with mains hum,
// buzz, whine, crackle or heavy hiss).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace roomtone {

inline constexpr int kRate = 44100;

/// The same numbers from the same seed on every platform: the engine's raw output only, no library distribution.
class Random {
public:
    explicit Random(uint64_t seed) : m_engine(seed) {}

    double Uniform() { return static_cast<double>(m_engine() >> 11) * 0x1.0p-53; }
    double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
    double LogUniform(double low, double high) { return std::exp(Uniform(std::log(low), std::log(high))); }
    int Index(int count) { return std::min(count - 1, static_cast<int>(Uniform() * count)); }

    double Normal()
    {
        if (m_hasSpare) {
            m_hasSpare = false;
            return m_spare;
        }
        double u = 0;
        while (u <= 0)
            u = Uniform();
        const double radius = std::sqrt(-2 * std::log(u));
        const double angle = 2 * 3.14159265358979323846 * Uniform();
        m_spare = radius * std::sin(angle);
        m_hasSpare = true;
        return radius * std::cos(angle);
    }

private:
    std::mt19937_64 m_engine;
    double m_spare = 0;
    bool m_hasSpare = false;
};

enum class Defect { Hum, Buzz, Whine, Crackle, Hiss };
inline constexpr Defect kDefects[] = {Defect::Hum, Defect::Buzz, Defect::Whine, Defect::Crackle, Defect::Hiss};

namespace detail {

inline constexpr double kPi = 3.14159265358979323846;

inline double Rms(const std::vector<double>& x)
{
    double total = 0;
    for (const double v : x)
        total += v * v;
    return std::sqrt(total / static_cast<double>(x.size()));
}

inline void Scale(std::vector<double>& x, double rms)
{
    const double factor = rms / std::max(Rms(x), 1e-12);
    for (double& v : x)
        v *= factor;
}

// A quiet floor: pink, brown, or white with the gentle roll-off of a microphone, at the given RMS in sample units.
inline std::vector<double> Floor(Random& random, double rms)
{
    std::vector<double> x(kRate);
    const int colour = random.Index(3);
    double b0 = 0, b1 = 0, b2 = 0, state = 0;
    const double rollOff = random.Uniform(0.2, 0.6);
    for (double& v : x) {
        const double white = random.Normal();
        switch (colour) {
        case 0: // pink, by three leaky integrators
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            v = b0 + b1 + b2 + white * 0.1848;
            break;
        case 1: // brown
            state = 0.995 * state + white;
            v = state;
            break;
        default: // white through a one-pole low-pass
            state = rollOff * state + (1 - rollOff) * white;
            v = state;
            break;
        }
    }
    Scale(x, rms);
    return x;
}

inline void AddDefect(Random& random, Defect defect, double floorRms, std::vector<double>& x)
{
    std::vector<double> d(kRate, 0.0);
    switch (defect) {
    case Defect::Hum: {
        const double f0 = random.Index(2) ? 60 : 50;
        for (int h = 1; h <= 6; ++h) {
            const double amplitude = random.Uniform(0.2, 1.0) / h;
            const double phase = random.Uniform(0, 2 * kPi);
            for (int n = 0; n < kRate; ++n)
                d[n] += amplitude * std::sin(2 * kPi * f0 * h * n / kRate + phase);
        }
        Scale(d, floorRms * random.LogUniform(3, 30));
        break;
    }
    case Defect::Buzz: {
        const double f0 = (random.Index(2) ? 120 : 100) * random.Uniform(0.995, 1.005);
        for (int h = 1; f0 * h < kRate / 2.0 && h <= 120; ++h) {
            const double amplitude = 1.0 / h;
            for (int n = 0; n < kRate; ++n)
                d[n] += amplitude * std::sin(2 * kPi * f0 * h * n / kRate);
        }
        Scale(d, floorRms * random.LogUniform(3, 25));
        break;
    }
    case Defect::Whine: {
        const double f = random.Uniform(3000, 16000);
        const double depth = random.Uniform(0, 30);
        const double rate = random.Uniform(0.5, 5);
        double phase = random.Uniform(0, 2 * kPi);
        for (int n = 0; n < kRate; ++n) {
            phase += 2 * kPi * (f + depth * std::sin(2 * kPi * rate * n / kRate)) / kRate;
            d[n] = std::sin(phase);
        }
        Scale(d, floorRms * random.LogUniform(3, 30));
        break;
    }
    case Defect::Crackle: {
        const double perSecond = random.Uniform(15, 120);
        const double peak = floorRms * random.LogUniform(30, 300);
        for (int n = 0; n < kRate; ++n) {
            if (random.Uniform() * kRate >= perSecond)
                continue;
            const double amplitude = peak * random.Uniform(0.3, 1.0) * (random.Index(2) ? 1 : -1);
            const double decay = std::exp(-1.0 / random.Uniform(2, 40));
            double value = amplitude;
            for (int m = n; m < kRate && std::fabs(value) > 0.5; ++m) {
                d[m] += value;
                value *= -decay;
            }
        }
        break;
    }
    case Defect::Hiss: {
        // Bright, loud noise: the first difference of white noise, lifted well above the floor.
        double previous = 0;
        for (double& v : d) {
            const double white = random.Normal();
            v = white - previous;
            previous = white;
        }
        Scale(d, std::max(floorRms * random.LogUniform(4, 30), 200.0));
        break;
    }
    }
    for (int n = 0; n < kRate; ++n)
        x[n] += d[n];
}

inline std::vector<short> ToSamples(const std::vector<double>& x)
{
    std::vector<short> samples(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        samples[n] = static_cast<short>(std::clamp(std::lround(x[n]), -32768L, 32767L));
    return samples;
}

} // namespace detail

/// One second at 44100 Hz from a good microphone: a clean floor between about -72 and -47 dBFS.
inline std::vector<short> GoodSecond(Random& random)
{
    return detail::ToSamples(detail::Floor(random, random.LogUniform(8, 150)));
}

/// One second at 44100 Hz from a poor microphone: a floor with one defect, or two.
inline std::vector<short> PoorSecond(Random& random)
{
    const double floorRms = random.LogUniform(8, 150);
    std::vector<double> x = detail::Floor(random, floorRms);
    const int count = random.Uniform() < 0.7 ? 1 : 2;
    for (int i = 0; i < count; ++i)
        detail::AddDefect(random, kDefects[random.Index(5)], floorRms, x);
    return detail::ToSamples(x);
}

} // namespace roomtone
