#include "volumeshader/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

void complexFFT(std::complex<float>* data, int m, int sign) {
  const unsigned n = 1u << m;
  // The reversed index counted up from the top bit, no bit loop per element.
  for (unsigned i = 0, j = 0; i < n; i++) {
    if (j > i) std::swap(data[i], data[j]);
    unsigned bit = n >> 1;
    while (bit && (j & bit)) j ^= bit, bit >>= 1;
    j |= bit;
  }
  for (unsigned span = 1; span < n; span *= 2) {
    const float theta = float(sign) * 3.1415925f / float(span);
    const float s = std::sin(theta), c = std::cos(theta);
    std::complex<float> w(1.0f, 0.0f);
    for (unsigned o = 0; o < span; o++) {
      for (unsigned i = o; i < n; i += 2 * span) {
        // Written out: std::complex's product may take the slow path for
        // infinities, and its rounding is not the one wanted here.
        const std::complex<float> a = data[i + span];
        const std::complex<float> t(w.real() * a.real() - w.imag() * a.imag(),
                                    w.real() * a.imag() + w.imag() * a.real());
        data[i + span] = data[i] - t;
        data[i] = data[i] + t;
      }
      w = std::complex<float>(w.real() * c - w.imag() * s, w.real() * s + w.imag() * c);
    }
  }
  if (sign == 1) {
    const float inv = 1.0f / float(n);
    for (unsigned i = 0; i < n; i++) data[i] *= inv;
  }
}

void Spectrum<3>::load(const float* source, const int n[3], int stride) {
  // Sized in locals: a refused grid leaves the spectrum as it was but
  // unusable, never with sizes that no longer match its storage.
  int size[3], e[3];
  long long count = 1;
  for (int a = 0; a < 3; a++) {
    if (n[a] <= 0 || n[a] > INT_MAX / 2) {
      ready = false;
      return;
    }
    size[a] = 1, e[a] = 0;
    while (size[a] < n[a]) size[a] *= 2, e[a]++;
    count *= size[a];
    // Coefficients are indexed by 32-bit flat indices.
    if (count > INT_MAX) {
      ready = false;
      return;
    }
  }
  for (int a = 0; a < 3; a++) sizes[a] = size[a], exponents[a] = e[a];
  total = int(count);
  strides[0] = 1;
  strides[1] = sizes[0];
  strides[2] = sizes[0] * sizes[1];
  loadCoversAll = source && n[0] == sizes[0] && n[1] == sizes[1] && n[2] == sizes[2] && storage();
  allocate();
  loadCoversAll = false;
  ready = true;
  if (!source) return;
  long long cell = 0;
  float* direct = storage();
  if (direct && stride == 1 && n[0] == sizes[0] && n[1] == sizes[1]) {
    // Whole planes as they lie.
    std::memcpy(direct, source, sizeof(float) * size_t(strides[2]) * size_t(n[2]));
  } else {
    for (int k = 0; k < n[2]; k++)
      for (int j = 0; j < n[1]; j++) {
        if (direct) {
          float* row = direct + j * strides[1] + (long long)k * strides[2];
          for (int i = 0; i < n[0]; i++, cell++) row[i] = source[cell * stride];
          continue;
        }
        for (int i = 0; i < n[0]; i++, cell++) set(i + j * strides[1] + k * strides[2], source[cell * stride]);
      }
  }
  transform(1);
}

void Spectrum<3>::store(float* target, const int n[3], int stride) {
  if (!ready) return;
  transform(-1);
  // Only the loaded grid's cells exist; a larger target keeps the rest.
  const int mx = n[0] < sizes[0] ? n[0] : sizes[0], my = n[1] < sizes[1] ? n[1] : sizes[1],
            mz = n[2] < sizes[2] ? n[2] : sizes[2];
  for (int k = 0; k < mz; k++)
    for (int j = 0; j < my; j++)
      for (int i = 0; i < mx; i++)
        target[(((long long)k * n[1] + j) * n[0] + i) * stride] = get(i + j * strides[1] + k * strides[2]);
}

void Spectrum<3>::transform(int direction) {
  createJobs(threads);
  for (int a = 0; a < 3; a++) {
    splitRange(std::uint64_t(total / sizes[a]));
    run(modeWord(a, direction), nullptr);
  }
}

CosSpectrum<3>::~CosSpectrum() {
  // The jobs may still be reading the storage until they are gone.
  deleteJobs();
  delete[] values;
}

void CosSpectrum<3>::allocate() {
  // A grid of the last size reuses its storage: fresh pages cost more than
  // the transform of a small grid.
  if (!values || allocated != total) {
    delete[] values;
    values = nullptr;
    values = new float[size_t(total)];
    allocated = total;
  }
  if (!loadCoversAll) std::fill(values, values + total, 0.0f);
}

namespace {

// The line transforms are FFTW's: the forward one its REDFT10 scaled per
// coefficient, the inverse its REDFT00 over one more value, the last one
// zero. That is the FFT of the line mirrored to twice its length, real part
// taken, which the coefficients are defined by, at a quarter of the work.
// Plans are made once per shape, under a lock (FFTW's planner is not
// reentrant), and then shared by every job: executing a plan on new arrays
// is safe from any number of threads.
struct PlanKey {
  int inverse, n, howmany, stride, dist;
  // Run on the coefficients where they lie, which need not be aligned as
  // FFTW's own buffers are.
  int inPlace;
  bool operator<(const PlanKey& o) const {
    return std::tie(inverse, n, howmany, stride, dist, inPlace) <
           std::tie(o.inverse, o.n, o.howmany, o.stride, o.dist, o.inPlace);
  }
};

class LinePlans {
 public:
  static fftwf_plan get(const PlanKey& key) {
    static LinePlans plans;
    std::lock_guard<std::mutex> hold(plans.lock);
    auto it = plans.made.find(key);
    if (it != plans.made.end()) return it->second;
    const int len = key.inverse ? key.n + 1 : key.n;
    // Planned on a scratch array of the shape's size: the estimate reads no
    // data, and the jobs' buffers come from fftwf_malloc, aligned alike.
    // An estimated plan depends on the shape alone, never on timing (a
    // measured one would be faster by a little but could differ from run to
    // run, and with it the last bits).
    const size_t floats = size_t(key.stride) * size_t(len - 1) + size_t(key.dist) * size_t(key.howmany - 1) + 1;
    float* scratch = static_cast<float*>(fftwf_malloc(sizeof(float) * floats));
    if (!scratch) throw std::bad_alloc();
    const fftw_r2r_kind kind = key.inverse ? FFTW_REDFT00 : FFTW_REDFT10;
    fftwf_plan plan =
        fftwf_plan_many_r2r(1, &len, key.howmany, scratch, nullptr, key.stride, key.dist, scratch, nullptr, key.stride,
                            key.dist, &kind, FFTW_ESTIMATE | (key.inPlace ? FFTW_UNALIGNED : 0u));
    fftwf_free(scratch);
    if (!plan) throw std::bad_alloc();
    plans.made[key] = plan;
    return plan;
  }

 private:
  ~LinePlans() {
    for (auto& p : made) fftwf_destroy_plan(p.second);
  }
  std::mutex lock;
  std::map<PlanKey, fftwf_plan> made;
};

// Lines taken together: for the first axis whole lines side by side, for
// the others neighbours along the first axis, interleaved value by value
// (they lie side by side in the grid too).
constexpr int lineBatch = 32;

// The forward factor cos(pi k / 2n) / 2n of coefficient k of a line of n.
std::vector<float> forwardFactors(int n) {
  std::vector<float> f(static_cast<size_t>(n));
  for (int k = 0; k < n; k++) f[size_t(k)] = float(std::cos(M_PI * k / (2.0 * n)) / (2.0 * n));
  return f;
}

}  // namespace

namespace {
// The forward pass over whole planes of the first two axes, told from the
// axes' own mode words by its direction.
constexpr int kForwardPlanes = Spectrum<3>::modeWord(0, 2);
}  // namespace

// Forward, each plane of the first two axes is transformed along both while
// it stays in the cache, then the lines of the third axis, which also take
// every axis's scale. The inverse runs axis by axis.
void CosSpectrum<3>::transform(int direction) {
  createJobs(threads);
  if (direction == 1) {
    splitRange(std::uint64_t(sizes[2]));
    run(kForwardPlanes, nullptr);
  }
  // Jobs take whole batches of lines, so a line is transformed by the same
  // plan whatever the number of jobs.
  for (int a = direction == 1 ? 2 : 0; a < 3; a++) {
    splitRange(std::uint64_t(total / sizes[a] / lineBatchOf(a)));
    run(modeWord(a, direction), nullptr);
  }
}

int CosSpectrum<3>::lineBatchOf(int a) const { return std::min(lineBatch, a == 0 ? total / sizes[0] : sizes[0]); }

void CosSpectrum<3>::forwardPlanes(Job* job) {
  const int nx = sizes[0], ny = sizes[1];
  const long long plane = (long long)nx * ny;
  // Lines along X lie one after the other: batches of them where they lie.
  const int batchX = std::min(lineBatch, ny);
  const fftwf_plan alongX = LinePlans::get(PlanKey{0, nx, batchX, 1, nx, 1});
  // Lines along Y: neighbours along X interleaved value by value.
  const int batchY = std::min(lineBatch, nx);
  const fftwf_plan alongY = LinePlans::get(PlanKey{0, ny, batchY, batchY, 1, 0});
  float* buffer = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(ny) * size_t(batchY)));
  if (!buffer) throw std::bad_alloc();
  struct Free {
    float* p;
    ~Free() { fftwf_free(p); }
  } freeBuffer{buffer};
  for (std::uint64_t z = job->rangeStart; z < job->rangeEnd; z++) {
    float* p = values + (long long)z * plane;
    for (int y = 0; y < ny; y += batchX) fftwf_execute_r2r(alongX, p + (long long)y * nx, p + (long long)y * nx);
    for (int x = 0; x < nx; x += batchY) {
      for (int y = 0; y < ny; y++)
        std::memcpy(buffer + size_t(y) * size_t(batchY), p + (long long)y * nx + x, sizeof(float) * size_t(batchY));
      fftwf_execute_r2r(alongY, buffer, buffer);
      for (int y = 0; y < ny; y++)
        std::memcpy(p + (long long)y * nx + x, buffer + size_t(y) * size_t(batchY), sizeof(float) * size_t(batchY));
    }
  }
}

void CosSpectrum<3>::execute(Job* job) {
  const int mode = job->passValue;
  if (mode == kForwardPlanes) {
    forwardPlanes(job);
    return;
  }
  const int a = mode & 0xffff;
  const int d = mode >> 16;
  const bool inverse = d != 1;
  const int n = sizes[a];
  const int len = inverse ? n + 1 : n;
  // The other two axes, the one whose lines lie side by side first.
  const int b = a == 0 ? 1 : 0, c = a == 2 ? 1 : 2;
  const long long step = strides[a];
  const int batch = lineBatchOf(a);
  // On a copy: the inverse line has a zero appended.
  const fftwf_plan plan =
      LinePlans::get(a == 0 ? PlanKey{inverse, n, batch, 1, len, 0} : PlanKey{inverse, n, batch, batch, 1, 0});
  // The forward coefficient (i, j, k) is REDFT10's times the factor
  // cos(pi k / 2n) / 2n of each axis; all three are applied on the last
  // axis, the first two passes leaving FFTW's values as they are.
  const bool scaled = !inverse && a == 2;
  const std::vector<float> scaleX = scaled ? forwardFactors(sizes[0]) : std::vector<float>();
  const std::vector<float> scaleY = scaled ? forwardFactors(sizes[1]) : std::vector<float>();
  const std::vector<float> scaleZ = scaled ? forwardFactors(n) : std::vector<float>();
  std::vector<float> rowFactor(static_cast<size_t>(batch));
  float* buffer = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(len) * size_t(batch)));
  if (!buffer) throw std::bad_alloc();
  struct Free {
    float* p;
    ~Free() { fftwf_free(p); }
  } freeBuffer{buffer};
  for (std::uint64_t unit = job->rangeStart; unit < job->rangeEnd; unit++) {
    const std::uint64_t line = unit * std::uint64_t(batch);
    const int ub = int(line % std::uint64_t(sizes[b]));
    const int uc = int((line / std::uint64_t(sizes[b])) % std::uint64_t(sizes[c]));
    float* v = values + (long long)ub * strides[b] + (long long)uc * strides[c];
    if (a == 0) {
      for (int l = 0; l < batch; l++) {
        float* dst = buffer + size_t(l) * size_t(len);
        std::memcpy(dst, v + (long long)l * n, sizeof(float) * size_t(n));
        if (inverse) dst[n] = 0.0f;
      }
      fftwf_execute_r2r(plan, buffer, buffer);
      for (int l = 0; l < batch; l++)
        std::memcpy(v + (long long)l * n, buffer + size_t(l) * size_t(len), sizeof(float) * size_t(n));
      continue;
    }
    for (int i = 0; i < n; i++) std::memcpy(buffer + size_t(i) * batch, v + i * step, sizeof(float) * batch);
    if (inverse)
      for (int l = 0; l < batch; l++) buffer[size_t(n) * batch + l] = 0.0f;
    fftwf_execute_r2r(plan, buffer, buffer);
    if (!scaled) {
      for (int i = 0; i < n; i++) std::memcpy(v + i * step, buffer + size_t(i) * batch, sizeof(float) * batch);
      continue;
    }
    // The batch is a run of neighbours along X (ub) in row uc.
    for (int l = 0; l < batch; l++) rowFactor[size_t(l)] = scaleX[size_t(ub + l)] * scaleY[size_t(uc)];
    for (int i = 0; i < n; i++) {
      const float* src = buffer + size_t(i) * batch;
      float* out = v + i * step;
      const float k = scaleZ[size_t(i)];
      for (int l = 0; l < batch; l++) out[l] = src[l] * (rowFactor[size_t(l)] * k);
    }
  }
}

void CosSpectrum<3>::lowPass(float radius) {
  if (!ready) return;
  const float dd = 1.0f / (radius * 6.283185f);
  const float d2 = dd * dd;
  for (int f = 0; f < total; f++) {
    const int kx = f & (sizes[0] - 1);
    const int ky = (f >> exponents[0]) & (sizes[1] - 1);
    const int kz = (f >> exponents[0] >> exponents[1]) & (sizes[2] - 1);
    const float px = float(kx) * 0.5f / float(sizes[0]);
    const float py = float(ky) * 0.5f / float(sizes[1]);
    const float pz = float(kz) * 0.5f / float(sizes[2]);
    values[f] *= d2 / (px * px + py * py + pz * pz + d2);
  }
}

const float* CosSpectrum<3>::radialResponse() {
  // The response at these radii; between them a monotone cubic (the
  // slopes limited so that no overshoot changes a sign).
  static float table[257] = {};
  static const bool built = [] {
    const int knots[13] = {0, 16, 32, 48, 64, 96, 128, 160, 192, 224, 240, 255, 256};
    const double values[13] = {1.0,       0.950496,   0.842418,   0.706539,     0.563111,     0.305376, 0.127709,
                               0.0345702, 0.00184315, -0.0017252, -0.000573712, -4.55916e-06, 0.0};
    double slope[13], secant[12];
    for (int k = 0; k < 12; k++) secant[k] = (values[k + 1] - values[k]) / double(knots[k + 1] - knots[k]);
    slope[0] = 0.0;  // even about 0
    slope[12] = secant[11];
    for (int k = 1; k < 12; k++) {
      if (secant[k - 1] * secant[k] <= 0.0) {
        slope[k] = 0.0;
      } else {
        const double h0 = knots[k] - knots[k - 1], h1 = knots[k + 1] - knots[k];
        const double w1 = 2.0 * h1 + h0, w2 = h1 + 2.0 * h0;
        slope[k] = (w1 + w2) / (w1 / secant[k - 1] + w2 / secant[k]);
      }
    }
    float* out = table;
    for (int k = 0; k < 12; k++) {
      const double h = knots[k + 1] - knots[k];
      for (int i = knots[k]; i < knots[k + 1]; i++) {
        const double t = (i - knots[k]) / h, t2 = t * t, t3 = t2 * t;
        out[i] = float((2 * t3 - 3 * t2 + 1) * values[k] + (t3 - 2 * t2 + t) * h * slope[k] +
                       (-2 * t3 + 3 * t2) * values[k + 1] + (t3 - t2) * h * slope[k + 1]);
      }
    }
    out[256] = 0.0f;
    return true;
  }();
  (void)built;
  return table;
}

void CosSpectrum<3>::radialFalloff() {
  if (!ready) return;
  const float* table = radialResponse();
  for (int f = 0; f < total; f++) {
    const int kx = f & (sizes[0] - 1);
    const int ky = (f >> exponents[0]) & (sizes[1] - 1);
    const int kz = (f >> exponents[0] >> exponents[1]) & (sizes[2] - 1);
    const float px = 0.5f * float(kx) / float(sizes[0]), py = 0.5f * float(ky) / float(sizes[1]),
                pz = 0.5f * float(kz) / float(sizes[2]);
    const float r = std::sqrt(px * px + py * py + pz * pz) * 512.0f;
    const int i = int(r);
    if (i > 255) {
      values[f] = 0.0f;
      continue;
    }
    const float u = r - float(i);
    values[f] *= table[i] + (table[i + 1] - table[i]) * u;
  }
}
