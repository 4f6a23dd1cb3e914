#pragma once
// Single-precision radix-2 complex FFT in two dimensions, and the two
// operations on a pair of real planes packed into one complex array (one in
// the real parts, one in the imaginary parts): their spectra multiplied
// (the convolution of the two planes) or taken apart.
//
// The forward transform (direction +1) uses the exponent +2*pi*i*jk/n and
// divides by n after every one-dimensional pass, so the whole is scaled by
// 1/N; the inverse (-1) uses -2*pi*i*jk/n and does not scale. Rows, columns
// and the spectrum rows run as parallel loops on the given worker pool with
// getNumProcessors threads; every call returns when all of it is done.
#include <cstddef>

namespace KUtils {
class ThreadManager;
}

namespace KaloLens {

struct Complex {
  float re = 0.0f, im = 0.0f;
  Complex() = default;
  Complex(float r, float i) : re(r), im(i) {}
  float norm2() const { return re * re + im * im; }
};

inline Complex operator*(const Complex& a, const Complex& b) {
  return Complex(a.re * b.re - a.im * b.im, a.re * b.im + b.re * a.im);
}
inline Complex operator+(const Complex& a, const Complex& b) { return Complex(a.re + b.re, a.im + b.im); }

// The smallest power of two of at least n, never below 4.
int nextFFTSize(int n);

// In-place transform of n = 2^log2n values held as two float arrays.
void fft1D(int direction, int log2n, float* re, float* im);

// In-place transform of a width x height array (row-major, element (x, y) at
// y * width + x). False, and the contents undefined, when a size is not a
// power of two of at least 4.
bool fft2D(Complex* data, int width, int height, int direction, KUtils::ThreadManager* threads);

// data holds the forward transform of a + i*b: afterwards every element k
// holds A(k)*B(k), so that the inverse transform's real parts are the
// circular convolution of a and b divided by N.
void convolvePacked(Complex* data, int n, int width, int height, KUtils::ThreadManager* threads);

// data holds the forward transform of a + i*b: afterwards data holds A and
// second B, each for every frequency.
void separatePacked(Complex* data, Complex* second, int n, int width, int height, KUtils::ThreadManager* threads);

// The number of threads the transforms use.
int fftThreadCount();

}  // namespace KaloLens
