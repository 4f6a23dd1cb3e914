// Two-dimensional complex spectra with a multithreaded radix-2 transform,
// and the synthesis of a holder's noise field from its power curve.
#pragma once

#include <cstdint>

#include "controls/mtjobs.h"
#include "scanned/dataholder.h"

namespace MatScanned {

// The one-dimensional transform of n = 2^m points in place. Direction +1
// computes (1/n) sum a_j e^{+2 pi i jk/n}, direction -1 sum a_j e^{-2 pi i jk/n}.
void transformLine(Complex* a, int logSize, int direction);

template <int N>
class Spectrum : public MTJobs {
 public:
  int total = 0;
  int sizes[N] = {};
  int logSizes[N] = {};
  int strides[N] = {};
  // A job's share of a pass: its range of lines along the pass's dimension.
  void execute(Job* job) override { transformLines(job); }
  const char* getName() override { return spectrumName(); }
  virtual void transformLines(Job*) {}
  virtual const char* spectrumName() { return "Spectrum<N>"; }
};

template <int N>
class CplxSpectrum;

template <>
class CplxSpectrum<2> : public Spectrum<2> {
 public:
  CplxSpectrum() = default;
  ~CplxSpectrum() override;
  Complex* elements = nullptr;

  // Sizes rounded up to powers of two; 0 (nothing allocated) for a request
  // of 0 or of 2^30 or more. With values, element k = (values[k * step], 0)
  // and the forward transform is run.
  int setup(const float* values, const int requested[2], int step);
  void transformAll(int direction);
  float frequencyAt(int x, int y) const;
  float magnitude(int i) const;
  void setReal(int i, float value) { elements[i] = Complex{value, 0.0f}; }
  bool allocate();

  void transformLines(Job* job) override;
};

// Fills the holder's noise field from its spectrum curve (or clears it).
void synthesizeNoise(DataHolder& holder);

}  // namespace MatScanned
