// The noise functions' lattices.
#include "latticenoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace OSL_Kalo::detail {

namespace {

// The lattice cell of a coordinate: its floor, held within 2^30 either
// way (and 0 for NaN) so that no coordinate, however far or undefined,
// overflows the cells' whole numbers or their neighbours'.
int latticeFloor(float v) {
  if (v != v) return 0;
  const float limit = 1073741824.0f;
  return static_cast<int>(std::floor(std::fmax(-limit, std::fmin(limit, v))));
}

}  // namespace

// Lattice hashing of the noise functions: an integer cell and a seed (the
// result component) to 32 well-mixed bits.
std::uint32_t latticeHash(const int c[4], int seed) {
  std::uint32_t h = 0x9e3779b9u ^ static_cast<std::uint32_t>(seed) * 0x85ebca6bu;
  for (int i = 0; i < 4; i++) {
    h ^= static_cast<std::uint32_t>(c[i]) + 0x7f4a7c15u + (h << 6) + (h >> 2);
    h *= 0xc2b2ae35u;
    h ^= h >> 15;
  }
  return h;
}

// A value in [0, 1) per cell of the integer lattice.
float cellNoise(const float p[4], int seed) {
  int c[4];
  for (int i = 0; i < 4; i++) c[i] = latticeFloor(p[i]);
  return static_cast<float>(latticeHash(c, seed) >> 8) * (1.0f / 16777216.0f);
}

// A value in [0, 1) per real point: the hash of the coordinates' bits
// (both zeros the same point).
float hashNoise(const float p[4], int seed) {
  int c[4];
  for (int i = 0; i < 4; i++) {
    const float x = p[i] == 0.0f ? 0.0f : p[i];
    std::memcpy(&c[i], &x, sizeof x);
  }
  return static_cast<float>(latticeHash(c, seed) >> 8) * (1.0f / 16777216.0f);
}

namespace {

// The lattice cell of a point: its lowest corner, the point's place in it
// and the quintic fades of that place.
struct NoiseCell {
  int base[4];
  float f[4], w[4];
  explicit NoiseCell(const float p[4]) {
    for (int i = 0; i < 4; i++) {
      base[i] = latticeFloor(p[i]);
      const float fl = static_cast<float>(base[i]);
      f[i] = p[i] - fl;
      w[i] = f[i] * f[i] * f[i] * (f[i] * (f[i] * 6.0f - 15.0f) + 10.0f);
    }
  }
  // The hash of one of the 16 corners (bit i: the far side along i) and
  // the corner's weight, the product of the fades towards it.
  // A periodic noise's lattice wraps at its periods (0: no wrap).
  std::uint32_t corner(int corner, int seed, float& weight, const int* period = nullptr) const {
    int c[4];
    weight = 1.0f;
    for (int i = 0; i < 4; i++) {
      const int bit = (corner >> i) & 1;
      c[i] = base[i] + bit;
      if (period && period[i] > 0) c[i] = ((c[i] % period[i]) + period[i]) % period[i];
      weight *= bit ? w[i] : 1.0f - w[i];
    }
    return latticeHash(c, seed);
  }
};

// A corner's gradient component i in [-1, 1], from eight bits of its hash.
float gradientComponent(std::uint32_t h, int i) {
  return static_cast<float>((h >> (8 * i)) & 0xffu) * (2.0f / 255.0f) - 1.0f;
}

// One corner's share of a simplex noise: its gradient's dot with the offset
// d from the corner under the falloff r^4 (r = radius^2 - |d|^2 > 0), and
// that share's gradient, scaled.
void addSimplexCorner(std::uint32_t hash, const float* d, float r, int n, float scale, float& sum, float* grad) {
  float g[4], gx = 0.0f;
  for (int k = 0; k < n; k++) {
    g[k] = gradientComponent(hash, k);
    gx += g[k] * d[k];
  }
  const float r2 = r * r, r4 = r2 * r2;
  sum += r4 * gx;
  if (grad)
    for (int k = 0; k < n; k++) grad[k] += r2 * r * (r * g[k] - 8.0f * d[k] * gx) * scale;
}

}  // namespace

// Gradient noise over four dimensions, 0 at every lattice point, within
// [-1, 1] and smooth (quintic fade) between.
float perlinNoise(const float p[4], int seed, const int* period) {
  const NoiseCell cell(p);
  float sum = 0.0f;
  for (int corner = 0; corner < 16; corner++) {
    float weight, dotp = 0.0f;
    const std::uint32_t h = cell.corner(corner, seed, weight, period);
    for (int i = 0; i < 4; i++) {
      const int bit = (corner >> i) & 1;
      dotp += gradientComponent(h, i) * (cell.f[i] - static_cast<float>(bit));
    }
    sum += weight * dotp;
  }
  return std::fmax(-1.0f, std::fmin(1.0f, sum));
}

// The gradient of perlinNoise over its four coordinates (0 where the value
// is held at -1 or 1): the corners' weights are products of fades, each
// fade's slope 30 f^2 (f - 1)^2.
void perlinNoiseGradient(const float p[4], int seed, float grad[4], const int* period) {
  const NoiseCell cell(p);
  const float* f = cell.f;
  const float* w = cell.w;
  float dw[4];
  for (int i = 0; i < 4; i++) {
    dw[i] = 30.0f * f[i] * f[i] * (f[i] - 1.0f) * (f[i] - 1.0f);
    grad[i] = 0.0f;
  }
  float sum = 0.0f;
  for (int corner = 0; corner < 16; corner++) {
    float weight, dotp = 0.0f, g[4];
    const std::uint32_t h = cell.corner(corner, seed, weight, period);
    for (int i = 0; i < 4; i++) {
      g[i] = gradientComponent(h, i);
      dotp += g[i] * (f[i] - static_cast<float>((corner >> i) & 1));
    }
    sum += weight * dotp;
    for (int j = 0; j < 4; j++) {
      // The weight without coordinate j's factor, times that factor's slope.
      float others = 1.0f;
      for (int i = 0; i < 4; i++)
        if (i != j) others *= ((corner >> i) & 1) ? w[i] : 1.0f - w[i];
      const float slope = ((corner >> j) & 1) ? dw[j] : -dw[j];
      grad[j] += others * slope * dotp + weight * g[j];
    }
  }
  if (sum <= -1.0f || sum >= 1.0f)
    for (int j = 0; j < 4; j++) grad[j] = 0.0f;
}

namespace {

// The lattice hash of a cell of fewer than four coordinates (the rest 0).
std::uint32_t cellHash(const int* c, int dims, int seed) {
  int full[4] = {0, 0, 0, 0};
  for (int i = 0; i < dims; i++) full[i] = c[i];
  return latticeHash(full, seed);
}

// Each dimension's factor taking the simplex sum to [-1, 1]: the largest
// sum the kernels reach, found over the lattice, with a little to spare.
constexpr float kSimplexScale[5] = {0.0f, 3.2f, 72.0f, 62.0f, 58.0f};

// A lattice coordinate wrapped to its period (0: no wrap).
int wrapped(int c, const int* period, int k) {
  return period && period[k] > 0 ? ((c % period[k]) + period[k]) % period[k] : c;
}

using Wide = __int128;

Wide floorDiv(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// The determinant of the n x n integer matrix m (Bareiss: exact, every
// division even).
Wide determinant(Wide m[4][4], int n) {
  Wide prev = 1;
  int sign = 1;
  for (int k = 0; k < n - 1; k++) {
    if (m[k][k] == 0) {
      int r = k + 1;
      while (r < n && m[r][k] == 0) r++;
      if (r == n) return 0;
      for (int j = 0; j < n; j++) std::swap(m[k][j], m[r][j]);
      sign = -sign;
    }
    for (int i = k + 1; i < n; i++)
      for (int j = k + 1; j < n; j++) m[i][j] = (m[i][j] * m[k][k] - m[i][k] * m[k][j]) / prev;
    prev = m[k][k];
  }
  return sign * m[n - 1][n - 1];
}

// The lattice of a periodic simplex noise. The plain noise's lattice is
// the integer cells of the skewed space y = S x (S = I + F 1 1^T), cut
// into simplices by the order of the point's place in its cell; it has no
// period along the axes. Here S's column k is rounded to whole numbers
// over the period P_k (S' = N / P, N whole), so that a step of P_k along
// axis k is the lattice step N e_k and the lattice repeats there; a
// coordinate that does not wrap rounds over a fine step instead, which
// leaves its column as good as S's. A corner is hashed as its repeat in
// the first period of every wrapping axis (exact, in whole numbers), and
// the kernels' radius is the shortest way out of a corner's simplices, so
// that the sum stays continuous however coarse the rounding.
struct PeriodicLattice {
  int n = 0;
  long long N[4][4] = {};
  double P[4] = {};
  bool wraps[4] = {};
  Wide adj[4][4] = {}, det = 1;
  float r2 = 0.5f;

  PeriodicLattice(int dims, const int* period) : n(dims) {
    const double root = std::sqrt(static_cast<double>(n + 1)), F = (root - 1.0) / n;
    for (int k = 0; k < n; k++) {
      wraps[k] = period[k] > 0 && period[k] <= (1 << 20);
      P[k] = wraps[k] ? period[k] : static_cast<double>(1 << 20);
      for (int i = 0; i < n; i++) N[i][k] = std::llround(((i == k ? 1.0 : 0.0) + F) * P[k]);
    }
    Wide m[4][4];
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) m[i][j] = N[i][j];
    det = determinant(m, n);
    // The adjugate: adj[i][j] = (-1)^(i+j) times the minor without row j and column i.
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        Wide minor[4][4];
        for (int r = 0, rr = 0; r < n; r++) {
          if (r == j) continue;
          for (int c = 0, cc = 0; c < n; c++) {
            if (c == i) continue;
            minor[rr][cc++] = N[r][c];
          }
          rr++;
        }
        const Wide d = n == 1 ? Wide(1) : determinant(minor, n - 1);
        adj[i][j] = ((i + j) % 2) ? -d : d;
      }
    // Out of a corner's simplices across y_i = c_i +- 1 or y_i - y_j = c_i - c_j +- 1.
    double shortest = 1e30;
    for (int i = 0; i < n; i++)
      for (int j = i; j < n; j++) {
        double l2 = 0.0;
        for (int k = 0; k < n; k++) {
          const double row = static_cast<double>(N[i][k] - (j == i ? 0 : N[j][k])) / P[k];
          l2 += row * row;
        }
        if (l2 > 0.0) shortest = std::fmin(shortest, 1.0 / l2);
      }
    r2 = static_cast<float>(std::fmin(0.5, shortest));
  }
  // The skewed coordinates of a point.
  void skewed(const float* x, double* y) const {
    for (int i = 0; i < n; i++) {
      y[i] = 0.0;
      for (int k = 0; k < n; k++) y[i] += static_cast<double>(N[i][k]) * (static_cast<double>(x[k]) / P[k]);
    }
  }
  // A corner's place in real space, N^-1 c scaled by the periods.
  void place(const long long* c, double* x) const {
    for (int k = 0; k < n; k++) {
      Wide s = 0;
      for (int i = 0; i < n; i++) s += adj[k][i] * c[i];
      x[k] = static_cast<double>(s) / static_cast<double>(det) * P[k];
    }
  }
  // The corner standing for c and all its repeats: its place brought into
  // the first period of each wrapping axis.
  void first(long long* c) const {
    for (int k = 0; k < n; k++) {
      if (!wraps[k]) continue;
      Wide s = 0;
      for (int i = 0; i < n; i++) s += adj[k][i] * c[i];
      const Wide m = floorDiv(s, det);
      for (int i = 0; i < n; i++) c[i] -= static_cast<long long>(m) * N[i][k];
    }
  }
};

float periodicSimplexNoise(const float* p, int n, int seed, float* grad, const int* period) {
  const PeriodicLattice lat(n, period);
  if (lat.det == 0) return 0.0f;
  // The point brought to its repeat nearest 0 along the wrapping axes
  // (no larger, so no less precise).
  float x[4];
  for (int k = 0; k < n; k++) {
    x[k] = p[k];
    if (lat.wraps[k]) {
      const float w = static_cast<float>(lat.P[k]);
      x[k] -= w * std::round(x[k] / w);
    }
  }
  double y[4];
  lat.skewed(x, y);
  long long cell[4];
  double f[4];
  for (int k = 0; k < n; k++) {
    const double fl = std::floor(std::fmax(-2e9, std::fmin(2e9, y[k])));
    cell[k] = static_cast<long long>(fl);
    f[k] = y[k] - fl;
  }
  int rank[4] = {0, 0, 0, 0};
  for (int k = 0; k < n; k++)
    for (int m = 0; m < n; m++)
      if (m != k && (f[m] > f[k] || (f[m] == f[k] && m < k))) rank[k]++;
  // The kernels' amplitude grows as the ninth power of their radius.
  const float scale = kSimplexScale[n] * std::pow(0.5f / lat.r2, 4.5f);
  float sum = 0.0f;
  for (int corner = 0; corner <= n; corner++) {
    long long c[4];
    for (int k = 0; k < n; k++) c[k] = cell[k] + (rank[k] < corner ? 1 : 0);
    double at[4];
    lat.place(c, at);
    float d[4], d2 = 0.0f;
    for (int k = 0; k < n; k++) {
      d[k] = static_cast<float>(static_cast<double>(x[k]) - at[k]);
      d2 += d[k] * d[k];
    }
    const float r = lat.r2 - d2;
    if (r <= 0.0f) continue;
    lat.first(c);
    int h[4];
    for (int k = 0; k < n; k++) h[k] = static_cast<int>(c[k]);
    addSimplexCorner(cellHash(h, n, seed), d, r, n, scale, sum, grad);
  }
  const float v = sum * scale;
  if (grad && (v <= -1.0f || v >= 1.0f))
    for (int k = 0; k < n; k++) grad[k] = 0.0f;
  return std::fmax(-1.0f, std::fmin(1.0f, v));
}

}  // namespace

float simplexNoise(const float* p, int dims, int seed, float* grad, const int* period) {
  if (grad)
    for (int k = 0; k < dims; k++) grad[k] = 0.0f;
  if (dims < 1 || dims > 4) return 0.0f;
  if (dims == 1) {
    // Two corners, each kernel (1 - d^2)^4 reaching 0 at the other; the
    // integer lattice wraps as it stands.
    const int i0 = latticeFloor(p[0]);
    const float fl = static_cast<float>(i0);
    float sum = 0.0f, d = 0.0f;
    for (int c = 0; c < 2; c++) {
      const int ci = wrapped(i0 + c, period, 0);
      const float x = p[0] - fl - static_cast<float>(c);
      const float t = 1.0f - x * x;
      if (t <= 0.0f) continue;
      const float g = gradientComponent(cellHash(&ci, 1, seed), 0);
      const float t2 = t * t, t4 = t2 * t2;
      sum += t4 * g * x;
      d += t2 * t * (t * g - 8.0f * x * x * g);
    }
    if (grad) grad[0] = d * kSimplexScale[1];
    return std::fmax(-1.0f, std::fmin(1.0f, sum * kSimplexScale[1]));
  }
  const int n = dims;
  bool wraps = false;
  for (int k = 0; k < n; k++) wraps = wraps || (period && period[k] > 0);
  if (wraps) return periodicSimplexNoise(p, n, seed, grad, period);
  const double root = std::sqrt(static_cast<double>(n + 1));
  const float skew = static_cast<float>((root - 1.0) / n), unskew = static_cast<float>((1.0 - 1.0 / root) / n);
  float s = 0.0f;
  for (int k = 0; k < n; k++) s += p[k];
  s *= skew;
  int cell[4];
  float t = 0.0f;
  for (int k = 0; k < n; k++) {
    cell[k] = latticeFloor(p[k] + s);
    t += static_cast<float>(cell[k]);
  }
  t *= unskew;
  float x0[4];
  for (int k = 0; k < n; k++) x0[k] = p[k] - (static_cast<float>(cell[k]) - t);
  // The simplex holding the point: its corners step from the cell's
  // origin along the axes in the order of the point's place, largest first
  // (ties by axis, so that each point has one order).
  int rank[4] = {0, 0, 0, 0};
  for (int k = 0; k < n; k++)
    for (int m = 0; m < n; m++)
      if (m != k && (x0[m] > x0[k] || (x0[m] == x0[k] && m < k))) rank[k]++;
  float sum = 0.0f;
  for (int corner = 0; corner <= n; corner++) {
    int c[4];
    float x[4], d2 = 0.0f;
    for (int k = 0; k < n; k++) {
      const int step = rank[k] < corner ? 1 : 0;
      c[k] = cell[k] + step;
      x[k] = x0[k] - static_cast<float>(step) + static_cast<float>(corner) * unskew;
      d2 += x[k] * x[k];
    }
    const float r = 0.5f - d2;
    if (r <= 0.0f) continue;
    addSimplexCorner(cellHash(c, n, seed), x, r, n, kSimplexScale[n], sum, grad);
  }
  const float v = sum * kSimplexScale[n];
  if (grad && (v <= -1.0f || v >= 1.0f))
    for (int k = 0; k < n; k++) grad[k] = 0.0f;
  return std::fmax(-1.0f, std::fmin(1.0f, v));
}

namespace {

// A cell's stream of random numbers: a counter through a well-mixing
// 32-bit finaliser.
struct CellRandom {
  std::uint32_t state;
  std::uint32_t next() {
    std::uint32_t x = state += 0x9e3779b9u;
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
  }
  float uniform() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }  // [0, 1)
  // Poisson's count of mean m (Knuth's product of uniforms), at most 64.
  int poisson(float m) {
    const float limit = std::exp(-m);
    float prod = uniform();
    int k = 0;
    while (prod > limit && k < 64) {
      prod *= uniform();
      k++;
    }
    return k;
  }
  // A direction spread evenly over the unit sphere of dims dimensions.
  void direction(int dims, float* w) {
    for (int attempt = 0; attempt < 16; attempt++) {
      float l2 = 0.0f;
      for (int k = 0; k < dims; k++) {
        w[k] = 2.0f * uniform() - 1.0f;
        l2 += w[k] * w[k];
      }
      if (l2 > 1e-6f && l2 <= 1.0f) {
        const float l = std::sqrt(l2);
        for (int k = 0; k < dims; k++) w[k] /= l;
        return;
      }
    }
    for (int k = 0; k < dims; k++) w[k] = k == 0 ? 1.0f : 0.0f;
  }
};

constexpr float kPi = 3.14159265f;

}  // namespace

float gaborNoise(const float* p, int dims, int seed, const GaborOptions& opt, float* grad, const int* period) {
  if (grad)
    for (int k = 0; k < dims; k++) grad[k] = 0.0f;
  if (dims < 1 || dims > 4) return 0.0f;
  // The kernel's Gaussian from its frequency and bandwidth (in octaves),
  // cut where it falls to 5%; the cells are that wide.
  const float f0 = 1.0f;
  const float b = std::fmax(0.05f, std::fmin(8.0f, opt.bandwidth));
  const float pb = std::exp2(b);
  float a = f0 * std::sqrt(kPi / 0.69314718f) * (pb - 1.0f) / (pb + 1.0f);
  float radius = std::sqrt(-std::log(0.05f) / kPi) / a;
  // A function of period P has its spectrum on steps of 1/P: a band
  // narrower than that has no meaning, and a kernel reaching further than
  // a period would only add its own repeats. The kernel is cut to the
  // shortest period.
  for (int k = 0; period && k < dims; k++)
    if (period[k] > 0 && static_cast<float>(period[k]) < radius) {
      radius = static_cast<float>(period[k]);
      a = std::sqrt(-std::log(0.05f) / kPi) / radius;
    }
  const float impulses = std::fmax(1.0f, std::fmin(64.0f, opt.impulses));
  // Filtered over a Gaussian footprint of width w: the kernel stays a
  // Gabor kernel, its Gaussian wider, its frequency lower, its amplitude
  // less (the product of the two spectra).
  const float w = std::fmax(0.0f, opt.filter);
  const float spread = 1.0f + a * a * w * w;
  const float af2 = a * a / spread, freq = f0 / spread;
  float amp = std::pow(std::sqrt(af2) / a, static_cast<float>(dims)) * std::exp(-kPi * f0 * f0 * w * w / spread);
  // The unfiltered noise's deviation made 0.25: impulses per unit volume,
  // weights of mean square 1/3, the kernel's square integrating to
  // (2 a^2)^(-d/2) / 2.
  const float variance = impulses / std::pow(radius, static_cast<float>(dims)) / 3.0f * 0.5f *
                         std::pow(2.0f * a * a, -0.5f * static_cast<float>(dims));
  amp *= 0.25f / std::sqrt(variance);
  // The Gaussian less its value and its slope at the cut (a paraboloid in
  // d^2), so that an impulse comes into reach without a step in the value
  // or the gradient; 1 at the impulse.
  const float cut = std::exp(-kPi * af2 * radius * radius), cutSlope = kPi * af2 * cut;
  const float uncut = 1.0f / (1.0f - cut - cutSlope * radius * radius);
  // The fixed direction, made a unit vector (x when it has no length).
  float fixed[4] = {0, 0, 0, 0};
  float fl2 = 0.0f;
  for (int k = 0; k < dims; k++) {
    fixed[k] = opt.direction[k];
    fl2 += fixed[k] * fixed[k];
  }
  if (fl2 > 0.0f) {
    for (int k = 0; k < dims; k++) fixed[k] /= std::sqrt(fl2);
  } else {
    fixed[0] = 1.0f;
  }
  // The impulses' cells: as wide as the kernel's reach; along a wrapping
  // coordinate a whole number of them fills the period (no wider than the
  // reach, so that each holds no more impulses on average), and the
  // cells a kernel reaches from the point are as many as its reach needs.
  float size[4];
  int base[4], reach[4], wrap[4] = {0, 0, 0, 0};
  float q[4], volume = 1.0f;
  for (int k = 0; k < dims; k++) {
    size[k] = radius;
    reach[k] = 1;
    if (period && period[k] > 0 && static_cast<float>(period[k]) <= 1e6f * radius) {
      const float whole = static_cast<float>(period[k]);
      wrap[k] = static_cast<int>(std::ceil(whole / radius));
      size[k] = whole / static_cast<float>(wrap[k]);
      reach[k] = std::min(4, static_cast<int>(std::ceil(radius / size[k] - 1e-4f)));
      volume *= size[k] / radius;
      // The point brought to its repeat nearest 0 (no larger, so no less
      // precise), so that its repeats reach the same kernels to the bit.
      q[k] = (p[k] - whole * std::round(p[k] / whole)) / size[k];
    } else {
      q[k] = p[k] / size[k];
    }
    base[k] = latticeFloor(q[k]);
  }
  const float mean = impulses * volume;
  int count = 1;
  for (int k = 0; k < dims; k++) count *= 2 * reach[k] + 1;
  float sum = 0.0f;
  for (int nb = 0; nb < count; nb++) {
    int c[4], h[4];
    for (int k = 0, r = nb; k < dims; k++) {
      const int span = 2 * reach[k] + 1;
      c[k] = base[k] + r % span - reach[k];
      r /= span;
      h[k] = wrap[k] ? ((c[k] % wrap[k]) + wrap[k]) % wrap[k] : c[k];
    }
    CellRandom rnd{cellHash(h, dims, seed)};
    const int n = rnd.poisson(mean);
    for (int i = 0; i < n; i++) {
      float x[4], d2 = 0.0f;
      for (int k = 0; k < dims; k++) {
        x[k] = (q[k] - (static_cast<float>(c[k]) + rnd.uniform())) * size[k];
        d2 += x[k] * x[k];
      }
      const float weight = 2.0f * rnd.uniform() - 1.0f;
      const float phase = 2.0f * kPi * rnd.uniform();
      float omega[4] = {0, 0, 0, 0};
      if (opt.mode == 1 || dims == 1) {
        for (int k = 0; k < dims; k++) omega[k] = fixed[k];
      } else {
        rnd.direction(dims, omega);
        if (opt.mode == 2) {
          // Across the direction: the random one without its part along it.
          float along = 0.0f, l2 = 0.0f;
          for (int k = 0; k < dims; k++) along += omega[k] * fixed[k];
          for (int k = 0; k < dims; k++) {
            omega[k] -= along * fixed[k];
            l2 += omega[k] * omega[k];
          }
          const float l = l2 > 1e-12f ? 1.0f / std::sqrt(l2) : 0.0f;
          for (int k = 0; k < dims; k++) omega[k] *= l;
        }
      }
      if (d2 >= radius * radius) continue;
      float wx = 0.0f;
      for (int k = 0; k < dims; k++) wx += omega[k] * x[k];
      const float theta = 2.0f * kPi * freq * wx + phase;
      const float gauss = std::exp(-kPi * af2 * d2);
      const float envelope = (gauss - cut + cutSlope * (d2 - radius * radius)) * uncut;
      const float cs = std::cos(theta);
      sum += weight * amp * envelope * cs;
      if (grad) {
        const float sn = std::sin(theta);
        for (int k = 0; k < dims; k++)
          grad[k] +=
              weight * amp *
              (-2.0f * kPi * af2 * x[k] * (gauss - cut) * uncut * cs - 2.0f * kPi * freq * omega[k] * envelope * sn);
      }
    }
  }
  if (grad && (sum <= -1.0f || sum >= 1.0f))
    for (int k = 0; k < dims; k++) grad[k] = 0.0f;
  return std::fmax(-1.0f, std::fmin(1.0f, sum));
}

}  // namespace OSL_Kalo::detail
