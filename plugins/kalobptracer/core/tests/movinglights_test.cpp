// Lights that move and turn over the shutter: every pixel sample sees a
// light where it stands and the way it points at the sample's time, its
// emission, direct sampling and surface alike, so that the image of a moving light is the mean of the images of
// the light standing at each time, by every strategy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "render_helpers.h"

namespace {

using namespace bpttest;

// The three ways a moving light reaches the image.
struct Mode {
  const char* name;
  int algorithm;
};
const Mode kModes[] = {
    {"eye paths", kEyePathsOnly}, {"light paths", kLightPathsOnly}, {"bidirectional", kBidirectional}};

constexpr int kSize = 28;

// A grey floor and back wall under a light going `motion` across over the
// shutter from `at`; the camera low, seeing the floor and the light's
// underside.
Scene litFloor(LightKind kind, Vec3 at, Vec3 motion) {
  Scene s;
  Material grey;
  grey.color = Vec3(0.6f, 0.6f, 0.6f);
  const int m = s.addMaterial(grey);
  s.addQuad(Vec3(-3, 0, -3), Vec3(0, 0, 6), Vec3(6, 0, 0), m);  // floor, facing up
  s.addQuad(Vec3(-3, 0, -2), Vec3(6, 0, 0), Vec3(0, 3, 0), m);  // back wall
  int i = -1;
  if (kind == LightKind::kArea)
    i = s.addAreaLight(at + Vec3(-0.2f, 0, -0.2f), Vec3(0.4f, 0, 0), Vec3(0, 0, 0.4f), Vec3(25, 25, 25));
  else if (kind == LightKind::kPoint)
    i = s.addPointLight(at, Vec3(4, 4, 4));
  else
    i = s.addSpotLight(at, Vec3(0, -1, 0.3f), Vec3(6, 6, 6), 0.9f, 1.4f);
  s.lights[std::size_t(i)].motion = motion;
  s.camera.position = Vec3(0, 0.45f, 3.2f);
  s.camera.forward = normalize(Vec3(0, 0.05f, -1));
  s.camera.fovRadians = 1.3f;
  s.camera.width = s.camera.height = kSize;
  s.prepare();
  return s;
}

std::vector<double> image(const Scene& scene, int algorithm, int passes, int vertices = 4) {
  BPTSettings s;
  s.algorithm = algorithm;
  s.mergeMode = 0;
  s.iterationCount = passes;
  s.maxPathVertices = vertices;
  const RenderResult r = render(scene, s);
  EXPECT_TRUE(r.ok);
  std::vector<double> img(std::size_t(kSize * kSize), 0.0);
  if (!r.ok) return img;
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) img[std::size_t(y * kSize + x)] = mean(r.at(x, y));
  return img;
}

double total(const std::vector<double>& a) {
  double t = 0;
  for (double v : a) t += v;
  return t;
}

// The share of the light two images put in different places (4 x 4 blocks,
// each image over its own total).
double misplaced(const std::vector<double>& a, const std::vector<double>& b) {
  const double ta = total(a), tb = total(b);
  double d = 0;
  for (int by = 0; by < kSize; by += 4)
    for (int bx = 0; bx < kSize; bx += 4) {
      double sa = 0, sb = 0;
      for (int y = by; y < std::min(kSize, by + 4); y++)
        for (int x = bx; x < std::min(kSize, bx + 4); x++) {
          sa += a[std::size_t(y * kSize + x)];
          sb += b[std::size_t(y * kSize + x)];
        }
      d += std::fabs(sa / ta - sb / tb);
    }
  return 0.5 * d;
}

// An area, point and spot light going 2.4 across the floor: by the eye's
// walks (next-event estimation and the light's surface met), the light's
// walks alone (their starts and the light's own point joined to the lens)
// and both, the image is the mean of the images of the light standing
// still at the middles of 24 equal parts of the shutter, and not the image
// of the light standing where the shutter opens.
TEST(BptMovingLights, AMovingLightIsTheMeanOfItsPlacesOverTheShutterByEveryStrategy) {
  struct Case {
    const char* name;
    LightKind kind;
  };
  const Vec3 at(-1.2f, 1.1f, 0.0f), motion(2.4f, 0, 0);
  for (const Case c :
       {Case{"area", LightKind::kArea}, Case{"point", LightKind::kPoint}, Case{"spot", LightKind::kSpot}}) {
    SCOPED_TRACE(c.name);
    const Scene moving = litFloor(c.kind, at, motion);
    ASSERT_TRUE(moving.moves);
    constexpr int kSteps = 24;
    std::vector<double> still(std::size_t(kSize * kSize), 0.0);
    for (int k = 0; k < kSteps; k++) {
      const std::vector<double> one =
          image(litFloor(c.kind, at + motion * ((float(k) + 0.5f) / kSteps), Vec3()), kEyePathsOnly, 64);
      for (std::size_t i = 0; i < still.size(); i++) still[i] += one[i] / kSteps;
    }
    ASSERT_GT(total(still), 0.0);
    const std::vector<double> opening = image(litFloor(c.kind, at, Vec3()), kEyePathsOnly, 64);
    EXPECT_GT(misplaced(opening, still), 0.1) << "the light moves too little to tell";
    for (const Mode& m : kModes) {
      SCOPED_TRACE(m.name);
      const std::vector<double> got = image(moving, m.algorithm, m.algorithm == kLightPathsOnly ? 2048 : 768);
      EXPECT_NEAR(total(got) / total(still), 1.0, 0.03);
      EXPECT_LT(misplaced(got, still), 0.04);
    }
  }
}

// v turned by angle a about the x axis, the right-handed way: worked out
// here apart from the scene's own turning.
Vec3 aboutX(Vec3 v, float a) {
  return Vec3(v.x, v.y * std::cos(a) - v.z * std::sin(a), v.y * std::sin(a) + v.z * std::cos(a));
}

enum class Shape { kSquare, kDisc, kSpot };

// The floor and wall lit by a light of `shape` whose centre stands at
// `centre` and that is turned by `tilt` about the x axis from pointing
// down; with `turn` it turns that much further about x over the shutter
// (and goes `motion`), without it stands still.
Scene tiltedLight(Shape shape, Vec3 centre, float tilt, float turn, Vec3 motion) {
  // (The floor's point light, which adds no surface, makes way.)
  Scene s = litFloor(LightKind::kPoint, centre, Vec3());
  s.lights.clear();
  const Vec3 down(0, -1, 0);
  int i = -1;
  if (shape == Shape::kSquare) {
    // A square facing down: e1 x e2 along -y.
    const Vec3 e1 = aboutX(Vec3(0.4f, 0, 0), tilt), e2 = aboutX(Vec3(0, 0, 0.4f), tilt);
    i = s.addAreaLight(centre - (e1 + e2) * 0.5f, e1, e2, Vec3(25, 25, 25));
  } else if (shape == Shape::kSpot) {
    i = s.addSpotLight(centre, aboutX(down, tilt), Vec3(6, 6, 6), 0.5f, 0.9f);
  } else {
    i = s.addDiscLight(centre, aboutX(down, tilt), 0.25f, Vec3(25, 25, 25));
  }
  Light& l = s.lights[std::size_t(i)];
  l.motion = motion;
  l.turnAxis = Vec3(1, 0, 0);
  l.turnAngle = turn;
  s.prepare();
  return s;
}

// An area light, a spot and a disc light tilting about a level axis over
// the shutter (the area light going across as well): by the eye's walks,
// the light's walks alone and both, the image is the mean of the images of
// the light standing still in 24 of its poses over the shutter, and not
// that of the light as it stands at the opening, nor turned the other way.
TEST(BptMovingLights, ATurningLightIsTheMeanOfItsPosesOverTheShutterByEveryStrategy) {
  struct Case {
    const char* name;
    Shape shape;
    float tilt, turn;
    Vec3 motion;
  };
  const Vec3 centre(0.0f, 1.3f, 0.2f);
  // (Turned away from the camera: a light a pixel wide seen straight
  // would leave its image's sum the noise of a few pixels.)
  const Case cases[] = {{"square, turning and going", Shape::kSquare, 0.2f, 1.2f, Vec3(1.2f, 0, 0)},
                        {"spot", Shape::kSpot, -0.2f, 1.0f, Vec3()},
                        {"disc", Shape::kDisc, 0.1f, 1.3f, Vec3(0, 0, -0.6f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shape kind = c.shape;
    const Scene moving = tiltedLight(kind, centre, c.tilt, c.turn, c.motion);
    ASSERT_TRUE(moving.moves);
    constexpr int kSteps = 24;
    std::vector<double> still(std::size_t(kSize * kSize), 0.0), mirrored = still;
    for (int k = 0; k < kSteps; k++) {
      const float t = (float(k) + 0.5f) / kSteps;
      const std::vector<double> one =
          image(tiltedLight(kind, centre + c.motion * t, c.tilt + c.turn * t, 0.0f, Vec3()), kEyePathsOnly, 48, 3);
      const std::vector<double> other =
          image(tiltedLight(kind, centre + c.motion * t, c.tilt - c.turn * t, 0.0f, Vec3()), kEyePathsOnly, 16, 3);
      for (std::size_t i = 0; i < still.size(); i++) {
        still[i] += one[i] / kSteps;
        mirrored[i] += other[i] / kSteps;
      }
    }
    ASSERT_GT(total(still), 0.0);
    const std::vector<double> opening = image(tiltedLight(kind, centre, c.tilt, 0.0f, Vec3()), kEyePathsOnly, 64, 3);
    EXPECT_GT(misplaced(opening, still), 0.08) << "the light turns too little to tell";
    EXPECT_GT(misplaced(mirrored, still), 0.08) << "turning either way looks alike";
    for (const Mode& m : kModes) {
      SCOPED_TRACE(m.name);
      const std::vector<double> got = image(moving, m.algorithm, m.algorithm == kLightPathsOnly ? 2048 : 768, 3);
      EXPECT_NEAR(total(got) / total(still), 1.0, 0.03);
      EXPECT_LT(misplaced(got, still), 0.04);
      std::printf("%s, %s: over the still poses' mean %.4f, misplaced %.4f\n", c.name, m.name,
                  total(got) / total(still), misplaced(got, still));
    }
  }
}

}  // namespace

namespace {

bool near(Vec3 a, Vec3 b, float tol) { return length(a - b) <= tol; }

float lcgUnit(std::uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return float(s >> 8) * (1.0f / 16777216.0f);
}

// What every strategy asks of a turning light at a time of the shutter is
// what it asks of the light standing still in its pose then: the surface a
// ray meets (distance and normal), emission and direct samples of the same
// numbers, and the emission densities of a point and direction.
TEST(BptMovingLights, ATurningLightAnswersAsItsStillPoseAtEachTime) {
  const Vec3 centre(0.1f, 1.2f, -0.3f), motion(0.8f, 0.1f, -0.4f);
  for (const Shape shape : {Shape::kSquare, Shape::kDisc, Shape::kSpot}) {
    SCOPED_TRACE(int(shape));
    const Scene moving = tiltedLight(shape, centre, 0.3f, 1.4f, motion);
    for (float t : {0.0f, 0.3f, 0.7f, 0.95f}) {
      SCOPED_TRACE(t);
      const Scene still = tiltedLight(shape, centre + motion * t, 0.3f + 1.4f * t, 0.0f, Vec3());
      const int i = int(moving.lights.size()) - 1;
      std::uint32_t seed = 5;
      for (int k = 0; k < 64; k++) {
        float u[4];
        for (float& x : u) x = lcgUnit(seed);
        Emission a, b;
        ASSERT_EQ(moving.sampleEmission(i, u, a, t), still.sampleEmission(i, u, b, 0.0f));
        EXPECT_TRUE(near(a.position, b.position, 1e-5f));
        EXPECT_TRUE(near(a.normal, b.normal, 1e-5f));
        // The direction is drawn about the light's normal or axis (about it
        // the frames may differ): the same angle from it.
        const Vec3 axisA = shape == Shape::kSpot ? aboutX(Vec3(0, -1, 0), 0.3f + 1.4f * t) : a.normal;
        const Vec3 axisB = shape == Shape::kSpot ? still.lights[std::size_t(i)].axis : b.normal;
        EXPECT_NEAR(dot(a.direction, axisA), dot(b.direction, axisB), 1e-5f);
        EXPECT_NEAR(a.directionPdf, b.directionPdf, 1e-4f * b.directionPdf);
        float pa, wa, pb, wb;
        moving.emissionPdfs(i, a.position, a.direction, pa, wa, t);
        still.emissionPdfs(i, b.position, b.direction, pb, wb, 0.0f);
        EXPECT_NEAR(wa, wb, 1e-4f * (1.0f + wb));
        EXPECT_NEAR(wa, b.directionPdf, 1e-4f * (1.0f + wb));
        // A point of the floor and wall lit directly.
        const Vec3 p(lcgUnit(seed) * 4 - 2, 0.0f, lcgUnit(seed) * 2 - 1.5f);
        Scene::DirectSample da, db;
        const bool ga = moving.sampleDirect(i, p, u, da, t), gb = still.sampleDirect(i, p, u, db, 0.0f);
        ASSERT_EQ(ga, gb);
        if (ga) {
          EXPECT_TRUE(near(da.position, db.position, 1e-5f));
          EXPECT_TRUE(near(da.dir, db.dir, 1e-5f));
          EXPECT_TRUE(near(da.normal, db.normal, 1e-5f));
          EXPECT_NEAR(da.radiance.x, db.radiance.x, 1e-4f * (1.0f + db.radiance.x));
          EXPECT_NEAR(da.directPdfW, db.directPdfW, 1e-4f * db.directPdfW);
        }
        if (shape == Shape::kSpot) continue;
        // A ray from the floor toward the light's surface.
        const Vec3 d = normalize(b.position - p);
        Hit ha, hb;
        const bool sa = moving.intersect(p, d, 1e30f, ha, t) && ha.light >= 0;
        const bool sb = still.intersect(p, d, 1e30f, hb, 0.0f) && hb.light >= 0;
        ASSERT_EQ(sa, sb);
        if (sa) {
          EXPECT_NEAR(ha.t, hb.t, 1e-4f);
          EXPECT_TRUE(near(ha.n, hb.n, 1e-5f));
        }
      }
    }
  }
}

}  // namespace
