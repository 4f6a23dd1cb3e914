// The distortion model, its inverse, the screen normalisation, the choice
// of parameters by focal length, the measured-data reader and the fit.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"
#include "physcamera/measureddistortion.h"

namespace KUtils {
namespace {

std::string message(const ErrorCode& e) { return e.getHead() ? e.getHead()->message : ""; }

const DistortionParams kTypical[] = {
    {1.0, 0.0, 0.0, 1.0, 0.0, 0.0},       {0.98, 0.06, -0.02, 1.0, 0.0, 0.0}, {1.02, -0.08, 0.01, 0.99, 0.03, -0.02},
    {0.95, 0.1, 0.03, 1.05, -0.05, 0.04}, {1.0, -0.15, 0.04, 1.0, 0.0, 0.0},
};

TEST(DistortionModel, TheInverseUndoesTheModelOnAGrid) {
  for (const DistortionParams& p : kTypical) {
    for (int i = -10; i <= 10; i++)
      for (int j = -10; j <= 10; j++) {
        const double x = i * 0.07, y = j * 0.07;  // the whole screen and its corners
        double ix, iy, bx, by;
        distortNormalized(p, x, y, ix, iy);
        undistortNormalized(p, ix, iy, bx, by);
        ASSERT_NEAR(bx, x, 1e-6) << p.k1 << " at " << x << ", " << y;
        ASSERT_NEAR(by, y, 1e-6) << p.k1 << " at " << x << ", " << y;
      }
  }
}

TEST(DistortionModel, TheModelIsTheFormulaAndKeepsTheCentre) {
  const DistortionParams p{0.9, 0.2, -0.1, 1.1, 0.3, -0.4};
  double x, y;
  undistortNormalized(p, 0.5, -0.25, x, y);
  const double s2 = 0.25 + 0.0625, q = -0.1 * s2 * s2;
  EXPECT_DOUBLE_EQ(x, 0.5 * (0.9 + 0.2 * (0.25 + 1.3 * 0.0625) + q));
  EXPECT_DOUBLE_EQ(y, -0.25 * (0.9 + 1.1 * (0.2 * (0.25 + 0.6 * 0.0625) + q)));
  MeasuredCameraDistortion d;
  d.setScreenSize(1920, 1080);
  EXPECT_EQ(d.halfDiagonal, 1101.4536f);
  double cx, cy;
  d.undistortPoint(960, 540, cx, cy, p);
  EXPECT_EQ(cx, 960.0);
  EXPECT_EQ(cy, 540.0);
  d.distortPoint(960, 540, cx, cy, p);
  EXPECT_EQ(cx, 960.0);
  EXPECT_EQ(cy, 540.0);
  // A corner lies at normalised distance 1; the identity keeps it.
  d.undistortPoint(1920, 0, cx, cy);
  // The stored single-precision reciprocal keeps it within its rounding.
  EXPECT_NEAR(cx, 1920.0, 1e-4);
  EXPECT_NEAR(cy, 0.0, 1e-4);
  EXPECT_NEAR(std::hypot((1920 - 960) * double(d.invHalfDiagonal), 540 * double(d.invHalfDiagonal)), 1.0, 1e-7);
  // Pixel form round trip.
  d.distortPoint(100.5, 1000.25, cx, cy, kTypical[3]);
  d.undistortPoint(cx, cy, cx, cy, kTypical[3]);
  EXPECT_NEAR(cx, 100.5, 1e-4);
  EXPECT_NEAR(cy, 1000.25, 1e-4);
}

TEST(DistortionModel, ASingularJacobianTakesTheFixedStep) {
  // k0 = 0 and no radial terms: the Jacobian is 0 everywhere, every step
  // divides by +1e-12 and the residual (-target) drives x up by
  // target / 1e-12 per step... of zero: J11 ex - J01 ey is 0, so x stays.
  const DistortionParams flat{0.0, 0.0, 0.0, 1.0, 0.0, 0.0};
  double x, y;
  distortNormalized(flat, 0.3, -0.2, x, y);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

CalibrationPhoto at(float focal, int flags, double k1) {
  CalibrationPhoto r;
  r.focalLength = focal;
  r.flags = flags;
  r.params.k1 = k1;
  r.params.k0 = 1.0 + k1;
  return r;
}

TEST(DistortionModel, ChoosesAndBlendsRecordsByFocalLength) {
  struct Case {
    const char* name;
    std::vector<CalibrationPhoto> records;
    float focal;
    double k1;  // expected; NaN: unchanged
  } const cases[] = {
      {"midpoint", {at(24, 1, 0.1), at(50, 1, 0.3)}, 37.0f, 0.2},
      {"quarter", {at(24, 1, 0.1), at(50, 1, 0.3)}, 30.5f, 0.15},
      {"upper not enabled", {at(24, 1, 0.1), at(50, 0, 0.3)}, 37.0f, 0.1},
      {"exact match not enabled", {at(24, 1, 0.1), at(50, 0, 0.3)}, 50.0f, 0.3},
      {"exact match first of two", {at(35, 0, 0.7), at(35, 1, 0.9), at(24, 1, 0.1)}, 35.0f, 0.7},
      {"beyond the last", {at(24, 1, 0.1), at(50, 1, 0.3)}, 85.0f, 0.3},
      {"below the first", {at(24, 1, 0.1), at(50, 1, 0.3)}, 10.0f, 0.1},
      {"nearest on each side", {at(10, 1, 0.5), at(24, 1, 0.1), at(70, 1, 0.9), at(50, 1, 0.3)}, 37.0f, 0.2},
      {"equal distance keeps the earlier", {at(24, 1, 0.1), at(24, 1, 0.6), at(50, 1, 0.3)}, 37.0f, 0.2},
      {"none enabled", {at(24, 0, 0.1), at(50, 0, 0.3)}, 37.0f, NAN},
      {"empty", {}, 37.0f, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasuredCameraDistortion d;
    d.params.k1 = -7.0;
    for (const CalibrationPhoto& r : c.records) d.profile.append(r);
    d.selectForFocalLength(c.focal);
    DistortionParams got;
    d.getParams(got);
    if (std::isnan(c.k1)) {
      EXPECT_EQ(got.k1, -7.0);
    } else {
      EXPECT_NEAR(got.k1, c.k1, 1e-7);
      EXPECT_NEAR(got.k0, 1.0 + c.k1, 1e-7);  // every parameter blends
    }
  }
}

// A measured-data file of a grid seen through `truth`: the expected
// positions on a regular grid, the measured ones distorted by the model,
// then turned by `turn` and moved by `shift` pixels.
std::string gridFile(const DistortionParams& truth, int half, double turn = 0.0, double sx = 0.0, double sy = 0.0,
                     bool arry = false) {
  const double W = 1600, H = 1200, cx = W / 2, cy = H / 2, h = std::hypot(cx, cy);
  std::string s = "LensProfile v1\nFormat: 0 0 1600 1200\n";
  if (arry)
    s += "Arry: " + std::to_string(-half) + " " + std::to_string(-half) + " " + std::to_string(half) + " " +
         std::to_string(half) + "\n";
  s += "Data: X Y extra dstPosX dstPosY scrPosX scrPosY\n";
  char line[256];
  for (int j = -half; j <= half; j++)
    for (int i = -half; i <= half; i++) {
      const double ex = i * 0.55 / half, ey = j * 0.55 / half;  // normalised expected
      double mx, my;
      distortNormalized(truth, ex, ey, mx, my);
      const double rx = mx * std::cos(turn) - my * std::sin(turn), ry = mx * std::sin(turn) + my * std::cos(turn);
      std::snprintf(line, sizeof(line), "%d %d 7 %.12f %.12f %.12f %.12f\n", i, j, cx + ex * h, cy + ey * h,
                    cx + rx * h + sx, cy + ry * h + sy);
      s += line;
    }
  return s;
}

TEST(MeasuredLensData, NormalisesCentresAndTurnsTheMeasuredGrid) {
  const std::string text = gridFile(DistortionParams(), 3, 0.03, 4.0, -2.5);
  MeasuredCameraDistortion d;
  LensDataPoints points;
  ErrorCode e = d.parseLensProfile(text.data(), text.size(), points);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  ASSERT_EQ(points.count(), 49);
  const double h = 1000.0;  // half diagonal of 1600 x 1200
  EXPECT_NEAR(d.centreOffset[0], -4.0 / h, 1e-9);
  EXPECT_NEAR(d.centreOffset[1], 2.5 / h, 1e-9);
  // Shifted back and turned back: measured equals expected.
  for (const LensDataPoint& p : points) {
    EXPECT_NEAR(p.scrPos[0], p.dstPos[0], 1e-9) << p.gridX << " " << p.gridY;
    EXPECT_NEAR(p.scrPos[1], p.dstPos[1], 1e-9);
  }
  EXPECT_NEAR(points[24].dstPos[0], 0.0, 1e-12);
  EXPECT_NEAR(points[48].dstPos[0], 0.55, 1e-9);
  EXPECT_EQ(d.border[0], 9999);  // no Arry line
}

TEST(MeasuredLensData, TheFitRecoversTheParametersThePointsWereMadeWith) {
  KaloTest::TempFolder dir;
  const DistortionParams truths[] = {{0.98, 0.06, -0.02, 1.0, 0.0, 0.0}, {1.01, -0.09, 0.02, 1.02, 0.03, -0.02}};
  for (const DistortionParams& truth : truths) {
    SCOPED_TRACE(truth.k1);
    const std::string path = dir.write("grid.lens", gridFile(truth, 5));
    MeasuredCameraDistortion d;
    d.profile.append(CalibrationPhoto());  // left from a profile opened before
    ErrorCode e = d.init(path.c_str());
    ASSERT_EQ(e.getHead(), nullptr) << message(e);
    // The fit is the lens now: no old record overrides it.
    EXPECT_EQ(d.profile.count(), 0);
    DistortionParams got;
    d.getParams(got);
    // The radial terms are pinned down by the points; squeeze and the
    // lambdas trade against one another where k1 is small.
    const double tolerance[6] = {0.002, 0.002, 0.002, 0.02, 0.01, 0.02};
    for (int k = 0; k < 6; k++) EXPECT_NEAR(got[k], truth[k], tolerance[k]) << "parameter " << k;
    // The fitted model maps the measured points close to where they belong.
    LensDataPoints points;
    ASSERT_EQ(d.readLensProfile(path.c_str(), points).getHead(), nullptr);
    const DistortionParams fitted = got;
    EXPECT_LT(d.pointsError(fitted, points), 1e-5);
    EXPECT_GT(d.pointsError(DistortionParams(), points), 1e-3);
    // The same start gives the same fit, to the bit.
    MeasuredCameraDistortion again;
    ASSERT_EQ(again.init(path.c_str()).getHead(), nullptr);
    for (int k = 0; k < 6; k++) EXPECT_EQ(again.params[k], got[k]);
  }
}

TEST(MeasuredLensData, TheBorderFromAnArryLineLeavesTheOuterPointsOut) {
  const DistortionParams truth{0.98, 0.06, -0.02, 1.0, 0.0, 0.0};
  std::string text = gridFile(truth, 3, 0.0, 0.0, 0.0, true);
  MeasuredCameraDistortion d;
  LensDataPoints points;
  ASSERT_EQ(d.parseLensProfile(text.data(), text.size(), points).getHead(), nullptr);
  EXPECT_EQ(d.border[0], -3);
  EXPECT_EQ(d.border[1], 3);
  EXPECT_EQ(d.border[2], -3);
  EXPECT_EQ(d.border[3], 3);
  // Spoil every border point: the error does not see them.
  const double inner = d.pointsError(truth, points);
  for (LensDataPoint& p : points)
    if (std::abs(p.gridX) == 3 || std::abs(p.gridY) == 3) p.dstPos[0] += 0.5;
  EXPECT_EQ(d.pointsError(truth, points), inner);
  d.skipBorder = false;
  EXPECT_GT(d.pointsError(truth, points), inner + 1.0);
}

struct BadData {
  const char* name;
  std::string text;
  int code;
  std::string message;
};

TEST(MeasuredLensData, RefusesWithTheCodeAndMessageOfEachFault) {
  const std::string head = "LensProfile\nFormat: 0 0 100 100\nData: X Y scrPosX scrPosY dstPosX dstPosY\n";
  const std::string five = "0 0 50 50 50 50\n1 0 60 50 60 50\n0 1 50 60 50 60\n-1 0 40 50 40 50\n0 -1 50 40 50 40\n";
  std::string many = "LensProfile\nFormat: 0 0 1 1\nData:";
  for (int i = 0; i < 61; i++) many += " c";
  const BadData cases[] = {
      {"empty", "", -2, "Short read"},
      {"no magic word", "lens profile\n", -3, "Format not recognized"},
      {"a column missing", "LensProfile\nFormat: 0 0 1 1\nData: X Y scrPosX scrPosY dstPosX\n0 0 0 0 0\n", -4,
       "Bad format, `Data:' line contains insufficient info!"},
      {"a shorter second Data line",
       "LensProfile\nFormat: 0 0 1 1\nData: X Y scrPosX scrPosY dstPosX dstPosY\n"
       "Data: X Y\n0 0\n",
       -4, "Bad format, `Data:' line contains insufficient info!"},
      {"no Format line", "LensProfile\nData: X Y scrPosX scrPosY dstPosX dstPosY\n" + five, -5,
       "Bad format, `Format:' line was not present"},
      {"three corners", "LensProfile\nFormat: 0 0 100\n", -5, "Bad format of `Format:' line"},
      {"bad Format number", "LensProfile\nFormat: 0 0 x 100\n", -8, "Bad floating-point number in `Format:' line"},
      {"bad Arry number", "LensProfile\nArry: 1 2 three 4\n", -8, "Bad floating-point number in `Format:' line"},
      {"too many items", many + "\n", -12, "Too many dataItems: 61\n"},
      {"blank line in the header", "LensProfile\nFormat: 0 0 1 1\nData: X Y scrPosX scrPosY dstPosX dstPosY\n\n", -13,
       "Error on line 4: expected 6 doubles, got 0"},
      {"short data line", head + "0 0 50 50 50\n", -13, "Error on line 4: expected 6 doubles, got 5"},
      {"header after data", head + "0 0 50 50 50 50\nFormat: 0 0 1 1\n", -8, "Bad floating-point number at line #5"},
      {"four points", head + "0 0 50 50 50 50\n1 0 60 50 60 50\n0 1 50 60 50 60\n-1 0 40 50 40 50\n", -14,
       "Too little data points given"},
      {"no centre", head + "1 1 50 50 50 50\n1 0 60 50 60 50\n0 1 50 60 50 60\n-1 0 40 50 40 50\n0 -1 50 40 50 40\n",
       -15, "The central grid point (0, 0) was not present"},
      {"zero screen", "LensProfile\nFormat: 0 0 0 0\nData: X Y scrPosX scrPosY dstPosX dstPosY\n" + five, -21,
       "Screen size is zero"},
  };
  for (const BadData& c : cases) {
    SCOPED_TRACE(c.name);
    MeasuredCameraDistortion d;
    LensDataPoints points;
    ErrorCode e = d.parseLensProfile(c.text.data(), c.text.size(), points);
    EXPECT_EQ(e.getCode(), c.code);
    EXPECT_EQ(message(e), c.message);
    EXPECT_STREQ(e.getHead() ? e.getHead()->source : "", "KUtils::MeasuredCameraDistortion::readLensProfile");
  }
  // The same five points with the centre present read, the other
  // lenient rules with them: fractions of grid indices dropped, letters
  // after a number, unknown header keys, columns that are not used.
  const std::string ok =
      "xx LensProfile xx\nFormat: 0 0 100 100\nColour: red\nArry: -4.5 -1 5 2.9\n"
      "Data: dstPosX dstPosY X Y scrPosX scrPosY spare\n"
      "50 50 0.9 -0.9 50 50 1\n60 50 1 0 60 50 2\n50 60 0 1 50 60 3\n40 50 -1 0 40 50 4\n50 40 0 -1 50 40 12.5abc\n";
  MeasuredCameraDistortion d;
  LensDataPoints points;
  ErrorCode e = d.parseLensProfile(ok.data(), ok.size(), points);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  ASSERT_EQ(points.count(), 5);
  EXPECT_EQ(points[0].gridX, 0);
  EXPECT_EQ(points[0].gridY, 0);
  EXPECT_NEAR(points[1].dstPos[0], 10.0 / std::hypot(50.0, 50.0), 1e-12);
  // The file's order is first X, first Y, last X, last Y.
  EXPECT_EQ(d.border[0], -4);
  EXPECT_EQ(d.border[1], 5);
  EXPECT_EQ(d.border[2], -1);
  EXPECT_EQ(d.border[3], 2);
}

TEST(MeasuredLensData, TheMedianTakesTheMiddleOrTheMeanOfTheTwo) {
  double even[] = {3, 1, 4, 2};
  EXPECT_EQ(median(even, 4), 2.5);
  double odd[] = {9, -1, 5};
  EXPECT_EQ(median(odd, 3), 5.0);
  EXPECT_EQ(median(nullptr, 0), 0.0);
  // Values that are no number sort last and leave the order strict.
  double withNaN[] = {NAN, 2, NAN, 1, 3};
  EXPECT_EQ(median(withNaN, 5), 3.0);
}

TEST(MeasuredLensData, InitTellsTheKindsApartAndReportsWhatItCannotOpen) {
  KaloTest::TempFolder dir;
  MeasuredCameraDistortion d;
  d.params.k1 = 0.25;
  const std::string profile =
      dir.write("p.kllens", "version 0.2\n# Calibration photo #0 begin\nfocalLength=35\nk1=0.5\nflags=1\n");
  ASSERT_EQ(d.init(profile.c_str()).getHead(), nullptr);
  ASSERT_EQ(d.profile.count(), 1);
  EXPECT_EQ(d.params.k1, 0.25);  // a profile leaves the parameters
  d.selectForFocalLength(35.0f);
  EXPECT_EQ(d.params.k1, 0.5);

  const std::string missing = dir.file("none.lens");
  ErrorCode e = d.init(missing.c_str());
  EXPECT_EQ(e.getCode(), -1);
  EXPECT_EQ(message(e), "Cannot open input file `" + missing + "'");
  EXPECT_EQ(d.params.k1, 0.5);
  e = d.init("/dev/zero");
  EXPECT_EQ(e.getCode(), -1);
  // A version line of a newer profile is the profile reader's error.
  const std::string newer = dir.write("n.kllens", "version 3.1\n");
  EXPECT_EQ(d.init(newer.c_str()).getCode(), 102);
  // Neither kind: the measured-data reader's.
  const std::string other = dir.write("o.lens", "hello\n");
  EXPECT_EQ(d.init(other.c_str()).getCode(), -3);
}

TEST(MeasuredLensData, TheLineFitAndItsError) {
  MeasuredCameraDistortion d;
  PointGroups groups;
  Table<Point2d, 100>& g = groups.newElement();
  for (int i = 0; i < 5; i++) g.append(Point2d{i * 0.1, 0.2 + i * 0.05});
  EXPECT_NEAR(d.linesError(DistortionParams(), groups), 0.0, 1e-12);
  // A radial term bends the straight line: the error grows.
  EXPECT_GT(d.linesError(DistortionParams{1.0, 0.3, 0.0, 1.0, 0.0, 0.0}, groups), 1e-4);
  LineFit line;
  line.addPoint(Point2d{0, 1}, false);
  line.addPoint(Point2d{1, 2}, false);
  line.addPoint(Point2d{2, 3}, true);
  EXPECT_NEAR(line.a, 1.0, 1e-12);
  EXPECT_NEAR(line.b, 1.0, 1e-12);
  EXPECT_NEAR(line.length, std::sqrt(8.0), 1e-12);
  line.addPoint(Point2d{1, 3}, true);  // off the line by 1 vertically
  EXPECT_GT(line.error, 0.0);
  // One x for every point: no slope, the error is taken as infinite.
  LineFit vertical;
  vertical.addPoint(Point2d{1, 0}, false);
  vertical.addPoint(Point2d{1, 1}, true);
  EXPECT_TRUE(std::isinf(vertical.error));
}

// Five slanted rows of points, straight in the ideal image, bent by
// `truth` into what a photograph of them shows.
PointGroups bentLines(const DistortionParams& truth) {
  PointGroups groups;
  for (int row = 0; row < 5; row++) {
    Table<Point2d, 100>& g = groups.newElement();
    for (int i = 0; i < 9; i++) {
      const double x = -0.6 + 0.15 * i, y = -0.5 + 0.25 * row + 0.1 * x;
      Point2d p;
      distortNormalized(truth, x, y, p.x, p.y);
      g.append(p);
    }
  }
  return groups;
}

// The line fit straightens the rows again, to the bit of the fit as first
// written.
TEST(MeasuredLensData, TheLineFitStraightensWhatTheModelBent) {
  const DistortionParams truth{1.0, 0.08, -0.02, 1.0, 0.0, 0.0};
  const PointGroups groups = bentLines(truth);
  MeasuredCameraDistortion d;
  EXPECT_EQ(d.fitToLines(groups).getHead(), nullptr);
  const DistortionParams got = d.params;
  EXPECT_EQ(got.k1, 0x1.47ae147ae14f6p-4);
  EXPECT_EQ(got.k2, -0x1.47ae147ae1731p-6);
  // The terms a line fit cannot see stay pinned.
  EXPECT_EQ(got.k0, 1.0);
  EXPECT_EQ(got.squeeze, 1.0);
  EXPECT_EQ(got.lambda_x, 0.0);
  EXPECT_EQ(got.lambda_y, 0.0);
  EXPECT_LT(d.linesError(got, groups), 1e-9);
}

// A start whose error is not a number compares neither better nor worse
// than any vertex; the fits start from the identity instead, and land
// where a fit from the identity lands, to the bit (where that start used
// to stay in every centroid, and the one-by-one search read errors it had
// not asked for).
TEST(MeasuredLensData, AStartWithoutAnErrorFitsAsTheIdentityWould) {
  const DistortionParams truth{1.0, 0.05, -0.01, 1.0, 0.0, 0.0};
  const PointGroups groups = bentLines(truth);
  const std::string text = gridFile(truth, 4);
  LensDataPoints points;
  ASSERT_EQ(MeasuredCameraDistortion().parseLensProfile(text.data(), text.size(), points).getHead(), nullptr);
  const struct {
    const char* name;
    void (*fit)(MeasuredCameraDistortion&, const PointGroups&, const LensDataPoints&);
  } fits[] = {
      {"lines", [](MeasuredCameraDistortion& d, const PointGroups& g, const LensDataPoints&) { d.fitToLines(g); }},
      {"points", [](MeasuredCameraDistortion& d, const PointGroups&,
                    const LensDataPoints& p) { d.fitToPoints(p, false, false); }},
      {"points with border", [](MeasuredCameraDistortion& d, const PointGroups&,
                                const LensDataPoints& p) { d.fitToPointsWithBorder(p, true); }},
  };
  for (const auto& f : fits) {
    MeasuredCameraDistortion usual;
    f.fit(usual, groups, points);
    for (int k = 0; k < DistortionParams::kCount; k++) {
      SCOPED_TRACE(std::string(f.name) + ", not-a-number parameter " + std::to_string(k));
      MeasuredCameraDistortion d;
      d.params[k] = NAN;
      f.fit(d, groups, points);
      for (int j = 0; j < DistortionParams::kCount; j++) EXPECT_EQ(d.params[j], usual.params[j]) << "parameter " << j;
    }
  }
}

TEST(MeasuredLensData, TheFitsDrawTheirStartFromTheFixedGenerator) {
  FitRandom r;
  // The first draws of the documented sequence, and all in [0, 1].
  float first = r.next();
  FitRandom again;
  EXPECT_EQ(again.next(), first);
  for (int i = 0; i < 10000; i++) {
    const float v = r.next();
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
  // The other fits land near the truth as well.
  const DistortionParams truth{1.0, 0.05, -0.01, 1.0, 0.0, 0.0};
  const std::string text = gridFile(truth, 4);
  MeasuredCameraDistortion d;
  LensDataPoints points;
  ASSERT_EQ(d.parseLensProfile(text.data(), text.size(), points).getHead(), nullptr);
  MeasuredCameraDistortion b = d;
  EXPECT_EQ(b.fitToPointsWithBorder(points, true).getHead(), nullptr);
  EXPECT_NEAR(b.params.k1, 0.05, 0.01);
  EXPECT_EQ(b.params.squeeze, 1.0);
  MeasuredCameraDistortion g = d;
  g.fitByGradientDescent(points);
  EXPECT_LT(g.pointsError(g.params, points), d.pointsError(DistortionParams(), points));
}

}  // namespace
// The fit's result to the bit, for files with and without a border line,
// turned and shifted: the searches may be reorganised (the errors of an
// iteration's candidates computed together), never their answer.
TEST(MeasuredLensData, TheFitIsTheSameToTheBit) {
  KaloTest::TempFolder dir;
  const struct {
    DistortionParams truth;
    DistortionParams fitted;
  } cases[] = {
      {{0.98, 0.06, -0.02, 1.0, 0.0, 0.0},
       {0x1.f5c31d86dbf8ap-1, 0x1.ea5594837bdf9p-5, -0x1.3f5d36ae8997ep-6, 0x1.fb703dac54ba8p-1, -0x1.b6c640e31a831p-9,
        0x1.c431a5ea46a08p-7}},
      {{1.01, -0.09, 0.02, 1.02, 0.03, -0.02},
       {0x1.028f4d1569af3p+0, -0x1.709c1b225b32ep-4, 0x1.477bb0624e0b6p-6, 0x1.051f9dff3bf4dp+0, 0x1.ebe3e9a11fa35p-6,
        -0x1.47af14e8241bbp-6}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write("grid.lens", gridFile(c.truth, 7, 0.01, 1.5, -0.5, true));
    MeasuredCameraDistortion d;
    ASSERT_EQ(d.init(path.c_str()).getHead(), nullptr);
    for (int k = 0; k < 6; k++) EXPECT_EQ(d.params[k], c.fitted[k]) << "parameter " << k << " of k1 " << c.truth.k1;
  }
}

}  // namespace KUtils
