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

// The inverse line transform is FFTW's REDFT00 over one more value, the
// last one zero. That is the FFT of the line mirrored to twice its length,
// real part taken, which the coefficients are defined by, at a quarter of
// the work. The forward one is a real FFT of the same length (below).
// Plans are made once per shape, under a lock (FFTW's planner is not
// reentrant), and then shared by every job: executing a plan on new arrays
// is safe from any number of threads.
constexpr int kRealForward = 2;
struct PlanKey {
  // 1: REDFT00, 0: REDFT10, kRealForward: a real FFT of n values, lines
  // interleaved (stride howmany) or one after another (stride 1, dist n
  // in and n / 2 + 1 out).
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
    if (key.inverse == kRealForward) {
      const int n = key.n, half = n / 2 + 1;
      float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(n) * size_t(key.howmany)));
      fftwf_complex* out =
          static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * size_t(half) * size_t(key.howmany)));
      fftwf_plan plan = nullptr;
      if (in && out)
        plan = key.stride == 1 ? fftwf_plan_many_dft_r2c(1, &n, key.howmany, in, nullptr, 1, n, out, nullptr, 1, half,
                                                         FFTW_ESTIMATE)
                               : fftwf_plan_many_dft_r2c(1, &n, key.howmany, in, nullptr, key.howmany, 1, out, nullptr,
                                                         key.howmany, 1, FFTW_ESTIMATE);
      fftwf_free(in);
      fftwf_free(out);
      if (!plan) throw std::bad_alloc();
      plans.made[key] = plan;
      return plan;
    }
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

// The forward transform of a batch of lines of n values. With v the line's
// even values followed by its odd ones reversed and V the real FFT of v,
// FFTW's REDFT10 is y_k = 2 Re(e^(-i pi k / 2n) V_k) (V_k for k past n / 2
// the conjugate of V_(n-k)); coefficient k is y_k cos(pi k / 2n) / 2n, so
// a k * Re V_m + b k * Im V_m with m = min(k, n - k). A real FFT has half
// the work of REDFT10's own solvers, and FFTW's takes no buffer a call.
class ForwardLines {
 public:
  // Interleaved: value j of line l at j * batch + l (a run of neighbours);
  // else line l's values one after another.
  ForwardLines(int n, int batch, bool interleaved) : n_(n), batch_(batch), half_(n / 2 + 1) {
    plan_ = LinePlans::get(PlanKey{kRealForward, n, batch, interleaved ? batch : 1, interleaved ? 1 : n, 0});
    in_ = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(n) * size_t(batch)));
    out_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * size_t(half_) * size_t(batch)));
    if (!in_ || !out_) {
      fftwf_free(in_);
      fftwf_free(out_);
      throw std::bad_alloc();
    }
    place_.resize(size_t(n));
    re_.resize(size_t(n));
    im_.resize(size_t(n));
    from_.resize(size_t(n));
    for (int j = 0; j < n; j++) place_[size_t(j)] = j % 2 == 0 ? j / 2 : n - 1 - j / 2;
    for (int k = 0; k < n; k++) {
      const double angle = M_PI * k / (2.0 * n), c = std::cos(angle);
      re_[size_t(k)] = float(c * c / n);
      // Past n / 2 the conjugate's imaginary part.
      im_[size_t(k)] = float((2 * k <= n ? 1.0 : -1.0) * std::sin(angle) * c / n);
      from_[size_t(k)] = 2 * k <= n ? k : n - k;
    }
  }
  ~ForwardLines() {
    fftwf_free(in_);
    fftwf_free(out_);
  }
  ForwardLines(const ForwardLines&) = delete;
  ForwardLines& operator=(const ForwardLines&) = delete;

  // Lines side by side: value j of line l at p[j * step + l], l < batch.
  void interleaved(float* p, long long step) {
    const size_t b = size_t(batch_);
    for (int j = 0; j < n_; j++) std::memcpy(in_ + size_t(place_[size_t(j)]) * b, p + j * step, sizeof(float) * b);
    fftwf_execute_dft_r2c(plan_, in_, out_);
    for (int k = 0; k < n_; k++) {
      const fftwf_complex* v = out_ + size_t(from_[size_t(k)]) * b;
      const float a = re_[size_t(k)], c = im_[size_t(k)];
      float* o = p + k * step;
      for (size_t l = 0; l < b; l++) o[l] = a * v[l][0] + c * v[l][1];
    }
  }
  // Lines one after another: line l's value j at p[l * n + j].
  void contiguous(float* p) {
    const int n = n_, h = n / 2;
    const float* re = re_.data();
    const float* im = im_.data();
    for (int l = 0; l < batch_; l++) {
      const float* line = p + (long long)l * n;
      float* v = in_ + size_t(l) * size_t(n);
      if (n == 1) v[0] = line[0];
      for (int i = 0; i < h; i++) {
        v[i] = line[2 * i];
        v[n - 1 - i] = line[2 * i + 1];
      }
    }
    fftwf_execute_dft_r2c(plan_, in_, out_);
    for (int l = 0; l < batch_; l++) {
      const fftwf_complex* v = out_ + size_t(l) * size_t(half_);
      float* line = p + (long long)l * n;
      for (int k = 0; k <= h && k < n; k++) line[k] = re[k] * v[k][0] + im[k] * v[k][1];
      for (int k = h + 1; k < n; k++) line[k] = re[k] * v[n - k][0] + im[k] * v[n - k][1];
    }
  }

 private:
  int n_, batch_, half_;
  fftwf_plan plan_ = nullptr;
  float* in_ = nullptr;
  fftwf_complex* out_ = nullptr;
  std::vector<int> place_, from_;
  std::vector<float> re_, im_;
};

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
  // Lines along X lie one after the other; along Y neighbours along X lie
  // side by side.
  const int batchX = std::min(lineBatch, ny), batchY = std::min(lineBatch, nx);
  ForwardLines alongX(nx, batchX, false), alongY(ny, batchY, true);
  for (std::uint64_t z = job->rangeStart; z < job->rangeEnd; z++) {
    float* p = values + (long long)z * plane;
    for (int y = 0; y < ny; y += batchX) alongX.contiguous(p + (long long)y * nx);
    for (int x = 0; x < nx; x += batchY) alongY.interleaved(p + x, nx);
  }
}

// Lines along Z in batches of neighbours along X.
void CosSpectrum<3>::forwardThirdAxis(Job* job) {
  const int batch = lineBatchOf(2);
  ForwardLines along(sizes[2], batch, true);
  for (std::uint64_t unit = job->rangeStart; unit < job->rangeEnd; unit++) {
    const std::uint64_t line = unit * std::uint64_t(batch);
    const long long x = (long long)(line % std::uint64_t(sizes[0]));
    const long long y = (long long)((line / std::uint64_t(sizes[0])) % std::uint64_t(sizes[1]));
    along.interleaved(values + x + y * strides[1], strides[2]);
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
  if (d == 1) {
    // The first two axes went plane by plane.
    if (a == 2) forwardThirdAxis(job);
    return;
  }
  // Inverse, axis by axis.
  const int n = sizes[a];
  const int len = n + 1;
  // The other two axes, the one whose lines lie side by side first.
  const int b = a == 0 ? 1 : 0, c = a == 2 ? 1 : 2;
  const long long step = strides[a];
  const int batch = lineBatchOf(a);
  // On a copy: the inverse line has a zero appended.
  const fftwf_plan plan = LinePlans::get(a == 0 ? PlanKey{1, n, batch, 1, len, 0} : PlanKey{1, n, batch, batch, 1, 0});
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
        dst[n] = 0.0f;
      }
      fftwf_execute_r2r(plan, buffer, buffer);
      for (int l = 0; l < batch; l++)
        std::memcpy(v + (long long)l * n, buffer + size_t(l) * size_t(len), sizeof(float) * size_t(n));
      continue;
    }
    for (int i = 0; i < n; i++) std::memcpy(buffer + size_t(i) * batch, v + i * step, sizeof(float) * batch);
    for (int l = 0; l < batch; l++) buffer[size_t(n) * batch + l] = 0.0f;
    fftwf_execute_r2r(plan, buffer, buffer);
    for (int i = 0; i < n; i++) std::memcpy(v + i * step, buffer + size_t(i) * batch, sizeof(float) * batch);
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
