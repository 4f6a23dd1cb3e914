// The measured lens distortion behind the physical camera's lens-file
// distortion: a six-parameter model from image positions to the positions
// an ideal lens would give, its inverse, the choice of parameters by focal
// length from a profile, and the fit of the parameters to measured grid
// points (Nelder-Mead, repeatable: its random start is fixed).
//
// Render threads call only the forms of undistortPoint and distortPoint
// that take the parameters; every other operation changes the object and
// belongs to the frame set-up.
#pragma once

#include <cstdint>

#include "kutils/errorcode.h"
#include "kutils/table.h"
#include "physcamera/lensprofile.h"

namespace KUtils {

// The model on coordinates normalised by the screen's half diagonal about
// its centre: image (distorted) position to ideal position.
void undistortNormalized(const DistortionParams& p, double x, double y, double& outX, double& outY);
// Its inverse by 16 Newton steps from (0, 0).
void distortNormalized(const DistortionParams& p, double x, double y, double& outX, double& outY);

// Median of n values (sorted in place): the middle one, the mean of the two
// middle ones for an even count, 0 for none.
double median(double* values, int n);

struct Point2d {
  double x = 0.0, y = 0.0;
};

class ErrorAccumulationFunction {
 public:
  virtual ~ErrorAccumulationFunction() = default;
  virtual void reset() = 0;
  virtual void accumulate(const Point2d& a, const Point2d& b) = 0;
  virtual double getError() = 0;
};

class EAFSumSquaredDistances : public ErrorAccumulationFunction {
 public:
  void reset() override { total = 0.0; }
  void accumulate(const Point2d& a, const Point2d& b) override {
    const double dx = a.x - b.x, dy = a.y - b.y;
    total += dx * dx + dy * dy;
  }
  double getError() override { return total; }

 private:
  double total = 0.0;
};

// A least-squares line y = a x + b through points; error is the sum of the
// points' perpendicular distances.
class LineFit {
 public:
  Point2d A, B;
  double length = -1.0;
  double a = 0.0, b = 0.0;
  Table<Point2d, 100> points;
  double error = 0.0;

  void addPoint(const Point2d& p, bool refitNow);
  void refit(bool now);
};

using PointGroups = Table<Table<Point2d, 100>, 100>;

class MeasuredCameraDistortion {
 public:
  DistortionParams params;
  // First grid X, last grid X, first grid Y, last grid Y.
  std::int32_t border[4] = {9999, -9999, 9999, -9999};
  bool skipBorder = true;
  float halfDiagonal = 0.0f;
  float invHalfDiagonal = 0.0f;
  double centre[2] = {0.0, 0.0};
  // Kept from the measured-data reader for inspection; no mapping uses it.
  double centreOffset[2] = {0.0, 0.0};
  bool verbose = false;
  DistortionProfile profile;

  MeasuredCameraDistortion() = default;
  void resetParams() { params.reset(); }

  // A profile file (first line beginning "version") replaces the profile
  // and leaves the parameters; any other file is measured data, to which
  // the parameters are fitted. -1 when the file cannot be opened.
  ErrorCode init(const char* path);
  void setScreenSize(int width, int height);

  // Image position (pixels) to ideal position, and back.
  void undistortPoint(double x, double y, double& outX, double& outY) const;
  void undistortPoint(double x, double y, double& outX, double& outY, const DistortionParams& p) const;
  void distortPoint(double x, double y, double& outX, double& outY) const;
  void distortPoint(double x, double y, double& outX, double& outY, const DistortionParams& p) const;

  void selectForFocalLength(float focalLength);
  void getParams(DistortionParams& out) const { out = params; }
  void setProfile(const DistortionProfile& p) { profile = p; }
  void setVerbose(bool on) { verbose = on; }
  // A diagnostic line, printed only while verbose (cut to 1024 bytes).
  void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  ErrorCode loadDistortionProfile(const char* path);
  ErrorCode readLensProfile(const char* path, LensDataPoints& points);
  // The measured-data reader over bytes in memory.
  ErrorCode parseLensProfile(const char* data, std::size_t size, LensDataPoints& points);

  void fitToPoints(const LensDataPoints& points, bool fixK0, bool fixSqueeze);
  ErrorCode fitToPointsWithBorder(const LensDataPoints& points, bool fixSqueeze);
  ErrorCode fitToLines(const PointGroups& groups);
  void fitByGradientDescent(const LensDataPoints& points);
  // The candidate becomes the parameters (and stays so).
  double pointsError(const DistortionParams& candidate, const LensDataPoints& points);
  double linesError(const DistortionParams& candidate, const PointGroups& groups);
};

// The fits' generator of random start vertices, from its fixed start.
class FitRandom {
 public:
  static constexpr std::uint64_t kStart = 13995341582075ull;
  float next();

 private:
  std::uint64_t state = kStart;
};

}  // namespace KUtils
