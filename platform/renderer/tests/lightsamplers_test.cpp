// The built-in lights through the light-sampling framework: the sample
// records of the delta lights, the dome's directions against the density it
// reports (chi-square, constant and textured, facing every way), and a white
// furnace of a white dome by light sampling, BSDF sampling and MIS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "context/shading_context.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lightlist.h"
#include "kalo/lights.h"
#include "kalo/lightsampler.h"
#include "kalo/texture.h"
#include "kalo/units.h"
#include "kutils/exception.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {
constexpr double kPi = 3.14159265358979;

// A white plane z = 0 seen from the side, low; the hook runs on the camera hit of
// the middle pixel with a diffuse lobe filled for it.
struct PlaneProbe : RenderSetup {
  TestLambertMtl plane, blocker;
  // With `declared`, the plane and a blocker added say whether they are
  // opaque for shadows (the plane always, the blocker as blockerKind):
  // shadow rays then end at the first surface they meet.
  bool declared;
  DeclaredShadeable declaredPlane, declaredBlocker;
  explicit PlaneProbe(bool declare = false, DeclaredShadeable::Kind blockerKind = DeclaredShadeable::kAlways)
      : declared(declare) {
    core.getSettings().giOn = 0;
    plane.color = Color(1.0f);
    KaloMeshDesc quad = makeQuad(Vector(-20, -20, 0), Vector(40, 0, 0), Vector(0, 40, 0));
    if (declared) {
      declaredPlane.inner = shadeable(&plane);
      quad.shadeable = &declaredPlane;
      scene.addMesh(quad);
      declaredBlocker.kind = blockerKind;
      declaredBlocker.inner = shadeable(&blocker);
    } else {
      addMesh(quad, &plane);
    }
    scene.camera.setup(Vector(0, -4, 1), Vector(0, 4, -1), Vector(0, 0, 1), 2.0f * float(kPi) / 180.0f, 3, 3);
  }
  void addBlocker(double x, double y, double z, double r) {
    if (!declared) {
      addSphere(x, y, z, r, &blocker);
      return;
    }
    KaloObjectDesc d;
    d.shadeable = &declaredBlocker;
    const double c[3] = {x, y, z};
    scene.addSphere(c, r, d);
  }
  void onHit(const std::function<void(KaloContext&, BRDFSampler&)>& f) {
    EXPECT_TRUE(renderAtCameraHit(plane, 1, 1, 3, 3, [&](KaloContext& ctx) {
      TestDiffuseBRDF brdf;
      fillDiffuse(brdf, ctx, Color(1.0f), Color(0.0f), 1);
      f(ctx, brdf);
    }));
  }
};

struct Drawn {
  int made = 0, flags = 0;
  LightSample s;
  Color viaEval{0.0f}, viaIlluminate{0.0f};
};

// One sample of `light`'s sampler at the context, its shadow ray traced as
// the framework does; and the light through eval and through illuminate.
Drawn drawOne(KaloContext& ctx, BRDFSampler& brdf, LightInterface& light) {
  Drawn d;
  LightSampler* ls = light.newLightSampler(ctx);
  if (!ls) return d;
  float value = 0.0f;
  KaloContext* sc = ls->initPoint(ctx, brdf, value, d.flags);
  if (sc) {
    sc->setSampleIndex(0, 1);
    d.made = ls->generateSample(ctx, *sc, LightSampler::getDMCParam(*sc, 0));
    sc->shadowTransmission = Color(1.0f);
    if (d.made && (d.flags & lightflags::kShadows)) sc->getInterface().traceShadow();
    if (d.made) ls->getSampleLight(*sc, d.s);
    sc->releaseContext();
  }
  d.viaEval = ls->eval(ctx, brdf, 1);
  light.releaseLightSampler(ctx, ls);
  d.viaIlluminate = light.illuminate(ctx, brdf, nullptr, 0);
  return d;
}
}  // namespace

TEST(LightSamplers, DeltaLightsGiveOneSampleTowardsTheLightWithADeltaDensity) {
  KaloPointLight point;
  point.position = Vector(0.5f, 0, 4);
  point.intensity = 8.0f;
  KaloSpotLight spot;
  spot.position = Vector(0, 0, 4);
  spot.direction = Vector(0, 0, -1);
  spot.intensity = 6.0f;
  spot.hotAngle = spot.fallAngle = 0.5f;
  KaloSpotLight away = spot;
  away.direction = Vector(0, 0, 1);
  KaloDistantLight sun;
  sun.direction = Vector(0, 1, 1) / std::sqrt(2.0f);
  sun.intensity = 3.0f;
  struct Row {
    const char* what;
    LightInterface* light;
    int lit;
    bool blockable;  // the blocker sphere stands between the light and the point
  } rows[] = {{"point", &point, 1, true},
              {"spot", &spot, 1, true},
              {"spot facing away", &away, 0, true},
              {"distant", &sun, 1, false}};
  for (int shadows = 0; shadows < 2; shadows++)
    for (int blocked = 0; blocked < 2; blocked++) {
      PlaneProbe p;
      if (blocked) p.addSphere(0.1, 0.1, 2.0, 0.6, &p.blocker);
      point.castShadows = spot.castShadows = away.castShadows = sun.castShadows = shadows;
      for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + (shadows ? " shadows" : "") + (blocked ? " blocked" : ""));
        p.onHit([&](KaloContext& ctx, BRDFSampler& brdf) {
          const Vector P = ctx.getHitPoint();
          Drawn d = drawOne(ctx, brdf, *r.light);
          EXPECT_EQ(d.made, r.lit);
          EXPECT_EQ((d.flags & lightflags::kShadows) != 0, shadows != 0);
          if (!r.lit) {
            EXPECT_EQ(d.viaIlluminate.r, 0.0f);
            return;
          }
          Vector dir;
          double unshadowed;
          if (r.light == &sun) {
            dir = sun.direction;
            unshadowed = 3.0 / kPi;
          } else {
            const Vector pos = r.light == &point ? point.position : spot.position;
            const Vector L = pos - P;
            dir = L / L.length();
            const float I = r.light == &point ? point.intensity : spot.intensity;
            unshadowed = I / (kPi * L.lengthSqr());
            EXPECT_NEAR(d.s.point[0], pos.x, 1e-6);
            EXPECT_NEAR(d.s.point[2], pos.z, 1e-6);
          }
          EXPECT_TRUE(isDeltaDensity(d.s.density));
          for (int k = 0; k < 3; k++) EXPECT_NEAR(d.s.direction[k], dir[k], 1e-5) << k;
          EXPECT_NEAR(d.s.unshadowed[0], unshadowed, 1e-5 * unshadowed);
          const bool dark = shadows && blocked && r.blockable;
          EXPECT_NEAR(d.s.shadowed[0], dark ? 0.0 : unshadowed, 1e-5 * unshadowed);
          // Lambert of albedo 1: light colour times cos.
          const double expect = dark ? 0.0 : unshadowed * dir.z;
          EXPECT_NEAR(d.viaEval.r, expect, 1e-5 * unshadowed);
          EXPECT_EQ(d.viaIlluminate.r, d.viaEval.r);
        });
      }
    }
}

namespace {
// Writes every call a light makes of the diffuse lobe, with its arguments and
// answer to the bit, into `calls`.
struct RecordingBRDF : TestDiffuseBRDF {
  std::string calls;
  // The core whose contexts in use each call writes down (none: not asked).
  const KaloCore* core = nullptr;
  void addInUse() {
    if (core) calls += " in use " + std::to_string(core->contextsInUse());
  }
  void add(float f) {
    char b[32];
    std::snprintf(b, sizeof b, " %a", double(f));
    calls += b;
  }
  void add(const Color& c) { add(c.r), add(c.g), add(c.b); }
  void add(const Vector& v) { add(v.x), add(v.y), add(v.z); }
  Color getLightMult(Color& m) override {
    calls += "\nlightMult";
    add(m);
    const Color c = TestDiffuseBRDF::getLightMult(m);
    add(c);
    return c;
  }
  Color eval(const KaloContext& rc, const Vector& dir, Color& lit, Color& unshadowed, float density,
             int flags) override {
    calls += "\neval " + std::to_string(flags) + (&rc == context ? " at the point" : " elsewhere");
    addInUse();
    add(dir), add(lit), add(unshadowed), add(density);
    const Color c = TestDiffuseBRDF::eval(rc, dir, lit, unshadowed, density, flags);
    add(c);
    return c;
  }
  void multiplyLight(float f) override {
    calls += "\nmultiplyLight";
    addInUse();
    add(f);
    TestDiffuseBRDF::multiplyLight(f);
  }
};

// A medium that lets a fixed share through and writes down what it is asked.
struct RecordingMedium : MediumTransmittance {
  std::string* calls = nullptr;
  const KaloCore* core = nullptr;
  Color transmittance(const double from[3], const Vector& dir, double dist) override {
    char b[160];
    std::snprintf(b, sizeof b, "\ntransmittance %a %a %a %a %a %a %a in use %d", from[0], from[1], from[2],
                  double(dir.x), double(dir.y), double(dir.z), dist, core->contextsInUse());
    *calls += b;
    return Color(0.5f, 0.25f, 0.125f);
  }
};
}  // namespace

// A delta light's own loop (illuminate) makes the calls of the framework's
// loop of its sampler (eval, one sample), in the same order with the same
// arguments, with as many contexts in use at each and as many children
// counted after, and gives the same light to the bit: lit, blocked (by a
// surface the shadow ray walks past), unlit (a spot facing away, a point
// light on the shading point), without a lobe to light, and through a
// medium with and without shadows.
TEST(LightSamplers, ADeltaLightsOwnLoopMakesTheFrameworkLoopsCalls) {
  KaloPointLight point;
  point.position = Vector(0.5f, 0, 4);
  point.intensity = 8.0f;
  KaloPointLight onThePoint;
  KaloSpotLight spot;
  spot.position = Vector(0, 0, 4);
  spot.direction = Vector(0, 0, -1);
  spot.intensity = 6.0f;
  spot.hotAngle = 0.3f;
  spot.fallAngle = 0.6f;
  KaloSpotLight away = spot;
  away.direction = Vector(0, 0, 1);
  KaloDistantLight sun;
  sun.direction = Vector(0, 1, 1) / std::sqrt(2.0f);
  sun.intensity = 3.0f;
  KaloPointLight* pointLights[] = {&point, &onThePoint, &spot, &away};
  struct Light {
    const char* what;
    LightInterface* light;
  } lights[] = {{"point", &point},
                {"point on the shading point", &onThePoint},
                {"spot", &spot},
                {"spot facing away", &away},
                {"distant", &sun}};
  // Surfaces that say whether they are opaque for shadows: the shadow ray
  // ends at the first surface it meets (opaque), or walks on from it (a
  // blocker opaque only at the frame's start).
  constexpr int kPlain = 0, kEndsAtFirst = 1, kWalksOnFromFirst = 2;
  struct Case {
    const char* what;
    int shadows;
    bool blocked, medium, dark;
    int declared = kPlain;
  } cases[] = {{"shadows", 1, false, false, false},
               {"shadows, blocked", 1, true, false, false},
               {"no shadows, blocked", 0, true, false, false},
               {"medium", 0, false, true, false},
               {"medium, shadows", 1, false, true, false},
               {"no lobe to light", 1, false, false, true},
               {"shadows ending at the first surface", 1, false, false, false, kEndsAtFirst},
               {"shadows ending at the first surface, blocked", 1, true, false, false, kEndsAtFirst},
               {"shadows ending at the first surface, medium", 1, false, true, false, kEndsAtFirst},
               {"shadows walking on from the first surface, blocked", 1, true, false, false, kWalksOnFromFirst}};
  for (const Case& c : cases) {
    PlaneProbe p(c.declared != kPlain,
                 c.declared == kWalksOnFromFirst ? DeclaredShadeable::kFirstOnly : DeclaredShadeable::kAlways);
    if (c.blocked) p.addBlocker(0.1, 0.1, 2.0, 0.6);
    for (KaloPointLight* l : pointLights) l->castShadows = c.shadows;
    sun.castShadows = c.shadows;
    for (const Light& l : lights) {
      SCOPED_TRACE(std::string(l.what) + ", " + c.what);
      // (The frame's start asks first.)
      p.declaredBlocker.answers = 0;
      p.onHit([&](KaloContext& ctx, BRDFSampler&) {
        EXPECT_EQ(static_cast<ShadingContext&>(ctx).shadowsEndAtFirst(), c.declared != kPlain);
        onThePoint.position = ctx.getHitPoint();
        RecordingMedium medium;
        medium.core = &p.core;
        std::string calls[2];
        Color light[2];
        const int spawned = ctx.spawnCount;
        for (int own = 0; own < 2; own++) {
          RecordingBRDF brdf;
          brdf.core = &p.core;
          fillDiffuse(brdf, ctx, Color(c.dark ? 0.0f : 0.8f), Color(0.0f), 1);
          medium.calls = &brdf.calls;
          ctx.spawnCount = spawned;
          ctx.getInterface().setShadowMedium(c.medium ? &medium : nullptr);
          if (own) {
            light[own] = l.light->illuminate(ctx, brdf, nullptr, 0);
          } else {
            LightSampler* s = l.light->newLightSampler(ctx);
            light[own] = s->eval(ctx, brdf, 1);
            l.light->releaseLightSampler(ctx, s);
          }
          ctx.getInterface().setShadowMedium(nullptr);
          calls[own] = brdf.calls + "\nchildren " + std::to_string(ctx.spawnCount - spawned) + ", in use after " +
                       std::to_string(p.core.contextsInUse());
        }
        EXPECT_EQ(calls[1], calls[0]);
        EXPECT_EQ(std::memcmp(&light[1], &light[0], sizeof(Color)), 0);
        const bool unlit = l.light == &away || l.light == &onThePoint || c.dark;
        EXPECT_EQ(calls[0].find("eval") == std::string::npos, unlit) << calls[0];
        EXPECT_EQ(calls[0].find("transmittance") != std::string::npos, c.medium && !unlit) << calls[0];
      });
    }
  }
}

// A delta light's own loop needs one context of the stack, as the
// framework's loop does: with none left it throws, with one it lights and
// gives it back.
TEST(LightSamplers, ADeltaLightsOwnLoopThrowsWhereTheStackIsExhausted) {
  KaloPointLight point;
  point.position = Vector(0.5f, 0, 4);
  point.intensity = 8.0f;
  point.castShadows = 1;
  PlaneProbe p;
  p.onHit([&](KaloContext& ctx, BRDFSampler& brdf) {
    std::vector<KaloContext*> held;
    for (;;) {
      try {
        held.push_back(ctx.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, ctx.normal));
      } catch (const ExceptionMsg&) {
        break;
      }
    }
    const int spawned = ctx.spawnCount;
    EXPECT_THROW(point.illuminate(ctx, brdf, nullptr, 0), ExceptionMsg);
    EXPECT_EQ(ctx.spawnCount, spawned);
    held.back()->releaseContext();
    held.pop_back();
    const int inUse = p.core.contextsInUse();
    EXPECT_GT(point.illuminate(ctx, brdf, nullptr, 0).maxComponent(), 0.0f);
    EXPECT_EQ(p.core.contextsInUse(), inUse);
    for (KaloContext* c : held) c->releaseContext();
  });
}

namespace {
// Texture skies: a bright cap about a direction over a dim rest, and a sky
// black towards -x.
struct CapSky : PluginBase, TextureInterface {
  Vector axis = Vector(0.3f, -0.2f, 0.93f) / Vector(0.3f, -0.2f, 0.93f).length();
  float cosCap = 0.97f;
  PluginBase* getPlugin() override { return this; }
  AColor evalColor(const KaloContext& rc) override {
    const Vector d = rc.rayDir / rc.rayDir.length();
    const float v = dot(d, axis) > cosCap ? 40.0f : 0.05f;
    return AColor(v, v, v, 1.0f);
  }
};
struct HalfSky : PluginBase, TextureInterface {
  PluginBase* getPlugin() override { return this; }
  AColor evalColor(const KaloContext& rc) override {
    return rc.rayDir.x > 0.0f ? AColor(1.0f, 1.0f, 1.0f, 1.0f) : AColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
};

Vector directionOf(double z, double phi) {
  const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
  return Vector(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
}
}  // namespace

TEST(LightSamplers, DomeDirectionsFollowTheDensityItReports) {
  CapSky cap;
  HalfSky half;
  struct Sky {
    const char* what;
    TextureInterface* texture;
  } skies[] = {{"constant", nullptr}, {"bright cap", &cap}, {"half black", &half}};
  // Facing up, sideways, down, and nearly along the plane.
  const Vector normals[] = {Vector(0, 0, 1), Vector(1, 0, 0), Vector(0, -0.6f, -0.8f),
                            Vector(0.999f, 0, 0.0447f) / Vector(0.999f, 0, 0.0447f).length()};
  constexpr int kZ = 8, kPhi = 16, kN = 16000;
  for (const Sky& sky : skies) {
    KaloDomeLight dome;
    dome.texture = sky.texture;
    dome.castShadows = 0;
    PlaneProbe p;
    p.scene.addLight(&dome, &dome);
    for (const Vector& n : normals) {
      SCOPED_TRACE(std::string(sky.what) + " normal " + std::to_string(n.x) + " " + std::to_string(n.y) + " " +
                   std::to_string(n.z));
      p.onHit([&](KaloContext& hit, BRDFSampler&) {
        // A point facing n: the ray arrives against it.
        KaloContext* c = hit.newSameContext(0);
        c->normal = c->gnormal = n;
        c->rayDir = -n;
        TestDiffuseBRDF brdf;
        fillDiffuse(brdf, *c, Color(1.0f), Color(0.0f), 1);
        LightSampler* ls = dome.newLightSampler(*c);
        ASSERT_NE(ls, nullptr);
        float value = 0.0f;
        int flags = 0;
        KaloContext* sc = ls->initPoint(*c, brdf, value, flags);
        ASSERT_NE(sc, nullptr);
        std::vector<double> count(kZ * kPhi, 0.0);
        int inCap = 0;
        double worst = 0.0;
        // Independent samples (each from a sequence of its own), so that
        // the counts scatter as the chi-square statistic assumes.
        std::mt19937 rng(7);
        for (int i = 0; i < kN; i++) {
          sc->setSampleIndex(0, 1);
          sc->samplerId = int(rng() & 0x7fffffff);
          const float u = float(rng() >> 8) * (1.0f / 16777216.0f);
          ASSERT_EQ(ls->generateSample(*c, *sc, u), 1);
          LightSample s;
          sc->shadowTransmission = Color(1.0f);
          ls->getSampleLight(*sc, s);
          const Vector d(s.direction[0], s.direction[1], s.direction[2]);
          ASSERT_NEAR(d.length(), 1.0f, 1e-4f);
          // The record's density is the one the dome reports for rays
          // that leave the scene that way.
          const float reported = dome.sampleDensity(*c, d);
          worst = std::max(worst, std::fabs(double(s.density) - reported) / reported);
          inCap += dot(d, cap.axis) > cap.cosCap;
          double phi = std::atan2(double(d.y), double(d.x));
          if (phi < 0) phi += 2 * kPi;
          const int zi = std::clamp(int((1.0 - d.z) * 0.5 * kZ), 0, kZ - 1);
          const int pi = std::clamp(int(phi / (2 * kPi) * kPhi), 0, kPhi - 1);
          count[std::size_t(zi * kPhi + pi)] += 1.0;
        }
        EXPECT_LT(worst, 1e-5);
        // Expected counts: the reported density over each bin (per
        // steradian density / 2 pi), integrated on a fine grid.
        double chi2 = 0.0, total = 0.0;
        constexpr int kSub = 12;
        for (int zi = 0; zi < kZ; zi++)
          for (int pi = 0; pi < kPhi; pi++) {
            double mass = 0.0;
            for (int a = 0; a < kSub; a++)
              for (int b = 0; b < kSub; b++) {
                const double z = 1.0 - 2.0 * (zi + (a + 0.5) / kSub) / kZ;
                const double phi = 2 * kPi * (pi + (b + 0.5) / kSub) / kPhi;
                mass += solidAnglePdfFromDensity(dome.sampleDensity(*c, directionOf(z, phi)));
              }
            mass *= (4 * kPi / (kZ * kPhi)) / (kSub * kSub);
            total += mass;
            const double e = mass * kN;
            const double o = count[std::size_t(zi * kPhi + pi)];
            chi2 += (o - e) * (o - e) / e;
          }
        EXPECT_NEAR(total, 1.0, 0.01);  // a density over the sphere
        // 127 degrees of freedom: 190 lies beyond the 0.9998 quantile.
        EXPECT_LT(chi2, 190.0);
        // Importance: the cap (1.5 % of the sky, nearly all its light)
        // gets a large share of the samples.
        if (sky.texture == &cap) {
          EXPECT_GT(inCap, kN / 4);
        }
        sc->releaseContext();
        dome.releaseLightSampler(*c, ls);
        c->releaseContext();
      });
    }
  }
}

namespace {
struct Furnace {
  double mean = 0, se = 0;
  int n = 0;
};

// A white Lambert sphere in a white dome of radiance 1: every pixel that
// shows it reflects 1. mode 0 light sampling alone, 1 BSDF sampling alone
// (the dome left to the GI rays), 2 both without MIS (the GI rays give
// way to the light loop), 3 MIS.
Furnace whiteFurnace(int mode, TextureInterface* texture) {
  RenderSetup f(2);
  TestLambertMtl white;
  white.color = Color(1.0f);
  f.addSphere(0, 0, 0, 1.0, &white);
  KaloDomeLight dome;
  dome.texture = texture;
  dome.sampled = mode != 1;
  f.scene.addLight(&dome, &dome);
  KaloRenderSettings& s = f.core.getSettings();
  s.giOn = mode != 0;
  s.giDepth = 1;
  s.giRays = 16;
  s.lightSubdivs = 4;
  s.giMIS = mode == 3;
  const int W = 24;
  // The sphere fills the frame up to its rim (grazing views included).
  f.scene.camera.setup(Vector(0, -6, 0), Vector(0, 1, 0), Vector(0, 0, 1), 2.0f * std::atan(1.05f / 6.0f), W, W);
  std::vector<float> img = f.render(W, W);
  Furnace r;
  double sum = 0, sq = 0;
  for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
    if (img[i + 3] < 0.999f) continue;  // the dome itself, or the rim's edge
    const double v = (double(img[i]) + img[i + 1] + img[i + 2]) / 3.0;
    sum += v;
    sq += v * v;
    r.n++;
  }
  if (r.n) {
    r.mean = sum / r.n;
    r.se = std::sqrt(std::max(0.0, sq / r.n - r.mean * r.mean) / r.n);
  }
  return r;
}

// White from every direction, but through a texture: the map is flat and
// every strategy must still sum to 1.
struct WhiteSky : PluginBase, TextureInterface {
  PluginBase* getPlugin() override { return this; }
  AColor evalColor(const KaloContext&) override { return AColor(1.0f, 1.0f, 1.0f, 1.0f); }
};
}  // namespace

TEST(LightSamplers, AWhiteDomeIsAWhiteFurnaceByEveryStrategy) {
  WhiteSky sky;
  const char* modes[] = {"light sampling", "BSDF sampling", "both, no MIS", "MIS"};
  for (TextureInterface* tex : {static_cast<TextureInterface*>(nullptr), static_cast<TextureInterface*>(&sky)})
    for (int m = 0; m < 4; m++) {
      Furnace r = whiteFurnace(m, tex);
      SCOPED_TRACE(std::string(modes[m]) + (tex ? " textured" : " constant"));
      ASSERT_GT(r.n, 300);
      EXPECT_NEAR(r.mean, 1.0, 3.0 * r.se + 2e-4) << " se " << r.se;
      if (m != 1) {
        EXPECT_GT(r.se, 0.0);  // a real estimate
      }
    }
}

}  // namespace KUtils
