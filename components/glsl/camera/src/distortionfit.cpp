// Fitting the distortion parameters: the point and line errors, the line
// fit, and the two searches (Nelder-Mead from a fixed random start, and a
// plain gradient descent).
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "physcamera/measureddistortion.h"

namespace KUtils {

float FitRandom::next() {
  const std::uint64_t t = state * 25214903917ull;
  const double h = std::sin(double(std::int64_t(t + 11) >> 16));
  std::uint64_t bits;
  std::memcpy(&bits, &h, sizeof(bits));
  state = (t + 11 + (bits >> 32)) & ((1ull << 48) - 1);
  return float(double(state >> 18) * (1.0 / 1073741824.0));
}

void LineFit::addPoint(const Point2d& p, bool refitNow) {
  points.append(p);
  if (length < 0.0) {
    A = B = p;
    length = 0.0;
  } else {
    const double dB = std::hypot(p.x - B.x, p.y - B.y), dA = std::hypot(p.x - A.x, p.y - A.y);
    if (dB > length || dA > length) {
      if (dB > dA) {
        A = p;
        length = dB;
      } else {
        B = p;
        length = dA;
      }
    }
  }
  refit(refitNow);
}

void LineFit::refit(bool now) {
  if (!now) return;
  const int n = points.count();
  if (n == 0) {
    a = b = 0.0;
    return;
  }
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  for (const Point2d& p : points) {
    sx += p.x;
    sy += p.y;
    sxx += p.x * p.x;
    sxy += p.x * p.y;
  }
  // Points on one vertical line leave the slope undefined: their error is
  // then taken as infinite, so that no search settles there.
  const double d = n * sxx - sx * sx;
  if (d == 0.0) {
    a = b = 0.0;
    error = HUGE_VAL;
    return;
  }
  a = (n * sxy - sx * sy) / d;
  b = (sxx * sy - sx * sxy) / d;
  error = 0.0;
  const double norm = std::sqrt(a * a + 1.0);
  for (const Point2d& p : points) error += std::fabs(a * p.x + b - p.y) / norm;
}

double MeasuredCameraDistortion::pointsError(const DistortionParams& candidate, const LensDataPoints& points) {
  params = candidate;
  EAFSumSquaredDistances sum;
  sum.reset();
  for (const LensDataPoint& p : points) {
    if (skipBorder && (p.gridX == border[0] || p.gridX == border[1] || p.gridY == border[2] || p.gridY == border[3]))
      continue;
    Point2d ideal, expected;
    undistortNormalized(candidate, p.scrPos[0], p.scrPos[1], ideal.x, ideal.y);
    expected.x = p.dstPos[0];
    expected.y = p.dstPos[1];
    sum.accumulate(expected, ideal);
  }
  return sum.getError();
}

double MeasuredCameraDistortion::linesError(const DistortionParams& candidate, const PointGroups& groups) {
  params = candidate;
  log("%s\n", std::string(97, '-').c_str());
  double total = 0.0;
  for (const auto& group : groups) {
    LineFit line;
    for (const Point2d& p : group) {
      Point2d q;
      undistortNormalized(candidate, p.x, p.y, q.x, q.y);
      line.addPoint(q, false);
    }
    line.refit(true);
    total += line.error;
  }
  return total;
}

namespace {

// The points a fit compares, laid out for it once: the measured and the
// expected position, the border points left out as pointsError leaves
// them.
struct PackedPoints {
  std::vector<double> x, y, ex, ey;
};

PackedPoints packPoints(const LensDataPoints& points, bool skipBorder, const std::int32_t border[4]) {
  PackedPoints q;
  const std::size_t n = std::size_t(points.count());
  for (std::vector<double>* v : {&q.x, &q.y, &q.ex, &q.ey}) v->reserve(n);
  for (const LensDataPoint& p : points) {
    if (skipBorder && (p.gridX == border[0] || p.gridX == border[1] || p.gridY == border[2] || p.gridY == border[3]))
      continue;
    q.x.push_back(p.scrPos[0]);
    q.y.push_back(p.scrPos[1]);
    q.ex.push_back(p.dstPos[0]);
    q.ey.push_back(p.dstPos[1]);
  }
  return q;
}

// pointsError of n candidates at once, each sum over the points in their
// order with the model's and the accumulator's own operations, so that
// every total is pointsError's to the bit.
void packedErrorsScalar(const PackedPoints& q, const DistortionParams* c, int n, double* out) {
  for (int j = 0; j < n; j++) {
    const DistortionParams& p = c[j];
    const double ax = 1.0 + p.lambda_x, ay = 1.0 + p.lambda_y;
    double total = 0.0;
    for (std::size_t i = 0; i < q.x.size(); i++) {
      const double x = q.x[i], y = q.y[i], xx = x * x, s2 = x * x + y * y;
      const double qq = p.k2 * s2 * s2;
      const double ix = x * (p.k0 + p.k1 * (xx + ax * y * y) + qq);
      const double iy = y * (p.k0 + p.squeeze * (p.k1 * (xx + ay * y * y) + qq));
      const double dx = q.ex[i] - ix, dy = q.ey[i] - iy;
      total += dx * dx + dy * dy;
    }
    out[j] = total;
  }
}

// The same, four candidates in the lanes of one AVX register (plain
// multiplies and adds in the scalar order: the same bits lane by lane).
__attribute__((target("avx"))) void packedErrorsAvx(const PackedPoints& q, const DistortionParams* c, int n,
                                                    double* out) {
  for (int j0 = 0; j0 < n; j0 += 4) {
    double lane[6][4], axs[4], ays[4];
    for (int l = 0; l < 4; l++) {
      const DistortionParams& p = c[std::min(j0 + l, n - 1)];
      for (int k = 0; k < 6; k++) lane[k][l] = p[k];
      axs[l] = 1.0 + p.lambda_x;
      ays[l] = 1.0 + p.lambda_y;
    }
    const __m256d k0 = _mm256_loadu_pd(lane[0]), k1 = _mm256_loadu_pd(lane[1]), k2 = _mm256_loadu_pd(lane[2]);
    const __m256d sq = _mm256_loadu_pd(lane[3]), ax = _mm256_loadu_pd(axs), ay = _mm256_loadu_pd(ays);
    __m256d total = _mm256_setzero_pd();
    for (std::size_t i = 0; i < q.x.size(); i++) {
      // x² and x² + y² again rather than read: the loop is bound by what
      // it reads.
      const __m256d x = _mm256_set1_pd(q.x[i]), y = _mm256_set1_pd(q.y[i]);
      const __m256d xx = _mm256_mul_pd(x, x), s2 = _mm256_add_pd(xx, _mm256_mul_pd(y, y));
      const __m256d qq = _mm256_mul_pd(_mm256_mul_pd(k2, s2), s2);
      const __m256d rx = _mm256_add_pd(xx, _mm256_mul_pd(_mm256_mul_pd(ax, y), y));
      const __m256d ix = _mm256_mul_pd(x, _mm256_add_pd(_mm256_add_pd(k0, _mm256_mul_pd(k1, rx)), qq));
      const __m256d ry = _mm256_add_pd(xx, _mm256_mul_pd(_mm256_mul_pd(ay, y), y));
      const __m256d iy =
          _mm256_mul_pd(y, _mm256_add_pd(k0, _mm256_mul_pd(sq, _mm256_add_pd(_mm256_mul_pd(k1, ry), qq))));
      const __m256d dx = _mm256_sub_pd(_mm256_set1_pd(q.ex[i]), ix);
      const __m256d dy = _mm256_sub_pd(_mm256_set1_pd(q.ey[i]), iy);
      total = _mm256_add_pd(total, _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)));
    }
    double t[4];
    _mm256_storeu_pd(t, total);
    for (int l = 0; l < 4 && j0 + l < n; l++) out[j0 + l] = t[l];
  }
}

void packedErrors(const PackedPoints& q, const DistortionParams* c, int n, double* out) {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx)
    packedErrorsAvx(q, c, n, out);
  else
    packedErrorsScalar(q, c, n, out);
}

// A random vertex around the identity, six draws in parameter order.
DistortionParams randomVertex(FitRandom& random) {
  static const double centre[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
  static const double halfWidth[6] = {0.5, 0.5, 0.2, 0.1, 0.2, 0.2};
  DistortionParams v;
  for (int k = 0; k < 6; k++) v[k] = (2.0 * double(random.next()) - 1.0) * halfWidth[k] + centre[k];
  return v;
}

DistortionParams blend(const DistortionParams& from, const DistortionParams& towards, double s) {
  DistortionParams r;
  for (int k = 0; k < 6; k++) r[k] = from[k] + s * (towards[k] - from[k]);
  return r;
}

// Nelder-Mead over seven vertices for exactly 440 iterations; vertex 0 is
// the start given, `shape` makes vertices 1 to 6 from the random draws.
// The answer is the centroid of the last iteration, with its error.
// `errors(candidates, n, out)` answers n errors at once: the candidates an
// iteration may need (reflection, expansion, contraction) are asked
// together, which leaves every choice, and so the fit, as they were.
template <bool kBatch, class Errors, class Shape>
DistortionParams nelderMead(const DistortionParams& start, Errors&& errors, Shape&& shape, double& bestError,
                            const MeasuredCameraDistortion& owner) {
  DistortionParams v[7];
  double e[7];
  v[0] = start;
  FitRandom random;
  // A start without an error (parameters that are not numbers) would be
  // neither better nor worse than any vertex: it would stay first, and in
  // every centroid, for good. The fit starts from the identity instead.
  auto settleStart = [&] {
    if (std::isnan(e[0])) {
      v[0] = DistortionParams();
      errors(v, 1, e);
    }
    owner.log("error at default params: %.10lf\n", e[0]);
  };
  if (!kBatch) {
    errors(v, 1, e);
    settleStart();
  }
  for (int i = 1; i < 7; i++) v[i] = shape(randomVertex(random));
  errors(v + (kBatch ? 0 : 1), kBatch ? 7 : 6, e + (kBatch ? 0 : 1));
  if (kBatch) settleStart();
  DistortionParams c;
  for (int iteration = 0; iteration < 440; iteration++) {
    for (int i = 0; i < 7; i++) {
      int m = i;
      for (int j = i + 1; j < 7; j++)
        if (e[j] < e[m]) m = j;
      if (m != i) {
        std::swap(v[i], v[m]);
        std::swap(e[i], e[m]);
      }
    }
    for (int k = 0; k < 6; k++) {
      double sum = 0.0;
      for (int i = 0; i < 6; i++) sum += v[i][k];
      c[k] = sum * (1.0 / 6.0);
    }
    DistortionParams& w = v[6];
    // Reflection c + (c - w), expansion c + 2 (c - w), contraction
    // w + (c - w) / 2.
    const DistortionParams tried[3] = {blend(c, w, -1.0), blend(c, w, -2.0), blend(w, c, 0.5)};
    // A batch asks all three at once; one by one, each is asked in the
    // branch that reads it (so that a verbose fit logs what it did).
    double f[3];
    errors(tried, kBatch ? 3 : 1, f);
    const double fr = f[0];
    if (fr >= e[0] && fr < e[5]) {
      w = tried[0];
      e[6] = fr;
    } else if (fr < e[0]) {
      if (!kBatch) errors(tried + 1, 1, f + 1);
      if (fr <= f[1]) {
        w = tried[0];
        e[6] = fr;
      } else {
        w = tried[1];
        e[6] = f[1];
      }
    } else {
      if (!kBatch) errors(tried + 2, 1, f + 2);
      if (f[2] < e[6]) {
        w = tried[2];
        e[6] = f[2];
      } else {
        for (int i = 1; i < 7; i++) v[i] = blend(v[0], v[i], 0.5);
        errors(v + 1, 6, e + 1);
      }
    }
  }
  errors(&c, 1, &bestError);
  return c;
}

// One error at a time, for the fits with no batch of their own.
template <class Error>
auto oneByOne(Error&& error) {
  return [&error](const DistortionParams* c, int n, double* out) {
    for (int i = 0; i < n; i++) out[i] = error(c[i]);
  };
}

}  // namespace

void MeasuredCameraDistortion::fitToPoints(const LensDataPoints& points, bool fixK0, bool fixSqueeze) {
  double best = 0.0;
  const PackedPoints packed = packPoints(points, skipBorder, border);
  const DistortionParams c = nelderMead<true>(
      params, [&](const DistortionParams* p, int n, double* out) { packedErrors(packed, p, n, out); },
      [&](DistortionParams v) {
        if (fixK0) v.k0 = 1.0;
        if (fixSqueeze) {
          v.squeeze = 1.0;
          v.lambda_x = v.lambda_y = 0.0;
        }
        return v;
      },
      best, *this);
  params = c;
  log("landed on (%8.5lf, %8.5lf, %8.5lf, %8.5lf, %8.5lf, %8.5lf), error = %.10lf\n", c.k0, c.k1, c.k2, c.squeeze,
      c.lambda_x, c.lambda_y, best);
}

ErrorCode MeasuredCameraDistortion::fitToPointsWithBorder(const LensDataPoints& points, bool fixSqueeze) {
  border[0] = 9999;
  border[1] = -9999;
  border[2] = 9999;
  border[3] = -9999;
  if (skipBorder)
    for (const LensDataPoint& p : points) {
      border[0] = p.gridX < border[0] ? p.gridX : border[0];
      border[1] = p.gridX > border[1] ? p.gridX : border[1];
      border[2] = p.gridY < border[2] ? p.gridY : border[2];
      border[3] = p.gridY > border[3] ? p.gridY : border[3];
    }
  double best = 0.0;
  const PackedPoints packed = packPoints(points, skipBorder, border);
  const DistortionParams c = nelderMead<true>(
      params, [&](const DistortionParams* p, int n, double* out) { packedErrors(packed, p, n, out); },
      [&](DistortionParams v) {
        if (fixSqueeze) {
          v.squeeze = 1.0;
          v.lambda_x = v.lambda_y = 0.0;
        }
        return v;
      },
      best, *this);
  params = c;
  log("landed on (%8.5lf, %8.5lf, %8.5lf, %8.5lf, %8.5lf, %8.5lf), error = %.10lf\n", c.k0, c.k1, c.k2, c.squeeze,
      c.lambda_x, c.lambda_y, best);
  return ErrorCode();
}

ErrorCode MeasuredCameraDistortion::fitToLines(const PointGroups& groups) {
  double best = 0.0;
  const DistortionParams c = nelderMead<false>(
      params, oneByOne([&](const DistortionParams& p) { return linesError(p, groups); }),
      [](DistortionParams v) {
        v.k0 = v.squeeze = 1.0;
        v.lambda_x = v.lambda_y = 0.0;
        return v;
      },
      best, *this);
  params = c;
  log("landed on (%8.5lf, %8.5lf, %8.5lf, %8.5lf, %8.5lf, %8.5lf), error = %.10lf\n", c.k0, c.k1, c.k2, c.squeeze,
      c.lambda_x, c.lambda_y, best);
  return ErrorCode();
}

void MeasuredCameraDistortion::fitByGradientDescent(const LensDataPoints& points) {
  const DistortionParams fixedStart{0.96273, 0.054563, -0.017363, 0.999915, 0.00003, -0.000044};
  DistortionParams starts[2] = {params, fixedStart};
  for (const DistortionParams& start : starts) {
    DistortionParams current = start;
    double error = pointsError(current, points);
    log("error at default params: %.10lf\n", error);
    log("starting from (%9.6lf, %9.6lf, %9.6lf, %9.6lf, %9.6lf, %9.6lf) -> ", current.k0, current.k1, current.k2,
        current.squeeze, current.lambda_x, current.lambda_y);
    for (int iteration = 0; iteration < 700; iteration++) {
      DistortionParams gradient;
      for (int k = 0; k < 6; k++) {
        DistortionParams raised = current;
        raised[k] += 1e-5;
        gradient[k] = (pointsError(raised, points) - error) / 1e-5;
      }
      const double step = iteration < 10 ? 0.001 : 0.003;
      DistortionParams candidate;
      for (int k = 0; k < 6; k++) candidate[k] = current[k] - step * gradient[k];
      const double e = pointsError(candidate, points);
      if (e > error) break;
      current = candidate;
      error = e;
    }
    log("landed on (%9.6lf, %9.6lf, %9.6lf, %9.6lf, %9.6lf, %9.6lf), error = %.10lf\n", current.k0, current.k1,
        current.k2, current.squeeze, current.lambda_x, current.lambda_y, error);
    params = current;
  }
}

}  // namespace KUtils
