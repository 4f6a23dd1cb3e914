// The GI loop's rays: each one shows whoever reads it (the material at its
// hit, the sky it meets) the fields of its own sample, whatever the shading
// of the rays before it wrote; its direction and density are the one-ray
// arithmetic's; and a ray that leaves the scene gets the light evalEnvironment
// gives, however the loop reads its sky.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "context/shading_context.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/lightsampler.h"
#include "kalo/texture.h"
#include "kalo/units.h"
#include "render/scene_impl.h"
#include "render_setup.h"
#include "sampling/frame.h"
#include "sampling/positive.h"
#include "sampling/turn.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

constexpr float kPi = 3.14159265f;

template <class T>
bool sameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// What a GI ray showed whoever read it.
struct SeenRay {
  bool hit;
  int index, count, samplerId;
  double origin[3];
  Vector dir, dirDiff;
  double tmin, tmax;
  Color rayWeight, pathWeight;
  float sampleWeight;
  // The context's sampler values at the ray's index.
  float u1, u2;
};

SeenRay seenOf(const KaloContext& c, bool hit) {
  SeenRay s;
  s.hit = hit;
  s.index = c.sampleIndex;
  s.count = c.sampleCount;
  s.samplerId = c.samplerId;
  for (int k = 0; k < 3; k++) s.origin[k] = c.rayOrigin[k];
  s.dir = c.rayDir;
  s.dirDiff = c.rayDirDiff;
  s.tmin = c.tmin;
  s.tmax = c.tmax;
  s.rayWeight = c.rayWeight;
  s.pathWeight = c.pathWeight;
  s.sampleWeight = c.sampleWeight;
  s.u1 = BRDFSampler::getDMCParam(c, 0);
  s.u2 = BRDFSampler::getDMCParam(c, 1);
  return s;
}

// A sky brighter overhead and towards +x that records the GI rays asking it
// (once per ray: the dome's texture and an override may both be asked).
struct RecordingSky : PluginBase, TextureInterface {
  std::vector<SeenRay>* seen = nullptr;
  PluginBase* getPlugin() override { return this; }
  AColor evalColor(const KaloContext& c) override {
    if (seen && (c.rayFlags & rayflags::kGI) &&
        (seen->empty() || seen->back().hit || seen->back().index != c.sampleIndex))
      seen->push_back(seenOf(c, false));
    return AColor(0.3f + 0.7f * std::fabs(c.rayDir.z), 0.5f, 0.4f + 0.5f * std::fabs(c.rayDir.x), 1.0f);
  }
};

// The one-ray arithmetic of GI ray (u1, u2) from the hit of `at`: a
// cosine-weighted direction about the shaded face's normal, mirrored above
// the face when it falls under it, and its density.
Vector giDirection(const KaloContext& at, float u1, float u2, float& density, bool& mirroredUp) {
  const Vector gn = at.getShadedFaceGNormal(), n = at.getShadedFaceNormal();
  Vector u, v;
  frameAbout(n, u, v);
  float sinP, cosP;
  sinCosOfTurn(u2, sinP, cosP);
  const float cosT = std::sqrt(u1), sinT = std::sqrt(1.0f - u1);
  const Vector dir = u * (sinT * cosP) + v * (sinT * sinP) + n * cosT;
  const float below = dot(dir, gn);
  const Vector mirrored = dir - gn * (2.0f * below);
  density = 2.0f * cosT + 2.0f * positivePart(dot(mirrored, n));
  mirroredUp = below < 0.0f;
  return below < 0.0f ? mirrored : dir;
}

// A floor with two balls beside the point the middle pixel sees, under a
// dome; a hook runs on that camera hit, another at every other hit.
struct GiProbe : RenderSetup {
  TestLambertMtl floor, balls;
  std::function<void(KaloContext&)> atOtherHit;
  GiProbe(KaloDomeLight& dome, bool withBalls = true) {
    core.setNumThreads(1);
    core.getSettings().giOn = 1;
    core.getSettings().giDepth = 1;
    addMesh(makeQuad(Vector(-20, -20, 0), Vector(40, 0, 0), Vector(0, 40, 0)), &floor);
    if (withBalls) {
      addSphere(0.8, 0.3, 0.7, 0.6, &balls);
      addSphere(-1.5, 0.0, 1.0, 1.0, &balls);
    }
    scene.setBackground(Color(0.05f, 0.1f, 0.15f));
    scene.addLight(&dome, &dome);
    scene.camera.setup(Vector(0, -4, 1), Vector(0, 4, -1), Vector(0, 0, 1), 2.0f * kPi / 180.0f, 3, 3);
  }
  void onHit(const std::function<void(KaloContext&)>& f) {
    bool done = false;
    floor.onGetBSDF = [&](KaloContext& ctx) {
      if (done || ctx.rayFlags != rayflags::kCamera || ctx.pixelX != 1 || ctx.pixelY != 1) {
        if (atOtherHit) atOtherHit(ctx);
        return;
      }
      done = true;
      f(ctx);
    };
    balls.onGetBSDF = [&](KaloContext& ctx) {
      if (atOtherHit) atOtherHit(ctx);
    };
    ASSERT_EQ(session.render(scene, 3, 3), 1);
    floor.onGetBSDF = balls.onGetBSDF = nullptr;
    EXPECT_TRUE(done);
  }
};

}  // namespace

TEST(GiRays, EachRayShowsItsOwnSampleWhateverTheHitsBeforeItWrote) {
  struct Row {
    int rays;
    bool textured;
    double distanceLimit;  // 0: none
  };
  // One ray, one batch, a batch and one, batches whose sampler values come
  // from their first in runs of every length a copy takes (2, 4, 6, 11,
  // 15); misses read in place (untextured) and asked of a texture; rays cut
  // short by a distance limit.
  const Row rows[] = {{1, true, 0.0},   {16, true, 0.0}, {17, true, 0.0},  {17, false, 0.0},
                      {16, false, 0.0}, {17, true, 0.9}, {16, false, 0.9}, {3, false, 0.0},
                      {5, true, 0.0},   {7, false, 0.0}, {12, false, 0.0}};
  int hits = 0, missesAfterAHit = 0, mirrored = 0, hitsFromAMovedStart = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.rays) + " rays" + (r.textured ? ", textured" : "") +
                 (r.distanceLimit > 0.0 ? ", distance limit" : ""));
    KaloDomeLight dome;
    dome.color = Color(0.9f, 0.8f, 0.7f);
    dome.subdivs = 1;
    RecordingSky sky, override;
    std::vector<SeenRay> seen;
    if (r.textured) dome.texture = &sky;
    GiProbe p(dome);
    p.core.getSettings().giRays = r.rays;
    p.core.getSettings().distanceLimitOn = r.distanceLimit > 0.0;
    p.core.getSettings().distanceLimit = r.distanceLimit;
    p.onHit([&](KaloContext& ctx) {
      // A tilted face with a bumped normal tilted further, so that some
      // cosine directions fall under the face and are mirrored.
      ctx.gnormal = Vector(0.2f, -0.3f, 0.933f);
      ctx.normal = Vector(0.8f, 0.0f, 0.6f);
      if (r.textured) dome.brightnessMap(ctx);
      // At every GI hit: what the ray shows, then a material that writes
      // over the context's fields and gives its later rays an override.
      bool startMoved = false;
      p.atOtherHit = [&](KaloContext& c) {
        if (!(c.rayFlags & rayflags::kGI) || !sky.seen) return;
        seen.push_back(seenOf(c, true));
        // The hit is the tracer's for the ray as the context shows it,
        // wherever the shading before moved the rays' start.
        tracer::TraceRay ray;
        traceRayOf(static_cast<const ShadingContext&>(c), ray);
        tracer::TraceHit h;
        ASSERT_TRUE(p.scene.impl().tracer.intersect(ray, h));
        EXPECT_EQ(h.geomId, c.geomId);
        EXPECT_EQ(h.primId, c.primId);
        EXPECT_TRUE(sameBits(h.t, c.hitDist)) << h.t << " against " << c.hitDist;
        hitsFromAMovedStart += startMoved;
        // Later rays start on the surface hit (a ball: they meet its far
        // side), which the loop does not write again.
        c.skipTag = (std::int64_t(c.geomId) << 32) | std::int64_t(std::uint32_t(c.primId));
        startMoved = true;
        for (int k = 0; k < 3; k++) c.rayOrigin[k] += 5.0;
        c.rayDir = c.rayDirDiff = Vector(1, 0, 0);
        c.tmin = 0.25;
        c.tmax = 3.0;
        c.rayWeight = Color(0.5f);
        c.pathWeight = Color(0.25f);
        c.samplerId = 77;
        c.sampleCount = 3;
        c.sampleIndex = 99;
        c.sampleWeight = 9.0f;
        c.envOverride = &override;
      };
      sky.seen = override.seen = &seen;
      const std::uint64_t giRays0 = static_cast<ShadingContext&>(ctx).coreThread->giRays;
      ctx.getLightManager()->getIrradiance(ctx, 1);
      // Every ray counted once, however it was traced.
      EXPECT_EQ(static_cast<ShadingContext&>(ctx).coreThread->giRays - giRays0, std::uint64_t(r.rays));
      sky.seen = override.seen = nullptr;
      p.atOtherHit = nullptr;

      ASSERT_FALSE(seen.empty());
      int next = 0;
      bool hitBefore = false;
      for (const SeenRay& s : seen) {
        SCOPED_TRACE("ray " + std::to_string(s.index) + (s.hit ? " (hit)" : " (miss)"));
        // In order, each once; where misses are not asked of a texture,
        // every one after the first hit meets the override.
        if (r.textured || hitBefore) {
          EXPECT_EQ(s.index, next);
        } else {
          EXPECT_GE(s.index, next);
        }
        next = s.index + 1;
        if (hitBefore && !s.hit) missesAfterAHit++;
        hitBefore = hitBefore || s.hit;
        hits += s.hit;
        EXPECT_EQ(s.count, r.rays);
        EXPECT_EQ(s.samplerId, seen[0].samplerId);
        EXPECT_NE(s.samplerId, 77);
        EXPECT_TRUE(sameBits(s.origin, ctx.hitPoint));
        EXPECT_EQ(s.tmin, 0.0);
        EXPECT_EQ(s.tmax, r.distanceLimit > 0.0 ? r.distanceLimit : 1e18);
        EXPECT_TRUE(sameBits(s.rayWeight, Color(1.0f)));
        EXPECT_TRUE(sameBits(s.pathWeight, ctx.pathWeight));
        float density;
        bool up;
        const Vector want = giDirection(ctx, s.u1, s.u2, density, up);
        mirrored += up;
        EXPECT_TRUE(sameBits(s.dir, want))
            << s.dir.x << " " << s.dir.y << " " << s.dir.z << " against " << want.x << " " << want.y << " " << want.z;
        EXPECT_TRUE(sameBits(s.dirDiff, want));
        EXPECT_TRUE(sameBits(s.sampleWeight, density)) << s.sampleWeight << " against " << density;
      }
      if (r.textured) {
        EXPECT_EQ(next, r.rays);
      }
    });
  }
  // The rows hit the balls and miss them after a hit, and mirror rays
  // drawn under the face.
  EXPECT_GT(hits, 5);
  EXPECT_GT(missesAfterAHit, 5);
  EXPECT_GT(mirrored, 3);
  EXPECT_GT(hitsFromAMovedStart, 3);
}

namespace {

// The core's dome by a class of its own: every answer the dome's (the
// environment then asks it through its table).
struct SameDome : KaloDomeLight {};
// A dome whose own radiance is half the core's.
struct HalfDome : KaloDomeLight {
  Color emittedRadiance(const KaloContext& ray, const Vector& dir) override {
    return KaloDomeLight::emittedRadiance(ray, dir) * 0.5f;
  }
};
// A light manager that weights GI rays by MIS whatever the settings say,
// and counts how often it is asked.
struct MisManager : KaloGlobalLightManager {
  int asked = 0;
  int useMIS(const KaloContext&) override {
    asked++;
    return 1;
  }
};

}  // namespace

TEST(GiRays, MissesGetTheEnvironmentsLightHoweverTheSkyIsRead) {
  // Each case sets up the dome, the settings or the context the GI rays
  // are spawned from; the rays all leave the scene.
  struct Case {
    const char* what;
    std::function<void(KaloDomeLight&, KaloContext&, RenderSetup&)> set;
  };
  RecordingSky texture;
  MisManager misManager;
  const Case cases[] = {
      {"a sampled dome", [](KaloDomeLight&, KaloContext&, RenderSetup&) {}},
      {"a dome its loop does not sample", [](KaloDomeLight& d, KaloContext&, RenderSetup&) { d.sampled = 0; }},
      {"a black dome", [](KaloDomeLight& d, KaloContext&, RenderSetup&) { d.intensity = 0.0f; }},
      {"a dome of no light, not sampled",
       [](KaloDomeLight& d, KaloContext&, RenderSetup&) {
         d.color = Color(-0.5f);
         d.sampled = 0;
       }},
      {"MIS", [](KaloDomeLight&, KaloContext&, RenderSetup& f) { f.core.getSettings().giMIS = 1; }},
      {"a textured dome", [&](KaloDomeLight& d, KaloContext&, RenderSetup&) { d.texture = &texture; }},
      {"an override", [&](KaloDomeLight&, KaloContext& c, RenderSetup&) { c.envOverride = &texture; }},
      {"a light manager of its own",
       [&](KaloDomeLight&, KaloContext& c, RenderSetup&) { c.lightManager = &misManager; }},
  };
  constexpr int kCases = sizeof(cases) / sizeof(cases[0]);
  enum Kind { kCore, kSame, kHalf, kCoreOverATexture, kSameOverATexture, kKinds };
  Color got[kKinds][kCases];
  // Rays of a context spawned at the hit, neither of unit length: as GI
  // rays and as reflection rays, with a density and without.
  Color direct[kKinds][kCases][2][3];
  int asked[kKinds] = {};
  // The rays and GI rays the loop counted, however its misses were read.
  std::uint64_t counted[kKinds][kCases][2];
  for (int kind = 0; kind < kKinds; kind++) {
    SameDome same;
    HalfDome half;
    KaloDomeLight core;
    KaloDomeLight& dome = kind == kSame || kind == kSameOverATexture ? same
                          : kind == kHalf                            ? static_cast<KaloDomeLight&>(half)
                                                                     : core;
    GiProbe p(dome, false);
    p.core.getSettings().giRays = 17;
    RecordingSky background;
    if (kind == kCoreOverATexture || kind == kSameOverATexture) p.scene.setBackgroundTexture(&background);
    p.onHit([&](KaloContext& ctx) {
      TextureInterface* const savedOverride = ctx.envOverride;
      KaloGlobalLightManager* const savedManager = ctx.lightManager;
      for (int i = 0; i < kCases; i++) {
        dome.color = Color(0.9f, 0.8f, 0.7f);
        dome.intensity = 1.5f;
        dome.sampled = 1;
        dome.texture = nullptr;
        p.core.getSettings().giMIS = 0;
        ctx.envOverride = savedOverride;
        ctx.lightManager = savedManager;
        cases[i].set(dome, ctx, p);
        if (dome.texture) dome.brightnessMap(ctx);
        const int askedBefore = misManager.asked;
        const CoreThreadData& td = *static_cast<ShadingContext&>(ctx).coreThread;
        const std::uint64_t rays0 = td.rays, giRays0 = td.giRays;
        got[kind][i] = ctx.getLightManager()->getIrradiance(ctx, 1);
        counted[kind][i][0] = td.rays - rays0;
        counted[kind][i][1] = td.giRays - giRays0;
        if (ctx.lightManager == &misManager) asked[kind] = misManager.asked - askedBefore;
        KaloContext& c =
            *ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), rayflags::kGI | rayflags::kRefill, ctx.normal);
        const Vector dirs[2] = {Vector(0.0f, 0.0f, 2.0f), Vector(0.2f, -0.6f, 1.9f)};
        for (int ray = 0; ray < 2; ray++)
          for (int way = 0; way < 3; way++) {
            c.rayDir = c.rayDirDiff = dirs[ray];
            c.rayFlags = way == 1 ? rayflags::kReflect | rayflags::kRefill : rayflags::kGI | rayflags::kRefill;
            c.sampleWeight = way == 2 ? kDeltaDensity : 1.25f;
            EXPECT_EQ(c.getInterface().traceAndShade(), 0);
            direct[kind][i][ray][way] = c.result.color;
          }
        c.releaseContext();
      }
      ctx.envOverride = savedOverride;
      ctx.lightManager = savedManager;
    });
  }
  const Color bg(0.05f, 0.1f, 0.15f);
  for (int i = 0; i < kCases; i++) {
    SCOPED_TRACE(cases[i].what);
    // The core's dome read in place gives what its table gives.
    EXPECT_TRUE(sameBits(got[kCore][i], got[kSame][i]))
        << got[kCore][i].r << " " << got[kCore][i].g << " " << got[kCore][i].b << " against " << got[kSame][i].r << " "
        << got[kSame][i].g << " " << got[kSame][i].b;
    EXPECT_TRUE(sameBits(got[kCoreOverATexture][i], got[kSameOverATexture][i]));
    for (int ray = 0; ray < 2; ray++)
      for (int way = 0; way < 3; way++) {
        EXPECT_TRUE(sameBits(direct[kCore][i][ray][way], direct[kSame][i][ray][way]))
            << "ray " << ray << " way " << way;
        EXPECT_TRUE(sameBits(direct[kCoreOverATexture][i][ray][way], direct[kSameOverATexture][i][ray][way]));
      }
    for (int kind = 0; kind < kKinds; kind++) {
      EXPECT_EQ(counted[kind][i][0], 17u) << kind;
      EXPECT_EQ(counted[kind][i][1], 17u) << kind;
    }
    // A dome of another class is asked for its own light.
    if (i == 0 || i == 1 || i == 2 || i == 3 || i == 5) {
      EXPECT_NEAR(got[kHalf][i].r - bg.r, 0.5f * (got[kCore][i].r - bg.r), 1e-5f);
      EXPECT_NEAR(got[kHalf][i].b - bg.b, 0.5f * (got[kCore][i].b - bg.b), 1e-5f);
    }
  }
  // A sampled dome is left to its own light loop; one that is not sampled,
  // or seen through MIS, adds its light to the background; one that gives
  // no light adds nothing.
  EXPECT_NEAR(got[kCore][0].r, bg.r, 1e-6f);
  EXPECT_NEAR(got[kCore][1].r, bg.r + 0.9f * 1.5f, 1e-5f);
  EXPECT_NEAR(got[kCore][2].r, bg.r, 1e-6f);
  EXPECT_NEAR(got[kCore][3].r, bg.r, 1e-6f);
  for (int i : {4, 7}) EXPECT_GT(got[kCore][i].r, bg.r + 0.01f);
  // A light manager of a plug-in is asked once for each ray that misses.
  for (int kind = 0; kind < kKinds; kind++) EXPECT_EQ(asked[kind], 17) << kind;
}

TEST(GiRays, AMissIsWeightedWithTheDensityOfTheDomesOwnLoop) {
  // What a ray that leaves the scene is weighted with (sampleDensity from
  // the context it was spawned at) is the density the dome's light loop
  // gives the same direction, seen from the front or the back of the hit,
  // with a texture or without.
  RecordingSky texture;
  for (bool textured : {false, true})
    for (bool fromBehind : {false, true}) {
      SCOPED_TRACE(std::string(textured ? "textured" : "plain") + (fromBehind ? ", from behind" : ""));
      KaloDomeLight dome;
      dome.subdivs = 3;
      if (textured) dome.texture = &texture;
      GiProbe p(dome, false);
      p.onHit([&](KaloContext& ctx) {
        const Vector camera = ctx.rayDir;
        if (fromBehind) ctx.rayDir = -ctx.rayDir;
        TestDiffuseBRDF brdf;
        fillDiffuse(brdf, ctx, Color(1.0f), Color(0.0f), 1);
        LightSampler* ls = dome.newLightSampler(ctx);
        float value = 0.0f;
        int flags = 0;
        KaloContext* sc = ls->initPoint(ctx, brdf, value, flags);
        ASSERT_NE(sc, nullptr);
        for (int i = 0; i < 9; i++) {
          sc->setSampleIndex(i, 9);
          ASSERT_NE(ls->generateSample(ctx, *sc, BRDFSampler::getDMCParam(*sc, 0)), 0);
          LightSample s;
          ls->getSampleLight(*sc, s);
          const Vector dir(s.direction[0], s.direction[1], s.direction[2]);
          const float density = dome.sampleDensity(ctx, dir);
          EXPECT_TRUE(sameBits(density, s.density)) << density << " against " << s.density;
        }
        sc->releaseContext();
        dome.releaseLightSampler(ctx, ls);
        ctx.rayDir = camera;
      });
    }
}

}  // namespace KUtils
