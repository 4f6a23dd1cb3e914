// Lights that move over the shutter: every pixel sample sees a light where
// it stands at the sample's time, its emission, direct sampling and surface
// alike, so that the image of a moving light is the mean of the images of
// the light standing at each time, by every strategy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render_helpers.h"

namespace {

using namespace bpttest;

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

std::vector<double> image(const Scene& scene, int algorithm, int passes) {
  BPTSettings s;
  s.algorithm = algorithm;
  s.mergeMode = 0;
  s.iterationCount = passes;
  s.maxPathVertices = 4;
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
    struct Mode {
      const char* name;
      int algorithm;
    };
    for (const Mode m : {Mode{"eye paths", kEyePathsOnly}, Mode{"light paths", kLightPathsOnly},
                         Mode{"bidirectional", kBidirectional}}) {
      SCOPED_TRACE(m.name);
      const std::vector<double> got = image(moving, m.algorithm, m.algorithm == kLightPathsOnly ? 2048 : 768);
      EXPECT_NEAR(total(got) / total(still), 1.0, 0.03);
      EXPECT_LT(misplaced(got, still), 0.04);
    }
  }
}

}  // namespace
