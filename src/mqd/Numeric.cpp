/*
 * Provides the numeric routines of the grading: a 2048-point transform for real input,
 * element-wise powers and logarithms, short series and lookup tables, and growable arrays. The
 * window, cosine, sine, twiddle and bit-reversal tables are function-local statics, built on first
 * use and only read afterwards; the stage twiddles copy from the cosine and sine tables. fft lets
 * fft_half compute bins 0 to 1024 and mirrors the rest. An Array_double is created by myInitArray,
 * gets its sizes written into pSize, is then grown by myEnsureArrayCapacity, and ends in
 * myFreeArray.
 */
#include "mqd/Numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

VYX_MQD_VECTORIZE_LOOPS

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;

template <size_t N, typename F>
std::array<double, N> Tabulate(F f)
{
    std::array<double, N> table{};
    for (size_t n = 0; n < N; ++n)
        table[n] = f(static_cast<double>(n));
    return table;
}

} // namespace

namespace mqd {

const std::array<double, kFrameLength>& hamming_window()
{
    // Dividing by 2047 rather than 2048 makes both ends equal: n = 0 and n = 2047 each give 0.54 -
    // 0.46 = 0.08.
    static const auto table =
        Tabulate<kFrameLength>([](double n) { return 0.54 - 0.46 * std::cos(2 * kPi * n / 2047); });
    return table;
}

const std::array<double, kHalfFrame + 1>& fft_cos_table()
{
    static const auto table = Tabulate<kHalfFrame + 1>([](double k) { return std::cos(2 * kPi * k / kFrameLength); });
    return table;
}

const std::array<double, kHalfFrame + 1>& fft_sin_table()
{
    static const auto table = Tabulate<kHalfFrame + 1>([](double k) { return -std::sin(2 * kPi * k / kFrameLength); });
    return table;
}

namespace {

// The twiddle factors of every stage of a 1024-point transform side by side, read from the two tables: stage
// `half` keeps its `half` factors from index `half` on, so that a butterfly pass reads them in order.
struct StageTwiddles {
    // Stages 1, 2, 4 ... 512 take 1 + 2 + ... + 512 = 1023 places, so indexes 1 to 1023 are filled
    // and index 0 stays 0 and unread.
    std::array<double, kHalfFrame> re{};
    std::array<double, kHalfFrame> im{};
};

const StageTwiddles& Twiddles()
{
    static const StageTwiddles twiddles = [] {
        StageTwiddles t;
        const auto& cosTable = fft_cos_table();
        const auto& sinTable = fft_sin_table();
        for (int half = 1; half < kHalfFrame; half *= 2) {
            // A stage of `half` butterflies needs the angles 2 pi j / (2 half), which lie this far
            // apart in the 2048-step tables. For half = 4 the step is 2048 / 8 = 256, so j = 1
            // reads entry 256, the angle pi / 4.
            const int step = kFrameLength / (2 * half);
            for (int j = 0; j < half; ++j) {
                t.re[half + j] = cosTable[j * step];
                t.im[half + j] = sinTable[j * step];
            }
        }
        return t;
    }();
    return twiddles;
}

// Bit-reversed position of each index of a 1024-point transform.
const std::array<int, kHalfFrame>& HalfBitReversal()
{
    static const std::array<int, kHalfFrame> table = [] {
        std::array<int, kHalfFrame> t{};
        for (int n = 0; n < kHalfFrame; ++n) {
            int reversed = 0;
            // 1024 = 2^10, so ten bits are swapped end for end: 1 becomes 512 and 3 becomes 768.
            for (int bit = 0; bit < 10; ++bit)
                reversed |= ((n >> bit) & 1) << (9 - bit);
            t[n] = reversed;
        }
        return t;
    }();
    return table;
}

} // namespace

// The input is real: its even and odd samples form one 1024-point complex sequence z, whose radix-2
// decimation-in-time transform Z gives y_k = (Z_k + conj Z_(1024-k)) / 2 - i w^k (Z_k - conj Z_(1024-k)) / 2 with
// w = e^(-2 pi i / 2048), and y_(2048-k) = conj y_k.
VYX_MQD_WIDE_VECTORS void fft_half(const double x[kFrameLength], creal_T y[kHalfFrame + 1])
{
    const auto& reversal = HalfBitReversal();
    const StageTwiddles& twiddles = Twiddles();
    const auto& cosTable = fft_cos_table();
    const auto& sinTable = fft_sin_table();
    // Real and imaginary parts apart, so that a butterfly pass runs over consecutive values.
    double zr[kHalfFrame];
    double zi[kHalfFrame];
    // The bit-reversed copy and the first two stages, which multiply by 1 and -i only, in one pass: positions
    // p ... p + 3 (p a multiple of 4) of the reversed order hold the samples r, r + 512, r + 256 and r + 768 of z.
    for (int p = 0; p < kHalfFrame; p += 4) {
        // Sample r of z is the pair x[2r], x[2r + 1], hence the factors of 2. With p a multiple of
        // 4 the reversed r is below 256, so r + 768 stays within 1023; p = 4 gives r = 128 and the
        // samples 640, 384 and 896.
        const double* z0 = x + 2 * reversal[p];
        const double* z1 = z0 + 2 * 512;
        const double* z2 = z0 + 2 * 256;
        const double* z3 = z0 + 2 * 768;
        const double a0r = z0[0] + z1[0], a0i = z0[1] + z1[1];
        const double a1r = z0[0] - z1[0], a1i = z0[1] - z1[1];
        const double b0r = z2[0] + z3[0], b0i = z2[1] + z3[1];
        const double b1r = z2[0] - z3[0], b1i = z2[1] - z3[1];
        zr[p] = a0r + b0r;
        zi[p] = a0i + b0i;
        zr[p + 2] = a0r - b0r;
        zi[p + 2] = a0i - b0i;
        // Multiplying b1 by -i turns (b1r, b1i) into (b1i, -b1r). Position p + 1 adds that product
        // to a1 and p + 3 subtracts it, so these two need no multiplication.
        zr[p + 1] = a1r + b1i;
        zi[p + 1] = a1i - b1r;
        zr[p + 3] = a1r - b1i;
        zi[p + 3] = a1i + b1r;
    }
    // Eight stages remain after the merged pass, half = 4 to 512. They must run in this order,
    // since each one combines the transforms left by the one before.
    for (int half = 4; half < kHalfFrame; half *= 2) {
        const double* wr = twiddles.re.data() + half;
        const double* wi = twiddles.im.data() + half;
        for (int start = 0; start < kHalfFrame; start += 2 * half) {
            // The upper and lower halves of a block and the two part arrays never overlap;
            // __restrict promises this to the compiler, which can then vectorize the loop without
            // overlap checks.
            double* __restrict ar = zr + start;
            double* __restrict ai = zi + start;
            double* __restrict br = zr + start + half;
            double* __restrict bi = zi + start + half;
            for (int j = 0; j < half; ++j) {
                const double tr = wr[j] * br[j] - wi[j] * bi[j];
                const double ti = wr[j] * bi[j] + wi[j] * br[j];
                // The b values are written first because they need a before t is added to it.
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
        }
    }
    // Bins 0 and 1024 pair Z_0 with itself; bin k of the others pairs Z_k with Z_(1024-k).
    auto combine = [&](int k, int m, int c) {
        // Even part E = (Z_k + conj Z_(N-k)) / 2, odd part O = (Z_k - conj Z_(N-k)) / (2i).
        const double er = (zr[m] + zr[c]) / 2;
        const double ei = (zi[m] - zi[c]) / 2;
        const double orr = (zi[m] + zi[c]) / 2;
        const double oi = -(zr[m] - zr[c]) / 2;
        const double wr = cosTable[k];
        const double wi = sinTable[k];
        y[k] = {er + wr * orr - wi * oi, ei + wr * oi + wi * orr};
    };
    // With k = m = c = 0 the formula reduces to Re Z_0 + Im Z_0 for bin 0, and to Re Z_0 - Im Z_0
    // for bin 1024, where w^k is -1.
    combine(0, 0, 0);
    for (int k = 1; k < kHalfFrame; ++k)
        combine(k, k, kHalfFrame - k);
    combine(kHalfFrame, 0, 0);
}

void fft(const double x[kFrameLength], creal_T y[kFrameLength])
{
    fft_half(x, y);
    // Bins 0 and 1024 are their own mirror images, so only 1 to 1023 are copied, to 2047 down to
    // 1025.
    for (int k = 1; k < kHalfFrame; ++k)
        y[kFrameLength - k] = {y[k].re, -y[k].im};
}

double sum(const double* values, int n)
{
    double total = 0;
    for (int i = 0; i < n; ++i)
        total += values[i];
    return total;
}

void power2(double* values, int n)
{
    for (int i = 0; i < n; ++i)
        values[i] *= values[i];
}

void power4(double* values, int n)
{
    for (int i = 0; i < n; ++i) {
        const double square = values[i] * values[i];
        values[i] = square * square;
    }
}

void alog2(double* values, int n)
{
    for (int i = 0; i < n; ++i) {
        const double x = values[i];
        if (x == 0) {
            values[i] = -std::numeric_limits<double>::infinity();
        } else if (x < 0) {
            values[i] = std::numeric_limits<double>::quiet_NaN();
        } else if (std::isfinite(x)) {
            // Splits x into f * 2^e with f from 0.5 up to but not including 1. An exact power of
            // two takes the whole-number path, so 8 = 0.5 * 2^4 gives exactly 3; 10 = 0.625 * 2^4
            // gives 4 + log2(0.625), about 3.32.
            int e = 0;
            const double f = std::frexp(x, &e);
            values[i] = f == 0.5 ? e - 1 : e + std::log(f) / kLn2;
        }
    }
}

// The remainder with the sign of x, as fmod gives it, but tolerant of rounding when y is not
// whole. A y of 0 gives NaN through fmod, and an infinite y gives NaN too, where fmod alone would
// return x.
double rem(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::numeric_limits<double>::quiet_NaN();
    if (y == 0 || y == std::floor(y))
        return std::fmod(x, y);
    const double q = x / y;
    // A quotient within rounding of a whole number counts as exact division. 0.3 / 0.1 comes out
    // as 2.9999999999999996, so the result is 0, where fmod would return almost 0.1.
    if (std::fabs(q - std::round(q)) <= kMqdEps * std::fabs(q))
        return 0;
    return std::fmod(x, y);
}

int factorial(int n)
{
    // Entry n - 1 holds n!. Above 10 the function returns 0, which bessel's denominator turns into
    // the epsilon.
    static constexpr int table[] = {1, 2, 6, 24, 120, 720, 5040, 40320, 362880, 3628800};
    if (n < 1)
        return 1;
    return n <= 10 ? table[n - 1] : 0;
}

double gamma(double x)
{
    // Built at compile time. The last entry, 22!, is still exact in a double: without its factor
    // 2^19 it stays below 2^53.
    static constexpr auto table = [] {
        std::array<double, 23> t{};
        double product = 1;
        for (int n = 0; n < 23; ++n) {
            t[n] = product; // (n + 1 - 1)!
            product *= n + 1;
        }
        return t;
    }();
    if (x >= 1 && x <= 23 && x == std::floor(x))
        return table[static_cast<int>(x) - 1];
    return std::numeric_limits<double>::quiet_NaN();
}

double bessel(int n, double x)
{
    // The detector asks for orders 0 and 1 about 40000 times a second: their denominators are kept.
    auto denominator = [](int order, int k) {
        const double value = factorial(k) * gamma(k + order + 1);
        return value == 0 ? kMqdEps : value;
    };
    static const std::array<std::array<double, 4>, 2> kept = [&] {
        std::array<std::array<double, 4>, 2> d{};
        for (int order = 0; order < 2; ++order)
            for (int k = 0; k <= 3; ++k)
                d[order][k] = denominator(order, k);
        return d;
    }();
    // The terms are (x^2 / 4)^k / (k! (k + n)!), with `power` carrying the numerator from one to
    // the next. For n = 0 and x = 2 they are 1 + 1 + 1/4 + 1/36, about 2.278.
    const double quarter = x * x / 4;
    double series = 0;
    double power = 1;
    for (int k = 0; k <= 3; ++k) {
        series += power / (n == 0 || n == 1 ? kept[n][k] : denominator(n, k));
        power *= quarter;
    }
    double scale = 1;
    // For order 1 this is exactly x / 2, which keeps the result bit-identical to that of bessel01.
    for (int i = 0; i < n; ++i)
        scale *= x / 2;
    return n >= 0 ? scale * series : std::pow(x / 2, n) * series;
}

double mhvals(double d)
{
    static constexpr double kD[] = {1, 2, 5, 8, 10, 15, 20, 30, 40, 60, 80, 120, 140, 160, 180, 220, 260, 300};
    static constexpr double kM[] = {0,     0.26,  0.48, 0.58, 0.61, 0.668, 0.705, 0.762, 0.8,
                                    0.841, 0.865, 0.89, 0.9,  0.91, 0.92,  0.93,  0.935, 0.94};
    constexpr int count = static_cast<int>(std::size(kD));
    if (d <= 1)
        return 0;
    if (d >= 300)
        return 0.94;
    // Finds the first table point above d, so that kD[i - 1] <= d < kD[i]. The two early returns
    // keep i within 1 to 17.
    int i = 1;
    while (i < count && kD[i] <= d)
        ++i;
    if (d == kD[i - 1])
        return kM[i - 1];
    const double q = std::sqrt(d);
    const double qj = std::sqrt(kD[i - 1]);
    const double qi = std::sqrt(kD[i]);
    // Interpolates linearly in 1 / sqrt(d); the fraction is 1 at the lower point and 0 at the
    // upper. For d = 100, between 80 and 120, it is about 0.425, giving 0.89 - 0.025 * 0.425,
    // about 0.879.
    return kM[i] + (kM[i - 1] - kM[i]) * (qi * qj / q - qj) / (qi - qj);
}

void median(double* values, int n, double* result, int* half)
{
    *half = n / 2;
    if (n <= 0) {
        *result = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    // Needs values without NaN, which has no place in the ordering that std::sort requires.
    std::sort(values, values + n);
    *result = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void matrix_mean(const double* values, int count, int columns, double* out)
{
    if (columns <= 0)
        return;
    // Leftover values that fill no whole row are ignored: 7 values in 3 columns make 2 rows. With
    // fewer values than columns there is one row, and the columns without a value get 0.
    const int rows = std::max(1, count / columns);
    for (int c = 0; c < columns; ++c) {
        double total = 0;
        for (int r = 0; r < rows && r * columns + c < count; ++r)
            total += values[r * columns + c];
        out[c] = total / rows;
    }
}

void myInitArray(Array_double** array, int dims)
{
    auto* created = new Array_double{nullptr, nullptr, 0, dims, true};
    try {
        // At least one size is allocated even for dims = 0. If this allocation fails, the record
        // is released and the caller's pointer stays untouched.
        created->pSize = new int[std::max(dims, 1)]();
    } catch (...) {
        delete created;
        throw;
    }
    *array = created;
}

int myArrayCount(const Array_double* array)
{
    // No dimensions give the empty product 1, and a single size of 0 makes the whole count 0.
    int count = 1;
    for (int d = 0; d < array->nDims; ++d)
        count *= array->pSize[d];
    return count;
}

// Call it after writing the new sizes, with the element count from before. When the buffer already
// suffices nothing is cleared, so newly counted elements keep whatever it held.
void myEnsureArrayCapacity(Array_double* array, int oldCount)
{
    const int count = myArrayCount(array);
    if (count <= array->nCapacity)
        return;
    // From an empty array, 40 elements lead through 16 and 32 to 64.
    int capacity = std::max(array->nCapacity, 16);
    while (capacity < count)
        capacity *= 2;
    // Allocated before the old buffer is given up, so a throw here leaves the array as it was.
    auto* data = new double[capacity]();
    if (array->pData)
        std::copy(array->pData, array->pData + std::min(oldCount, array->nCapacity), data);
    // A borrowed buffer is left to its owner; from here on the array owns its own copy.
    if (array->bOwnsData)
        delete[] array->pData;
    array->pData = data;
    array->nCapacity = capacity;
    array->bOwnsData = true;
}

void myFreeArray(Array_double** array)
{
    // Clearing the caller's pointer at the end makes a second call do nothing.
    if (!array || !*array)
        return;
    if ((*array)->bOwnsData)
        delete[](*array)->pData;
    delete[](*array)->pSize;
    delete *array;
    *array = nullptr;
}

} // namespace mqd
