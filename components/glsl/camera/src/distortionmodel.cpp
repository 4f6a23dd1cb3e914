// The distortion model, its inverse, the screen normalisation and the
// choice of parameters by focal length.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "physcamera/measureddistortion.h"

namespace KUtils {

// Evaluates the lens polynomial on coordinates measured from the screen centre in units of half
// the diagonal, and inverts it by iteration. The pixel methods convert into those units, call
// undistortNormalized or distortNormalized, and convert back, so they rely on the values
// setScreenSize stores. They use params unless the caller passes a set of its own. init fills
// either the profile or, by fitting measured points, the parameters; selectForFocalLength then
// derives params from the profile's records.
void undistortNormalized(const DistortionParams& p, double x, double y, double& outX, double& outY) {
  const double s2 = x * x + y * y, q = p.k2 * s2 * s2;
  // With k0 = 1, k1 = 0.1 and the other terms zero, (0.6, 0.8) has s2 = 1, so outX = 0.6 * 1.1 =
  // 0.66.
  outX = x * (p.k0 + p.k1 * (x * x + (1.0 + p.lambda_x) * y * y) + q);
  // squeeze scales the k1 and k2 terms but not k0.
  outY = y * (p.k0 + p.squeeze * (p.k1 * (x * x + (1.0 + p.lambda_y) * y * y) + q));
}

// Solves undistortNormalized(x, y) = (tx, ty) by Newton's method. At the origin the Jacobian is k0
// on the diagonal, so the first step lands on (tx / k0, ty / k0). A change to the polynomial must
// be repeated here, in fx and fy as well as in their derivatives.
void distortNormalized(const DistortionParams& p, double tx, double ty, double& outX, double& outY) {
  // A fixed count of steps, so that the cost does not depend on the input.
  double x = 0.0, y = 0.0;
  for (int i = 0; i < 16; i++) {
    const double s2 = x * x + y * y;
    const double fx = p.k0 + p.k1 * (x * x + (1.0 + p.lambda_x) * y * y) + p.k2 * s2 * s2;
    const double fy = p.k0 + p.squeeze * (p.k1 * (x * x + (1.0 + p.lambda_y) * y * y) + p.k2 * s2 * s2);
    const double ex = x * fx - tx, ey = y * fy - ty;
    // j00 to j11 are the partial derivatives of x * fx and y * fy, the products rather than the
    // factors alone.
    const double j00 = fx + (2.0 * p.k1 + 4.0 * p.k2 * s2) * x * x;
    const double j01 = (4.0 * p.k2 * s2 + 2.0 * p.k1 * (1.0 + p.lambda_x)) * x * y;
    const double j10 = p.squeeze * (2.0 * p.k1 + 4.0 * p.k2 * s2) * x * y;
    const double j11 = fy + p.squeeze * (4.0 * p.k2 * s2 + 2.0 * p.k1 * (1.0 + p.lambda_y)) * y * y;
    double det = j00 * j11 - j01 * j10;
    // Keeps the divisions below from dividing by zero where the Jacobian is singular.
    if (std::fabs(det) < 1e-12) det = 1e-12;
    x -= (j11 * ex - j01 * ey) / det;
    y -= (j00 * ey - j10 * ex) / det;
  }
  outX = x;
  outY = y;
}

// Sorts the caller's array in place. Values that are no number still count in n: {1, NaN, 3} sorts
// to 1, 3, NaN and gives 3.
double median(double* values, int n) {
  if (n <= 0) return 0.0;
  // Values that are no number go last, so that the order stays strict
  // whatever a file held.
  std::sort(values, values + n, [](double a, double b) { return a < b || (b != b && a == a); });
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

// Width and height must not both be zero, as the inverse divides by the half diagonal. 1920 by
// 1080 gives centre (960, 540) and a half diagonal of about 1101.45.
void MeasuredCameraDistortion::setScreenSize(int width, int height) {
  centre[0] = width * 0.5;
  centre[1] = height * 0.5;
  halfDiagonal = float(std::sqrt(centre[0] * centre[0] + centre[1] * centre[1]));
  invHalfDiagonal = 1.0f / halfDiagonal;
}

void MeasuredCameraDistortion::undistortPoint(double x, double y, double& outX, double& outY) const {
  undistortPoint(x, y, outX, outY, params);
}

// Takes the parameters as an argument, so a set can be tried without changing params.
void MeasuredCameraDistortion::undistortPoint(double x, double y, double& outX, double& outY,
                                              const DistortionParams& p) const {
  const double inv = invHalfDiagonal;
  double nx, ny;
  undistortNormalized(p, (x - centre[0]) * inv, (y - centre[1]) * inv, nx, ny);
  outX = nx * halfDiagonal + centre[0];
  outY = ny * halfDiagonal + centre[1];
}

void MeasuredCameraDistortion::distortPoint(double x, double y, double& outX, double& outY) const {
  distortPoint(x, y, outX, outY, params);
}

void MeasuredCameraDistortion::distortPoint(double x, double y, double& outX, double& outY,
                                            const DistortionParams& p) const {
  const double inv = invHalfDiagonal;
  double nx, ny;
  distortNormalized(p, (x - centre[0]) * inv, (y - centre[1]) * inv, nx, ny);
  outX = nx * halfDiagonal + centre[0];
  outY = ny * halfDiagonal + centre[1];
}

void MeasuredCameraDistortion::selectForFocalLength(float f) {
  // An exact match wins whatever its flags; the first such record is taken.
  for (int i = 0; i < profile.count(); i++)
    if (profile[i].focalLength == f) {
      params = profile[i].params;
      return;
    }
  int below = -1, above = -1;
  for (int i = 0; i < profile.count(); i++) {
    const CalibrationPhoto& r = profile[i];
    // Only records with this flag serve as neighbours for blending.
    if (!(r.flags & kCalibrationInterpolated)) continue;
    if (r.focalLength < f && (below < 0 || f - r.focalLength < f - profile[below].focalLength)) below = i;
    if (r.focalLength > f && (above < 0 || r.focalLength - f < profile[above].focalLength - f)) above = i;
  }
  if (below >= 0 && above >= 0) {
    const float lo = profile[below].focalLength, hi = profile[above].focalLength;
    // lo < f < hi holds strictly here, so the divisor is not zero. For records at 20 and 40, f =
    // 25 gives t = 0.25: three quarters of the lower record, one quarter of the upper.
    const float t = (f - lo) / (hi - lo);
    for (int k = 0; k < DistortionParams::kCount; k++)
      params[k] = profile[below].params[k] * (1.0 - t) + profile[above].params[k] * t;
  } else if (below >= 0) {
    // Beyond the flagged range the nearest record is used unchanged, not extrapolated. With no
    // flagged record at all, params keeps its former value.
    params = profile[below].params;
  } else if (above >= 0) {
    params = profile[above].params;
  }
}

void MeasuredCameraDistortion::log(const char* format, ...) const {
  if (!verbose) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 characters.
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

ErrorCode MeasuredCameraDistortion::loadDistortionProfile(const char* path) {
  // The qualifier is needed: inside the class the plain name finds this member, not the free
  // function. params stays as it was until selectForFocalLength runs.
  return KUtils::loadDistortionProfile(path, profile);
}

ErrorCode MeasuredCameraDistortion::init(const char* path) {
  std::string bytes;
  ErrorCode e =
      readLensFileBytes(path, "KUtils::MeasuredCameraDistortion::init", -1, "Cannot open input file `%s'", bytes);
  if (e.getHead()) return e;
  LensTextLines lines(bytes.data(), bytes.size());
  // Only peeks at the first line to tell the two formats apart; the chosen parser starts again
  // from the first byte.
  if (lines.next() && std::strncmp(lines.line(), "version", 7) == 0)
    return KUtils::parseDistortionProfile(bytes.data(), bytes.size(), profile);
  LensDataPoints points;
  e = parseLensProfile(bytes.data(), bytes.size(), points);
  // A failed parse returns before the fit, leaving the earlier profile and params in place.
  if (e.getHead()) return e;
  fitToPoints(points, false, false);
  // The fitted parameters are the lens now: records of a profile opened
  // before would otherwise win over them at the next focal-length choice.
  profile.setCount(0);
  return ErrorCode();
}

}  // namespace KUtils
