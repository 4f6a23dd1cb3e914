// Grids of values smoothed in the frequency domain: a coefficient grid whose
// sizes are powers of two, transformed line by line along each axis on the
// job runner (every line belongs to one job, so no locks). A use loads a
// grid (forward transform), scales the coefficients, and stores the grid
// back (inverse transform).
#pragma once

#include <complex>

#include "controls/mtjobs.h"

template <int N>
class Spectrum;

template <>
class Spectrum<3> : public MTJobs {
 public:
  Spectrum() : MTJobs(nullptr) {}
  const char* getName() override { return "Spectrum<N>"; }
  virtual float get(int index) const = 0;
  virtual void set(int index, float value) = 0;
  virtual void allocate() = 0;
  // The coefficients as floats in index order, when they are held so; null
  // otherwise (load then sets them one by one).
  virtual float* storage() { return nullptr; }

  // Sizes the coefficient grid for a grid of n[0] x n[1] x n[2] values (each
  // rounded up to a power of two), copies source (every stride-th float,
  // x fastest; null leaves every coefficient 0) and transforms it. A zero
  // or oversized axis returns at once, before any allocation, and leaves
  // the spectrum unusable until the next load.
  void load(const float* source, const int n[3], int stride);
  // Transforms back and writes the grid's n[0] x n[1] x n[2] values to
  // target, every stride-th float.
  void store(float* target, const int n[3], int stride);

  // The mode word of a run: axis in the low 16 bits, direction (+1
  // forward, -1 inverse) in the upper 16, signed.
  static constexpr int modeWord(int axis, int direction) { return axis + direction * 65536; }

  // The jobs created on the first load or store; -1 is the runner's
  // default count.
  int threads = -1;
  int total = 0;
  int sizes[3] = {0, 0, 0};
  int exponents[3] = {0, 0, 0};
  int strides[3] = {1, 0, 0};
  // Whether the last load sized the coefficients; store and the filters
  // do nothing otherwise.
  bool ready = false;

 protected:
  // Set while a load copies a grid that covers every coefficient: allocate
  // need not clear them first.
  bool loadCoversAll = false;

 protected:
  // Every axis's lines in turn, each line a job's.
  virtual void transform(int direction);
};

template <int N>
class CosSpectrum;

// Floats, each line's cosine transform the real part of the complex FFT of
// the line mirrored to twice its length (computed forward as a real FFT of
// the line's even values followed by its odd ones reversed, back as FFTW's
// cosine transform, which give it at a quarter of the work).
template <>
class CosSpectrum<3> : public Spectrum<3> {
 public:
  CosSpectrum() = default;
  ~CosSpectrum() override;
  const char* getName() override { return "CosSpectrum<N>"; }
  void execute(Job* job) override;
  float get(int index) const override { return values[index]; }
  void set(int index, float value) override { values[index] = value; }
  void allocate() override;
  float* storage() override { return values; }
  // Scales coefficient k by d^2 / (|phi(k)|^2 + d^2), d = 1 / (2 pi r),
  // phi the frequency in cycles per cell: (0, 0, 0) is kept.
  void lowPass(float radius);
  // Scales coefficient k by the radial response at 512 |phi(k)| (zero from
  // index 256 on): the displacement bake's smoothing.
  void radialFalloff();
  // The response table: 257 entries.
  static const float* radialResponse();

  float* values = nullptr;

 protected:
  // The forward transform plane by plane, then along the third axis.
  void transform(int direction) override;

 private:
  void forwardPlanes(Job* job);
  void forwardThirdAxis(Job* job);
  // Lines of axis a transformed together: along the first axis whole lines
  // side by side, along the others neighbours along the first axis.
  int lineBatchOf(int a) const;
  int allocated = 0;
};

// In place over 2^m elements: element k becomes sum_j x_j e^(i sign 2 pi j k
// / n), divided by n when sign is +1. Single precision throughout.
void complexFFT(std::complex<float>* data, int m, int sign);
