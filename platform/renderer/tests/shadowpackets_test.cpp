// The built-in lights' shadow rays traced together in packets: the light a
// loop gathers, and the rays it counts, are the one-by-one loop's to the
// bit; a plug-in's own sampler keeps the one-by-one protocol; an occluder
// that turns out to need shading is walked on its own; an area light's own
// surface keeps no shadow query from ending at its first surface.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "context/shading_context.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/lightsampler.h"
#include "kalo/texture.h"
#include "lights/light_loop.h"
#include "render/frame_state.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "shading/lambert_probe.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

constexpr float kPi = 3.14159265f;

using Declared = DeclaredShadeable;

// A sky brighter overhead and towards +x: a textured dome whose samples
// come from its brightness map too.
struct Sky : PluginBase, TextureInterface {
  PluginBase* getPlugin() override { return this; }
  AColor evalColor(const KaloContext& c) override {
    return AColor(0.3f + 0.7f * std::fabs(c.rayDir.z), 0.5f, 0.4f + 0.5f * std::fabs(c.rayDir.x), 1.0f);
  }
};

// A floor with an analytic ball, a box and a sheet that casts no shadow
// around the point the middle pixel sees; every caster declared opaque. A
// box that walks declares so only when the frame starts: it lets some light
// through, and the rays that meet it are walked one by one.
struct OpaqueProbe : RenderSetup {
  TestLambertMtl floor, ball, box, sheet;
  Declared floorShade, ballShade, boxShade, sheetShade;
  // With sheetCasts every object casts its shadow: the shadow rays end at
  // the first surface they meet.
  explicit OpaqueProbe(bool boxWalks = false, bool sheetCasts = false) {
    core.getSettings().giOn = 0;
    core.setNumThreads(1);
    for (Declared* d : {&floorShade, &ballShade, &boxShade}) d->kind = Declared::kAlways;
    sheetShade.kind = sheetCasts ? Declared::kAlways : Declared::kNever;
    if (boxWalks) {
      boxShade.kind = Declared::kFirstOnly;
      box.transparency = Color(0.5f, 0.4f, 0.3f);
    }
    floorShade.inner = shadeable(&floor);
    ballShade.inner = shadeable(&ball);
    boxShade.inner = shadeable(&box);
    sheetShade.inner = shadeable(&sheet);
    KaloMeshDesc f = makeQuad(Vector(-20, -20, 0), Vector(40, 0, 0), Vector(0, 40, 0));
    f.shadeable = &floorShade;
    scene.addMesh(f);
    KaloObjectDesc b;
    b.shadeable = &ballShade;
    const double c[3] = {0.8, 0.3, 0.7};
    scene.addSphere(c, 0.6, b);
    KaloMeshDesc bx = makeBox(Vector(-1.4f, -0.5f, 0.0f), Vector(-0.6f, 0.9f, 1.2f), false);
    bx.shadeable = &boxShade;
    scene.addMesh(bx);
    KaloMeshDesc s = makeQuad(Vector(-2, -2, 1.5f), Vector(4, 0, 0), Vector(0, 4, 0));
    s.shadeable = &sheetShade;
    s.castShadows = sheetCasts;
    scene.addMesh(s);
    scene.camera.setup(Vector(0, -4, 1), Vector(0, 4, -1), Vector(0, 0, 1), 2.0f * kPi / 180.0f, 3, 3);
  }
  // Runs f on the camera hit of the middle pixel.
  void onHit(const std::function<void(KaloContext&)>& f) { EXPECT_TRUE(renderAtCameraHit(floor, 1, 1, 3, 3, f)); }
};

// The diffuse BRDF, keeping every eval's arguments bit for bit.
struct RecordingDiffuse : TestDiffuseBRDF {
  std::vector<float> calls;
  Color eval(const KaloContext& rc, const Vector& dir, Color& lit, Color& unshadowed, float density,
             int flags) override {
    calls.insert(calls.end(), {dir.x, dir.y, dir.z, lit.r, lit.g, lit.b, unshadowed.r, unshadowed.g, unshadowed.b,
                               density, float(flags)});
    return TestDiffuseBRDF::eval(rc, dir, lit, unshadowed, density, flags);
  }
};

struct Counts {
  std::uint64_t rays, shadowRays;
};
Counts countsOf(KaloContext& ctx) {
  const CoreThreadData& td = *static_cast<ShadingContext&>(ctx).coreThread;
  return {td.rays, td.shadowRays};
}

}  // namespace

TEST(ShadowPackets, TheDomeLoopGivesTheOneByOneLightAndCounts) {
  struct Row {
    int subdivs;
    TextureInterface* texture;
  };
  Sky sky;
  // 4 to 81 samples: one packet of 4, a packet of 16 and one of 16 with 9
  // rays, 16 + 16 + 4, 16 + 16 + 16 + one ray, exactly one batch (64), a
  // batch and 17 more; untextured (drawn a batch at a time) and textured
  // (drawn one by one).
  const Row rows[] = {{2, nullptr}, {5, nullptr}, {6, nullptr}, {7, nullptr}, {8, nullptr},
                      {9, nullptr}, {5, &sky},    {8, &sky},    {9, &sky}};
  constexpr int kRows = int(sizeof(rows) / sizeof(rows[0]));
  Color batched[2][kRows];
  for (const bool boxWalks : {false, true}) {
    SCOPED_TRACE(boxWalks ? "the box walks" : "every caster opaque");
    OpaqueProbe p(boxWalks);
    int compared = 0;
    p.onHit([&](KaloContext& ctx) {
      // The frame's casters are all opaque: its shadow contexts trace in
      // packets.
      EXPECT_TRUE(static_cast<ShadingContext&>(ctx).frame->opaqueShadowCasters);
      for (int row = 0; row < kRows; row++) {
        const Row& r = rows[row];
        SCOPED_TRACE("subdivs " + std::to_string(r.subdivs) + (r.texture ? " textured" : ""));
        KaloDomeLight dome;
        dome.color = Color(0.9f, 0.8f, 0.7f);
        dome.intensity = 1.3f;
        dome.subdivs = r.subdivs;
        dome.texture = r.texture;
        const int spawned = ctx.spawnCount;
        const int surfaceFlags = ctx.surfaceFlags;
        // Batched, one by one, without shadows; then batched and one by one
        // at a point that receives no shadows.
        Color got[5];
        Counts before[5], after[5];
        std::vector<float> calls[5];
        for (int way = 0; way < 5; way++) {
          ctx.spawnCount = spawned;
          RecordingDiffuse brdf;
          fillDiffuse(brdf, ctx, Color(1.0f), Color(0.0f), 1);
          dome.castShadows = way != 2;
          if (way > 2) ctx.surfaceFlags = surfaceFlags | surfaceflags::kNoReceiveShadows;
          before[way] = countsOf(ctx);
          if (way == 0 || way == 3) {
            got[way] = dome.illuminate(ctx, brdf, nullptr, 0);
          } else {
            // Through the sampler's interface: the one-by-one loop.
            LightSampler* ls = dome.newLightSampler(ctx);
            got[way] = ls->eval(ctx, brdf, 0);
            dome.releaseLightSampler(ctx, ls);
          }
          after[way] = countsOf(ctx);
          ctx.surfaceFlags = surfaceFlags;
          calls[way] = brdf.calls;
        }
        EXPECT_EQ(0, std::memcmp(&got[0], &got[1], sizeof(Color)))
            << got[0].r << " " << got[0].g << " " << got[0].b << " against " << got[1].r << " " << got[1].g << " "
            << got[1].b;
        // The BRDF was asked the same, in the same order.
        ASSERT_EQ(calls[0].size(), std::size_t(11 * r.subdivs * r.subdivs));
        ASSERT_EQ(calls[0].size(), calls[1].size());
        EXPECT_EQ(0, std::memcmp(calls[0].data(), calls[1].data(), calls[0].size() * sizeof(float)));
        // Where no shadow is received, every sample is lit.
        for (int way : {3, 4}) {
          EXPECT_EQ(0, std::memcmp(&got[way], &got[2], sizeof(Color))) << "way " << way;
          ASSERT_EQ(calls[way].size(), calls[2].size());
          EXPECT_EQ(0, std::memcmp(calls[way].data(), calls[2].data(), calls[2].size() * sizeof(float)));
        }
        EXPECT_EQ(after[3].rays - before[3].rays, after[4].rays - before[4].rays);
        EXPECT_EQ(after[3].shadowRays - before[3].shadowRays, after[4].shadowRays - before[4].shadowRays);
        EXPECT_EQ(after[0].rays - before[0].rays, after[1].rays - before[1].rays);
        EXPECT_EQ(after[0].shadowRays - before[0].shadowRays, after[1].shadowRays - before[1].shadowRays);
        if (!boxWalks) {
          // One ray a sample where no ray goes on through a surface.
          EXPECT_EQ(after[0].shadowRays - before[0].shadowRays, std::uint64_t(r.subdivs * r.subdivs));
          EXPECT_EQ(after[1].shadowRays - before[1].shadowRays, std::uint64_t(r.subdivs * r.subdivs));
        }
        // Some samples were blocked (the unshadowed light is more) and some
        // were not.
        EXPECT_GT(got[2].r, got[0].r * 1.01f);
        EXPECT_GT(got[0].r, 0.0f);
        batched[boxWalks][row] = got[0];
        compared++;
      }
    });
    EXPECT_EQ(compared, kRows);
  }
  // Where the box walks, the light it lets through reaches the point: the
  // walked lanes were taken as the walk found them.
  for (int row = 0; row < kRows; row++) {
    if (rows[row].subdivs >= 5) {
      EXPECT_GT(batched[1][row].r, batched[0][row].r) << "row " << row;
    }
  }
}

TEST(ShadowPackets, TheDomesOneSampleLoopIsTheSamplersLoopToTheBit) {
  // The core's untextured dome at a point that takes one sample (the hit of
  // a GI or an estimate ray) against a class of dome of its own, which
  // runs the dome sampler's loop: what the BRDF is asked and given, in
  // order, the light, the rays counted, the spawns and the contexts left in
  // use. Every other kind of loop has to be the sampler's too.
  struct Recording : RecordingDiffuse {
    bool noLight = false;
    Color getLightMult(Color& lightMult) override {
      calls.insert(calls.end(), {-1.0f, lightMult.r});
      return noLight ? Color(0.0f) : RecordingDiffuse::getLightMult(lightMult);
    }
    void multiplyLight(float factor) override {
      calls.insert(calls.end(), {-2.0f, factor});
      RecordingDiffuse::multiplyLight(factor);
    }
  };
  struct OwnDome : KaloDomeLight {};
  // A medium that dims the shadow rays by a fixed share, its arguments
  // written down among the BRDF's calls.
  struct Haze : MediumTransmittance {
    std::vector<float>* calls = nullptr;
    Color transmittance(const double from[3], const Vector& dir, double dist) override {
      calls->insert(calls->end(),
                    {-3.0f, float(from[0]), float(from[1]), float(from[2]), dir.x, dir.y, dir.z, float(dist)});
      return Color(0.5f, 0.25f, 0.125f);
    }
  };
  struct Row {
    const char* what;
    int castShadows, subdivs, sampled;
    bool estimate, cameraHit, noShadowsFlag, noReceive, noLight, textured;
    bool medium = false;
  };
  const Row rows[] = {
      {"GI hit", 1, 4, 1, false, false, false, false, false, false},
      {"GI hit, the settings' subdivs", 1, -1, 1, false, false, false, false, false, false},
      {"estimate ray", 1, 4, 1, true, false, false, false, false, false},
      {"no shadows", 0, 4, 1, false, false, false, false, false, false},
      {"shading without shadows", 1, 4, 1, false, false, true, false, false, false},
      {"a point that receives no shadows", 1, 4, 1, false, false, false, true, false, false},
      {"no samples", 1, 0, 1, false, false, false, false, false, false},
      {"not sampled", 1, 4, 0, false, false, false, false, false, false},
      {"a BRDF that takes no light", 1, 4, 1, false, false, false, false, true, false},
      {"one sample at a camera hit", 1, 1, 1, false, true, false, false, false, false},
      {"nine samples at a camera hit", 1, 3, 1, false, true, false, false, false, false},
      {"textured", 1, 4, 1, false, false, false, false, false, true},
      {"a medium", 1, 4, 1, false, false, false, false, false, false, true},
      {"a medium, no shadows", 0, 4, 1, false, false, false, false, false, false, true},
  };
  Sky sky;
  for (const bool endAtFirst : {false, true}) {
    SCOPED_TRACE(endAtFirst ? "shadow rays end at the first surface" : "shadow rays walk");
    OpaqueProbe p(false, endAtFirst);
    p.onHit([&](KaloContext& ctx) {
      EXPECT_EQ(static_cast<ShadingContext&>(ctx).shadowsEndAtFirst(), endAtFirst);
      const CoreThreadData& td = *static_cast<ShadingContext&>(ctx).coreThread;
      const int spawned = ctx.spawnCount, surfaceFlags = ctx.surfaceFlags, rayClass = ctx.rayClass;
      const int diffuseDepth = ctx.diffuseDepth;
      const std::uint32_t shadeFlags = ctx.shadeFlags;
      MediumTransmittance* const medium = ctx.getInterface().getShadowMedium();
      for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        int below = 0, blocked = 0, lit = 0, hazed = 0;
        // Loops of many sequences (the parent's spawn count keys its child's):
        // cosine-weighted and uniform samples, blocked and clear.
        for (int key = 0; key < 48; key++) {
          Color got[2];
          std::vector<float> calls[2];
          Counts before[2], after[2];
          int spawns[2], inUse[2];
          for (int way = 0; way < 2; way++) {
            KaloDomeLight core;
            OwnDome own;
            KaloDomeLight& dome = way ? static_cast<KaloDomeLight&>(own) : core;
            dome.color = Color(0.9f, 0.8f, 0.7f);
            dome.intensity = 1.3f;
            dome.castShadows = r.castShadows;
            dome.subdivs = r.subdivs;
            dome.sampled = r.sampled;
            dome.texture = r.textured ? &sky : nullptr;
            Recording brdf;
            brdf.noLight = r.noLight;
            fillDiffuse(brdf, ctx, Color(1.0f), Color(0.0f), 1);
            Haze haze;
            haze.calls = &brdf.calls;
            ctx.getInterface().setShadowMedium(r.medium ? &haze : medium);
            ctx.spawnCount = spawned + key;
            if (!r.cameraHit) (r.estimate ? ctx.rayClass : ctx.diffuseDepth) = r.estimate ? samplingmode::kEstimate : 1;
            if (r.noShadowsFlag) ctx.shadeFlags |= shadeflags::kNoShadows;
            if (r.noReceive) ctx.surfaceFlags |= surfaceflags::kNoReceiveShadows;
            before[way] = countsOf(ctx);
            const int held = td.inUse();
            got[way] = dome.illuminate(ctx, brdf, nullptr, 0);
            after[way] = countsOf(ctx);
            spawns[way] = ctx.spawnCount;
            inUse[way] = td.inUse() - held;
            calls[way] = brdf.calls;
            ctx.rayClass = rayClass;
            ctx.diffuseDepth = diffuseDepth;
            ctx.shadeFlags = shadeFlags;
            ctx.surfaceFlags = surfaceFlags;
            ctx.getInterface().setShadowMedium(medium);
          }
          ctx.spawnCount = spawned;
          EXPECT_EQ(0, std::memcmp(&got[0], &got[1], sizeof(Color)))
              << "key " << key << ": " << got[0].r << " against " << got[1].r;
          ASSERT_EQ(calls[0].size(), calls[1].size()) << "key " << key;
          EXPECT_EQ(0, std::memcmp(calls[0].data(), calls[1].data(), calls[0].size() * sizeof(float))) << "key " << key;
          EXPECT_EQ(after[0].rays - before[0].rays, after[1].rays - before[1].rays) << "key " << key;
          EXPECT_EQ(after[0].shadowRays - before[0].shadowRays, after[1].shadowRays - before[1].shadowRays)
              << "key " << key;
          EXPECT_EQ(spawns[0], spawns[1]);
          EXPECT_EQ(inUse[0], 0);
          EXPECT_EQ(inUse[1], 0);
          // What the samples were: eval's records follow getLightMult's (and
          // the medium's, where it was asked).
          const std::size_t asked = calls[0].size() > 2 && calls[0][2] == -3.0f ? 8 : 0;
          hazed += asked > 0;
          if (calls[0].size() == 2 + asked + 11 + 2) {
            const float* e = &calls[0][2 + asked];
            const Vector n = ctx.getFacingNormal();
            below += n.x * e[0] + n.y * e[1] + n.z * e[2] < 0.0f;
            (e[3] == 0.0f ? blocked : lit)++;
          }
        }
        if (!r.cameraHit && r.sampled && r.subdivs && !r.noLight) {
          // One eval a loop, on both sides of the surface, blocked or not
          // where shadows are traced.
          EXPECT_GT(below, 0);
          EXPECT_GT(lit, 0);
          if (r.castShadows && !r.noShadowsFlag && !r.noReceive) {
            EXPECT_GT(blocked, 0);
          } else {
            EXPECT_EQ(blocked, 0);
          }
          // The medium dims every sample's light on its way, but for those
          // blocked.
          EXPECT_EQ(hazed, r.medium ? 48 - blocked : 0);
        }
      }
    });
  }
}

TEST(ShadowPackets, ABatchsTermsAreTheArgumentsOfTheOneByOneLoop) {
  // Batches of every size, their samples' directions, lights (signed
  // zeros, infinities and NaNs among them) and densities, blocked in many
  // patterns: each sample's term holds its direction, unshadowed light,
  // light (the unshadowed light times 0 or 1) and density to the bit.
  constexpr int kMax = tracer::kMaxPacket;
  const float odd[] = {0.0f, -0.0f, INFINITY, -INFINITY, std::nanf(""), 1e-40f, -3.5f};
  std::uint32_t state = 12345u;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  const auto value = [&] {
    const std::uint32_t u = next();
    return u % 5 == 0 ? odd[u / 5 % 7] : (float(u >> 8) / 16777216.0f - 0.5f) * 8.0f;
  };
  int blockedTerms = 0, clearTerms = 0;
  for (int n = 1; n <= kMax; n++) {
    for (int pattern = 0; pattern < 4; pattern++) {
      alignas(64) tracer::RayFan fan;
      DrawnLights lights;
      for (int i = 0; i < kMax; i++) {
        fan.dirX[i] = value();
        fan.dirY[i] = value();
        fan.dirZ[i] = value();
        lights.r[i] = value();
        lights.g[i] = value();
        lights.b[i] = value();
        lights.density[i] = value();
      }
      const std::uint64_t blocked = pattern == 0   ? 0
                                    : pattern == 1 ? ~std::uint64_t(0)
                                                   : (std::uint64_t(next()) << 32 | next());
      LightTerm terms[kMax];
      layOutTerms(fan, lights, blocked, n, terms);
      for (int t = 0; t < n; t++) {
        SCOPED_TRACE("sample " + std::to_string(t) + " of " + std::to_string(n));
        const LightTerm& e = terms[t];
        const Vector dir(fan.dirX[t], fan.dirY[t], fan.dirZ[t]);
        const Color unshadowed(lights.r[t], lights.g[t], lights.b[t]);
        const Color lit = unshadowed * (blocked >> t & 1u ? 0.0f : 1.0f);
        EXPECT_EQ(std::memcmp(&e.dir, &dir, sizeof dir), 0);
        EXPECT_EQ(std::memcmp(&e.unshadowed, &unshadowed, sizeof unshadowed), 0);
        EXPECT_EQ(std::memcmp(&e.lit, &lit, sizeof lit), 0);
        EXPECT_EQ(std::memcmp(&e.density, &lights.density[t], sizeof(float)), 0);
        (blocked >> t & 1u ? blockedTerms : clearTerms)++;
      }
    }
  }
  EXPECT_GT(blockedTerms, 1000);
  EXPECT_GT(clearTerms, 1000);
}

TEST(ShadowPackets, APlugInSamplerTracesEachSampleBeforeDrawingTheNext) {
  // Samples alternately towards the ball (blocked) and straight up
  // (clear): each one is generated, traced and read before the next.
  struct Recorder : LightSampler2 {
    std::vector<std::string> log;
    Vector towardsBall;
    KaloContext* initPoint(KaloContext& rc, BRDFSampler&, float& value, int& flags) override {
      value = 0.0f;
      flags = lightflags::kDiffuse | lightflags::kSpecular | lightflags::kShadows;
      return rc.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, rc.getFacingNormal());
    }
    int generateSample(KaloContext& rc, KaloContext& sc, float) override {
      const Vector d = sc.sampleIndex % 2 ? Vector(0, 0, 1) : towardsBall;
      for (int k = 0; k < 3; k++) sc.rayOrigin[k] = rc.hitPoint[k];
      sc.rayDir = d;
      sc.tmin = 0.0;
      sc.tmax = 1e18;
      log.push_back("draw " + std::to_string(sc.sampleIndex));
      return 1;
    }
    void getSampleLight(KaloContext& sc, LightSample& s) override {
      log.push_back("light " + std::to_string(sc.sampleIndex) + " " + std::to_string(int(sc.shadowTransmission.r)));
      setLightSample(s, sc.shadowTransmission, Color(1.0f), Vector(0, 0, 0), sc.rayDir, 1.0f);
    }
  };
  OpaqueProbe p;
  std::vector<std::string> log;
  p.onHit([&](KaloContext& ctx) {
    Recorder r;
    const Vector to = Vector(0.8f, 0.3f, 0.7f) - ctx.getHitPoint();
    r.towardsBall = to / to.length();
    TestDiffuseBRDF brdf;
    fillDiffuse(brdf, ctx, Color(1.0f), Color(0.0f), 1);
    r.eval(ctx, brdf, 6);
    log = r.log;
  });
  const std::vector<std::string> expected = {"draw 0", "light 0 0", "draw 1", "light 1 1", "draw 2", "light 2 0",
                                             "draw 3", "light 3 1", "draw 4", "light 4 0", "draw 5", "light 5 1"};
  EXPECT_EQ(log, expected);
}

TEST(ShadowPackets, OccludersThatNeedShadingAfterAllAreWalkedOneByOne) {
  // Every caster says it is opaque when the frame starts and not when its
  // occluders are met (a half-transparent sheet, an opaque blocker): the
  // rays that meet them are walked as if packets had never been tried,
  // and the image and counts are those of casters that never said so.
  std::vector<float> images[2];
  KaloRenderStats stats[2];
  int answers[2] = {0, 0};
  for (int firstOnly = 0; firstOnly < 2; firstOnly++) {
    RenderSetup f(2);
    TestLambertMtl ground, sheet, blocker;
    sheet.transparency = Color(0.5f, 0.4f, 0.3f);
    Declared shades[3];
    TestLambertMtl* mtls[3] = {&ground, &sheet, &blocker};
    for (int i = 0; i < 3; i++) {
      shades[i].kind = firstOnly ? Declared::kFirstOnly : Declared::kNever;
      shades[i].inner = f.shadeable(mtls[i]);
    }
    KaloMeshDesc g = makeQuad(Vector(-6, -6, 0), Vector(12, 0, 0), Vector(0, 12, 0));
    g.shadeable = &shades[0];
    f.scene.addMesh(g);
    KaloMeshDesc s = makeQuad(Vector(-2, -3, 1.2f), Vector(3, 0, 0), Vector(0, 6, 0));
    s.shadeable = &shades[1];
    f.scene.addMesh(s);
    KaloMeshDesc b = makeBox(Vector(0.5f, -1.0f, 0.0f), Vector(1.5f, 1.0f, 0.8f), false);
    b.shadeable = &shades[2];
    f.scene.addMesh(b);
    KaloDomeLight dome;
    dome.subdivs = 4;
    f.scene.addLight(&dome, &dome);
    KaloPointLight point;
    point.position = Vector(-1, 0, 5);
    point.intensity = 20.0f;
    f.scene.addLight(&point);
    f.core.getSettings().giOn = 0;
    f.core.setNumThreads(1);
    f.scene.camera.setup(Vector(0, -8, 4), Vector(0, 8, -4), Vector(0, 0, 1), 40.0f * kPi / 180.0f, 12, 12);
    images[firstOnly] = f.render(12, 12);
    ASSERT_FALSE(images[firstOnly].empty());
    stats[firstOnly] = f.core.getStats();
    for (const Declared& d : shades) answers[firstOnly] += d.answers;
  }
  ASSERT_EQ(images[0].size(), images[1].size());
  EXPECT_EQ(0, std::memcmp(images[0].data(), images[1].data(), images[0].size() * sizeof(float)));
  EXPECT_EQ(stats[0].rays, stats[1].rays);
  EXPECT_EQ(stats[0].shadowRays, stats[1].shadowRays);
  // The packets judged occluders besides the walks: more answers asked.
  EXPECT_GT(answers[1], answers[0] + 100);
}

TEST(ShadowPackets, TheAreaLightLoopGivesTheOneByOneLightAndCounts) {
  // Rectangles and discs of 4 to 81 samples (one batch of 4, of 25, 64, a
  // batch and 17 more) over the probe's point, under its sheet and partly
  // behind the ball; one
  // whose plane runs through the point (its samples fall either side of the
  // plane by rounding: some give no light, which the loop leaves out); one
  // that faces away (no sample gives light). The light's own loop at the
  // core's context against the sampler's loop through its interface: the
  // light, the BRDF's calls in order and the rays counted, to the bit.
  enum Place { kOver, kEdgeOn, kAway };
  struct Row {
    KaloAreaLight::Shape shape;
    int subdivs;
    Place place;
  };
  const Row rows[] = {{KaloAreaLight::kRectangle, 2, kOver},   {KaloAreaLight::kRectangle, 5, kOver},
                      {KaloAreaLight::kRectangle, 8, kOver},   {KaloAreaLight::kRectangle, 9, kOver},
                      {KaloAreaLight::kDisc, 2, kOver},        {KaloAreaLight::kDisc, 9, kOver},
                      {KaloAreaLight::kRectangle, 8, kEdgeOn}, {KaloAreaLight::kRectangle, 9, kEdgeOn},
                      {KaloAreaLight::kDisc, 8, kEdgeOn},      {KaloAreaLight::kDisc, 9, kEdgeOn},
                      {KaloAreaLight::kRectangle, 5, kAway},   {KaloAreaLight::kDisc, 2, kAway}};
  int partial = 0;
  // Every caster opaque, the box walking, and the sheet over the lights
  // casting too (the queries then end at the first surface; a ray that
  // went on past its light would meet the sheet).
  for (const int probe : {0, 1, 2}) {
    const bool boxWalks = probe == 1;
    SCOPED_TRACE(probe == 0 ? "every caster opaque" : probe == 1 ? "the box walks" : "the sheet casts");
    OpaqueProbe p(boxWalks, probe == 2);
    int compared = 0;
    p.onHit([&](KaloContext& ctx) {
      EXPECT_TRUE(static_cast<ShadingContext&>(ctx).frame->opaqueShadowCasters);
      const Vector at = ctx.getHitPoint();
      for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.shape == KaloAreaLight::kDisc ? "disc" : "rectangle") + ", subdivs " +
                     std::to_string(r.subdivs) +
                     (r.place == kEdgeOn ? ", edge-on"
                      : r.place == kAway ? ", away"
                                         : ""));
        KaloAreaLight light;
        light.shape = r.shape;
        light.color = Color(0.9f, 0.8f, 0.7f);
        light.intensity = 3.0f;
        light.subdivs = r.subdivs;
        if (r.place == kEdgeOn) {
          // A tilted plane through the point, its axes not along any of
          // the world's.
          const Vector u = Vector(0.6f, 0.48f, 0.64f), v = Vector(-0.64f, 0.768f, 0.024f);
          light.center = at + u * 2.5f + v * 0.3f;
          light.uHalf = u * 1.3f;
          light.vHalf = v * 0.9f;
          light.normal = cross(u, v);
          light.radius = 1.1f;
        } else {
          light.center = Vector(0.2f, 0.1f, 1.4f);
          light.uHalf = Vector(1.2f, 0.1f, 0.0f);
          light.vHalf = Vector(-0.1f, 0.9f, 0.0f);
          light.radius = 1.0f;
          light.normal = Vector(0.0f, 0.0f, r.place == kAway ? 1.0f : -1.0f);
        }
        const int spawned = ctx.spawnCount;
        const int n = r.subdivs * r.subdivs;
        // Its own loop and the sampler's, with shadows; then both without.
        Color got[4];
        Counts before[4], after[4];
        std::vector<float> calls[4];
        for (int way = 0; way < 4; way++) {
          ctx.spawnCount = spawned;
          RecordingDiffuse brdf;
          fillDiffuse(brdf, ctx, Color(1.0f), Color(0.0f), 1);
          light.castShadows = way < 2;
          before[way] = countsOf(ctx);
          if (way % 2 == 0) {
            got[way] = light.illuminate(ctx, brdf, nullptr, 0);
          } else {
            LightSampler* ls = light.newLightSampler(ctx);
            got[way] = ls->eval(ctx, brdf, 0);
            light.releaseLightSampler(ctx, ls);
          }
          after[way] = countsOf(ctx);
          calls[way] = brdf.calls;
        }
        ctx.spawnCount = spawned;
        for (int way : {0, 2}) {
          SCOPED_TRACE(way ? "no shadows" : "shadows");
          EXPECT_EQ(0, std::memcmp(&got[way], &got[way + 1], sizeof(Color)))
              << got[way].r << " " << got[way].g << " " << got[way].b << " against " << got[way + 1].r << " "
              << got[way + 1].g << " " << got[way + 1].b;
          ASSERT_EQ(calls[way].size(), calls[way + 1].size());
          if (!calls[way].empty()) {
            EXPECT_EQ(0, std::memcmp(calls[way].data(), calls[way + 1].data(), calls[way].size() * sizeof(float)));
          }
          EXPECT_EQ(after[way].rays - before[way].rays, after[way + 1].rays - before[way + 1].rays);
          EXPECT_EQ(after[way].shadowRays - before[way].shadowRays,
                    after[way + 1].shadowRays - before[way + 1].shadowRays);
        }
        const std::size_t evals = calls[0].size() / 11;
        // A shadow ray for each sample that gives light, and one eval.
        if (!boxWalks) {
          EXPECT_EQ(after[0].shadowRays - before[0].shadowRays, evals);
        }
        EXPECT_EQ(calls[2].size(), calls[0].size());
        if (r.place == kOver) {
          EXPECT_EQ(evals, std::size_t(n));
          // Of 25 samples and more, some were blocked by the ball and some
          // were not.
          if (n >= 25) {
            EXPECT_GT(got[2].r, got[0].r * 1.01f);
          }
          EXPECT_GT(got[0].r, 0.0f);
        } else if (r.place == kAway) {
          EXPECT_EQ(evals, 0u);
          EXPECT_EQ(0, std::memcmp(&got[0], &got[2], sizeof(Color)));
        } else {
          EXPECT_LE(evals, std::size_t(n));
          partial += evals > 0 && evals < std::size_t(n);
        }
        compared++;
      }
    });
    EXPECT_EQ(compared, int(sizeof(rows) / sizeof(rows[0])));
  }
  // Some edge-on loops left out some of their samples and kept others.
  EXPECT_GT(partial, 0);
}

TEST(ShadowPackets, TheDiffuseProbeTakesABatchAsItsEvalsTakeItsSamples) {
  // The probe a host material's question for the diffuse light goes
  // through: the area light's own loop, which takes a batch's terms on the
  // probe's type, gives what the sampler's loop gives through eval, to the
  // bit, with and without MIS, for normals that see all of the light, part
  // of it (samples below the horizon give nothing) and none, with part of
  // the light behind the ball; and for a light so small that its samples'
  // density counts as a delta's (MIS then gives them all their weight).
  OpaqueProbe p;
  int compared = 0;
  p.onHit([&](KaloContext& ctx) {
    const Vector normals[] = {Vector(0, 0, 1), normalize(Vector(1.0f, 0.0f, 0.15f)), Vector(0, 0, -1)};
    for (const float size : {1.0f, 1e-10f}) {
      for (const Vector& normal : normals) {
        for (const int mis : {0, 1}) {
          for (const int subdivs : {2, 5, 9}) {
            SCOPED_TRACE("size " + std::to_string(size) + " normal x " + std::to_string(normal.x) + " mis " +
                         std::to_string(mis) + " subdivs " + std::to_string(subdivs));
            KaloAreaLight light;
            light.center = Vector(0.2f, 0.1f, 1.4f);
            light.uHalf = Vector(1.2f, 0.1f, 0.0f) * size;
            light.vHalf = Vector(-0.1f, 0.9f, 0.0f) * size;
            light.normal = Vector(0.0f, 0.0f, -1.0f);
            light.color = Color(0.9f, 0.8f, 0.7f);
            light.intensity = 3.0f;
            light.subdivs = subdivs;
            const int spawned = ctx.spawnCount;
            Color got[3];
            for (int way = 0; way < 3; way++) {
              ctx.spawnCount = spawned;
              LambertProbe probe;
              probe.n = normal;
              probe.mis = mis;
              light.castShadows = way < 2;
              if (way == 1) {
                LightSampler* ls = light.newLightSampler(ctx);
                got[way] = ls->eval(ctx, probe, 0);
                light.releaseLightSampler(ctx, ls);
              } else {
                got[way] = light.illuminate(ctx, probe, nullptr, 0);
              }
            }
            ctx.spawnCount = spawned;
            EXPECT_EQ(0, std::memcmp(&got[0], &got[1], sizeof(Color)))
                << got[0].r << " " << got[0].g << " " << got[0].b << " against " << got[1].r << " " << got[1].g << " "
                << got[1].b;
            if (normal.z < 0.0f) {
              EXPECT_EQ(got[2].r, 0.0f);
            } else {
              EXPECT_GT(got[2].r, 0.0f);
              // Of 25 samples and more of the whole light, the ball blocks
              // some.
              if (subdivs >= 5 && size == 1.0f) {
                EXPECT_GT(got[2].r, got[0].r * 1.01f);
              }
            }
            compared++;
          }
        }
      }
    }
    // A dome's batches draw real directions in the lanes past their last
    // sample: those give no term.
    for (const Vector& normal : normals) {
      for (const int mis : {0, 1}) {
        for (const int subdivs : {2, 5, 7, 9}) {
          SCOPED_TRACE("dome, normal x " + std::to_string(normal.x) + " mis " + std::to_string(mis) + " subdivs " +
                       std::to_string(subdivs));
          KaloDomeLight dome;
          dome.color = Color(0.9f, 0.8f, 0.7f);
          dome.intensity = 1.3f;
          dome.subdivs = subdivs;
          const int spawned = ctx.spawnCount;
          Color got[2];
          for (int way = 0; way < 2; way++) {
            ctx.spawnCount = spawned;
            LambertProbe probe;
            probe.n = normal;
            probe.mis = mis;
            if (way == 1) {
              LightSampler* ls = dome.newLightSampler(ctx);
              got[way] = ls->eval(ctx, probe, 0);
              dome.releaseLightSampler(ctx, ls);
            } else {
              got[way] = dome.illuminate(ctx, probe, nullptr, 0);
            }
          }
          ctx.spawnCount = spawned;
          EXPECT_EQ(0, std::memcmp(&got[0], &got[1], sizeof(Color)))
              << got[0].r << " " << got[0].g << " " << got[0].b << " against " << got[1].r << " " << got[1].g << " "
              << got[1].b;
          if (normal.z > 0.0f) {
            EXPECT_GT(got[0].r, 0.0f);
          }
          compared++;
        }
      }
    }
  });
  EXPECT_EQ(compared, 36 + 24);
}

TEST(ShadowPackets, AnAreaLightsShadowRaysEndJustShortOfIt) {
  // Shadow rays end a hundred-thousandth of their length short of the
  // light's point: an opaque lid a few millionths of that in front of the
  // light blocks none of them, however many samples a batch has, in the
  // light's own loop and in the sampler's alike (the same light as with
  // no shadows); a lid a little further out blocks them all.
  for (const float gap : {0.5e-5f, 0.1f}) {
    SCOPED_TRACE(gap);
    RenderSetup f(2);
    TestLambertMtl ground, cover;
    Declared groundShade, coverShade;
    groundShade.kind = coverShade.kind = Declared::kAlways;
    groundShade.inner = f.shadeable(&ground);
    coverShade.inner = f.shadeable(&cover);
    KaloMeshDesc g = makeQuad(Vector(-6, -6, 0), Vector(12, 0, 0), Vector(0, 12, 0));
    g.shadeable = &groundShade;
    f.scene.addMesh(g);
    KaloMeshDesc lid = makeQuad(Vector(-2, -2, 2.5f - gap), Vector(4, 0, 0), Vector(0, 4, 0));
    lid.shadeable = &coverShade;
    f.scene.addMesh(lid);
    f.core.getSettings().giOn = 0;
    f.core.setNumThreads(1);
    f.scene.camera.setup(Vector(0, -4, 1), Vector(0, 4, -1), Vector(0, 0, 1), 2.0f * kPi / 180.0f, 3, 3);
    int compared = 0;
    EXPECT_TRUE(f.renderAtCameraHit(ground, 1, 1, 3, 3, [&](KaloContext& ctx) {
      ASSERT_TRUE(static_cast<ShadingContext&>(ctx).shadowPacketsApply());
      for (const int subdivs : {2, 3, 5, 9}) {
        SCOPED_TRACE(subdivs);
        KaloAreaLight light;
        light.center = Vector(0.1f, 0.2f, 2.5f);
        light.uHalf = Vector(1.5f, 0.0f, 0.0f);
        light.vHalf = Vector(0.0f, 1.5f, 0.0f);
        light.normal = Vector(0.0f, 0.0f, -1.0f);
        light.intensity = 2.0f;
        light.subdivs = subdivs;
        const int spawned = ctx.spawnCount;
        Color got[3];
        for (int way = 0; way < 3; way++) {
          ctx.spawnCount = spawned;
          RecordingDiffuse brdf;
          fillDiffuse(brdf, ctx, Color(1.0f), Color(0.0f), 1);
          light.castShadows = way < 2;
          if (way == 1) {
            LightSampler* ls = light.newLightSampler(ctx);
            got[way] = ls->eval(ctx, brdf, 0);
            light.releaseLightSampler(ctx, ls);
          } else {
            got[way] = light.illuminate(ctx, brdf, nullptr, 0);
          }
        }
        ctx.spawnCount = spawned;
        EXPECT_GT(got[2].r, 0.0f);
        for (int way : {0, 1}) {
          SCOPED_TRACE(way ? "the sampler's loop" : "the light's own loop");
          if (gap < 1e-3f)
            EXPECT_EQ(0, std::memcmp(&got[way], &got[2], sizeof(Color))) << got[way].r << " against " << got[2].r;
          else
            EXPECT_EQ(got[way].r, 0.0f);
        }
        compared++;
      }
    }));
    EXPECT_EQ(compared, 4);
  }
}

TEST(ShadowPackets, AnAreaLightsSurfaceLetsShadowQueriesEndAtTheFirstSurface) {
  // An area light facing down over a floor with a ball, its surface in the
  // scene, and a point light above it whose shadow rays from the floor go
  // through that surface. With every other caster opaque the shadow
  // queries end at the first surface they meet and the area light's loop
  // traces in packets; a ray that meets the light's surface first is
  // walked on from it. The image and the counts are those of the same scene
  // with a caster out of every ray's way that is never opaque, where every
  // shadow ray walks.
  std::vector<float> images[2];
  KaloRenderStats stats[2];
  int fastPoints[2] = {0, 0};
  for (int walks = 0; walks < 2; walks++) {
    SCOPED_TRACE(walks ? "every shadow ray walks" : "queries end at the first surface");
    RenderSetup f(2);
    TestLambertMtl ground, ball, aside;
    Declared shades[3];
    TestLambertMtl* mtls[3] = {&ground, &ball, &aside};
    for (int i = 0; i < 3; i++) {
      shades[i].kind = i == 2 ? Declared::kNever : Declared::kAlways;
      shades[i].inner = f.shadeable(mtls[i]);
    }
    KaloMeshDesc g = makeQuad(Vector(-6, -6, 0), Vector(12, 0, 0), Vector(0, 12, 0));
    g.shadeable = &shades[0];
    f.scene.addMesh(g);
    KaloObjectDesc b;
    b.shadeable = &shades[1];
    const double c[3] = {0.3, 0.2, 0.6};
    f.scene.addSphere(c, 0.6, b);
    if (walks) {
      KaloMeshDesc a = makeQuad(Vector(300, 300, -50), Vector(1, 0, 0), Vector(0, 1, 0));
      a.shadeable = &shades[2];
      f.scene.addMesh(a);
    }
    KaloAreaLight area;
    area.center = Vector(0.0f, 0.0f, 2.5f);
    area.uHalf = Vector(1.5f, 0.0f, 0.0f);
    area.vHalf = Vector(0.0f, 1.5f, 0.0f);
    area.normal = Vector(0.0f, 0.0f, -1.0f);
    area.intensity = 2.0f;
    area.subdivs = 3;
    f.scene.addLight(&area);
    ASSERT_GE(area.addToScene(f.scene), 0);
    KaloPointLight point;
    point.position = Vector(0.4f, -0.3f, 4.0f);
    point.intensity = 30.0f;
    f.scene.addLight(&point);
    f.core.getSettings().giOn = 0;
    f.core.setNumThreads(1);
    f.scene.camera.setup(Vector(0, -7, 4), Vector(0, 7, -4), Vector(0, 0, 1), 40.0f * kPi / 180.0f, 12, 12);
    EXPECT_TRUE(f.renderAtCameraHit(ground, 6, 8, 12, 12, [&](KaloContext& ctx) {
      const ShadingContext& sc = static_cast<ShadingContext&>(ctx);
      fastPoints[walks] += sc.shadowsEndAtFirst() && sc.shadowPacketsApply();
    }));
    images[walks] = f.render(12, 12);
    ASSERT_FALSE(images[walks].empty());
    stats[walks] = f.core.getStats();
  }
  EXPECT_EQ(fastPoints[0], 1);
  EXPECT_EQ(fastPoints[1], 0);
  ASSERT_EQ(images[0].size(), images[1].size());
  EXPECT_EQ(0, std::memcmp(images[0].data(), images[1].data(), images[0].size() * sizeof(float)));
  EXPECT_EQ(stats[0].rays, stats[1].rays);
  EXPECT_EQ(stats[0].shadowRays, stats[1].shadowRays);
  // The point light's rays went on through the light's surface: more rays
  // than shadow rays and camera rays alone.
  EXPECT_GT(stats[0].rays, stats[0].shadowRays + 144);
  // Something lit, something in shadow.
  float lo = 1e30f, hi = 0.0f;
  for (std::size_t i = 0; i < images[0].size(); i += 4) {
    lo = std::min(lo, images[0][i]);
    hi = std::max(hi, images[0][i]);
  }
  EXPECT_GT(hi, 2.0f * lo + 1e-3f);
}

}  // namespace KUtils
