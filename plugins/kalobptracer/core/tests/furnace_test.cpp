// kalo-test: threads BptWhiteFurnace
// A white furnace: a uniform environment of radiance 1 around spheres that
// lose nothing (a mirror, clear glass and a white diffuse sphere). Every
// pixel of every mode sees exactly 1 in the mean: light lost or gained
// anywhere, at a grazing hit, a self-intersection, a refraction or a
// strategy's weight, shows in the image mean.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "render_helpers.h"

using namespace bpttest;

namespace {

// `moving`: the spheres go each their own way over an open shutter.
Scene whiteFurnace(bool spheres, int size, Vec3 target = Vec3(0, 0, 0), float fov = 0.8f, float aperture = 0.0f,
                   bool moving = false) {
  Scene s;
  if (spheres) {
    Material mirror, glass, white;
    mirror.kind = MaterialKind::kMirror;
    mirror.color = Vec3(1, 1, 1);
    glass.kind = MaterialKind::kGlass;
    glass.color = Vec3(1, 1, 1);
    glass.ior = 1.5f;
    white.color = Vec3(1, 1, 1);
    const float m = moving ? 1.0f : 0.0f;
    s.addSphere(Vec3(-1.1f, 0, 0), 0.5f, s.addMaterial(mirror), -1, Vec3(0, 0.6f, 0) * m);
    s.addSphere(Vec3(0, 0, 0), 0.5f, s.addMaterial(glass), -1, Vec3(0.3f, -0.3f, 0.5f) * m);
    s.addSphere(Vec3(1.1f, 0, 0), 0.5f, s.addMaterial(white), -1, Vec3(-0.4f, 0, -0.8f) * m);
  }
  s.addEnvironment(Vec3(1, 1, 1));
  s.camera.position = Vec3(0, 0, 4);
  s.camera.forward = normalize(target - s.camera.position);
  s.camera.fovRadians = fov;
  s.camera.width = s.camera.height = size;
  s.camera.aperture = aperture;
  s.camera.focusDistance = length(target - s.camera.position);
  s.prepare();
  return s;
}

// Whether every ray through pixel (x, y) meets a diffuse surface first (the
// pixels light paths alone can reach: a pinhole sees nothing of them
// through a mirror or glass, nor the environment itself).
bool seesOnlyDiffuse(const Scene& s, int x, int y) {
  for (const float dx : {0.0f, 1.0f})
    for (const float dy : {0.0f, 1.0f}) {
      Hit h;
      if (!s.intersect(s.camera.position, s.camera.direction(float(x) + dx, float(y) + dy), 1e30f, h) ||
          h.material < 0 || s.materials[std::size_t(h.material)].kind != MaterialKind::kDiffuse)
        return false;
    }
  return true;
}

// The mean over the pixels counted, and the smallest channel of any pixel.
double imageMean(const RenderResult& r, const Scene& s, bool diffuseOnly, double& minimum) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < s.camera.height; ++y)
    for (int x = 0; x < s.camera.width; ++x) {
      const Vec3 v = r.at(x, y);
      for (int c = 0; c < 3; ++c) minimum = std::min(minimum, double(v[c]));
      if (diffuseOnly && !seesOnlyDiffuse(s, x, y)) continue;
      sum += (double(v.x) + v.y + v.z) / 3.0;
      ++count;
    }
  return count ? sum / count : -1.0;
}

struct Estimate {
  double mean = 0, error = 0, minimum = 1e30;
};

// The image mean over `batches` renders of `passes` passes each (passes
// that no other batch shares), and the standard error of that mean.
Estimate furnace(const Scene& s, int algorithm, int merge, int batches, int passes, bool diffuseOnly) {
  Estimate e;
  double sum = 0, sum2 = 0;
  for (int b = 0; b < batches; ++b) {
    BPTSettings set;
    set.algorithm = algorithm;
    set.mergeMode = merge;
    set.maxPathVertices = 64;
    set.iterationCount = passes;
    set.firstIteration = b * passes;
    if (merge) {
      set.automaticRadius = 0;
      set.radius = 0.02f;
    }
    const RenderResult r = render(s, set);
    EXPECT_TRUE(r.ok);
    const double mean = imageMean(r, s, diffuseOnly, e.minimum);
    sum += mean;
    sum2 += mean * mean;
  }
  e.mean = sum / batches;
  e.error = std::sqrt(std::max(0.0, sum2 / batches - e.mean * e.mean) / (batches - 1));
  return e;
}

// Within 1e-4, or four standard errors of the batches where the estimate
// is noisy; the noise itself is held small enough for the bound to mean
// something.
void expectOne(const Estimate& e, double noise) {
  EXPECT_GE(e.minimum, 0.0) << "no negative light";
  EXPECT_LE(e.error, noise);
  EXPECT_NEAR(e.mean, 1.0, std::max(1e-4, 4.0 * e.error)) << "standard error " << e.error;
}

}  // namespace

TEST(BptWhiteFurnace, EveryModeSeesOne) {
  struct Mode {
    const char* name;
    int algorithm, merge;
  };
  const Mode modes[] = {{"eye paths only", kEyePathsOnly, 0},
                        {"bidirectional", kBidirectional, 0},
                        {"merging without direct light", kBidirectional, 1},
                        {"merging specular only", kBidirectional, 3},
                        {"full merging", kBidirectional, 4},
                        {"light paths only", kLightPathsOnly, 0}};
  for (const bool spheres : {false, true})
    for (const Mode& m : modes) {
      SCOPED_TRACE(testing::Message() << m.name << (spheres ? ", spheres" : ", empty"));
      const bool lightOnly = m.algorithm == kLightPathsOnly;
      // Light paths alone see no environment straight through a pinhole.
      if (lightOnly && !spheres) continue;
      const Scene s = whiteFurnace(spheres, 24);
      const Estimate e = furnace(s, m.algorithm, m.merge, 16, lightOnly ? 64 : 16, lightOnly);
      if (!spheres) {
        EXPECT_EQ(e.error, 0.0) << "the environment seen directly has no noise";
      }
      // Light tracing alone is far noisier (every pixel by splats).
      expectOne(e, lightOnly ? 0.03 : 3e-4);
    }
}

// Zoomed onto a sphere's silhouette, most camera rays graze it: the hits
// at grazing angles and the rays leaving them must keep all their light.
TEST(BptWhiteFurnace, RaysGrazingASilhouetteLoseNothing) {
  struct Case {
    const char* name;
    float x;  // the silhouette's point looked at
  };
  struct Mode {
    int algorithm, merge;
  };
  for (const Case& c : {Case{"mirror", -0.6f}, Case{"glass", 0.5f}, Case{"diffuse", 1.6f}})
    for (const Mode m : {Mode{kEyePathsOnly, 0}, Mode{kBidirectional, 0}, Mode{kBidirectional, 4}}) {
      SCOPED_TRACE(testing::Message() << c.name << " algorithm " << m.algorithm << " merge " << m.merge);
      const Scene s = whiteFurnace(true, 24, Vec3(c.x, 0, 0), 0.002f);
      expectOne(furnace(s, m.algorithm, m.merge, 16, 16, false), 1e-3);
    }
}

// Through a lens focused on the diffuse sphere, every ray from every point
// of the lens meets it: the light's walks reach the camera through lens
// points of their own, and the strategies' weights count the lens's rays.
TEST(BptWhiteFurnace, ThroughALensEveryModeSeesOne) {
  struct Mode {
    int algorithm, merge;
  };
  for (const Mode m :
       {Mode{kEyePathsOnly, 0}, Mode{kBidirectional, 0}, Mode{kBidirectional, 4}, Mode{kLightPathsOnly, 0}}) {
    SCOPED_TRACE(testing::Message() << "algorithm " << m.algorithm << " merge " << m.merge);
    const Scene s = whiteFurnace(true, 24, Vec3(1.1f, 0, 0), 0.08f, 0.3f);
    const bool lightOnly = m.algorithm == kLightPathsOnly;
    const Estimate e = furnace(s, m.algorithm, m.merge, 16, 128, false);
    // Light paths alone reach so narrow a view rarely.
    expectOne(e, lightOnly ? 0.05 : 3e-4);
  }
}

// Spheres moving over an open shutter (each its own way, the glass into the
// mirror's and the diffuse sphere's paths): every walk and connection sees
// them where they stand at its sample's time, so none loses or gains light
// (one of them traced where it stands at the opening would put the walks'
// shadow and connection rays through surfaces they never meet).
TEST(BptWhiteFurnace, MovingSpheresEveryModeSeesOne) {
  struct Mode {
    int algorithm, merge;
  };
  for (const Mode m : {Mode{kEyePathsOnly, 0}, Mode{kBidirectional, 0}, Mode{kBidirectional, 4}}) {
    SCOPED_TRACE(testing::Message() << "algorithm " << m.algorithm << " merge " << m.merge);
    const Scene s = whiteFurnace(true, 24, Vec3(0, 0, 0), 0.8f, 0.0f, true);
    ASSERT_TRUE(s.moves);
    const Estimate e = furnace(s, m.algorithm, m.merge, 16, 16, false);
    expectOne(e, 3e-4);
  }
}
