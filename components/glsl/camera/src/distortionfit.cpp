// Fitting the distortion parameters: the point and line errors, the line
// fit, and the two searches (Nelder-Mead from a fixed random start, and a
// plain gradient descent).
#include <cmath>
#include <cstring>
#include <string>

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
template <class Error, class Shape>
DistortionParams nelderMead(const DistortionParams& start, Error&& error, Shape&& shape, double& bestError,
                            const MeasuredCameraDistortion& owner) {
  DistortionParams v[7];
  double e[7];
  v[0] = start;
  e[0] = error(v[0]);
  owner.log("error at default params: %.10lf\n", e[0]);
  FitRandom random;
  for (int i = 1; i < 7; i++) {
    v[i] = shape(randomVertex(random));
    e[i] = error(v[i]);
  }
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
    const DistortionParams r = blend(c, w, -1.0);  // c + (c - w)
    const double fr = error(r);
    if (fr >= e[0] && fr < e[5]) {
      w = r;
      e[6] = fr;
    } else if (fr < e[0]) {
      const DistortionParams x = blend(c, w, -2.0);
      const double fe = error(x);
      if (fr <= fe) {
        w = r;
        e[6] = fr;
      } else {
        w = x;
        e[6] = fe;
      }
    } else {
      const DistortionParams k = blend(w, c, 0.5);
      const double fk = error(k);
      if (fk < e[6]) {
        w = k;
        e[6] = fk;
      } else {
        for (int i = 1; i < 7; i++) {
          v[i] = blend(v[0], v[i], 0.5);
          e[i] = error(v[i]);
        }
      }
    }
  }
  bestError = error(c);
  return c;
}

}  // namespace

void MeasuredCameraDistortion::fitToPoints(const LensDataPoints& points, bool fixK0, bool fixSqueeze) {
  double best = 0.0;
  const DistortionParams c = nelderMead(
      params, [&](const DistortionParams& p) { return pointsError(p, points); },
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
  const DistortionParams c = nelderMead(
      params, [&](const DistortionParams& p) { return pointsError(p, points); },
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
  const DistortionParams c = nelderMead(
      params, [&](const DistortionParams& p) { return linesError(p, groups); },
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
