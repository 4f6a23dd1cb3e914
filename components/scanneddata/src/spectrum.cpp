#include "scanned/spectrum.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// The transform's loops branch on sizes alone, never on a file's bytes:
// left out of the fuzzer's coverage, whose tracing of each comparison made
// one 1024 x 1024 transform take longer than an input may (the sanitizers
// still check it).
#if defined(__clang__)
#define KALO_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define KALO_NO_COVERAGE
#endif

namespace MatScanned {

KALO_NO_COVERAGE void transformLine(Complex* a, int m, int s) {
  const int n = 1 << m;
  // r runs through the bit reversals of 0..n-1 as a counter whose carry
  // moves from the top bit down: two steps an element, not m.
  for (int i = 0, r = 0; i < n; i++) {
    if (r > i) std::swap(a[i], a[r]);
    int bit = n >> 1;
    while (r & bit) {
      r ^= bit;
      bit >>= 1;
    }
    r |= bit;
  }
  for (int h = 1; h < n; h <<= 1) {
    const float theta = float(s) * 3.1415925f / float(h);
    const float c = std::cos(theta), sn = std::sin(theta);
    float wr = 1.0f, wi = 0.0f;
    for (int j = 0; j < h; j++) {
      for (int i = j; i < n; i += 2 * h) {
        const Complex& b = a[i + h];
        const float tr = wr * b.re - wi * b.im, ti = wr * b.im + wi * b.re;
        a[i + h] = Complex{a[i].re - tr, a[i].im - ti};
        a[i] = Complex{a[i].re + tr, a[i].im + ti};
      }
      const float nr = wr * c - wi * sn, ni = wi * c + wr * sn;
      wr = nr;
      wi = ni;
    }
  }
  if (s == 1) {
    const float inv = 1.0f / float(n);
    for (int i = 0; i < n; i++) {
      a[i].re *= inv;
      a[i].im *= inv;
    }
  }
}

CplxSpectrum<2>::~CplxSpectrum() {
  deleteJobs();
  std::free(elements);
}

bool CplxSpectrum<2>::allocate() {
  std::free(elements);
  elements = static_cast<Complex*>(std::calloc(std::size_t(total), sizeof(Complex)));
  return elements != nullptr;
}

int CplxSpectrum<2>::setup(const float* values, const int requested[2], int step) {
  total = 1;
  for (int i = 0; i < 2; i++) {
    if (requested[i] <= 0 || requested[i] >= (1 << 30)) return 0;
    int size = 1, lg = 0;
    while (size < requested[i]) {
      size <<= 1;
      lg++;
    }
    sizes[i] = size;
    logSizes[i] = lg;
    total *= size;
  }
  strides[0] = 1;
  strides[1] = sizes[0];
  if (!allocate()) return 0;
  if (values) {
    for (int k = 0; k < total; k++) setReal(k, values[std::size_t(k) * std::size_t(step)]);
    transformAll(1);
  }
  return total;
}

void CplxSpectrum<2>::transformAll(int direction) {
  createJobs(-1);
  for (int d = 0; d < 2; d++) {
    splitRange(std::uint64_t(total / sizes[d]));
    run(direction * 65536 + d, nullptr);
  }
}

KALO_NO_COVERAGE void CplxSpectrum<2>::transformLines(Job* job) {
  const int value = job->passValue;
  const int d = value & 0xFFFF;
  const int direction = (value - d) / 65536;
  const int k = 1 - d;
  std::vector<Complex> line(static_cast<std::size_t>(sizes[d]));
  for (std::uint64_t l = job->rangeStart; l < job->rangeEnd; l++) {
    // Line l: the elements of dimension d at one position of the other.
    const std::size_t start = std::size_t(l % std::uint64_t(sizes[k])) * std::size_t(strides[k]);
    for (int i = 0; i < sizes[d]; i++) line[i] = elements[start + std::size_t(i) * std::size_t(strides[d])];
    transformLine(line.data(), logSizes[d], direction);
    for (int i = 0; i < sizes[d]; i++) elements[start + std::size_t(i) * std::size_t(strides[d])] = line[i];
  }
}

float CplxSpectrum<2>::frequencyAt(int x, int y) const {
  float fx = float(x) / float(sizes[0]), fy = float(y) / float(sizes[1]);
  if (sizes[0] < 2 * x) fx = 1.0f - fx;
  if (sizes[1] < 2 * y) fy = 1.0f - fy;
  return std::sqrt(fx * fx + fy * fy);
}

float CplxSpectrum<2>::magnitude(int i) const {
  return std::sqrt(elements[i].re * elements[i].re + elements[i].im * elements[i].im);
}

// Its million-element loop is left out of coverage for the same reason: its
// few branches on the curve are reached by any file with one, and the curve
// lookup it calls keeps its own coverage.
KALO_NO_COVERAGE void synthesizeNoise(DataHolder& h) {
  CCS& curve = h.spectrumCurve;
  if (curve.count == 0) {
    h.noiseField.clear();
    return;
  }
  if (!h.noiseField.setSize(1024, 1024)) return;
  CplxSpectrum<2> spectrum;
  const int sizes[2] = {1024, 1024};
  if (!spectrum.setup(nullptr, sizes, 1)) {
    h.noiseField.clear();
    return;
  }
  curve.sortByX();
  std::uint32_t s = 345346u;
  std::uint32_t state = (s ^ s << 10 ^ s << 13 ^ s >> 7 ^ s >> 23) + 7u;
  const float iw = 1.0f / float(h.noiseField.width);
  const int n = curve.count;
  for (int y = 0; y < spectrum.sizes[1]; y++)
    for (int x = 0; x < spectrum.sizes[0]; x++) {
      Complex& e = spectrum.elements[std::size_t(y) * std::size_t(spectrum.strides[1]) + std::size_t(x)];
      e = Complex{0.0f, 0.0f};
      const float f = spectrum.frequencyAt(x, y);
      if (f < 1e-6f) continue;
      const float lambda = 10.0f * h.sampleSpacing * (1.0f / f);
      if (lambda < curve[0].re || !(lambda < curve[n - 1].re)) continue;
      int i = curve.findInterval(Complex{lambda, 0.0f}, false);
      if (i < 0) continue;
      if (i >= n - 1) i = n - 2;
      const float dx = curve[i + 1].re - curve[i].re;
      const float t = dx != 0.0f ? (lambda - curve[i].re) / dx : 0.0f;
      const float v = (1 - t) * curve[i].im + t * curve[i + 1].im;
      const float A = 0.001f * iw * v / lambda;
      const float phi = float(lcgRandom(state) * 6.283185);
      e = Complex{A * std::cos(phi), A * std::sin(phi)};
    }
  spectrum.transformAll(-1);
  std::memcpy(static_cast<void*>(h.noiseField.data), spectrum.elements, std::size_t(spectrum.total) * sizeof(Complex));
}

}  // namespace MatScanned
