// The curvature texture: a flat plane answers the minimum, spheres of
// decreasing radius answer increasing values, other objects in the way are
// passed, and the value runs between the two outputs.
#include "curvature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kutils/sampletables.h"
#include "materials_testing.h"
#include "max/shading/testshadecontext.h"

namespace {

using namespace KaloCurvature;
using KUtils::Vector;

// Analytic objects: a plane z = 0 (id 1) or a sphere about (0, 0, -r) with
// its top at the origin (id 1), and optional blocker spheres (other ids).
struct Sphere {
  Vector c;
  double r;
  int id;
};

class ShapeScene : public KaloMaterialsTesting::TestContext {
 public:
  bool plane = true;
  std::vector<Sphere> spheres;
  int findNearest(std::int64_t skip, KUtils::KaloHitRecord* hit) override {
    double best = tmax;
    bool found = false;
    auto take = [&](double t, const Vector& n, int id) {
      if (t > tmin && t < best && skip != (std::int64_t(id) << 32)) {
        best = t;
        hit->normal = n;
        hit->geomId = id;
        hit->primId = 0;
        found = true;
      }
    };
    if (plane && std::fabs(rayDir.z) > 1e-12) take(-rayOrigin[2] / rayDir.z, Vector(0, 0, 1), 1);
    for (const Sphere& s : spheres) {
      const double o[3] = {rayOrigin[0] - s.c.x, rayOrigin[1] - s.c.y, rayOrigin[2] - s.c.z};
      const double b = o[0] * rayDir.x + o[1] * rayDir.y + o[2] * rayDir.z;
      const double c = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - s.r * s.r;
      const double disc = b * b - c;
      if (disc < 0) continue;
      for (double t : {-b - std::sqrt(disc), -b + std::sqrt(disc)}) {
        const Vector p(float(o[0] + t * rayDir.x), float(o[1] + t * rayDir.y), float(o[2] + t * rayDir.z));
        take(t, p * (1.0f / float(s.r)), s.id);
      }
    }
    if (!found) return 0;
    hit->dist = best;
    return 1;
  }
};

class Shaded : public KaloMaterialsTesting::TestContext {
 public:
  Shaded() {
    normal = gnormal = Vector(0, 0, 1);
    geomId = 1;
    dmcKey = 12345;
  }
  KUtils::KaloContext* newSpawnContext(int, const KUtils::Color&, std::uint32_t, const Vector&) override {
    spawns++;
    return &scene;
  }
  ShapeScene scene;
  int spawns = 0;
};

class Curvature : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtils::initSampleTables();
    tex = new KaloCurvatureMap();
    pb = tex->pblock;
  }
  void TearDown() override { tex->DeleteMe(); }
  float at(Shaded& p) {
    Interval v = FOREVER;
    tex->Update(0, v);
    return tex->EvalMono(p.getShadeContext());
  }
  KaloCurvatureMap* tex = nullptr;
  IParamBlock2* pb = nullptr;
};

TEST_F(Curvature, FlatPlaneGivesTheMinimum) {
  pb->SetValue(kOutMin, 0, 0.2f);
  pb->SetValue(kOutMax, 0, 0.9f);
  Shaded p;
  EXPECT_FLOAT_EQ(at(p), 0.2f);
  EXPECT_EQ(p.spawns, 2);  // one tracing context per pass
  // A foreign context: black, opaque.
  TestShadeContext host;
  EXPECT_EQ(tex->EvalColor(host), AColor(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(Curvature, SmallerSpheresBendMore) {
  float last = -1.0f;
  for (double r : {16.0, 8.0, 4.0, 2.0}) {
    Shaded p;
    p.scene.plane = false;
    p.scene.spheres.push_back({Vector(0, 0, float(-r)), r, 1});
    const float v = at(p);
    EXPECT_GT(v, last) << r;
    EXPECT_LT(v, 1.0f) << r;
    last = v;
  }
  EXPECT_GT(last, 0.05f);
}

TEST_F(Curvature, OtherObjectsArePassedAndOutputsMayRunDownwards) {
  pb->SetValue(kOutMin, 0, 1.0f);
  pb->SetValue(kOutMax, 0, 0.0f);
  Shaded p;
  p.scene.plane = false;
  p.scene.spheres.push_back({Vector(0, 0, -2), 2.0, 1});
  const float alone = at(p);
  EXPECT_LT(alone, 1.0f);  // from the minimum down towards the maximum
  // A small sphere of another object above the point changes nothing.
  Shaded q;
  q.scene.plane = false;
  q.scene.spheres = p.scene.spheres;
  q.scene.spheres.push_back({Vector(0, 0, 0.5f), 0.2, 7});
  EXPECT_FLOAT_EQ(at(q), alone);
  // No ray reaches the shaded object: the minimum.
  Shaded none;
  none.scene.plane = false;
  EXPECT_FLOAT_EQ(at(none), 1.0f);
  // Spread 0: no reach, the minimum.
  pb->SetValue(kSampleSpread, 0, 0.0f);
  Shaded z;
  z.scene.plane = false;
  z.scene.spheres = p.scene.spheres;
  EXPECT_FLOAT_EQ(at(z), 1.0f);
}

}  // namespace
