/*
 * Transforms all rows and then all columns, each line copied into a per-thread scratch buffer, put
 * through fft1D and written back. The packed operations rely on the spectrum of a real plane being
 * conjugate-symmetric: element k and its mirror -k together yield both spectra, so they are read
 * and rewritten as a pair, and each pair must be visited exactly once. edgePairs takes the lines
 * that mirror onto themselves, the parallel jobs take the remaining rows with their mirrors, and
 * element 0 is handled apart.
 */
#include "lenscore/fft.h"

#include <cmath>
#include <utility>
#include <vector>

#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"

namespace KaloLens {

// 1000 gives 1024, and 1024 stays. The start at 4 matches log2Of, which accepts nothing smaller.
int nextFFTSize(int n) {
  int s = 4;
  // Past 2^30 the next power would overflow; such an image is refused
  // earlier by its allocation.
  while (s < n && s < (1 << 30)) s <<= 1;
  return s;
}

int fftThreadCount() {
  const int t = KUtils::getNumProcessors();
  // At least 1, since the scratch buffers of fft2D are sized by this count.
  return t > 0 ? t : 1;
}

void fft1D(int direction, int log2n, float* re, float* im) {
  const int n = 1 << log2n;
  for (int k = 0, j = 0; k < n; ++k) {
    // For n = 8, j runs 0, 4, 2, 6, 1, 5, 3, 7. Swapping only when k < j exchanges each pair once;
    // a second swap would undo it.
    if (k < j) {
      std::swap(re[k], re[j]);
      std::swap(im[k], im[j]);
    }
    // j := the bit-reversed successor of j.
    int bit = n >> 1;
    while (bit > 0 && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
  for (int half = 1; half < n; half <<= 1) {
    const float theta = float(direction) * 6.2831855f / float(2 * half);
    float s, c;
    ::sincosf(theta, &s, &c);
    // c now holds cos(theta) - 1, so the update at the end of the k loop adds an increment to the
    // factor (wr, wi) without a new sine and cosine.
    c -= 1.0f;
    float wr = 1.0f, wi = 0.0f;
    const int span = 2 * half;
    for (int k = 0; k < half; ++k) {
      for (int p = k; p < n; p += span) {
        const int q = p + half;
        const float tr = wr * re[q] - wi * im[q];
        const float ti = wr * im[q] + re[q] * wi;
        // q is written before p because both results need the old p.
        re[q] = re[p] - tr;
        im[q] = im[p] - ti;
        re[p] = re[p] + tr;
        im[p] = im[p] + ti;
      }
      const float old = wr;
      wr = wr + (wr * c - wi * s);
      wi = wi + (wi * c + old * s);
    }
  }
  if (direction == 1) {
    // n is a power of two: multiplying by its reciprocal is the division.
    const float inv = 1.0f / float(n);
    for (int k = 0; k < n; ++k) {
      re[k] *= inv;
      im[k] *= inv;
    }
  }
}

namespace {

bool log2Of(int n, int& log2n) {
  // For n = 8 the loop returns at s = 8 with log2n = 3. After a false return log2n has no meaning.
  log2n = 2;
  for (int s = 4; s <= n && s > 0; s <<= 1, ++log2n)
    if (s == n) return true;
  return false;
}

struct FFTRows : KUtils::MultiThreadedForOf<FFTRows> {
  Complex* data;
  float* re;
  float* im;
  int width, height, direction, log2n;
  void process(int row, int*, int thread, int) {
    // Each thread owns one line of the scratch arrays, so the thread index must stay below the
    // count they were allocated for.
    float* r = re + std::size_t(thread) * std::size_t(width);
    float* i = im + std::size_t(thread) * std::size_t(width);
    Complex* line = data + std::size_t(row) * std::size_t(width);
    for (int x = 0; x < width; ++x) {
      r[x] = line[x].re;
      i[x] = line[x].im;
    }
    fft1D(direction, log2n, r, i);
    for (int x = 0; x < width; ++x) line[x] = Complex(r[x], i[x]);
  }
};

struct FFTCols : KUtils::MultiThreadedForOf<FFTCols> {
  Complex* data;
  float* re;
  float* im;
  int width, height, direction, log2n;
  void process(int col, int*, int thread, int) {
    float* r = re + std::size_t(thread) * std::size_t(height);
    float* i = im + std::size_t(thread) * std::size_t(height);
    Complex* p = data + col;
    for (int y = 0; y < height; ++y) {
      r[y] = p[std::size_t(y) * std::size_t(width)].re;
      i[y] = p[std::size_t(y) * std::size_t(width)].im;
    }
    fft1D(direction, log2n, r, i);
    for (int y = 0; y < height; ++y) p[std::size_t(y) * std::size_t(width)] = Complex(r[y], i[y]);
  }
};

// The halves of a packed pair Z = data[k], Y = data[-k].
struct PackedPair {
  // A(k) is (p, v) and B(k) is (q, -u); at -k both are conjugated. The halves are computed before
  // either element is written, which matters because z and y may be the same element.
  float p, q, u, v;
  PackedPair(const Complex& z, const Complex& y)
      : p((z.re + y.re) * 0.5f), q((z.im + y.im) * 0.5f), u((z.re - y.re) * 0.5f), v((z.im - y.im) * 0.5f) {}
};

inline void multiplyPair(Complex& z, Complex& y) {
  const PackedPair h(z, y);
  // (p + iv)(q - iu) = (pq + uv) + i(vq - up); y receives the conjugate.
  z = Complex(h.p * h.q + h.u * h.v, h.v * h.q - h.u * h.p);
  y = Complex(h.p * h.q + h.u * h.v, h.p * h.u - h.q * h.v);
}

inline void separatePair(Complex& z, Complex& y, Complex& sz, Complex& sy) {
  const PackedPair h(z, y);
  z = Complex(h.p, h.v);
  y = Complex(h.p, -h.v);
  sz = Complex(h.q, -h.u);
  sy = Complex(h.q, h.u);
}

inline std::size_t at(int x, int y, int width) { return std::size_t(y) * std::size_t(width) + std::size_t(x); }

struct ConvolveMT : KUtils::MultiThreadedForOf<ConvolveMT> {
  int width, height, n;
  Complex* data;
  void process(int i, int*, int, int) {
    // With height 8 the jobs take rows 1 to 3 and also write their mirrors 7 to 5, so no two jobs
    // touch the same element. Column 0 is left to edgePairs.
    const int y = i + 1;
    for (int x = 1; x < width; ++x) multiplyPair(data[at(x, y, width)], data[at(width - x, height - y, width)]);
  }
};

struct SeparateMT : KUtils::MultiThreadedForOf<SeparateMT> {
  int width, height, n;
  Complex* data;
  Complex* second;
  void process(int i, int*, int, int) {
    const int y = i + 1;
    for (int x = 1; x < width; ++x) {
      const std::size_t k = at(x, y, width), m = at(width - x, height - y, width);
      separatePair(data[k], data[m], second[k], second[m]);
    }
  }
};

// Row 0, column 0 and row height/2: the pairs whose partner lies in the
// same line, on the calling thread.
template <class Pair>
void edgePairs(int width, int height, Pair pair) {
  // For width 8 the pairs are 1-7, 2-6, 3-5 and 4-4; going past width / 2 would process pairs
  // twice.
  for (int x = 1; x <= width / 2; ++x) pair(at(x, 0, width), at(width - x, 0, width));
  for (int y = 1; y <= height / 2; ++y) pair(at(0, y, width), at(0, height - y, width));
  const int mid = height / 2;
  for (int x = 1; x <= width / 2; ++x) pair(at(x, mid, width), at(width - x, mid, width));
}

}  // namespace

bool fft2D(Complex* data, int width, int height, int direction, KUtils::ThreadManager* threads) {
  int log2w, log2h;
  if (!data || !log2Of(width, log2w)) return false;
  const int t = fftThreadCount();
  {
    std::vector<float> re(std::size_t(width) * std::size_t(t)), im(re.size());
    FFTRows rows;
    rows.data = data;
    rows.re = re.data();
    rows.im = im.data();
    rows.width = width;
    rows.height = height;
    rows.direction = direction;
    rows.log2n = log2w;
    KUtils::runMultiThreadedFor(&rows, threads, height, t, nullptr, 0);
  }
  if (!log2Of(height, log2h)) return false;
  std::vector<float> re(std::size_t(height) * std::size_t(t)), im(re.size());
  FFTCols cols;
  cols.data = data;
  cols.re = re.data();
  cols.im = im.data();
  cols.width = width;
  cols.height = height;
  cols.direction = direction;
  cols.log2n = log2h;
  KUtils::runMultiThreadedFor(&cols, threads, width, t, nullptr, 0);
  return true;
}

void convolvePacked(Complex* data, int n, int width, int height, KUtils::ThreadManager* threads) {
  if (!data || width < 4 || height < 4) return;
  // Element 0 is its own mirror and holds A(0) and B(0) as its two parts. The imaginary part stays
  // B(0), which the inverse turns into a constant in the imaginary parts, leaving the real ones
  // unaffected.
  data[0].re = data[0].re * data[0].im;
  edgePairs(width, height, [data](std::size_t k, std::size_t m) { multiplyPair(data[k], data[m]); });
  ConvolveMT job;
  job.width = width;
  job.height = height;
  job.n = n;
  job.data = data;
  KUtils::runMultiThreadedFor(&job, threads, height / 2 - 1, fftThreadCount(), nullptr, 0);
}

void separatePacked(Complex* data, Complex* second, int n, int width, int height, KUtils::ThreadManager* threads) {
  if (!data || !second || width < 4 || height < 4) return;
  // B(0) must be taken before the imaginary part is cleared.
  second[0] = Complex(data[0].im, 0.0f);
  data[0].im = 0.0f;
  edgePairs(width, height,
            [data, second](std::size_t k, std::size_t m) { separatePair(data[k], data[m], second[k], second[m]); });
  SeparateMT job;
  job.width = width;
  job.height = height;
  job.n = n;
  job.data = data;
  job.second = second;
  KUtils::runMultiThreadedFor(&job, threads, height / 2 - 1, fftThreadCount(), nullptr, 0);
}

}  // namespace KaloLens
