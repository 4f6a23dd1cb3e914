// The fog's shading formulas with hand-computed values: the phase function
// as the light loop sees it (its weight against the GI's sampled
// directions, the per-extinction flag), and where a marched step takes its
// light and with which path weight.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "blank_context.h"
#include "fogscatter.h"
#include "fogshading.h"
#include "kalo/lights.h"

using namespace KaloFog;

namespace {

class WeightingGI final : public KUtils::KaloGlobalLightManager {
 public:
  int useMIS(const KUtils::KaloContext&) override { return answer; }
  int answer = 0;
};

TEST(FogPhase, EvalTable) {
  // The value for a light of colour 1 and a phase colour (0.8, 0.4, 0.2):
  // 0.25 colour; with the GI weighting lights 0.25 p^2 / (0.25 + p^2);
  // with flag 0x4 divided by 0.5 density; nothing without the diffuse flag.
  struct Case {
    const char* what;
    int mis, flags;
    float p, density;
    float weight;  // hand-computed
  } cases[] = {
      {"plain", 0, 0x1, 0.5f, 1.0f, 0.25f},
      {"plain ignores p", 0, 0x1, 7.0f, 1.0f, 0.25f},
      {"weighted, p 0.5", 1, 0x1, 0.5f, 1.0f, 0.125f},
      {"weighted, p 1", 1, 0x1, 1.0f, 1.0f, 0.2f},
      {"weighted, p 2", 1, 0x1, 2.0f, 1.0f, 0.2352941f},
      {"weighted, p 0", 1, 0x1, 0.0f, 1.0f, 0.0f},
      {"weighted, delta light", 1, 0x1, 1e18f, 1.0f, 0.25f},
      {"per density 2", 0, 0x5, 0.5f, 2.0f, 0.25f},
      {"per density 0.5", 0, 0x5, 0.5f, 0.5f, 1.0f},
      {"weighted, per density 0.25", 1, 0x5, 1.0f, 0.25f, 1.6f},
      {"per density, no medium", 0, 0x5, 0.5f, 0.0f, 0.0f},
      {"specular only", 0, 0x2, 0.5f, 1.0f, 0.0f},
  };
  KUtils::testing::BlankInterface rc;
  WeightingGI gi;
  rc.lightManager = &gi;
  rc.rayDir = KUtils::Vector(0, 0, -1);
  rc.normal = rc.gnormal = KUtils::Vector(0, 0, 1);
  for (const Case& c : cases) {
    gi.answer = c.mis;
    MyWhiteBRDF phase;
    phase.color = KUtils::Color(0.8f, 0.4f, 0.2f);
    phase.density = c.density;
    KUtils::Color light(1.0f), second(1.0f);
    const KUtils::Color v = phase.eval(rc, KUtils::Vector(0, 0, 1), light, second, c.p, c.flags);
    EXPECT_NEAR(v.r, 0.8f * c.weight, 1e-6f) << c.what;
    EXPECT_NEAR(v.g, 0.4f * c.weight, 1e-6f) << c.what;
    EXPECT_NEAR(v.b, 0.2f * c.weight, 1e-6f) << c.what;
    EXPECT_EQ(light.r + light.g + light.b + second.r + second.g + second.b, 0.0f) << c.what;
  }
  // No GI evaluator: nothing to weight against.
  rc.lightManager = nullptr;
  MyWhiteBRDF phase;
  KUtils::Color light(1.0f), second(1.0f);
  EXPECT_FLOAT_EQ(phase.eval(rc, KUtils::Vector(0, 0, 1), light, second, 0.5f, 0x1).r, 0.25f);
}

TEST(FogPhase, ScattersLightFromTheWholeSphere) {
  // Kept apart from a surface's rule (a light below the normal, here the
  // direction back along the ray, gives nothing): an isotropic medium
  // scatters light from behind its point as from in front. With that rule
  // a white medium lit evenly from all round would scatter only half of
  // what arrives. Directions drawn uniformly over the sphere: every one
  // gives 0.25, so the sphere's mean is the full 0.25 (4 pi 0.25 / pi of
  // the light colour's units) and the half behind the point gives as much
  // as the half in front.
  KUtils::testing::BlankInterface rc;
  rc.rayDir = KUtils::normalize(KUtils::Vector(0.3f, -0.2f, -0.9f));
  rc.normal = rc.gnormal = -rc.rayDir;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  double front = 0.0, behind = 0.0;
  int nFront = 0, nBehind = 0;
  for (int i = 0; i < 20000; i++) {
    const double z = 2.0 * uni(rng) - 1.0, phi = 2.0 * 3.14159265358979 * uni(rng);
    const double s = std::sqrt(std::max(0.0, 1.0 - z * z));
    const KUtils::Vector d(float(s * std::cos(phi)), float(s * std::sin(phi)), float(z));
    MyWhiteBRDF phase;
    KUtils::Color light(1.0f), second(1.0f);
    const float v = phase.eval(rc, d, light, second, 1e18f, 0x1).r;
    EXPECT_GE(v, 0.0f);
    if (KUtils::dot(d, rc.normal) < 0.0f) {
      behind += v;
      nBehind++;
    } else {
      front += v;
      nFront++;
    }
  }
  ASSERT_GT(nBehind, 9000);
  ASSERT_GT(nFront, 9000);
  EXPECT_NEAR(behind / nBehind, 0.25, 1e-6);
  EXPECT_NEAR(front / nFront, 0.25, 1e-6);
  EXPECT_NEAR((front + behind) / (nFront + nBehind), 0.25, 1e-6);
}

// A box gizmo 4 wide along x centred on x = cx, about the ray along x, with
// a fade-out too short to fade any step's middle: marched, density 1.
std::unique_ptr<KEFGizmoInfoBase> marchedSlab(float cx) {
  auto b = std::make_unique<KEFGizmoBox>();
  b->width = 4.0f;
  b->length = b->height = 100.0f;
  b->worldToGizmo.SetTrans(Point3(-cx, 0.0f, 50.0f));
  b->localBox = Box3(Point3(-2.0f, -50.0f, 0.0f), Point3(2.0f, 50.0f, 100.0f));
  b->falloffRadius = 1e-5f;
  return b;
}

TEST(FogMarch, StepPointAndLightWeightTable) {
  // The ray runs from x = -10 to 10, the steps lie on a grid of 1 from its
  // start, extinction 0.25. Step k's light is taken at
  // t_s = (1 - u_k) t_prev + u_k t_next with the path weight
  // exp(-W (t_s - t_prev)) L W (W = 0.25, L the stretch's length 4), and
  // the step values are asked for steps 0, 1, ... of ceil(L / 1) = 4.
  struct Case {
    const char* what;
    float cx;
    std::vector<float> u;
    std::vector<double> x, weight;  // hand-computed, per step
  } cases[] = {
      {"at the start", 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}, {-2, -1, 0, 1}, {1, 1, 1, 1}},
      {"in the middle",
       0.0f,
       {0.5f, 0.5f, 0.5f, 0.5f},
       {-1.5, -0.5, 0.5, 1.5},
       {0.8824969, 0.8824969, 0.8824969, 0.8824969}},
      {"a value per step",
       0.0f,
       {0.1f, 0.9f, 0.4f, 0.75f},
       {-1.9, -0.1, 0.4, 1.75},
       {0.9753099, 0.7985162, 0.9048374, 0.8290291}},
      // Entering at t = 8.3: a short first step [8.3, 9] and a last one
      // [12, 12.3].
      {"off the grid",
       0.3f,
       {0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
       {-1.35, -0.5, 0.5, 1.5, 2.15},
       {0.9162189, 0.8824969, 0.8824969, 0.8824969, 0.9631944}},
  };
  for (const Case& c : cases) {
    FogFrameSettings s;
    s.extinction = 0.25f;
    s.cutoffThreshold = 0.0f;
    s.stepSize = 1.0f;
    s.maxSteps = 1000;
    s.fogColor = Color(1.0f, 1.0f, 1.0f);
    std::vector<std::unique_ptr<KEFGizmoInfoBase>> g;
    g.push_back(marchedSlab(c.cx));
    std::vector<int> asked, counts;
    const StepValueFn stepValue = [&](int step, int steps) {
      asked.push_back(step);
      counts.push_back(steps);
      return c.u[size_t(step)];
    };
    std::vector<double> xs, weights, densities;
    const PointLightFn light = [&](const WorldPoint& p, const Color& albedo, double density, double weight) {
      xs.push_back(p.x);
      weights.push_back(weight);
      densities.push_back(density);
      return albedo;
    };
    const FogResult r =
        shadeSegment(s, g, {-10, 0, 0}, {10, 0, 0}, false, nullptr, light, nullptr, nullptr, nullptr, 0.0, stepValue);
    ASSERT_EQ(xs.size(), c.x.size()) << c.what;
    for (size_t k = 0; k < xs.size(); k++) {
      EXPECT_EQ(asked[k], int(k)) << c.what;
      EXPECT_EQ(counts[k], 4) << c.what;
      EXPECT_NEAR(xs[k], c.x[k], 1e-5) << c.what << " step " << k;
      EXPECT_NEAR(weights[k], c.weight[k], 1e-6) << c.what << " step " << k;
      EXPECT_NEAR(densities[k], 0.25, 1e-7) << c.what;
    }
    // Where the light is taken leaves a homogeneous step's colour alone.
    EXPECT_NEAR(r.color.r, 1.0 - std::exp(-1.0), 1e-5) << c.what;
    EXPECT_NEAR(r.transmittance.r, std::exp(-1.0), 1e-6) << c.what;
  }
}

}  // namespace
