// Numeric building blocks of the grading: the transform, logarithms, Bessel series, bias table, growable arrays.
#pragma once

#include <array>

/// Replaces any sum or magnitude that would divide by zero (2^-52).
inline constexpr double kMqdEps = 2.220446049250313e-16;

struct creal_T {
    double re;
    double im;
};

/// A growable array of doubles with one size per dimension; its element count is the product of the sizes.
struct Array_double {
    double* pData;
    int* pSize;
    int nCapacity;
    int nDims;
    bool bOwnsData;
};

inline constexpr int kFrameLength = 2048;
inline constexpr int kHalfFrame = 1024;

// The hot loops get a second, wider-vector build that is chosen at load time where the processor has it; the
// arithmetic is the same, so are the results. Not under the sanitizers: their runtimes are not ready yet when the
// choice is made.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VYX_MQD_WIDE_VECTORS
#else
#define VYX_MQD_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#endif

// GCC's cheapest vectorizer cost model, its default at -O2, leaves a loop scalar unless its trip count is a fixed
// multiple of the vector width, and the loops here run over 1025 bins or over stages of varying length. A file of
// hot loops names this after its includes to have them vectorized. Only element-wise work is: sums keep their
// order and nothing is contracted, so every result is the same to the last bit.
#if defined(__GNUC__) && !defined(__clang__)
#define VYX_MQD_VECTORIZE_LOOPS _Pragma("GCC optimize(\"vect-cost-model=dynamic\")")
#else
#define VYX_MQD_VECTORIZE_LOOPS
#endif

namespace mqd {

/// The value, or the epsilon where it would divide by zero.
inline double NonZero(double value)
{
    return value == 0 ? kMqdEps : value;
}

/// The symmetric Hamming window 0.54 - 0.46 cos(2 pi n / 2047).
const std::array<double, kFrameLength>& hamming_window();
/// cos(2 pi k / 2048) and -sin(2 pi k / 2048), k = 0 ... 1024.
const std::array<double, kHalfFrame + 1>& fft_cos_table();
const std::array<double, kHalfFrame + 1>& fft_sin_table();

/// Forward transform without scaling: y_k = sum x_n e^(-2 pi i k n / 2048). Allocates nothing.
void fft(const double x[kFrameLength], creal_T y[kFrameLength]);
/// The same transform's bins 0 ... 1024 alone, all that a real frame's spectrum needs.
void fft_half(const double x[kFrameLength], creal_T y[kHalfFrame + 1]);

double sum(const double* values, int n);
void power2(double* values, int n);
void power4(double* values, int n);
/// Base-2 logarithm in place: 0 gives -inf, a negative value NaN; inf and NaN stay.
void alog2(double* values, int n);
double rem(double x, double y);
/// n! for 1 <= n <= 10, 1 below.
int factorial(int n);
/// (x - 1)! for whole x from 1 to 23; NaN elsewhere.
double gamma(double x);
/// I_n(x) by the first four terms of its series.
double bessel(int n, double x);
/// bessel(0, x) and bessel(1, x) at once, to the last bit: the detector needs both for every quiet bin.
inline void bessel01(double x, double& i0, double& i1)
{
    // k! (k + n)! for n = 0 and 1: whole numbers, so these products are exactly those of factorial and gamma.
    constexpr double d0[4] = {1, 1, 4, 36};
    constexpr double d1[4] = {1, 2, 12, 144};
    const double quarter = x * x / 4;
    double s0 = 0;
    double s1 = 0;
    double power = 1;
    for (int k = 0; k <= 3; ++k) {
        s0 += power / d0[k];
        s1 += power / d1[k];
        power *= quarter;
    }
    i0 = s0;
    i1 = (x / 2) * s1;
}
/// The bias-correction constant M(D) of the minimum-statistics noise estimator.
double mhvals(double d);
/// Sorts ascending in place, writes the middle value (mean of the two middle ones for even n) and n / 2.
void median(double* values, int n, double* result, int* half);
/// The mean of each of `columns` interleaved columns over count / columns rows (at least one).
void matrix_mean(const double* values, int count, int columns, double* out);

/// A new empty, owning array with `dims` sizes of 0. Throws std::bad_alloc.
void myInitArray(Array_double** array, int dims);
/// Grows the buffer (zero-filled, doubling from at least 16) until it holds the product of the sizes, keeping the
/// first oldCount elements. Throws std::bad_alloc.
void myEnsureArrayCapacity(Array_double* array, int oldCount);
void myFreeArray(Array_double** array);
/// The product of the sizes.
int myArrayCount(const Array_double* array);

} // namespace mqd
