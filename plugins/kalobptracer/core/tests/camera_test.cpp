// The camera's thin lens and shutter: the geometry of its rays, and what a
// render through it shows (a defocused or moving patch spreads as far as
// the lens or the motion says, by every strategy alike).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "render_helpers.h"

using namespace bpttest;

namespace {

Camera lensCamera(float aperture, float focus, Vec3 motion) {
  Camera c;
  c.position = Vec3(0.3f, -0.2f, 1.0f);
  c.forward = Vec3(0.1f, 0.05f, -1.0f);
  c.fovRadians = 0.7f;
  c.width = 40;
  c.height = 30;
  c.aperture = aperture;
  c.focusDistance = focus;
  c.shutterOpen = motion.x != 0 || motion.y != 0 || motion.z != 0;
  c.motion = motion;
  c.prepare();
  return c;
}

float lcg(std::uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return float(s >> 8) * (1.0f / 16777216.0f);
}

}  // namespace

TEST(BptCamera, ThinLensRaysMeetOnTheFocusPlaneAndProjectBack) {
  struct Case {
    const char* name;
    float aperture, focus;
    Vec3 motion;
  };
  const Case cases[] = {{"pinhole", 0.0f, 1.0f, Vec3()},
                        {"lens", 0.25f, 3.0f, Vec3()},
                        {"wide lens, near focus", 2.0f, 0.5f, Vec3()},
                        {"lens on a moving camera", 0.25f, 3.0f, Vec3(0.4f, 0.1f, -0.2f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Camera cam = lensCamera(c.aperture, c.focus, c.motion);
    std::uint32_t seed = 7;
    for (int k = 0; k < 200; ++k) {
      const float time = c.motion.x != 0 ? lcg(seed) : 0.0f;
      const float sx = lcg(seed) * float(cam.width), sy = lcg(seed) * float(cam.height);
      const Vec3 centre = cam.position + c.motion * time;
      const Vec3 pinhole = cam.direction(sx, sy);
      // The point of the image on the focus plane.
      const Vec3 focusPoint = centre + pinhole * (c.focus / dot(pinhole, cam.forward));
      for (int j = 0; j < 4; ++j) {
        const Vec3 lens = cam.lensPoint(lcg(seed), lcg(seed), time);
        const Vec3 off = lens - centre;
        EXPECT_NEAR(dot(off, cam.forward), 0.0f, 1e-5f) << "the lens lies across the view";
        EXPECT_LE(length(off), 0.5f * c.aperture + 1e-5f);
        const Vec3 d = cam.directionFrom(lens, sx, sy, time);
        EXPECT_NEAR(length(d), 1.0f, 1e-5f);
        // The ray from the lens point reaches the image's focus point.
        const float t = dot(focusPoint - lens, cam.forward) / dot(d, cam.forward);
        EXPECT_LT(length(lens + d * t - focusPoint), 1e-4f * (1.0f + c.focus));
        // A point anywhere along the ray projects back to the image point.
        for (const float along : {0.3f, 2.0f, 25.0f}) {
          float px = -1, py = -1;
          ASSERT_TRUE(cam.projectFrom(lens, lens + d * along, time, px, py));
          EXPECT_NEAR(px, sx, 2e-3f);
          EXPECT_NEAR(py, sy, 2e-3f);
        }
        // Behind the lens nothing projects.
        float px, py;
        EXPECT_FALSE(cam.projectFrom(lens, lens - d, time, px, py));
      }
    }
  }
}

TEST(BptCamera, LensPointsAreUniformOverTheDisc) {
  // Chi-square over 8 rings of equal area times 8 sectors.
  const Camera cam = lensCamera(0.5f, 2.0f, Vec3());
  const int n = 64000, bins = 64;
  std::vector<int> count(bins, 0);
  std::uint32_t seed = 11;
  for (int i = 0; i < n; ++i) {
    const Vec3 off = cam.lensPoint(lcg(seed), lcg(seed), 0.0f) - cam.position;
    const float x = dot(off, cam.right) / 0.25f, y = dot(off, cam.trueUp) / 0.25f;
    const float r2 = x * x + y * y;
    ASSERT_LE(r2, 1.0f + 1e-5f);
    const int ring = std::min(7, int(r2 * 8.0f));
    const float phi = std::atan2(y, x) + 3.14159265f;
    const int sector = std::min(7, int(phi / (2.0f * 3.14159265f) * 8.0f));
    count[std::size_t(ring * 8 + sector)]++;
  }
  double chi2 = 0, e = double(n) / bins;
  for (int c : count) chi2 += (c - e) * (c - e) / e;
  EXPECT_LT(chi2, 120.0);  // p about 3e-5 at 63 degrees of freedom
}

// A bladed opening: the lens points fall uniformly over the regular
// polygon its blades make (chi-square over a 12 x 12 grid, each cell
// expecting its share of the polygon's area), none outside it, every
// corner reached, for three to twenty blades at any rotation.
TEST(BptCamera, BladedLensPointsAreUniformOverTheirPolygon) {
  struct Case {
    int blades;
    float rotation;
  };
  const Case cases[] = {{3, 0.0f}, {5, 0.3f}, {6, 0.2618f}, {8, -1.0f}, {20, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blades << " blades at " << c.rotation);
    Camera cam = lensCamera(0.5f, 2.0f, Vec3());
    cam.blades = c.blades;
    cam.bladeRotation = c.rotation;
    const double step = 2.0 * 3.14159265358979 / c.blades, inner = std::cos(step / 2);
    // Inside the polygon: on the centre's side of every side.
    auto inside = [&](double x, double y, double slack) {
      for (int k = 0; k < c.blades; ++k) {
        const double a = c.rotation + step * (k + 0.5);
        if (x * std::cos(a) + y * std::sin(a) > inner + slack) return false;
      }
      return true;
    };
    constexpr int kG = 12, kSub = 24, kN = 120000;
    std::vector<double> expected(kG * kG, 0.0), seen(kG * kG, 0.0);
    double area = 0;
    for (int i = 0; i < kG * kSub; ++i)
      for (int j = 0; j < kG * kSub; ++j) {
        const double x = -1 + 2 * (i + 0.5) / (kG * kSub), y = -1 + 2 * (j + 0.5) / (kG * kSub);
        if (!inside(x, y, 0)) continue;
        expected[std::size_t(i / kSub * kG + j / kSub)] += 1;
        area += 1;
      }
    std::vector<double> corner(std::size_t(c.blades), 0.0);
    std::uint32_t seed = 23;
    for (int n = 0; n < kN; ++n) {
      const Vec3 off = cam.lensPoint(lcg(seed), lcg(seed), 0.0f) - cam.position;
      ASSERT_NEAR(dot(off, cam.forward), 0.0f, 1e-6f);
      const double x = dot(off, cam.right) / 0.25f, y = dot(off, cam.trueUp) / 0.25f;
      ASSERT_TRUE(inside(x, y, 1e-5)) << x << " " << y;
      seen[std::size_t(std::min(kG - 1, int((x + 1) / 2 * kG)) * kG + std::min(kG - 1, int((y + 1) / 2 * kG)))] += 1;
      for (int k = 0; k < c.blades; ++k)
        corner[std::size_t(k)] =
            std::max(corner[std::size_t(k)], x * std::cos(c.rotation + step * k) + y * std::sin(c.rotation + step * k));
    }
    for (double r : corner) EXPECT_GT(r, 0.97);
    double chi2 = 0;
    int cells = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const double e = expected[i] / area * kN;
      if (e < 20) continue;  // the polygon's edge cells, checked by `inside`
      chi2 += (seen[i] - e) * (seen[i] - e) / e;
      cells++;
    }
    // The 99.9 % point of chi-square (Wilson and Hilferty).
    const double dof = cells - 1, z = 3.09, w = 2.0 / (9.0 * dof);
    EXPECT_LT(chi2, dof * std::pow(1 - w + z * std::sqrt(w), 3)) << cells << " cells";
  }
}

// A small white patch lit by a point light in the dark, seen straight on:
// the spread of its image (the variance of the image's energy about its
// centroid, per axis, in pixels squared) is the patch's own, plus the
// circle of confusion of a lens focused elsewhere, plus the camera's path
// or the patch's own over the shutter, by every strategy.
TEST(BptCamera, DefocusAndMotionSpreadAPatchAsTheLensAndShutterSay) {
  const int size = 48;
  const float fov = 0.4f, half = 0.04f;
  struct Case {
    const char* name;
    float depth, aperture, focus, motionX;
    int blades = 0;
    float patchX = 0.0f;  // the patch's own travel over the shutter
  };
  const Case cases[] = {{"pinhole", 4.0f, 0.0f, 1.0f, 0.0f},
                        {"lens focused on the patch", 4.0f, 0.4f, 4.0f, 0.0f},
                        {"lens focused in front of the patch", 4.0f, 0.4f, 2.0f, 0.0f},
                        {"lens focused behind the patch", 2.0f, 0.4f, 4.0f, 0.0f},
                        {"pinhole moving across", 4.0f, 0.0f, 1.0f, 0.2f},
                        {"six blades focused in front of the patch", 4.0f, 0.4f, 2.0f, 0.0f, 6},
                        {"three blades focused behind the patch", 2.0f, 0.4f, 4.0f, 0.0f, 3},
                        {"patch moving across", 4.0f, 0.0f, 1.0f, 0.0f, 0, 0.2f}};
  struct Mode {
    const char* name;
    int algorithm;
  };
  const Mode modes[] = {
      {"eye paths only", kEyePathsOnly}, {"bidirectional", kBidirectional}, {"light paths only", kLightPathsOnly}};
  const float ipd = float(size) * 0.5f / std::tan(fov * 0.5f);
  for (const Case& c : cases)
    for (const Mode& m : modes) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << m.name);
      Scene s;
      Material white;
      white.color = Vec3(1, 1, 1);
      const int wm = s.addMaterial(white);
      if (c.patchX == 0) {
        s.addQuad(Vec3(-half, -half, -c.depth), Vec3(2 * half, 0, 0), Vec3(0, 2 * half, 0), wm);
      } else {
        // Two triangles going from left of the centre to right of it.
        const Vec3 a(-half - 0.5f * c.patchX, -half, -c.depth),
            b = a + Vec3(2 * half, 0, 0), d = a + Vec3(0, 2 * half, 0), e = a + Vec3(2 * half, 2 * half, 0),
            m(c.patchX, 0, 0);
        s.addMovingTriangle(a, b, e, a + m, b + m, e + m, wm);
        s.addMovingTriangle(a, e, d, a + m, e + m, d + m, wm);
      }
      s.addPointLight(Vec3(0, 0, -c.depth + 0.5f), Vec3(1, 1, 1));
      s.camera.position = Vec3(-0.5f * c.motionX, 0, 0);
      s.camera.fovRadians = fov;
      s.camera.width = s.camera.height = size;
      s.camera.aperture = c.aperture;
      s.camera.focusDistance = c.focus;
      s.camera.blades = c.blades;
      s.camera.bladeRotation = 0.4f;
      s.camera.shutterOpen = c.motionX != 0;
      s.camera.motion = Vec3(c.motionX, 0, 0);
      s.prepare();
      BPTSettings st;
      st.algorithm = m.algorithm;
      st.maxPathVertices = 3;
      // Light paths alone reach the patch from the light rarely.
      st.iterationCount = m.algorithm == kLightPathsOnly ? 480 : 96;
      const RenderResult r = render(s, st);
      ASSERT_TRUE(r.ok);
      double sum = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          const double v = r.at(x, y).x;
          ASSERT_GE(v, 0.0);
          const double px = x + 0.5 - size * 0.5, py = y + 0.5 - size * 0.5;
          sum += v;
          sx += v * px;
          sy += v * py;
          sxx += v * px * px;
          syy += v * py * py;
        }
      ASSERT_GT(sum, 0.0);
      const double mx = sx / sum, my = sy / sum;
      const double varX = sxx / sum - mx * mx, varY = syy / sum - my * my;
      // The patch's square image and the pixel's box, the lens's disc (a
      // quarter of its radius squared per axis) or polygon of n blades
      // ((2 + cos(2 pi / n)) / 12 of its corners' radius squared, 0.208 for
      // six, 0.125 for three), the motion's segment.
      const double side = 2.0 * half * ipd / c.depth;
      const double own = (side * side + 1.0) / 12.0;
      const double coc = c.aperture > 0 ? 0.5 * c.aperture * std::fabs(c.depth - c.focus) / c.depth * ipd / c.focus : 0;
      const double streak = (c.motionX + c.patchX) * ipd / c.depth;
      const double opening = c.blades ? (2.0 + std::cos(2.0 * 3.14159265358979 / c.blades)) / 12.0 : 0.25;
      const double expectX = own + coc * coc * opening + streak * streak / 12.0, expectY = own + coc * coc * opening;
      EXPECT_NEAR(mx, 0.0, 0.25);
      EXPECT_NEAR(my, 0.0, 0.25);
      EXPECT_NEAR(varX, expectX, 0.1 * expectX + 0.1);
      EXPECT_NEAR(varY, expectY, 0.1 * expectY + 0.1);
    }
}

// A small square light facing the camera in the dark, in focus or far out
// of it: every strategy that sees it gives it the same light (eye rays
// meeting it, its own points joined to the lens, and both weighed
// together), and the bokeh of the defocused light is smooth where the
// light's points joined to the lens make it: eye rays alone find it
// through one lens point in many.
TEST(BptCamera, ALightSeenThroughTheLensIsAsBrightByEveryStrategy) {
  const int size = 32;
  struct Case {
    const char* name;
    float aperture, focus;
    int blades;
  };
  const Case cases[] = {
      {"pinhole", 0.0f, 1.0f, 0}, {"lens far out of focus", 0.5f, 1.5f, 0}, {"six blades", 0.5f, 1.5f, 6}};
  struct Mode {
    const char* name;
    int algorithm;
  };
  const Mode modes[] = {
      {"eye paths only", kEyePathsOnly}, {"bidirectional", kBidirectional}, {"light paths only", kLightPathsOnly}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double sums[3] = {0, 0, 0}, spread[3] = {0, 0, 0};
    for (int m = 0; m < 3; ++m) {
      SCOPED_TRACE(modes[m].name);
      Scene s;
      s.addAreaLight(Vec3(-0.05f, -0.05f, -4.0f), Vec3(0.1f, 0, 0), Vec3(0, 0.1f, 0), Vec3(50, 50, 50));
      s.camera.fovRadians = 0.3f;
      s.camera.width = s.camera.height = size;
      s.camera.aperture = c.aperture;
      s.camera.focusDistance = c.focus;
      s.camera.blades = c.blades;
      s.prepare();
      BPTSettings st;
      st.algorithm = modes[m].algorithm;
      st.maxPathVertices = 2;
      st.iterationCount = 64;
      const RenderResult r = render(s, st);
      ASSERT_TRUE(r.ok);
      // The light's energy over the image, and the spread of the pixels
      // inside the bokeh's core (the middle 6 x 6).
      double core = 0, core2 = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          const double v = r.at(x, y).x;
          ASSERT_GE(v, 0.0);
          sums[m] += v;
          if (x >= size / 2 - 3 && x < size / 2 + 3 && y >= size / 2 - 3 && y < size / 2 + 3) core += v, core2 += v * v;
        }
      const double mean = core / 36, sd = std::sqrt(std::max(0.0, core2 / 36 - mean * mean));
      ASSERT_GT(mean, 0.0);
      spread[m] = sd / mean;
    }
    // The light's radiance over its image: its side of ipd / 4 pixels.
    float ipd = 0;
    {
      Camera cam;
      cam.fovRadians = 0.3f;
      cam.width = cam.height = size;
      cam.prepare();
      ipd = cam.imagePlaneDistance;
    }
    const double expected = 50.0 * (0.1 * ipd / 4) * (0.1 * ipd / 4);
    // Eye rays find the light in a few pixels, through a part of the lens:
    // their sum is the noisiest.
    EXPECT_NEAR(sums[0] / expected, 1.0, 0.1) << sums[0] << " against " << expected;
    EXPECT_NEAR(sums[1] / expected, 1.0, 0.01) << sums[1] << " against " << expected;
    EXPECT_NEAR(sums[2] / expected, 1.0, 0.01) << sums[2] << " against " << expected;
    if (c.aperture > 0) {
      // The eye rays' bokeh is grainy; the joined points' smooth.
      EXPECT_GT(spread[0], 0.2) << spread[0];
      EXPECT_LT(spread[1], 0.5 * spread[0]) << spread[1] << " against " << spread[0];
      EXPECT_LT(spread[2], 0.5 * spread[0]) << spread[2] << " against " << spread[0];
    }
  }
}
