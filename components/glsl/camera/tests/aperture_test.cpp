// The lens openings: discs and blade polygons uniform over their area, the
// centre bias and anisotropy, the optical vignetting's cut, and the bitmap
// aperture drawing its points in proportion to the image's light.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "kbitmaps/bitmapfactory.h"
#include "physcamera/bitmapaperture.h"
#include "testcamera.h"

namespace KUtils {
namespace {

using test::Camera;
using test::Render;

constexpr double kPi = 3.14159265358979323846;

// Chi-square of lens points (unit aperture) over the cells of a 20 x 20
// grid on [-1, 1]² that lie wholly inside the shape, against a density
// uniform over the shape's area; the points outside those cells make one
// more bin. Returns chi² / degrees of freedom's bound: below 1 passes.
double uniformityRatio(const std::vector<float>& xs, const std::vector<float>& ys,
                       const std::function<bool(double, double)>& inside, double area) {
  const int G = 20;
  std::vector<double> counts(G * G, 0.0);
  std::vector<bool> full(G * G, false);
  double fullArea = 0.0;
  const double cell = 2.0 / G;
  for (int i = 0; i < G; i++)
    for (int j = 0; j < G; j++) {
      const double x0 = -1.0 + j * cell, y0 = -1.0 + i * cell;
      full[i * G + j] =
          inside(x0, y0) && inside(x0 + cell, y0) && inside(x0, y0 + cell) && inside(x0 + cell, y0 + cell);
      if (full[i * G + j]) fullArea += cell * cell;
    }
  double rest = 0.0;
  for (std::size_t k = 0; k < xs.size(); k++) {
    const int j = int(std::floor((xs[k] + 1.0) / cell)), i = int(std::floor((ys[k] + 1.0) / cell));
    if (i >= 0 && i < G && j >= 0 && j < G && full[i * G + j])
      counts[i * G + j]++;
    else
      rest++;
  }
  const double N = double(xs.size());
  double chi2 = 0.0;
  int bins = 0;
  for (int k = 0; k < G * G; k++)
    if (full[k]) {
      const double e = N * cell * cell / area;
      chi2 += (counts[k] - e) * (counts[k] - e) / e;
      bins++;
    }
  const double eRest = N * (area - fullArea) / area;
  if (eRest > 5.0) {
    chi2 += (rest - eRest) * (rest - eRest) / eRest;
    bins++;
  }
  const double dof = bins - 1;
  // Five standard deviations above the mean of the distribution.
  return chi2 / (dof + 5.0 * std::sqrt(2.0 * dof));
}

struct Samples {
  std::vector<float> x, y;
  int rejected = 0;
};

// Lens points of the record's aperture, on the unit aperture.
Samples draw(const Camera& c, const PhysicalCameraParams& P, int n, double xs = 0.0, double ys = 0.0,
             unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  Samples s;
  const float R = P.apertureDiameter * 0.5f;
  for (int i = 0; i < n; i++) {
    float lx, ly;
    Color w(1.0f);
    if (!c.sampleAperture(P, xs, ys, uni(rng), uni(rng), true, &w, lx, ly)) {
      s.rejected++;
      continue;
    }
    s.x.push_back(lx / R);
    s.y.push_back(ly / R);
  }
  return s;
}

bool insidePolygon(double x, double y, int n, double rotation) {
  // Inside every edge of the regular polygon with corners on the unit
  // circle at 2 pi k / n + rotation.
  for (int k = 0; k < n; k++) {
    const double a0 = 2 * kPi * k / n + rotation, a1 = 2 * kPi * (k + 1) / n + rotation;
    const double ex = std::cos(a1) - std::cos(a0), ey = std::sin(a1) - std::sin(a0);
    if (ex * (y - std::sin(a0)) - ey * (x - std::cos(a0)) < -1e-6) return false;
  }
  return true;
}

TEST(Aperture, ACircularApertureIsUniformOverTheDisc) {
  Camera c;
  Render r;
  r.setUp(c);
  const PhysicalCameraParams& P = c.record(0);
  const Samples s = draw(c, P, 200000);
  ASSERT_EQ(s.rejected, 0);
  for (std::size_t i = 0; i < s.x.size(); i++) ASSERT_LE(std::hypot(s.x[i], s.y[i]), 1.0 + 1e-5);
  EXPECT_LT(uniformityRatio(
                s.x, s.y, [](double x, double y) { return x * x + y * y <= 1.0; }, kPi),
            1.0);
}

TEST(Aperture, BladesMakeTheirPolygonUniformly) {
  for (int blades : {3, 5, 6, 9})
    for (float rotation : {0.0f, 0.4f}) {
      SCOPED_TRACE(std::to_string(blades) + " blades at " + std::to_string(rotation));
      Camera c;
      c.base.bladeCount = blades;
      c.base.bladeRotation = rotation;
      Render r;
      r.setUp(c);
      const PhysicalCameraParams& P = c.record(0);
      const Samples s = draw(c, P, 200000, 0, 0, unsigned(blades));
      const double area = 0.5 * blades * std::sin(2 * kPi / blades);
      double reach[9] = {0};
      for (std::size_t i = 0; i < s.x.size(); i++) {
        ASSERT_TRUE(insidePolygon(s.x[i], s.y[i], blades, rotation)) << s.x[i] << ", " << s.y[i];
        for (int k = 0; k < blades; k++) {
          const double a = 2 * kPi * k / blades + rotation;
          reach[k] = std::max(reach[k], s.x[i] * std::cos(a) + s.y[i] * std::sin(a));
        }
      }
      // The corners are reached: the polygon, not a disc inside it.
      for (int k = 0; k < blades; k++) EXPECT_GT(reach[k], 0.97) << "corner " << k;
      EXPECT_LT(uniformityRatio(
                    s.x, s.y, [&](double x, double y) { return insidePolygon(x, y, blades, rotation); }, area),
                1.0);
    }
  // With six blades and no rotation, v = 0 lies at angle 0 and v = 1/6 at
  // 60 degrees.
  Camera c;
  c.base.bladeCount = 6;
  Render r;
  r.setUp(c);
  float lx, ly;
  c.sampleAperture(c.record(0), 0, 0, 1.0f, 0.0f, false, nullptr, lx, ly);
  EXPECT_NEAR(std::atan2(ly, lx), 0.0, 1e-6);
  c.sampleAperture(c.record(0), 0, 0, 1.0f, 1.0f / 6.0f, false, nullptr, lx, ly);
  EXPECT_NEAR(std::atan2(ly, lx), kPi / 3, 1e-6);
  EXPECT_NEAR(std::hypot(lx, ly), c.record(0).apertureDiameter * 0.5, 1e-7);
}

TEST(Aperture, CentreBiasAndAnisotropyReshapeTheSample) {
  struct Case {
    float bias, anisotropy;
    double x, y;  // of the unit lens point for u = 0.25 at angle 0, and for angle 90 degrees
  } const cases[] = {
      {0.0f, 0.0f, 0.5, 0.5},
      {1.0f, 0.0f, std::sqrt(0.5), std::sqrt(0.5)},
      {-1.0f, 0.0f, 0.25, 0.25},
      {0.0f, 0.5f, 1.0, 0.25},
      {0.0f, -0.5f, 0.25, 1.0},
      {3.0f, 0.2f, std::sqrt(std::pow(0.25, 0.25)) / 0.8, std::sqrt(std::pow(0.25, 0.25)) * 0.8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.bias) + " " + std::to_string(k.anisotropy));
    Camera c;
    c.base.centerBias = k.bias;
    c.base.anisotropy = k.anisotropy;
    Render r;
    r.setUp(c);
    const float R = c.record(0).apertureDiameter * 0.5f;
    float lx, ly;
    c.sampleAperture(c.record(0), 0, 0, 0.25f, 0.0f, false, nullptr, lx, ly);
    EXPECT_NEAR(lx / R, k.x, 1e-6);
    EXPECT_NEAR(ly / R, 0.0, 1e-6);
    c.sampleAperture(c.record(0), 0, 0, 0.25f, 0.25f, false, nullptr, lx, ly);
    EXPECT_NEAR(lx / R, 0.0, 1e-6);
    EXPECT_NEAR(ly / R, k.y, 1e-6);
  }
  // A positive bias moves the points out to the rim, a negative one in to
  // the centre: the mean radius of r = sqrt(u^b) is 2 / (b + 2).
  Camera c;
  Render r;
  r.setUp(c);
  PhysicalCameraParams P = c.record(0);
  for (float bias : {0.0f, 2.0f, -2.0f}) {
    P.centerBias = bias;
    const double b = bias > 0.0f ? 1.0 / (bias + 1.0) : 1.0 - bias;
    const Samples s = draw(c, P, 40000);
    double mean = 0.0;
    for (std::size_t i = 0; i < s.x.size(); i++) mean += std::hypot(s.x[i], s.y[i]) / s.x.size();
    EXPECT_NEAR(mean, 2.0 / (b + 2.0), 0.005) << bias;
  }
}

TEST(Aperture, OpticalVignettingCutsTheOpeningToTheShiftedCircle) {
  Camera c;
  c.base.opticalVignetting = 1.0f;
  Render r(640, 480);
  r.setUp(c);
  const PhysicalCameraParams& P = c.record(0);
  // A corner of the screen: normalised distance 1 from the centre.
  const double xs = 0.5, ys = -0.375;
  const double cx = xs * 1.6, cy = ys * 1.6;
  const Samples s = draw(c, P, 200000, xs, ys);
  EXPECT_LT(s.rejected, 200000 / 1000);  // retries find a point nearly always
  double mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < s.x.size(); i++) {
    ASSERT_LE((cx - s.x[i]) * (cx - s.x[i]) + (cy - s.y[i]) * (cy - s.y[i]), 1.0 + 1e-5);
    ASSERT_LE(std::hypot(s.x[i], s.y[i]), 1.0 + 1e-5);
    mx += s.x[i];
    my += s.y[i];
  }
  // Uniform over the lens-shaped overlap of the two unit circles: its
  // centroid is half way between their centres.
  mx /= s.x.size();
  my /= s.x.size();
  EXPECT_NEAR(mx, cx * 0.5, 0.005);
  EXPECT_NEAR(my, cy * 0.5, 0.005);
  const double overlap = 2.0 * std::acos(0.5) - 0.5 * std::sqrt(3.0);
  EXPECT_LT(
      uniformityRatio(
          s.x, s.y,
          [&](double x, double y) { return x * x + y * y <= 1.0 && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 1.0; },
          overlap),
      1.0);
  // At the centre nothing is cut.
  EXPECT_EQ(draw(c, P, 10000).rejected, 0);
  // A circle no sample can reach: 32 tries, then weight 0.
  PhysicalCameraParams far = P;
  far.opticalVignetting = 10.0f;
  Color w(1.0f);
  float lx, ly;
  EXPECT_FALSE(c.sampleAperture(far, xs, ys, 0.3f, 0.3f, true, &w, lx, ly));
  EXPECT_EQ(w.r, 0.0f);
  EXPECT_EQ(w.b, 0.0f);
  // Without vignetting asked (the way back to the screen), no cut.
  w = Color(1.0f);
  EXPECT_TRUE(c.sampleAperture(far, xs, ys, 0.3f, 0.3f, false, &w, lx, ly));
  EXPECT_EQ(w.r, 1.0f);
}

TEST(Aperture, ARejectedSampleRetriesWithTheSamplesOwnGenerator) {
  // The retry's values come from a 48-bit generator seeded by the sample's
  // bits: the point accepted is the unvignetted point of those values.
  Camera c;
  c.base.opticalVignetting = 1.0f;
  Render r(640, 480);
  r.setUp(c);
  PhysicalCameraParams P = c.record(0);
  const double xs = 0.5, ys = -0.375;  // the corner: centre of the cut at (0.8, -0.6)
  int checked = 0;
  for (int i = 0; i < 200 && checked < 20; i++) {
    const float u = 0.9f + 0.0005f * i, v = 0.6f;  // far side of the lens: rejected first
    float lx, ly;
    PhysicalCameraParams open = P;
    open.opticalVignetting = 0.0f;
    c.sampleAperture(open, xs, ys, u, v, false, nullptr, lx, ly);
    const float R = P.apertureDiameter * 0.5f;
    if ((0.8 - lx / R) * (0.8 - lx / R) + (-0.6 - ly / R) * (-0.6 - ly / R) <= 1.0) continue;
    double du = u, dv = v;
    std::uint64_t bu, bv;
    std::memcpy(&bu, &du, 8);
    std::memcpy(&bv, &dv, 8);
    std::uint64_t state = ((bv << 26) | (bv >> 38)) ^ bu;
    state = (state * 25214903917ull + 11) % (1ull << 48);
    const float u2 = float(double(state >> 18) / 1073741824.0);
    state = (state * 25214903917ull + 11) % (1ull << 48);
    const float v2 = float(double(state >> 18) / 1073741824.0);
    float ex, ey;
    c.sampleAperture(open, xs, ys, u2, v2, false, nullptr, ex, ey);
    if ((0.8 - ex / R) * (0.8 - ex / R) + (-0.6 - ey / R) * (-0.6 - ey / R) > 1.0) continue;  // a second retry
    float gx, gy;
    Color w(1.0f);
    ASSERT_TRUE(c.sampleAperture(P, xs, ys, u, v, true, &w, gx, gy));
    EXPECT_EQ(gx, ex);
    EXPECT_EQ(gy, ey);
    EXPECT_EQ(w.r, 1.0f);
    checked++;
  }
  EXPECT_GT(checked, 5);
}

// An image of n x n texels from a function of the texel.
std::unique_ptr<MipMapBmpFloatBuf> image(int n, const std::function<AColor(int, int)>& f) {
  std::vector<AColor> px(std::size_t(n * n));
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) px[std::size_t(y * n + x)] = f(x, y);
  std::unique_ptr<MipMapBmpFloatBuf> b(createBitmapBufferOfKind(1));
  EXPECT_EQ(b->initFromPixels(px.data(), n, n).getHead(), nullptr);
  return b;
}

TEST(BitmapApertureSampler, DrawsPointsInProportionToTheImagesLight) {
  const int n = 8;
  auto img = image(n, [](int x, int y) {
    if (x == 2 && y == 5) return AColor(NAN, 1, 1, 1);         // no number: never chosen
    if (x == 6 && y == 1) return AColor(-4, -4, -4, 1);        // negative: closed
    if (y == 3) return AColor(0, 0, 0, 1);                     // a dark row
    return AColor(0.2f + 0.1f * x, 0.5f, 0.05f * (y + 1), 1);  // tinted ramp
  });
  BitmapAperture a;
  a.build(*img, n);
  ASSERT_TRUE(a.usable());
  // The luminance the table sees at each cell, by the image's own lookup.
  std::vector<double> lum(n * n);
  double total = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      AColor c;
      img->getColor(c, TexUV{(j + 0.5f) / n, (i + 0.5f) / n}, 1);
      // A channel that is no number leaves the cell out (the lookup blends
      // the texel into its neighbours' cells too).
      double l = (std::max(0.0f, c.r) + std::max(0.0f, c.g) + std::max(0.0f, c.b)) / 3.0;
      if (!std::isfinite(c.r + c.g + c.b)) l = 0.0;
      lum[i * n + j] = l;
      total += l;
    }
  EXPECT_NEAR(a.averageLuminance(), total / (n * n), 1e-6);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  const int N = 400000;
  std::vector<double> counts(n * n, 0.0);
  double energy[3] = {0, 0, 0};
  for (int k = 0; k < N; k++) {
    float lx, ly, intensity;
    Color colour;
    a.sample(0, 0, uni(rng), uni(rng), lx, ly, intensity, colour);
    ASSERT_GE(lx, -1.0f);
    ASSERT_LE(lx, 1.0f);
    const int j = std::min(n - 1, int((lx + 1.0f) * 0.5f * n)), i = std::min(n - 1, int((ly + 1.0f) * 0.5f * n));
    counts[i * n + j]++;
    ASSERT_GT(lum[i * n + j], 0.0) << "a point in a closed cell " << i << ", " << j;
    ASSERT_TRUE(std::isfinite(intensity));
    energy[0] += colour.r * intensity / N;
    energy[1] += colour.g * intensity / N;
    energy[2] += colour.b * intensity / N;
  }
  double chi2 = 0.0;
  int bins = 0;
  for (int k = 0; k < n * n; k++)
    if (lum[k] > 0.0) {
      const double e = N * lum[k] / total;
      chi2 += (counts[k] - e) * (counts[k] - e) / e;
      bins++;
    }
  EXPECT_LT(chi2, (bins - 1) + 5.0 * std::sqrt(2.0 * (bins - 1)));
  // The weight's expectation is the image's mean colour over its mean
  // luminance: a grey image passes exactly what a white disc would.
  double mean[3] = {0, 0, 0};
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      if (lum[i * n + j] <= 0.0) continue;
      AColor c;
      img->getColor(c, TexUV{(j + 0.5f) / n, (i + 0.5f) / n}, 1);
      mean[0] += c.r / (n * n);
      mean[1] += c.g / (n * n);
      mean[2] += c.b / (n * n);
    }
  for (int k = 0; k < 3; k++)
    EXPECT_NEAR(energy[k], mean[k] / a.averageLuminance(), 0.01 * mean[k] / a.averageLuminance());
}

TEST(BitmapApertureSampler, ConstantImagesAndImagesWithoutLight) {
  struct Case {
    float grey;
    bool affects;
    float scale;  // intensity x colour of every sample
  } const cases[] = {
      {1.0f, true, 1.2732395f}, {1.0f, false, 1.0f}, {0.5f, false, 1.0f}, {0.5f, true, 0.5f * 1.2732395f}};
  for (const Case& k : cases) {
    auto img = image(4, [&](int, int) { return AColor(k.grey, k.grey, k.grey, 1); });
    BitmapAperture a;
    a.affectsExposure = k.affects;
    EXPECT_NEAR(a.build(*img, 4), k.grey, 1e-6);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    for (int i = 0; i < 1000; i++) {
      float lx, ly, intensity;
      Color c;
      a.sample(0, 0, uni(rng), uni(rng), lx, ly, intensity, c);
      ASSERT_NEAR(intensity * c.r, k.scale, 1e-5);
    }
  }
  // Black: unusable, every point the centre with the weight kept.
  auto black = image(4, [](int, int) { return AColor(0, 0, 0, 1); });
  BitmapAperture a;
  a.build(*black, 4);
  EXPECT_FALSE(a.usable());
  float lx = 9, ly = 9, intensity = 9;
  Color c(0.0f);
  a.sample(0, 0, 0.3f, 0.8f, lx, ly, intensity, c);
  EXPECT_EQ(lx, 0.0f);
  EXPECT_EQ(ly, 0.0f);
  EXPECT_EQ(intensity, 1.0f);
  EXPECT_EQ(c.g, 1.0f);
  // A missing file and a resolution out of range are errors.
  EXPECT_NE(a.load("/nonexistent/aperture.png", 64).getHead(), nullptr);
  EXPECT_EQ(a.load("/nonexistent/aperture.png", 0).getCode(), 1);
}

TEST(BitmapApertureSampler, TheCameraTakesItsPointsAndTint) {
  // A single open texel in the top-right quarter: every lens point lies
  // there, scaled to the aperture, and the ray's weight takes its colour.
  auto img =
      image(2, [](int x, int y) { return x == 1 && y == 0 ? AColor(1.0f, 0.5f, 0.25f, 1) : AColor(0, 0, 0, 1); });
  BitmapAperture a;
  a.build(*img, 2);
  Camera c;
  c.base.apertureSampler = &a;
  Render r;
  r.setUp(c);
  const float R = c.record(0).apertureDiameter * 0.5f;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  float sx = 0, sy = 0;
  for (int i = 0; i < 200; i++) {
    const float lens[2] = {uni(rng), uni(rng)};
    Color w(1.0f);
    PhysicalCameraRay ray;
    c.getRay(ray, 320, 240, lens, 0.0, nullptr, &w, nullptr, nullptr);
    const float lx = float(ray.origin[0]) / R, ly = float(ray.origin[1]) / R;
    sx += lx > 0 ? 1 : -1;
    sy += ly > 0 ? 1 : -1;
    ASSERT_LE(std::fabs(lx), 1.0f + 1e-5f);
    // One texel of four: density 4 over the square, so s = 1/4, over the
    // average luminance (0.5833 / 4).
    const float scale = 0.25f / (((1.0f + 0.5f + 0.25f) / 3.0f) / 4.0f);
    EXPECT_NEAR(w.r, 1.0f * scale, 1e-4);
    EXPECT_NEAR(w.g, 0.5f * scale, 1e-4);
    EXPECT_NEAR(w.b, 0.25f * scale, 1e-4);
  }
  // All in one quarter of the square (which one depends on the image's
  // orientation in texture space).
  EXPECT_EQ(std::fabs(sx), 200.0f);
  EXPECT_EQ(std::fabs(sy), 200.0f);
}

}  // namespace
}  // namespace KUtils
