#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carpaint/flakesbsdf.h"
#include "carpaint/glossybsdf.h"
#include "kalo/units.h"
#include "kalotest/chisquare.h"
#include "materials_testing.h"

using namespace KUtils;
using KaloMaterialsTesting::TestContext;
using kalotest::chiSquare;

namespace {

constexpr float kPi = 3.14159265f;

// The incoming direction (towards the surface) at angle theta from the
// normal +z.
Vector incoming(float thetaDeg) {
  const float t = thetaDeg * kPi / 180.0f;
  return Vector(std::sin(t), 0.0f, -std::cos(t));
}

Vector mirror(const Vector& V, const Vector& n) { return V - n * (2.0f * dot(V, n)); }

// Every angle up to grazing.
const float kAngles[] = {0.0f, 30.0f, 60.0f, 80.0f, 88.0f, 89.5f};

GlossyFillParams whiteLobe(float glossiness) {
  GlossyFillParams p;
  p.color = KUtils::Color(1.0f);
  p.highlightGlossiness = p.reflectionGlossiness = glossiness;
  p.subdivs = 1;
  return p;
}

template <class Lobe>
void checkLobe(const char* name, float glossiness, float angle) {
  TestContext ctx;
  ctx.rayDir = incoming(angle);
  Lobe lobe;
  lobe.fill(ctx, whiteLobe(glossiness));
  const Vector V = ctx.rayDir;
  const auto r = chiSquare([&](float u1, float u2, float& d) { return lobe.sampleDirection(u1, u2, V, d); },
                           [&](const Vector& L) { return lobe.pdf(L, V); }, mirror(V, Vector(0, 0, 1)), 60000,
                           unsigned(glossiness * 1000 + angle), &V);
  EXPECT_GT(r.pValue, 1e-5) << name << " g=" << glossiness << " angle=" << angle << " chi2=" << r.statistic
                            << " dof=" << r.dof;
  EXPECT_LT(r.densityMismatch, 1e-2) << name << " g=" << glossiness << " angle=" << angle;
}

}  // namespace

TEST(GlossyLobes, BlinnSamplingFollowsItsDensity) {
  for (float g : {0.0f, 0.3f, 0.6f, 0.8f, 0.9f, 0.95f})
    for (float a : kAngles) checkLobe<BlinnBSDF>("blinn", g, a);
}

TEST(GlossyLobes, WardSamplingFollowsItsDensity) {
  for (float g : {0.05f, 0.3f, 0.6f, 0.8f, 0.9f, 0.97f})
    for (float a : kAngles) checkLobe<WardBSDF>("ward", g, a);
}

TEST(FlakesLobe, SamplingFollowsItsDensity) {
  const Vector normals[] = {Vector(0, 0, 1), safeNormalize(Vector(0.4f, 0.2f, 1.0f))};
  for (const Vector& nf : normals)
    for (float g : {0.0f, 0.3f, 0.6f, 0.8f, 0.9f, 0.97f})
      for (float a : kAngles) {
        const Vector V = incoming(a);
        // A flake seen from behind reflects nothing; tilted flakes are
        // checked where the viewer sees their face.
        if (-dot(V, nf) < 0.05f) continue;
        FlakesBSDF f;
        f.flakeCount = 1;
        f.normal[0] = nf;
        f.weight[0] = f.totalWeight = 1.0f;
        f.roughness = std::fmax((1.0f - g) * (1.0f - g), 1e-6f);
        const auto r = chiSquare([&](float u1, float u2, float& d) { return f.sampleFlake(0, u1, u2, V, d); },
                                 [&](const Vector& L) { return f.flakeValue(0, L, V); }, mirror(V, nf), 60000,
                                 unsigned(g * 1000 + a), &V);
        EXPECT_GT(r.pValue, 1e-5) << "g=" << g << " angle=" << a << " tilt=" << nf.x << " chi2=" << r.statistic;
        EXPECT_LT(r.densityMismatch, 1e-2) << "g=" << g << " angle=" << a;
      }
}

// The flakes' own set-up: a flake chosen by its share of the footprint, its
// lobe drawn, and the ray weighted by colour / share.
TEST(FlakesLobe, SetupDrawsTheMixtureOfItsFlakes) {
  TestContext ctx, nc;
  ctx.rayDir = incoming(0.0f);
  FlakesBSDF f;
  f.flakeCount = 3;
  const Vector n[3] = {safeNormalize(Vector(0.3f, 0, 1)), safeNormalize(Vector(-0.2f, 0.25f, 1)), Vector(0, 0, 1)};
  const float w[3] = {0.2f, 0.5f, 0.3f};
  f.totalWeight = 0.0f;
  for (int i = 0; i < 3; i++) {
    f.normal[i] = n[i];
    f.weight[i] = w[i];
    f.color[i] = KUtils::Color(float(i + 1) * 0.25f);
    f.totalWeight += w[i];
  }
  f.roughness = 0.01f;
  int index = 0;
  double weightSum = 0.0;
  int drawnCount = 0;
  const auto r = chiSquare(
      [&](float u1, float, float& d) {
        nc.setSampleIndex(index++, 1 << 30);
        const float ok = f.setupContext(ctx, nc, u1, 1);
        d = ok > 0.0f ? 1.0f : 0.0f;
        if (ok > 0.0f) {
          // The ray weight undoes the choice: colour / share.
          int chosen = -1;
          for (int i = 0; i < 3; i++)
            if (std::fabs(nc.rayWeight.r - f.color[i].r * f.totalWeight / w[i]) < 1e-4f) chosen = i;
          EXPECT_GE(chosen, 0);
          if (chosen >= 0) {
            EXPECT_NEAR(nc.sampleWeight, w[chosen] / f.totalWeight * f.flakeValue(chosen, nc.rayDir, ctx.rayDir),
                        1e-3f * nc.sampleWeight);
          }
          weightSum += nc.rayWeight.r * w[chosen] / f.totalWeight;
          drawnCount++;
        }
        return nc.rayDir;
      },
      [&](const Vector& L) {
        float p = 0.0f;
        for (int i = 0; i < 3; i++) p += w[i] / f.totalWeight * f.flakeValue(i, L, ctx.rayDir);
        return p;
      },
      Vector(0, 0, 1), 60000, 3, &ctx.rayDir);
  EXPECT_GT(r.pValue, 1e-5) << r.statistic;
  // No flakes: nothing is drawn.
  f.flakeCount = 0;
  EXPECT_EQ(f.setupContext(ctx, nc, 0.5f, 1), 0.0f);
}

// A light's share of each flake: the flake's value at the light over the
// density its own rays have there, both ways of the fold above the
// geometric normal, so that light- and ray-sampled estimates weigh the same
// reflection once. Flakes tilted far enough that a light just above the
// horizon is the mirror image of their peak below it, views to grazing and
// a flake of no width.
TEST(FlakesLobe, EvalWeighsEachFlakeAgainstTheDensityOfItsRays) {
  TestContext ctx;
  ctx.gnormal = ctx.normal = Vector(0, 0, 1);
  FlakesBSDF f;
  const Vector n[4] = {Vector(0, 0, 1), safeNormalize(Vector(0.3f, 0, 1)), safeNormalize(Vector(-0.2f, 0.25f, 1)),
                       safeNormalize(Vector(0.9f, 0.1f, 0.35f))};
  f.flakeCount = 4;
  f.totalWeight = 0.0f;
  for (int i = 0; i < 4; i++) {
    f.normal[i] = n[i];
    f.weight[i] = 0.1f + 0.2f * float(i);
    f.color[i] = KUtils::Color(0.2f * float(i + 1), 0.1f, 0.3f);
    f.totalWeight += f.weight[i];
  }
  f.transparency = KUtils::Color(0.25f);
  const Vector g(0, 0, 1);
  int folded = 0, lit = 0;
  for (float roughness : {0.04f, 0.3f, 1e-6f, 0.0f})
    for (float angle : {0.0f, 60.0f, 88.0f}) {
      f.roughness = roughness;
      ctx.rayDir = incoming(angle);
      const Vector V = ctx.rayDir;
      std::vector<Vector> lights = {Vector(0, 0, 1), safeNormalize(Vector(0.5f, 0.2f, 1)),
                                    safeNormalize(Vector(-0.7f, 0, 0.2f)), safeNormalize(Vector(1, 0, 0.02f)),
                                    Vector(0, 0, -1)};
      // Each flake's peak, and its mirror image above the horizon where it
      // lies below.
      for (int i = 0; i < 4; i++) {
        const Vector R = mirror(V, n[i]);
        lights.push_back(R);
        if (R.z < 0.0f) lights.push_back(mirror(R, g));
      }
      for (const Vector& L : lights)
        for (float p : {0.5f, 40.0f, kDeltaDensity}) {
          KUtils::Color expected(0.0f);
          if (dot(L, g) > 0.0f)
            for (int i = 0; i < 4; i++) {
              const float v = f.flakeValue(i, L, V);
              if (!(v > 0.0f)) continue;
              const float both = f.samplingDensity(i, L, V, g, v);
              folded += both != v;
              lit++;
              const float q = f.weight[i] * both / f.totalWeight;
              expected += KUtils::Color(1.0f, 0.5f, 2.0f) * f.color[i] * (v * (p * p / (q * q + p * p)) * 0.5f);
            }
          for (int normalised : {0, 1}) {
            f.coverageNormalised = normalised;
            KUtils::Color light(1.0f, 0.5f, 2.0f), second(3.0f);
            const KUtils::Color got = f.eval(ctx, L, light, second, p, 2);
            const std::string where = "roughness " + std::to_string(roughness) + " angle " + std::to_string(angle) +
                                      " L " + std::to_string(L.x) + "," + std::to_string(L.y) + "," +
                                      std::to_string(L.z) + " p " + std::to_string(p);
            EXPECT_EQ(got.r, expected.r) << where;
            EXPECT_EQ(got.g, expected.g) << where;
            EXPECT_EQ(got.b, expected.b) << where;
            // What passes on to the layers below.
            EXPECT_EQ(light, normalised ? KUtils::Color(0.0f) : KUtils::Color(0.25f, 0.125f, 0.5f)) << where;
            EXPECT_EQ(second, normalised ? KUtils::Color(0.0f) : KUtils::Color(0.75f)) << where;
          }
        }
    }
  // The cases reach lit flakes, and flakes lit both ways of the fold.
  EXPECT_GT(lit, 0);
  EXPECT_GT(folded, 0);
}

// White furnace of each lobe: what it reflects of a uniform white
// surrounding, estimated through eval with light drawn from its own
// sampling, and through its traced rays, never exceeds 1.
TEST(GlossyLobes, WhiteFurnaceReflectsAtMostEverything) {
  for (int kind = 0; kind < 3; kind++)
    for (float g : {0.0f, 0.5f, 0.8f, 0.95f})
      for (float a : kAngles) {
        TestContext ctx, nc;
        ctx.rayDir = incoming(a);
        BlinnBSDF blinn;
        WardBSDF ward;
        FlakesBSDF flakes;
        BRDFSampler* brdf = nullptr;
        std::function<Vector(float, float, float&)> draw;
        if (kind == 0) {
          blinn.fill(ctx, whiteLobe(g));
          brdf = &blinn;
          draw = [&](float u1, float u2, float& d) { return blinn.sampleDirection(u1, u2, ctx.rayDir, d); };
        } else if (kind == 1) {
          ward.fill(ctx, whiteLobe(std::fmin(g, 0.97f)));
          brdf = &ward;
          draw = [&](float u1, float u2, float& d) { return ward.sampleDirection(u1, u2, ctx.rayDir, d); };
        } else {
          FlakeFillParams p;
          p.flakeColor = KUtils::Color(1.0f);
          p.glossiness = g;
          p.subdivs = 1;
          fillFlakes(flakes, ctx, p, nullptr);
          flakes.flakeCount = 1;
          flakes.normal[0] = Vector(0, 0, 1);
          flakes.weight[0] = flakes.totalWeight = 1.0f;
          flakes.color[0] = KUtils::Color(1.0f);
          flakes.coverageNormalised = 0;
          flakes.transparency = KUtils::Color(0.0f);
          brdf = &flakes;
          draw = [&](float u1, float u2, float& d) { return flakes.sampleFlake(0, u1, u2, ctx.rayDir, d); };
        }
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        const int n = 20000;
        double lit = 0.0, traced = 0.0;
        for (int i = 0; i < n; i++) {
          float d = 0.0f;
          const Vector L = draw(uni(rng), uni(rng), d);
          if (d > 0.0f && d < 1e17f && L.z > 0.0f) {
            KUtils::Color light(2.0f / d), second(0.0f);
            lit += brdf->eval(ctx, L, light, second, 1e15f, 2).r;
          }
          nc.setSampleIndex(i, n);
          nc.rayWeight = KUtils::Color(1.0f);
          const float w = brdf->setupContext(ctx, nc, uni(rng), 1);
          if (w > 0.0f) {
            EXPECT_GE(dot(nc.rayDir, ctx.gnormal), 0.0f);
            traced += w * (kind == 2 ? nc.rayWeight.r : 1.0f);
          }
        }
        const std::string where = std::to_string(kind) + " g=" + std::to_string(g) + " angle=" + std::to_string(a);
        EXPECT_LE(lit / n, 1.0 + 0.02) << where;
        EXPECT_LE(traced / n, 1.0 + 1e-6) << where;
        // Away from grazing a white lobe keeps most of the light.
        if (a <= 30.0f && g >= 0.8f) {
          EXPECT_GT(lit / n, 0.9) << where;
        }
      }
}

// A reflection ray reports the density with which setupContext ends at its
// direction, and carries the lobe's value there over it, also where a draw
// below the geometric surface was folded up to its mirror image and where
// the image is reached both ways. Shading normals tilted away from the
// geometric one, up to grazing views, make both happen.
TEST(GlossyLobes, EveryReflectionRayCarriesItsValueOverItsDensity) {
  for (int kind = 0; kind < 2; kind++)
    for (float g : {0.3f, 0.8f, 0.97f})
      for (float tilt : {0.0f, 20.0f, 50.0f})
        for (float a : kAngles) {
          TestContext ctx, nc;
          ctx.rayDir = incoming(a);
          const float t = tilt * kPi / 180.0f;
          ctx.normal = Vector(-std::sin(t), 0.0f, std::cos(t));
          ctx.gnormal = Vector(0, 0, 1);
          BlinnBSDF blinn;
          WardBSDF ward;
          GlossyBSDFBase& lobe = kind == 0 ? static_cast<GlossyBSDFBase&>(blinn) : static_cast<GlossyBSDFBase&>(ward);
          GlossyFillParams p = whiteLobe(g);
          p.color = KUtils::Color(0.5f, 0.25f, 1.0f);
          lobe.fill(ctx, p);
          if (lobe.reflectionDisabled) continue;
          const std::string where = std::to_string(kind) + " g=" + std::to_string(g) + " tilt=" + std::to_string(tilt) +
                                    " angle=" + std::to_string(a);
          std::mt19937 rng(11);
          std::uniform_real_distribution<float> uni(0.0f, 1.0f);
          const int n = 4000;
          for (int i = 0; i < n; i++) {
            nc.setSampleIndex(i, n);
            const KUtils::Color unset(-7.0f);
            nc.rayWeight = unset;
            if (!(lobe.setupContext(ctx, nc, uni(rng), 1) > 0.0f)) continue;
            const Vector& R = nc.rayDir;
            if (!(nc.sampleWeight < kDeltaDensity)) continue;
            ASSERT_EQ(nc.sampleWeight, lobe.samplingDensity(R, ctx.rayDir)) << where;
            // The ray's weight is set where value and density part.
            const float weight = lobe.pdf(R, ctx.rayDir) / nc.sampleWeight;
            if (nc.rayWeight.r == unset.r) {
              ASSERT_LE(std::fabs(weight - 1.0f), 1e-6f) << where;
            } else {
              ASSERT_EQ(nc.rayWeight.r, lobe.reflectionColor.r * weight) << where;
              ASSERT_EQ(nc.rayWeight.b, lobe.reflectionColor.b * weight) << where;
            }
          }
        }
}

// The Ward lobe finds a direction's density and its twin's in two lanes at
// once, for eval's light and for setupContext's rays: the same numbers to
// the bit as the lobe one density at a time, over glossiness to its
// extremes, shading normals tilted off the geometric one, softened lobes,
// grazing views and lights from every side (above, below, along the
// surface), where the guards of either lane cut in (a shading normal at
// right angles to the view among them).
TEST(GlossyLobes, WardDensitiesInLanesAreTheOnesFoundAlone) {
  const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  int folded = 0, twins = 0, cut = 0;
  for (float g : {0.0f, 0.3f, 0.6f, 0.9f, 0.999f, 0.9999f})
    for (float tilt : {0.0f, 25.0f, 60.0f, -60.0f})
      for (float soften : {0.0f, 0.4f})
        for (float a : kAngles) {
          TestContext ctx;
          ctx.rayDir = incoming(a);
          const float t = tilt * kPi / 180.0f;
          ctx.normal = Vector(-std::sin(t), 0.0f, std::cos(t));
          ctx.gnormal = Vector(0, 0, 1);
          WardBSDF ward;
          GlossyFillParams p = whiteLobe(g);
          p.soften = soften;
          ward.fill(ctx, p);
          if (ward.reflectionDisabled) continue;
          const Vector V = ctx.rayDir;
          const std::string where =
              "g=" + std::to_string(g) + " tilt=" + std::to_string(tilt) + " angle=" + std::to_string(a);
          for (int i = 0; i < 3000; i++) {
            // Lights about the lobe's peak as often as anywhere.
            const float z = 2.0f * uni(rng) - 1.0f, phi = 6.2831853f * uni(rng), s = std::sqrt(1.0f - z * z);
            Vector L(s * std::cos(phi), s * std::sin(phi), z);
            if (i % 2) L = safeNormalize(mirror(V, ctx.normal) + L * (0.3f * uni(rng)));
            float soft = -1.0f, density = -1.0f, soft1 = -1.0f, density1 = -1.0f;
            WardBSDF::pairedDensities = true;
            const float v = ward.valueAndFoldDensity(L, V, soft, density);
            WardBSDF::pairedDensities = false;
            const float v1 = ward.valueAndFoldDensity(L, V, soft1, density1);
            ASSERT_TRUE(same(v, v1) && same(soft, soft1) && same(density, density1))
                << where << " L=" << L.x << "," << L.y << "," << L.z << ": " << v << " " << v1 << ", " << soft << " "
                << soft1 << ", " << density << " " << density1;
            twins += v > 0.0f && density != v;
            cut += !(v > 0.0f);
          }
          for (int i = 0; i < 3000; i++) {
            TestContext nc[2];
            float w[2];
            const float u = uni(rng);
            for (int k = 0; k < 2; k++) {
              WardBSDF::pairedDensities = k == 0;
              nc[k].setSampleIndex(i, 3000);
              nc[k].rayWeight = KUtils::Color(-7.0f);
              w[k] = ward.setupContext(ctx, nc[k], u, 1);
            }
            ASSERT_TRUE(same(w[0], w[1])) << where;
            if (!(w[0] > 0.0f)) continue;
            const Vector &R0 = nc[0].rayDir, &R1 = nc[1].rayDir;
            ASSERT_TRUE(same(R0.x, R1.x) && same(R0.y, R1.y) && same(R0.z, R1.z)) << where;
            ASSERT_TRUE(same(nc[0].sampleWeight, nc[1].sampleWeight)) << where;
            ASSERT_TRUE(same(nc[0].rayWeight.r, nc[1].rayWeight.r) && same(nc[0].rayWeight.b, nc[1].rayWeight.b))
                << where;
            folded += nc[0].sampleWeight != ward.pdf(R0, V);
          }
        }
  WardBSDF::pairedDensities = true;
  // The cases reached both lanes' answers: lights weighed against a twin,
  // lights cut by a guard, rays whose density holds a second way there.
  EXPECT_GT(twins, 1000);
  EXPECT_GT(cut, 1000);
  EXPECT_GT(folded, 100);
}

namespace {

// A footprint of `count` flakes around the normal +z, tilted up to about 65
// degrees every way, with weights and colours of their own, so that a flake
// read in another one's place shows in the sum.
void randomFlakes(FlakesBSDF& f, int count, std::mt19937& rng) {
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  f.flakeCount = count;
  f.totalWeight = 0.0f;
  for (int i = 0; i < count; i++) {
    const float a = 6.2831853f * uni(rng), tilt = 2.1f * uni(rng) * uni(rng);
    f.normal[i] = safeNormalize(Vector(tilt * std::cos(a), tilt * std::sin(a), 1.0f));
    f.weight[i] = 1e-6f + uni(rng);
    f.color[i] = KUtils::Color(uni(rng), 0.1f + uni(rng), 2.0f * uni(rng));
    f.totalWeight += f.weight[i];
  }
}

}  // namespace

// eval's light is, to the bit, the sum in the flakes' order of each flake's
// value at the light weighed against the density of its own rays there
// (flakeValue and samplingDensity, one flake at a time): for every count up
// to the most a footprint holds, so that flakes past the first four and a
// last group not filled up are read where they are; lobes from the
// narrowest that is not a delta to far wider than glossiness 0 gives, views
// to grazing, lights at each flake's peak, at its mirror image above the
// horizon, at grazing and anywhere.
TEST(FlakesLobe, EvalIsTheSumOfEveryFlakesOwnLight) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  TestContext ctx;
  int lit = 0, folded = 0, litPast4 = 0, litLast = 0;
  for (const Vector& g : {Vector(0, 0, 1), safeNormalize(Vector(0.25f, -0.1f, 1.0f))})
    for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 13, 35, 36})
      for (float roughness : {1e-6f, 1e-4f, 0.0016f, 0.04f, 0.3f, 1.0f, 1e4f})
        for (float angle : {0.0f, 45.0f, 80.0f, 89.5f}) {
          FlakesBSDF f;
          randomFlakes(f, count, rng);
          f.roughness = roughness;
          f.coverageNormalised = 1;
          ctx.gnormal = ctx.normal = g;
          const float t = angle * kPi / 180.0f, a = 6.2831853f * uni(rng);
          ctx.rayDir = Vector(std::sin(t) * std::cos(a), std::sin(t) * std::sin(a), -std::cos(t));
          const Vector V = ctx.rayDir;
          std::vector<Vector> lights = {g, safeNormalize(Vector(1, 0, 0.01f)), Vector(0, 0, -1)};
          for (int i = 0; i < count; i++) {
            const Vector R = mirror(V, f.normal[i]);
            lights.push_back(R);
            if (dot(R, g) < 0.0f) lights.push_back(mirror(R, g));
          }
          for (int k = 0; k < 6; k++) {
            const float z = uni(rng), b = 6.2831853f * uni(rng), r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
            lights.push_back(Vector(r * std::cos(b), r * std::sin(b), z));
          }
          for (const Vector& L : lights)
            for (float p : {0.5f, 40.0f, kDeltaDensity}) {
              KUtils::Color expected(0.0f);
              if (dot(L, g) > 0.0f)
                for (int i = 0; i < count; i++) {
                  const float v = f.flakeValue(i, L, V);
                  if (!(v > 0.0f)) continue;
                  const float both = f.samplingDensity(i, L, V, g, v);
                  lit++;
                  folded += both != v;
                  litPast4 += i >= 4;
                  litLast += i == count - 1 && count % 4 != 0;
                  const float q = f.weight[i] * both / f.totalWeight;
                  expected += KUtils::Color(1.0f, 0.5f, 2.0f) * f.color[i] * (v * (p * p / (q * q + p * p)) * 0.5f);
                }
              KUtils::Color light(1.0f, 0.5f, 2.0f), second(3.0f);
              const KUtils::Color got = f.eval(ctx, L, light, second, p, 2);
              ASSERT_EQ(got.r, expected.r) << count << " flakes, roughness " << roughness << " angle " << angle;
              ASSERT_EQ(got.g, expected.g) << count << " flakes, roughness " << roughness << " angle " << angle;
              ASSERT_EQ(got.b, expected.b) << count << " flakes, roughness " << roughness << " angle " << angle;
            }
        }
  // The cases reach lit flakes, lit both ways of the fold, past the first
  // four, and last in a group not filled up.
  EXPECT_GT(lit, 0);
  EXPECT_GT(folded, 0);
  EXPECT_GT(litPast4, 0);
  EXPECT_GT(litLast, 0);
}

// A reflection ray of the flakes: the flake whose stretch of the summed
// shares holds the set-up's number (from its first point on, up to the
// next flake's), the ray carrying that flake's colour times its value over
// the density both ways of the fold give at the ray, over its share, and
// reporting share times that density; numbers on the stretches' edges and
// just below them, for every count, roughness and view.
TEST(FlakesLobe, SetupChoosesByShareAndCarriesValueOverDensity) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  TestContext ctx, nc;
  int rays = 0, foldedRays = 0, past4 = 0, atStart = 0;
  for (int count : {1, 3, 4, 6, 13, 36})
    for (float roughness : {1e-6f, 0.0016f, 0.04f, 0.3f, 1.0f})
      for (float angle : {0.0f, 60.0f, 85.0f, 89.5f}) {
        FlakesBSDF f;
        randomFlakes(f, count, rng);
        f.roughness = roughness;
        ctx.gnormal = ctx.normal = Vector(0, 0, 1);
        const Vector g = ctx.gnormal;
        const float t = angle * kPi / 180.0f, a = 6.2831853f * uni(rng);
        ctx.rayDir = Vector(std::sin(t) * std::cos(a), std::sin(t) * std::sin(a), -std::cos(t));
        const Vector V = ctx.rayDir;
        // Each flake's stretch as the set-up adds the shares up.
        std::vector<float> start(count + 1), share(count);
        start[0] = 0.0f;
        for (int i = 0; i < count; i++) {
          share[i] = f.weight[i] / f.totalWeight;
          start[i + 1] = start[i] + share[i];
        }
        std::vector<float> xs;
        for (int i = 0; i < count; i++) {
          xs.push_back(start[i]);
          xs.push_back(start[i] + 0.5f * share[i]);
          if (i > 0) xs.push_back(std::nextafter(start[i], 0.0f));
        }
        for (int k = 0; k < 8; k++) xs.push_back(uni(rng));
        int index = 0;
        for (float x : xs) {
          int chosen = -1;
          for (int i = 0; i < count && chosen < 0; i++)
            if (start[i] <= x && x < start[i + 1]) chosen = i;
          nc.setSampleIndex(index++, 64);
          nc.rayWeight = KUtils::Color(-7.0f);
          if (!(f.setupContext(ctx, nc, x, 1) > 0.0f)) continue;
          ASSERT_GE(chosen, 0) << "x " << x;
          const Vector& R = nc.rayDir;
          const float value = f.flakeValue(chosen, R, V), density = f.samplingDensity(chosen, R, V, g, value);
          const std::string where = std::to_string(count) + " flakes, roughness " + std::to_string(roughness) +
                                    " angle " + std::to_string(angle) + " x " + std::to_string(x);
          ASSERT_EQ(nc.sampleWeight, share[chosen] * density) << where;
          const KUtils::Color w = f.color[chosen] * (value / density / share[chosen]);
          ASSERT_EQ(nc.rayWeight.r, w.r) << where;
          ASSERT_EQ(nc.rayWeight.g, w.g) << where;
          ASSERT_EQ(nc.rayWeight.b, w.b) << where;
          rays++;
          foldedRays += density != value;
          past4 += chosen >= 4;
          atStart += x == start[chosen];
        }
      }
  EXPECT_GT(rays, 0);
  EXPECT_GT(foldedRays, 0);
  EXPECT_GT(past4, 0);
  EXPECT_GT(atStart, 0);
}

// A count set by hand past the flakes the lobe holds reads only those, and
// a negative one none: no read or write past the arrays.
TEST(FlakesLobe, ACountPastItsFlakesReadsOnlyTheFlakesItHolds) {
  std::mt19937 rng(5);
  TestContext ctx, nc;
  ctx.gnormal = ctx.normal = Vector(0, 0, 1);
  ctx.rayDir = incoming(30.0f);
  FlakesBSDF f;
  randomFlakes(f, FlakesBSDF::kMaxFlakes, rng);
  f.roughness = 0.04f;
  const Vector L = safeNormalize(Vector(-0.3f, 0.1f, 1.0f));
  const auto shade = [&](int count) {
    f.flakeCount = count;
    KUtils::Color light(1.0f), second(1.0f);
    return f.eval(ctx, L, light, second, 1.0f, 2);
  };
  const auto draw = [&](int count, float x) {
    f.flakeCount = count;
    nc.setSampleIndex(3, 8);
    return f.setupContext(ctx, nc, x, 1) > 0.0f ? nc.rayWeight : KUtils::Color(-1.0f);
  };
  const KUtils::Color all = shade(FlakesBSDF::kMaxFlakes);
  EXPECT_GT(all.r + all.g + all.b, 0.0f);
  EXPECT_EQ(shade(1000), all);
  EXPECT_EQ(shade(-5), KUtils::Color(0.0f));
  for (float x : {0.1f, 0.6f, 0.999f}) {
    EXPECT_EQ(draw(1000, x), draw(FlakesBSDF::kMaxFlakes, x)) << x;
    EXPECT_EQ(draw(-5, x), KUtils::Color(-1.0f)) << x;
  }
}
