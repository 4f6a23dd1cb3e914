// Life of the core's shading contexts, observed on live contexts inside a
// render: spawning, depths, continuation, release balance, the bounded
// stack, normal flips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "blank_context.h"
#include "context/shading_context.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/lightsampler.h"
#include "kalo/packetcontexts.h"
#include "kalo/sampling.h"
#include "kalo/scene.h"
#include "kalo/settings.h"
#include "kalo/texture.h"
#include "kalo/units.h"
#include "krender/log.h"
#include "krender/session.h"
#include "kutils/exception.h"
#include "max/shading/lightdesc.h"
#include "render_setup.h"
#include "sampling/dmc.h"
#include "scene_builder.h"
#include "test_materials.h"
#include "tracer/tracer.h"

namespace KUtils {
using namespace testing;

namespace {

constexpr float kPi = 3.14159265f;

// Two parallel quads seen head on; the hook runs on the first camera hit
// of the near one.
struct Probe : RenderSetup {
  TestLambertMtl nearMtl, farMtl;

  Probe() {
    core.getSettings().giOn = 0;
    addMesh(makeQuad(Vector(-1, -1, 0), Vector(2, 0, 0), Vector(0, 2, 0)), &nearMtl);
    addMesh(makeQuad(Vector(-1, -1, -2), Vector(2, 0, 0), Vector(0, 2, 0)), &farMtl);
    scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 10.0f * kPi / 180.0f, 3, 3);
  }
  // Runs f on the first camera-ray hit of the near quad.
  int onFirstHit(const std::function<void(KaloContext&)>& f) {
    bool done = false;
    nearMtl.onGetBSDF = [&](KaloContext& ctx) {
      if (done || ctx.rayFlags != rayflags::kCamera || ctx.pixelX != 1 || ctx.pixelY != 1) return;
      done = true;
      f(ctx);
    };
    int ok = session.render(scene, 3, 3);
    EXPECT_TRUE(done);
    return ok;
  }
};

}  // namespace

TEST(Context, SpawnedContextsStartAtTheHitWithTheirKindsFlagsAndDepths) {
  Probe p;
  struct Row {
    std::uint32_t flags;
    int kind;
    int diffuseStep;
  };
  const Row rows[] = {{0x8010, raykind::kSpawned, 1}, {0x8002, raykind::kSpawned, 0}, {0x8004, raykind::kSpawned, 0},
                      {0x1012, raykind::kSpawned, 1}, {0x9002, raykind::kSpawned, 0}, {0x8, raykind::kShadow, 0}};
  p.onFirstHit([&](KaloContext& ctx) {
    int before = p.core.contextsInUse();
    for (const Row& r : rows) {
      Color w(0.5f, 0.25f, 1.0f);
      KaloContext* c = ctx.newSpawnContext(r.kind, w, r.flags, ctx.normal);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->rayFlags, r.flags);
      EXPECT_EQ(c->rayKind, r.kind);
      EXPECT_EQ(c->rayDepth, ctx.rayDepth + 1);
      EXPECT_EQ(c->diffuseDepth, ctx.diffuseDepth + r.diffuseStep) << std::hex << r.flags;
      EXPECT_EQ(c->pathWeight, ctx.pathWeight * w);
      EXPECT_EQ(c->rayWeight, w);
      EXPECT_EQ(std::memcmp(c->rayOrigin, ctx.hitPoint, sizeof c->rayOrigin), 0);
      EXPECT_EQ(c->parent, &ctx);
      EXPECT_EQ(c->getThreadData(), ctx.getThreadData());
      EXPECT_EQ(c->sampleWeight, kDeltaDensity);
      // Only the camera sample's own hits write render channels.
      EXPECT_EQ(c->channels, nullptr);
      EXPECT_NE(ctx.channels, nullptr);
      EXPECT_EQ(c->getInterface().mode, r.flags & rayflags::kShadow ? SCMODE_SHADOW : SCMODE_NORMAL);
      EXPECT_EQ(p.core.contextsInUse(), before + 1);
      c->releaseContext();
      EXPECT_EQ(p.core.contextsInUse(), before);
    }
    // Exclusive light rays pass their mark on to their shadow rays.
    ctx.rayFlags |= rayflags::kExclusive;
    KaloContext* s = ctx.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, ctx.normal);
    EXPECT_EQ(s->rayFlags, rayflags::kShadow | rayflags::kFromExclusive);
    s->releaseContext();
    ctx.rayFlags &= ~rayflags::kExclusive;
    // Two spawns from one context get different sequences.
    KaloContext* a = ctx.newSpawnContext(2, Color(1.0f), 0x8010, ctx.normal);
    KaloContext* b = ctx.newSpawnContext(2, Color(1.0f), 0x8010, ctx.normal);
    EXPECT_NE(BRDFSampler::getDMCParam(*a, 0), BRDFSampler::getDMCParam(*b, 0));
    b->releaseContext();
    a->releaseContext();
  });
  EXPECT_EQ(p.core.contextsInUse(), 0);
}

TEST(Context, AReusedContextStartsBlank) {
  // Whatever one use left in a context, the next spawn of it starts from
  // the defaults: the core context's fields up to its last, the host face
  // and the light it carried.
  Probe p;
  p.onFirstHit([&](KaloContext& ctx) {
    KaloContext* a = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8010, ctx.normal);
    KaloInterface& ai = a->getInterface();
    a->result.color = Color(3.0f);
    a->shadowTransmission = Color(0.25f);
    a->hitVolume = reinterpret_cast<KaloVolume*>(&ctx);
    a->materialDepth = 7;
    a->spawnCount = 9;
    a->surfaceFlags = 5;
    ai.xshadeID = 11;
    ai.out.c = ::Color(1.0f, 2.0f, 3.0f);
    ai.setShadowMedium(reinterpret_cast<MediumTransmittance*>(&ctx));
    a->node = &ctx;
    a->releaseContext();
    KaloContext* b = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8010, ctx.normal);
    ASSERT_EQ(b, a) << "the stack hands the released context out again";
    // The reset copies the core context's fields up to spawnCount as one
    // block: nothing but padding may follow it.
    const char* base = reinterpret_cast<const char*>(b);
    EXPECT_LT(sizeof(KaloContext) - std::size_t(reinterpret_cast<const char*>(&b->spawnCount + 1) - base), 8u);
    KaloInterface& bi = b->getInterface();
    EXPECT_EQ(b->result.color, Color(0.0f));
    EXPECT_EQ(b->shadowTransmission, Color(1.0f));
    EXPECT_EQ(b->hitVolume, nullptr);
    EXPECT_EQ(b->materialDepth, 0);
    EXPECT_EQ(b->spawnCount, 0);
    EXPECT_EQ(b->surfaceFlags, 0);
    EXPECT_EQ(bi.xshadeID, 0);
    EXPECT_EQ(bi.out.c.r, 0.0f);
    EXPECT_EQ(bi.getShadowMedium(), nullptr);
    EXPECT_EQ(bi.Node(), nullptr);
    b->releaseContext();
  });
}

namespace {

// The value of every field a spawn gives its child, as bytes, named.
struct SpawnRecord {
  std::vector<std::pair<const char*, std::string>> fields;
  template <class T>
  void add(const char* name, const T& v) {
    fields.emplace_back(name, std::string(reinterpret_cast<const char*>(&v), sizeof(T)));
  }
};

// (coreOwn: with the fields of the core's own context, which c then is.)
SpawnRecord recordOf(KaloContext& c, bool coreOwn = true) {
  SpawnRecord r;
  KaloInterface& i = c.getInterface();
#define KALO_FIELD(f) r.add(#f, c.f)
  KALO_FIELD(rayOrigin), KALO_FIELD(rayDir), KALO_FIELD(rayDirDiff), KALO_FIELD(tmin), KALO_FIELD(tmax);
  KALO_FIELD(time), KALO_FIELD(rayDiffs), KALO_FIELD(hasRayDiffs), KALO_FIELD(imageX), KALO_FIELD(imageY);
  KALO_FIELD(pixelX), KALO_FIELD(pixelY), KALO_FIELD(cameraSample), KALO_FIELD(skipTag), KALO_FIELD(rayFlags);
  KALO_FIELD(shadeFlags), KALO_FIELD(hairFlags), KALO_FIELD(rayKind), KALO_FIELD(modeByte), KALO_FIELD(rayClass);
  KALO_FIELD(rayDepth), KALO_FIELD(diffuseDepth), KALO_FIELD(scatterDepth), KALO_FIELD(transparencyLevel);
  KALO_FIELD(pathWeight), KALO_FIELD(rayWeight), KALO_FIELD(weightRecord), KALO_FIELD(hasWeightRecord);
  KALO_FIELD(sampleWeight), KALO_FIELD(hitState), KALO_FIELD(hitDist), KALO_FIELD(hitPoint), KALO_FIELD(dPdx);
  KALO_FIELD(dPdy), KALO_FIELD(hasDerivs), KALO_FIELD(normal), KALO_FIELD(gnormal), KALO_FIELD(origNormal);
  KALO_FIELD(backSide), KALO_FIELD(normalFlipped), KALO_FIELD(geomId), KALO_FIELD(primId), KALO_FIELD(bary);
  KALO_FIELD(shadeable), KALO_FIELD(shadeInstance), KALO_FIELD(shadeData), KALO_FIELD(surfaceFlags);
  KALO_FIELD(renderId), KALO_FIELD(gbufferId), KALO_FIELD(mtlId), KALO_FIELD(node), KALO_FIELD(result);
  KALO_FIELD(shadowTransmission), KALO_FIELD(parent), KALO_FIELD(threadData), KALO_FIELD(core);
  KALO_FIELD(settings), KALO_FIELD(lightManager), KALO_FIELD(channels), KALO_FIELD(envOverride);
  KALO_FIELD(envPriority), KALO_FIELD(volumes), KALO_FIELD(enteredVolume), KALO_FIELD(hitVolume);
  KALO_FIELD(atmospheres), KALO_FIELD(numAtmospheres), KALO_FIELD(atmosphereBase), KALO_FIELD(atmosphereReference);
  KALO_FIELD(materialDepth), KALO_FIELD(dmcKey), KALO_FIELD(sampleIndex), KALO_FIELD(sampleCount);
  KALO_FIELD(samplerId), KALO_FIELD(spawnCount);
#undef KALO_FIELD
#define KALO_FIELD(f) r.add(#f, i.f)
  KALO_FIELD(mode), KALO_FIELD(doMaps), KALO_FIELD(filterMaps), KALO_FIELD(shadow), KALO_FIELD(backFace);
  KALO_FIELD(mtlNum), KALO_FIELD(ambientLight), KALO_FIELD(nLights), KALO_FIELD(rayLevel), KALO_FIELD(xshadeID);
  KALO_FIELD(atmosSkipLight), KALO_FIELD(globContext), KALO_FIELD(out.flags), KALO_FIELD(out.c), KALO_FIELD(out.t);
  KALO_FIELD(out.ior), KALO_FIELD(out.gbufId);
#undef KALO_FIELD
  r.add("host node", i.ShadeContext::Node());
  r.add("host time", i.ShadeContext::CurTime());
  r.add("camera to world", i.GetCamToWorld());
  r.add("light", i.getLightDesc());
  r.add("shadow medium", i.getShadowMedium());
  if (!coreOwn) return r;
  ShadingContext& s = static_cast<ShadingContext&>(i);
#define KALO_FIELD(f) r.add(#f, s.f)
  KALO_FIELD(frame), KALO_FIELD(coreThread), KALO_FIELD(spawnNormal), KALO_FIELD(shutterTime);
  KALO_FIELD(toWorld), KALO_FIELD(toObject), KALO_FIELD(inUse), KALO_FIELD(spawnPending);
#undef KALO_FIELD
  r.add("fragment", s.sink.fragment());
  r.add("fragment manager", s.sink.manager());
  r.add("channel types", s.sink.getTypes());
  return r;
}

// Leaves junk in every core field and host field of c, and in the core's
// own fields a spawn writes (junk: an address to leave in pointers).
void scramble(KaloContext& c, void* junk) {
  char* from = reinterpret_cast<char*>(c.rayOrigin);
  std::memset(from, 0x5a, std::size_t(reinterpret_cast<char*>(&c.spawnCount + 1) - from));
  KaloInterface& ci = c.getInterface();
  ci.mode = ci.doMaps = ci.filterMaps = ci.shadow = ci.backFace = ci.mtlNum = 77;
  ci.nLights = ci.rayLevel = ci.xshadeID = 77;
  ci.ambientLight = ::Color(7.0f, 7.0f, 7.0f);
  ci.atmosSkipLight = reinterpret_cast<LightDesc*>(junk);
  ci.globContext = reinterpret_cast<RenderGlobalContext*>(junk);
  ci.out.flags = 7;
  ci.out.c = ci.out.t = ::Color(7.0f, 7.0f, 7.0f);
  ci.out.ior = 7.0f;
  ci.out.gbufId = 7;
  ci.SetCurTime(77);
  Matrix3 m;
  m.SetTrans(Point3(7.0f, 7.0f, 7.0f));
  ci.SetCamToWorld(m);
  ci.setShadowMedium(reinterpret_cast<MediumTransmittance*>(junk));
  ShadingContext& cs = static_cast<ShadingContext&>(ci);
  cs.spawnNormal = Vector(7.0f, 7.0f, 7.0f);
  cs.shutterTime = 7.0f;
  cs.toWorld.m[3][0] = cs.toObject.m[3][0] = 7.0f;
  cs.hasTransforms = true;
  cs.sink.setFragment(reinterpret_cast<Fragment*>(junk));
}

}  // namespace

TEST(Context, ASpawnIsTheSameWhateverTheReusedContextHeld) {
  // Each field of a child comes from its parent or from the defaults: a
  // context whose every core field and host field the last use scrambled
  // spawns exactly as it did before, for each kind of child.
  Probe p;
  const std::uint32_t kinds[] = {rayflags::kShadow, rayflags::kGI | 0x8000u, rayflags::kRefract | 0x8000u};
  p.onFirstHit([&](KaloContext& ctx) {
    for (std::uint32_t flags : kinds) {
      SCOPED_TRACE(flags);
      const int spawns = ctx.spawnCount;
      const Color w(0.5f, 0.25f, 1.0f);
      KaloContext* a = ctx.newSpawnContext(raykind::kSpawned, w, flags, ctx.normal);
      const SpawnRecord before = recordOf(*a);
      scramble(*a, &ctx);
      a->releaseContext();
      ctx.spawnCount = spawns;
      KaloContext* b = ctx.newSpawnContext(raykind::kSpawned, w, flags, ctx.normal);
      ASSERT_EQ(b, a) << "the stack hands the released context out again";
      const SpawnRecord after = recordOf(*b);
      ASSERT_EQ(after.fields.size(), before.fields.size());
      for (std::size_t k = 0; k < after.fields.size(); k++)
        EXPECT_EQ(after.fields[k].second, before.fields[k].second) << after.fields[k].first;
      b->releaseContext();
    }
  });
}

TEST(Context, ARootOrAContinuationIsTheSameWhateverTheReusedContextHeld) {
  // A root context of the frame (as a camera sample's, here a packet lane
  // the core hands out) and the continuation of a ray past its hit start
  // from the defaults, their block of plain core fields copied whole: a
  // context whose every core field and host field the last use scrambled
  // starts exactly as it did before.
  Probe p;
  auto* provider = dynamic_cast<KaloPacketContextProvider*>(p.core.getInterface(0x77FC9231u));
  ASSERT_NE(provider, nullptr);
  p.onFirstHit([&](KaloContext& ctx) {
    // (Mode 0 is a lane; modes 1 and 2 continue the ray.)
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(mode);
      auto start = [&]() -> KaloContext* {
        if (mode > 0) return ctx.newSameContext(mode);
        KaloContext* lanes[64] = {};
        return provider->getPacketContexts(ctx.getThreadIndex(), lanes) == 64 ? lanes[7] : nullptr;
      };
      KaloContext* a = start();
      ASSERT_NE(a, nullptr);
      const SpawnRecord before = recordOf(*a);
      scramble(*a, &ctx);
      a->releaseContext();
      KaloContext* b = start();
      ASSERT_EQ(b, a) << "the same context is handed out again";
      const SpawnRecord after = recordOf(*b);
      ASSERT_EQ(after.fields.size(), before.fields.size());
      for (std::size_t k = 0; k < after.fields.size(); k++)
        EXPECT_EQ(after.fields[k].second, before.fields[k].second) << after.fields[k].first;
      b->releaseContext();
    }
  });
  EXPECT_EQ(p.core.contextsInUse(), 0);
}

TEST(Context, WhatASpawnDoesNotTakeFromItsParentIsTheDefault) {
  // The fields no spawn takes from its parent or its arguments hold what a
  // context just built holds, whatever the reused context held before, for
  // children of every kind. (The core's own GI and light contexts complete
  // their spawn with the same code.)
  Probe p;
  BlankInterface fresh;
  const SpawnRecord defaults = recordOf(fresh, false);
  const std::set<std::string> ownDefaults = {"hairFlags",       "rayClass",     "transparencyLevel", "weightRecord",
                                             "hasWeightRecord", "hitState",     "hitDist",           "geomId",
                                             "primId",          "bary",         "shadeable",         "shadeInstance",
                                             "shadeData",       "surfaceFlags", "renderId",          "gbufferId",
                                             "mtlId",           "node",         "enteredVolume",     "hitVolume",
                                             "materialDepth",   "spawnCount",   "sampleIndex",       "sampleCount",
                                             "samplerId"};
  const std::set<std::string> resultDefaults = {"result", "shadowTransmission"};
  // Only a shadow child carries its parent's light.
  const std::set<std::string> lightDefaults = {"light", "shadow medium"};
  auto expectDefaults = [&](KaloContext& c, bool shadow) {
    const SpawnRecord r = recordOf(c, false);
    ASSERT_EQ(r.fields.size(), defaults.fields.size());
    for (std::size_t k = 0; k < r.fields.size(); k++) {
      const std::string name = r.fields[k].first;
      if (ownDefaults.count(name) || (!shadow && lightDefaults.count(name)) || resultDefaults.count(name)) {
        EXPECT_EQ(r.fields[k].second, defaults.fields[k].second) << name;
      }
    }
    // The core's own: no fragment, no channels, no transforms.
    const ShadingContext& s = static_cast<const ShadingContext&>(c.getInterface());
    EXPECT_EQ(s.sink.fragment(), nullptr);
    EXPECT_EQ(s.sink.manager(), nullptr);
    EXPECT_EQ(s.sink.getTypes(), nullptr);
    const KaloTransform identity;
    EXPECT_EQ(std::memcmp(&s.toWorld, &identity, sizeof identity), 0);
    EXPECT_EQ(std::memcmp(&s.toObject, &identity, sizeof identity), 0);
  };
  p.onFirstHit([&](KaloContext& ctx) {
    int junk = 0;
    LightDesc light;
    // Each child is taken from a context the last use left scrambled.
    auto scrambled = [&]() {
      KaloContext* s = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), rayflags::kGI, ctx.normal);
      scramble(*s, &junk);
      s->getInterface().setLightDesc(&light);
      RenderChannelSink& sink = static_cast<ShadingContext&>(s->getInterface()).sink;
      sink.setManager(reinterpret_cast<FragmentManager*>(&junk));
      sink.setTypes(reinterpret_cast<const RenderChannelTypes*>(&junk));
      s->releaseContext();
      return s;
    };
    const std::uint32_t kinds[] = {rayflags::kShadow, rayflags::kGI | 0x8000u, rayflags::kRefract | 0x8000u};
    for (std::uint32_t flags : kinds) {
      SCOPED_TRACE(flags);
      KaloContext* s = scrambled();
      KaloContext* c = ctx.newSpawnContext(flags & rayflags::kShadow ? raykind::kShadow : raykind::kSpawned,
                                           Color(0.5f), flags, ctx.normal);
      ASSERT_EQ(c, s);
      expectDefaults(*c, (flags & rayflags::kShadow) != 0);
      c->releaseContext();
    }
  });
}

TEST(Context, TheContinuationGoesOnPastTheHit) {
  Probe p;
  p.onFirstHit([&](KaloContext& ctx) {
    ASSERT_NEAR(ctx.hitDist, 5.0 / -ctx.rayDir.z, 1e-4);
    KaloContext* c = ctx.newSameContext(1);
    EXPECT_EQ(c->rayDir, ctx.rayDir);
    EXPECT_EQ(c->rayDepth, ctx.rayDepth);
    EXPECT_EQ(c->transparencyLevel, ctx.transparencyLevel + 1);
    KaloHitRecord h;
    ASSERT_EQ(c->getInterface().findNearest(c->skipTag, &h), 1);
    EXPECT_NEAR(h.dist, 2.0 / -ctx.rayDir.z, 1e-4);  // the far quad, 2 behind
    EXPECT_NEAR(h.point[2], -2.0, 1e-5);
    c->releaseContext();
    // A scratch copy is the same context.
    KaloContext* copy = ctx.newSameContext(0);
    EXPECT_EQ(std::memcmp(copy->hitPoint, ctx.hitPoint, sizeof ctx.hitPoint), 0);
    EXPECT_EQ(copy->rayFlags, ctx.rayFlags);
    copy->releaseContext();
  });
}

TEST(Context, FlippingTwiceRestoresTheNormalsBitForBit) {
  Probe p;
  p.onFirstHit([&](KaloContext& ctx) {
    Vector n = ctx.normal, g = ctx.gnormal;
    int f = ctx.normalFlipped;
    ctx.flipNormal();
    EXPECT_EQ(ctx.normal, -n);
    EXPECT_EQ(ctx.normalFlipped, f ^ 1);
    ctx.flipNormal();
    EXPECT_EQ(std::memcmp(&ctx.normal, &n, sizeof n), 0);
    EXPECT_EQ(std::memcmp(&ctx.gnormal, &g, sizeof g), 0);
    EXPECT_EQ(ctx.normalFlipped, f);
  });
}

TEST(Context, AnExhaustedStackFailsTheFrameAndTheNextRenderWorks) {
  Probe p;
  int taken = 0;
  int ok = p.onFirstHit([&](KaloContext& ctx) {
    // Contexts never given back: the stack runs out and throws.
    for (;;) {
      ctx.newSpawnContext(2, Color(1.0f), 0x8002, ctx.normal);
      taken++;
    }
  });
  EXPECT_EQ(ok, 0);
  EXPECT_GT(taken, 100);
  EXPECT_TRUE(p.log.contains("exhausted"));
  EXPECT_EQ(p.core.contextsInUse(), 0);
  p.nearMtl.onGetBSDF = nullptr;
  p.log.clear();
  EXPECT_EQ(p.session.render(p.scene, 3, 3), 1);
  EXPECT_EQ(p.log.countAtOrBelow(levelError), 0);
}

TEST(Context, TheHostFaceAnswersFromTheCoreFields) {
  Probe p;
  p.onFirstHit([&](KaloContext& ctx) {
    KaloInterface& ki = ctx.getInterface();
    ShadeContext& sc = ki.getShadeContext();
    EXPECT_EQ(KaloInterface::fromShadeContext(&sc), &ki);
    EXPECT_TRUE(sc.ClassID() == Class_ID(0x777f469e, 0x4b0675f2));
    Point3 n = sc.Normal();
    EXPECT_EQ(n.z, ctx.normal.z);
    Point3 pt = sc.P();
    EXPECT_NEAR(pt.z, 0.0f, 1e-6f);
    Point3 uvw = sc.UVW(1);
    // The quad spans [-1, 1] in x and y with UVs [0, 1].
    EXPECT_NEAR(uvw.x, (pt.x + 1.0f) * 0.5f, 1e-5f);
    EXPECT_NEAR(uvw.y, (pt.y + 1.0f) * 0.5f, 1e-5f);
    EXPECT_EQ(sc.backFace, 0);
    EXPECT_EQ(sc.mode, SCMODE_NORMAL);
    sc.SetNormal(Point3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(ctx.normal, Vector(0, 1, 0));
    sc.SetNormal(n);
    // Camera space: the point is 5 in front of the camera.
    Point3 cam = sc.PointTo(pt, REF_CAMERA);
    EXPECT_NEAR(cam.z, -5.0f, 1e-4f);
    Point3 back = sc.PointFrom(cam, REF_CAMERA);
    EXPECT_NEAR(back.x, pt.x, 1e-5f);
    ShadeContext foreign;
    EXPECT_EQ(KaloInterface::fromShadeContext(&foreign), nullptr);
  });
}

}  // namespace KUtils

namespace KUtils {

namespace {

// Counts its calls; its samples are u itself (or a constant).
struct CountingSampler : AdaptiveColorSampler {
  int samples = 0, scaled = 0;
  float factor = -1.0f;
  bool constant = false;
  std::vector<float> us;
  Color sample(KaloContext&, KaloContext& sub, float u) override {
    samples++;
    us.push_back(u);
    EXPECT_EQ(sub.sampleIndex, samples - 1);
    return constant ? Color(0.5f) : Color(u);
  }
  void multiplyLight(float f) override {
    scaled++;
    factor = f;
  }
};

}  // namespace

TEST(Sampling, IntegrateAveragesAndScalesTheSampler) {
  Probe p;
  p.onFirstHit([&](KaloContext& ctx) {
    KaloContext* sub = ctx.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, ctx.normal);
    struct Row {
      int n;
      bool constant;
      float threshold;
      int minTaken, maxTaken;
    };
    const Row rows[] = {{0, false, 0.0f, 0, 0},
                        {16, false, 0.0f, 16, 16},
                        {64, false, 0.0f, 64, 64},
                        {64, true, 0.01f, 16, 16},
                        {64, false, 1e-9f, 64, 64}};
    for (const Row& r : rows) {
      const_cast<KaloRenderSettings&>(ctx.getSettings()).adaptiveThreshold = r.threshold;
      CountingSampler s;
      s.constant = r.constant;
      Color result(7.0f);
      int taken = integrate(result, s, ctx, *sub, r.n, 0x1234);
      EXPECT_EQ(taken, s.samples);
      EXPECT_GE(taken, r.minTaken) << r.n;
      EXPECT_LE(taken, r.maxTaken) << r.n;
      EXPECT_EQ(s.scaled, 1);
      if (r.n == 0) {
        EXPECT_EQ(result, Color(0.0f));
        EXPECT_EQ(s.factor, 0.0f);
        continue;
      }
      EXPECT_FLOAT_EQ(s.factor, 1.0f / float(taken));
      if (r.constant) {
        EXPECT_FLOAT_EQ(result.r, 0.5f);  // never stopped before n/4 samples
      } else {
        // Stratified u: the mean of 16 or 64 values is 1/2 within 1/n.
        EXPECT_NEAR(result.r, 0.5f, 1.0f / float(r.n));
        std::vector<int> strata(std::size_t(r.n), 0);
        for (float u : s.us) strata[std::size_t(u * float(r.n))]++;
        for (int c : strata) EXPECT_EQ(c, 1);
      }
    }
    const_cast<KaloRenderSettings&>(ctx.getSettings()).adaptiveThreshold = 0.0f;
    sub->releaseContext();
  });
}

// The quasi-random values of a live context and of its spawned children are
// those of its sample and path, whoever's thread data it carries: images do
// not depend on which thread renders a bucket.
TEST(Context, QuasiRandomValuesDoNotDependOnTheThread) {
  struct OtherThread : KaloThreadData {
    OtherThread() { threadIndex = 11; }
  } other;
  Probe p;
  p.onFirstHit([&](KaloContext& ctx) {
    KaloContext* child = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), rayflags::kGI, ctx.normal);
    float mine[8], childs[8];
    for (int d = 0; d < 8; d++) {
      mine[d] = BRDFSampler::getDMCParam(ctx, d);
      childs[d] = BRDFSampler::getDMCParam(*child, d);
    }
    KaloThreadData *own = ctx.threadData, *childOwn = child->threadData;
    ctx.threadData = &other;
    child->threadData = &other;
    for (int d = 0; d < 8; d++) {
      EXPECT_EQ(BRDFSampler::getDMCParam(ctx, d), mine[d]) << d;
      EXPECT_EQ(BRDFSampler::getDMCParam(*child, d), childs[d]) << d;
    }
    ctx.threadData = own;
    child->threadData = childOwn;
    child->releaseContext();
  });
}

}  // namespace KUtils

namespace KUtils {

// A context keeps what it drew of its sequence; whatever is changed between
// two draws (key, sampler id, index, the order of the dimensions), a value is
// always the sequence's own, and so are the keys of the children it spawns.
TEST(Context, QuasiRandomValuesFollowTheSequenceFieldsAsTheyChange) {
  Probe p;
  p.onFirstHit([&](KaloContext& ctx) {
    auto expected = [&](const KaloContext& c, int d) {
      const std::uint64_t seq = dmc::mixKey(c.dmcKey, std::uint64_t(std::uint32_t(c.samplerId)));
      return dmc::sample(seq, std::uint32_t(c.sampleIndex), d);
    };
    struct Step {
      std::uint64_t key;
      int samplerId, index;
      int dims[4];
    };
    const Step steps[] = {
        {ctx.dmcKey, ctx.samplerId, 0, {0, 1, 0, 1}},
        {ctx.dmcKey, ctx.samplerId, 1, {1, 0, 3, 2}},
        {ctx.dmcKey, 7, 1, {0, 1, 2, 15}},
        {ctx.dmcKey, 7, 5, {15, 14, 16, -1}},
        {99, 7, 5, {0, 1, 14, 31}},
        {99, 0, 5, {1, 0, 1, 0}},
        {0, 0, 0, {0, 1, 2, 3}},
        {99, 0, -3, {0, 1, 2, 3}},
        {ctx.dmcKey, ctx.samplerId, 2, {2, 3, 2, 3}},
    };
    const std::uint64_t savedKey = ctx.dmcKey;
    const int savedId = ctx.samplerId, savedIndex = ctx.sampleIndex, savedCount = ctx.sampleCount;
    for (const Step& s : steps) {
      ctx.dmcKey = s.key;
      ctx.samplerId = s.samplerId;
      ctx.setSampleIndex(s.index, 8);
      for (int d : s.dims) ASSERT_EQ(BRDFSampler::getDMCParam(ctx, d), expected(ctx, d)) << s.key << " " << d;
      // A scratch copy draws the same values.
      KaloContext* copy = ctx.newSameContext(0);
      for (int d : s.dims) EXPECT_EQ(BRDFSampler::getDMCParam(*copy, d), expected(ctx, d));
      copy->releaseContext();
      // A child's sequence comes from this context's sequence and sample.
      const int spawned = ctx.spawnCount;
      KaloContext* child = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), rayflags::kGI, ctx.normal);
      std::uint64_t key = dmc::mixKey(ctx.dmcKey, std::uint64_t(std::uint32_t(ctx.samplerId)));
      key = dmc::mixKey(key, std::uint64_t(std::uint32_t(ctx.sampleIndex)));
      key = dmc::mixKey(key,
                        std::uint64_t(std::uint32_t(spawned)) | (std::uint64_t(std::uint32_t(child->rayDepth)) << 32));
      EXPECT_EQ(child->dmcKey, key);
      child->releaseContext();
    }
    ctx.dmcKey = savedKey;
    ctx.samplerId = savedId;
    ctx.setSampleIndex(savedIndex, savedCount);
  });
}

// Sample loops as the shading code runs them: a spawned context, a key per
// loop, index i of n with the dimensions it draws at each index. Whether a
// value comes from a run made when the loop started, from a single value or
// from the long way (dimensions past the cache), it is the sequence's own:
// past the first run of a long loop, past index 256, the second dimension of
// a pair drawn alone or first, indices skipped or out of the loop's count,
// the sampler id changed inside a loop, and a context taken again from the
// stack for a sequence it drew before.
TEST(Context, SampleLoopValuesAreTheSequenceAtEveryIndex) {
  Probe p;
  p.onFirstHit([&](KaloContext& ctx) {
    struct Loop {
      int count;
      std::vector<int> indices;  // empty: 0 .. count - 1 in order
      std::vector<int> dims;
      int idFlip;  // sampler id becomes id + 1 from this index on (-1: never)
    };
    auto upTo = [](int a, int b, int step) {
      std::vector<int> v;
      for (int i = a; i < b; i += step) v.push_back(i);
      return v;
    };
    const Loop loops[] = {
        {25, {}, {0, 1}, -1},
        {300, upTo(0, 300, 1), {1, 0, 3}, -1},
        {12, {}, {1}, -1},
        {1, {}, {0, 1}, -1},
        {1, {}, {1, 15, 14, 16, 40, -2}, -1},
        {40, {0, 5, 3, 17, 16, 39, 38, 0, 21}, {0, 1, 2, 3}, -1},
        {8, {9, 8, -1, 7, 0, 100000}, {0, 1}, -1},
        {0, {0, 0, 1}, {1, 0}, -1},
        {17, {}, {0, 1}, -1},
        {20, {}, {0, 1, 0, 1}, 9},
        {600, upTo(250, 600, 7), {2, 3, 12, 13}, -1},
    };
    auto check = [&](KaloContext& c, int index, int count, int dim) {
      c.setSampleIndex(index, count);
      const std::uint64_t seq = dmc::mixKey(c.dmcKey, std::uint64_t(std::uint32_t(c.samplerId)));
      ASSERT_EQ(BRDFSampler::getDMCParam(c, dim), dmc::sample(seq, std::uint32_t(index), dim))
          << "index " << index << " of " << count << " dim " << dim;
    };
    std::uint64_t key = 0x5eed;
    for (int round = 0; round < 2; round++) {
      // The second round draws the same sequences again on contexts taken
      // again from the stack.
      key = 0x5eed;
      for (const Loop& l : loops) {
        key = dmc::mixKey(key, 1);
        KaloContext* c = ctx.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, ctx.normal);
        c->dmcKey = key;
        const int id = 0x4c4f4f50;
        const std::vector<int> indices = l.indices.empty() ? upTo(0, l.count, 1) : l.indices;
        for (int i : indices) {
          c->samplerId = l.idFlip >= 0 && i >= l.idFlip ? id + 1 : id;
          for (int d : l.dims) check(*c, i, l.count, d);
        }
        c->releaseContext();
      }
    }
  });
}

// Loops of one sample (every light sample at a GI hit, every GI ray past
// the first bounce) fill the cache from a fresh key on one context after
// another. Steps on spawned contexts, in order, each value held to the
// sequence: the second dimension asked first, the key changed after a fill
// (by hand or by a new spawn of the same context from the stack), the
// sampler id changed between two values of one index, indices outside the
// loop one after another, and other pairs beside the first.
TEST(Context, OneSampleLoopsFollowEveryChangeOfTheSequence) {
  Probe p;
  p.onFirstHit([&](KaloContext& ctx) {
    enum Action { kValue, kRespawn };
    struct Step {
      Action action;
      std::uint64_t key;  // 0: the context's own (a spawn's key)
      int samplerId, index, count, dim;
    };
    const Step steps[] = {
        {kValue, 0, 0, 0, 1, 1},    // a spawn's key, the second dimension first
        {kValue, 0, 0, 0, 1, 0},    // then the first
        {kValue, 11, 0, 0, 1, 0},   // the key changed after a fill
        {kValue, 11, 0, 0, 1, 1},   //
        {kValue, 11, 5, 0, 1, 1},   // the sampler id changed between two values
        {kValue, 11, 6, 0, 1, 1},   // and again
        {kValue, 11, 6, 0, 1, 0},   //
        {kValue, 11, 6, 3, 1, 0},   // indices outside the loop, one after another
        {kValue, 11, 6, 4, 1, 0},   //
        {kValue, 11, 6, 4, 1, 1},   //
        {kValue, 11, 6, -2, 1, 1},  //
        {kValue, 11, 6, 4, 1, 3},   // another pair beside the first
        {kValue, 12, 6, 4, 1, 0},   // a new key: the other pair drawn before is not its own
        {kValue, 12, 6, 5, 1, 0},   // (nor is the next index)
        {kValue, 12, 6, 4, 1, 3},   //
        {kValue, 12, 6, 4, 1, 2},   //
        {kRespawn, 0, 0, 0, 1, 0},  // the same context spawned again
        {kValue, 0, 0, 0, 1, 1},    //
        {kValue, 0, 0, 0, 1, 2},    //
        {kRespawn, 0, 0, 0, 1, 0},  // and again: neither pair drawn before is its own
        {kValue, 0, 0, 0, 1, 3},    //
        {kValue, 0, 0, 0, 1, 0},    //
        {kValue, 13, 2, 0, 1, 14},  // the last pair of the cache
        {kValue, 13, 2, 0, 1, 0},   //
        {kValue, 14, 2, 0, 1, 15},  //
        {kValue, 14, 2, 0, 1, 1},   //
        {kValue, 20, 2, 0, 1, 0},   // only the first pair left in the cache
        {kValue, 21, 2, 0, 1, 1},   // a fresh key with nothing else to drop
        {kValue, 21, 2, 1, 1, 1},   // its next index
        {kValue, 21, 2, 1, 1, 0},   //
    };
    auto expected = [](const KaloContext& c, int index, int dim) {
      const std::uint64_t seq = dmc::mixKey(c.dmcKey, std::uint64_t(std::uint32_t(c.samplerId)));
      return dmc::sample(seq, std::uint32_t(index), dim);
    };
    KaloContext* c = ctx.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, ctx.normal);
    const std::uint64_t spawned = c->dmcKey;
    int at = 0;
    for (const Step& s : steps) {
      at++;
      if (s.action == kRespawn) {
        // The same context from the stack, with the key of a new spawn.
        c->releaseContext();
        KaloContext* again = ctx.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, ctx.normal);
        ASSERT_EQ(again, c) << "step " << at;
        ASSERT_NE(c->dmcKey, spawned);
        continue;
      }
      if (s.key) c->dmcKey = s.key;
      c->samplerId = s.samplerId;
      c->setSampleIndex(s.index, s.count);
      ASSERT_EQ(BRDFSampler::getDMCParam(*c, s.dim), expected(*c, s.index, s.dim))
          << "step " << at << ": index " << s.index << " dim " << s.dim;
    }
    c->releaseContext();
  });
}

namespace {
struct TestMedium : KaloVolume {
  explicit TestMedium(float n) : ior(n) {}
  float getIOR() override { return ior; }
  float ior;
};
}  // namespace

// The volume stack: a refraction through a surface with a medium behind it
// enters the medium; one leaving through it drops the medium when it is the
// current one; nothing else changes the stack.
TEST(Context, RefractionsEnterAndLeaveTheMediumBehindTheHitSurface) {
  Probe p;
  TestMedium water(1.33f), glass(1.5f), other(2.0f);
  p.onFirstHit([&](KaloContext& ctx) {
    const KaloVolumeLink outer{&water, nullptr};
    const KaloVolumeLink* saved = ctx.volumes;
    ctx.volumes = &outer;
    ctx.hitVolume = &glass;
    ASSERT_FALSE(ctx.rayLeavesSurface());  // a camera ray on the front
    KaloContext* in = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8004, ctx.rayDir);
    EXPECT_EQ(in->currentVolume(), &glass);
    EXPECT_EQ(in->volumeBehindCurrent(), &water);
    EXPECT_EQ(in->hitVolume, nullptr) << "the child's own hit has no medium yet";
    KaloContext* reflected = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8002, ctx.normal);
    EXPECT_EQ(reflected->currentVolume(), &water);
    KaloContext* gi = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8010, ctx.normal);
    EXPECT_EQ(gi->currentVolume(), &water);
    gi->releaseContext();
    reflected->releaseContext();

    // Inside the glass, at its far side.
    in->hitVolume = &glass;
    in->rayDir = -in->gnormal;
    ASSERT_FALSE(in->rayLeavesSurface());
    in->rayDir = in->gnormal;
    ASSERT_TRUE(in->rayLeavesSurface());
    KaloContext* out = in->newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8004, in->rayDir);
    EXPECT_EQ(out->currentVolume(), &water);
    EXPECT_EQ(out->volumeBehindCurrent(), nullptr);
    out->releaseContext();
    // The side is that of the unflipped normal.
    in->flipNormal();
    EXPECT_TRUE(in->rayLeavesSurface());
    out = in->newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8004, in->rayDir);
    EXPECT_EQ(out->currentVolume(), &water);
    out->releaseContext();
    in->flipNormal();
    // Leaving a surface whose medium is not the current one keeps the stack.
    in->hitVolume = &other;
    out = in->newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8004, in->rayDir);
    EXPECT_EQ(out->currentVolume(), &glass);
    out->releaseContext();
    // Entering it from the glass stacks it on the glass.
    in->rayDir = -in->gnormal;
    out = in->newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8004, in->rayDir);
    EXPECT_EQ(out->currentVolume(), &other);
    EXPECT_EQ(out->volumeBehindCurrent(), &glass);
    out->releaseContext();
    // The continuation behind a see-through hit enters the medium behind
    // it, leaves the one it is in, and stays in the same media when the
    // surface has none.
    KaloContext* behind = in->newSameContext(1);
    EXPECT_EQ(behind->currentVolume(), &other);
    EXPECT_EQ(behind->volumeBehindCurrent(), &glass);
    behind->releaseContext();
    in->rayDir = in->gnormal;
    in->hitVolume = &glass;
    behind = in->newSameContext(1);
    EXPECT_EQ(behind->currentVolume(), &water);
    behind->releaseContext();
    in->hitVolume = nullptr;
    behind = in->newSameContext(1);
    EXPECT_EQ(behind->currentVolume(), &glass);
    behind->releaseContext();
    in->releaseContext();
    ctx.volumes = saved;
    ctx.hitVolume = nullptr;
  });
}

// The medium behind a hit surface is what its material's getVolume gives,
// known by the time the material builds its BSDF.
TEST(Context, TheHitSurfacesMediumIsItsMaterialsVolume) {
  struct MediumMtl : TestLambertMtl {
    KaloVolume* medium = nullptr;
    KaloVolume* getVolume(KaloContext&) override { return medium; }
  };
  struct Setup : RenderSetup {
    MediumMtl mtl;
    Setup() {
      core.getSettings().giOn = 0;
      addMesh(makeQuad(Vector(-1, -1, 0), Vector(2, 0, 0), Vector(0, 2, 0)), &mtl);
      scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 10.0f * kPi / 180.0f, 3, 3);
    }
  } s;
  TestMedium glass(1.5f);
  s.mtl.medium = &glass;
  int seen = 0, other = 0;
  s.mtl.onGetBSDF = [&](KaloContext& ctx) { (ctx.hitVolume == &glass ? seen : other)++; };
  EXPECT_TRUE(s.session.render(s.scene, 3, 3));
  EXPECT_GT(seen, 0);
  EXPECT_EQ(other, 0);
}

namespace {

// A 2 x 2 floor seen from above through a wide sheet that lets half the
// light through, 1 above it: every shadow ray from the floor up to a light
// meets the sheet, whose material is shaded for its transparency.
struct UnderSheet : RenderSetup {
  TestLambertMtl floorMtl, sheetMtl;
  // What the sheet's material, a texture or a light saw of the contexts
  // handed to them while armed.
  bool armed = false;
  std::vector<SpawnRecord> seen;

  // With opaqueAtStart the sheet says it is opaque for shadows when the
  // frame begins, and not when asked again: shadow rays end at the first
  // surface they meet, which they then walk past.
  DeclaredShadeable declaredFloor, declaredSheet;
  explicit UnderSheet(bool opaqueAtStart = false) {
    core.getSettings().giOn = 0;
    KaloMeshDesc floor = makeQuad(Vector(-1, -1, 0), Vector(2, 0, 0), Vector(0, 2, 0));
    sheetMtl.transparency = Color(0.5f);
    KaloMeshDesc sheet = makeQuad(Vector(-50, -50, 1), Vector(100, 0, 0), Vector(0, 100, 0));
    if (opaqueAtStart) {
      declaredFloor.inner = shadeable(&floorMtl);
      floor.shadeable = &declaredFloor;
      scene.addMesh(floor);
      declaredSheet.kind = DeclaredShadeable::kFirstOnly;
      declaredSheet.inner = shadeable(&sheetMtl);
      sheet.shadeable = &declaredSheet;
      scene.addMesh(sheet);
    } else {
      addMesh(floor, &floorMtl);
      addMesh(sheet, &sheetMtl);
    }
    scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 10.0f * kPi / 180.0f, 3, 3);
    sheetMtl.onGetBSDF = [this](KaloContext& c) { see(c); };
  }
  void see(const KaloContext& c) {
    if (armed) seen.push_back(recordOf(const_cast<KaloContext&>(c)));
  }
  // Runs f on the floor's hit of the camera ray of the middle pixel.
  void onFloorHit(const std::function<void(KaloContext&)>& f) {
    EXPECT_TRUE(renderAtCameraHit(floorMtl, 1, 1, 3, 3, f));
  }
  // What one light loop at ctx gives, and what was seen of its contexts:
  // a fresh lobe, the parent's spawn count as before, and a context from
  // the stack that the last use left full of junk.
  struct Seen {
    Color light;
    std::vector<SpawnRecord> records;
  };
  Seen loopAt(KaloContext& ctx, const std::function<Color(KaloContext&, BRDFSampler&)>& loop) {
    const int spawns = ctx.spawnCount;
    KaloContext* junk = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), rayflags::kGI, ctx.normal);
    scramble(*junk, &ctx);
    junk->releaseContext();
    ctx.spawnCount = spawns;
    TestDiffuseBRDF brdf;
    fillDiffuse(brdf, ctx, Color(0.8f), Color(0.0f), 1);
    seen.clear();
    armed = true;
    Seen r;
    r.light = loop(ctx, brdf);
    armed = false;
    r.records = seen;
    ctx.spawnCount = spawns;
    return r;
  }
};

// A texture (a sky, black below the horizon) and a class of dome that see
// the contexts they are asked at.
struct SeeingSky : PluginBase, TextureInterface {
  UnderSheet* f = nullptr;
  PluginBase* getPlugin() override { return this; }
  AColor evalColor(const KaloContext& rc) override {
    f->see(rc);
    return rc.rayDir.z > 0.0f ? AColor(1.0f, 0.5f, 0.25f, 1.0f) : AColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
};
struct SeeingDome : KaloDomeLight {
  UnderSheet* f = nullptr;
  Color emittedRadiance(const KaloContext& ray, const Vector& dir) override {
    f->see(ray);
    return KaloDomeLight::emittedRadiance(ray, dir);
  }
};

void expectSameRecords(const std::vector<SpawnRecord>& got, const std::vector<SpawnRecord>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); i++) {
    ASSERT_EQ(got[i].fields.size(), want[i].fields.size());
    for (std::size_t k = 0; k < got[i].fields.size(); k++)
      EXPECT_EQ(got[i].fields[k].second, want[i].fields[k].second) << "context " << i << ": " << got[i].fields[k].first;
  }
}

}  // namespace

// A built-in light's own loop spawns its shadow context in part and
// completes it when something reads the rest: whatever shading code, texture
// or light class meets the context sees, field by field, what the context of
// the light's sampler handed out (initPoint's full spawn, in the framework's
// loop) holds there, and the light is the same to the bit.
void lightsShadowContextIsItsFullSpawn(bool opaqueAtStart);

TEST(Context, ALightsShadowContextIsItsFullSpawnWhereverItIsRead) {
  for (bool opaqueAtStart : {false, true}) {
    SCOPED_TRACE(opaqueAtStart ? "sheet opaque for shadows at the frame's start" : "transparent sheet");
    lightsShadowContextIsItsFullSpawn(opaqueAtStart);
  }
}

void lightsShadowContextIsItsFullSpawn(bool opaqueAtStart) {
  UnderSheet f(opaqueAtStart);
  KaloPointLight point;
  point.position = Vector(0.3f, 0.2f, 3.0f);
  point.intensity = 20.0f;
  KaloDistantLight distant;
  distant.direction = Vector(0.2f, 0.1f, 1.0f);
  KaloDomeLight dome;
  SeeingSky sky;
  sky.f = &f;
  KaloDomeLight texturedDome;
  texturedDome.texture = &sky;
  SeeingDome ownDome;
  ownDome.f = &f;
  struct Case {
    const char* name;
    LightInterface* light;
    KaloDomeLight* dome;  // its subdivs are set per case
    int subdivs;
    bool exclusive;  // the shaded ray is an exclusive light ray
    int samples;     // for the framework's loop: the light's own count
  };
  const Case cases[] = {
      {"point", &point, nullptr, 0, false, 1},
      {"point, exclusive ray", &point, nullptr, 0, true, 1},
      {"distant", &distant, nullptr, 0, false, 1},
      {"dome, one sample", &dome, &dome, 1, false, 0},
      {"dome, nine samples", &dome, &dome, 3, false, 0},
      {"textured dome, one sample", &texturedDome, &texturedDome, 1, false, 0},
      {"textured dome, nine samples", &texturedDome, &texturedDome, 3, false, 0},
      {"dome class of its own, one sample", &ownDome, &ownDome, 1, false, 0},
      {"dome class of its own, four samples", &ownDome, &ownDome, 2, false, 0},
  };
  f.onFloorHit([&](KaloContext& ctx) {
    EXPECT_EQ(static_cast<ShadingContext&>(ctx).shadowsEndAtFirst(), opaqueAtStart);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.dome) c.dome->subdivs = c.subdivs;
      const std::uint32_t flags = ctx.rayFlags;
      if (c.exclusive) ctx.rayFlags |= rayflags::kExclusive;
      // (A textured dome makes its brightness map on first use.)
      f.loopAt(ctx, [&](KaloContext& rc, BRDFSampler& brdf) { return c.light->illuminate(rc, brdf, nullptr, 0); });
      const UnderSheet::Seen own =
          f.loopAt(ctx, [&](KaloContext& rc, BRDFSampler& brdf) { return c.light->illuminate(rc, brdf, nullptr, 0); });
      const UnderSheet::Seen handedOut = f.loopAt(ctx, [&](KaloContext& rc, BRDFSampler& brdf) {
        LightSampler* s = c.light->newLightSampler(rc);
        const Color lit = s->eval(rc, brdf, c.samples);
        c.light->releaseLightSampler(rc, s);
        return lit;
      });
      ctx.rayFlags = flags;
      EXPECT_FALSE(handedOut.records.empty()) << "the case reaches no code that reads the context";
      EXPECT_GT(handedOut.light.maxComponent(), 0.0f);
      EXPECT_EQ(std::memcmp(&own.light, &handedOut.light, sizeof(Color)), 0) << own.light.r << " " << handedOut.light.r;
      expectSameRecords(own.records, handedOut.records);
    }
  });
}

// The GI loop spawns its context in part and completes it for the first of
// its rays that hits something or meets a sky that is asked: the material
// at every hit and the texture every such miss asks see, field by field,
// what newSpawnContext's full spawn holds there (but for the ray's own
// fields, from the first hit on those a hit sets, and after it what its
// shading spawned), whether plain misses came first or not, from a context the
// last use left full of junk.
TEST(Context, AGILoopsContextIsItsFullSpawnWhereverItIsRead) {
  struct SeeingSky : PluginBase, TextureInterface {
    std::function<void(const KaloContext&)> see;
    PluginBase* getPlugin() override { return this; }
    AColor evalColor(const KaloContext& rc) override {
      if (see) see(rc);
      return AColor(0.5f, 0.6f, 0.7f, 1.0f);
    }
  };
  // What the loop writes of each ray, and what a hit sets.
  const std::set<std::string> rayFields = {"rayDir",       "rayDirDiff", "sampleIndex", "sampleCount", "samplerId",
                                           "sampleWeight", "result",     "hitState",    "hitDist"};
  const std::set<std::string> hitFields = {
      "hitPoint",      "dPdx",      "dPdy",    "hasDerivs",  "normal",    "gnormal",       "origNormal", "backSide",
      "normalFlipped", "geomId",    "primId",  "bary",       "shadeable", "shadeInstance", "shadeData",  "surfaceFlags",
      "renderId",      "gbufferId", "mtlId",   "node",       "hitVolume", "backFace",      "mtlNum",     "out.flags",
      "out.c",         "out.t",     "out.ior", "out.gbufId", "host node"};
  for (bool textured : {false, true}) {
    SCOPED_TRACE(textured ? "misses ask a texture" : "plain misses");
    RenderSetup r;
    TestLambertMtl floorMtl, ballMtl;
    r.core.setNumThreads(1);
    r.core.getSettings().giOn = 1;
    r.core.getSettings().giDepth = 1;
    r.core.getSettings().giRays = 16;
    r.addMesh(makeQuad(Vector(-20, -20, 0), Vector(40, 0, 0), Vector(0, 40, 0)), &floorMtl);
    r.addSphere(0.8, 0.3, 0.7, 0.6, &ballMtl);
    KaloDomeLight dome;
    SeeingSky sky;
    if (textured) dome.texture = &sky;
    r.scene.addLight(&dome, &dome);
    r.scene.camera.setup(Vector(0, -4, 1), Vector(0, 4, -1), Vector(0, 0, 1), 2.0f * kPi / 180.0f, 3, 3);
    int hits = 0, misses = 0, firstHit = -1;
    EXPECT_TRUE(r.renderAtCameraHit(floorMtl, 1, 1, 3, 3, [&](KaloContext& ctx) {
      const int spawns = ctx.spawnCount;
      KaloContext* full = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), rayflags::kGI | rayflags::kRefill,
                                              ctx.getShadedFaceNormal());
      const SpawnRecord want = recordOf(*full);
      scramble(*full, &ctx);
      full->releaseContext();
      ctx.spawnCount = spawns;
      auto see = [&](const KaloContext& c, bool hit) {
        if (!(c.rayFlags & rayflags::kGI) || c.parent != &ctx) return;
        (hit ? hits : misses)++;
        const bool hitBefore = firstHit >= 0;
        if (hit && firstHit < 0) firstHit = c.sampleIndex;
        const SpawnRecord got = recordOf(const_cast<KaloContext&>(c));
        ASSERT_EQ(got.fields.size(), want.fields.size());
        for (std::size_t k = 0; k < got.fields.size(); k++) {
          const std::string name = got.fields[k].first;
          if (rayFields.count(name) || ((hit || hitBefore) && hitFields.count(name)) ||
              (hitBefore && name == "spawnCount"))
            continue;
          EXPECT_EQ(got.fields[k].second, want.fields[k].second) << (hit ? "hit: " : "miss: ") << name;
        }
      };
      ballMtl.onGetBSDF = [&](KaloContext& c) { see(c, true); };
      sky.see = [&](const KaloContext& c) { see(c, false); };
      ctx.getLightManager()->getIrradiance(ctx, 1);
      ballMtl.onGetBSDF = nullptr;
      sky.see = nullptr;
    }));
    // Hits after misses (plain ones, read in place, or asked ones).
    EXPECT_GT(hits, 1);
    EXPECT_GT(firstHit, 0);
    if (textured) {
      EXPECT_GE(misses, firstHit);
    }
  }
}

// What a light's sampler hands out (to a plug-in's own loop) is spawned in
// full: initPoint's context is newSpawnContext's, whatever the reused
// context held.
TEST(Context, AHandedOutLightSamplerSpawnsItsContextInFull) {
  UnderSheet f;
  KaloPointLight point;
  point.position = Vector(0.3f, 0.2f, 3.0f);
  KaloDomeLight dome;
  struct Case {
    const char* name;
    LightInterface* light;
    int samplerId;
  };
  const Case cases[] = {{"point", &point, 0}, {"dome", &dome, KaloDomeLight::kSeedId}};
  f.onFloorHit([&](KaloContext& ctx) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SpawnRecord handedOut, spawned;
      f.loopAt(ctx, [&](KaloContext& rc, BRDFSampler& brdf) {
        LightSampler* s = c.light->newLightSampler(rc);
        float value = 0.0f;
        int flags = 0;
        KaloContext* sc = s->initPoint(rc, brdf, value, flags);
        handedOut = recordOf(*sc);
        sc->releaseContext();
        c.light->releaseLightSampler(rc, s);
        return Color(0.0f);
      });
      f.loopAt(ctx, [&](KaloContext& rc, BRDFSampler&) {
        KaloContext* sc = rc.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, rc.getFacingNormal());
        sc->samplerId = c.samplerId;
        spawned = recordOf(*sc);
        sc->releaseContext();
        return Color(0.0f);
      });
      expectSameRecords({handedOut}, {spawned});
    }
  });
}

// A context that a light's loop gave back before anything completed it (its
// sample traced no shadow ray) starts as any other when taken again: a
// plug-in's shadow ray spawned into it keeps its own weight through the
// surfaces it meets, and a continuation starts complete.
TEST(Context, AContextALightLeftIncompleteStartsAfreshWhenTakenAgain) {
  UnderSheet f;
  KaloPointLight unshadowed;
  unshadowed.position = Vector(0.3f, 0.2f, 3.0f);
  unshadowed.castShadows = 0;
  f.onFloorHit([&](KaloContext& ctx) {
    auto leaveIncomplete = [&] {
      TestDiffuseBRDF brdf;
      fillDiffuse(brdf, ctx, Color(0.8f), Color(0.0f), 1);
      EXPECT_GT(unshadowed.illuminate(ctx, brdf, nullptr, 0).maxComponent(), 0.0f);
    };
    leaveIncomplete();
    KaloContext* s = ctx.newSpawnContext(raykind::kShadow, Color(0.5f), rayflags::kShadow, ctx.getFacingNormal());
    s->rayDir = normalize(unshadowed.position - ctx.getHitPoint());
    s->tmax = 3.0;
    std::vector<Color> weights;
    f.sheetMtl.onGetBSDF = [&](KaloContext& c) { weights.push_back(c.rayWeight); };
    s->getInterface().traceShadow();
    f.sheetMtl.onGetBSDF = nullptr;
    s->releaseContext();
    ASSERT_EQ(weights.size(), 1u);
    EXPECT_EQ(weights[0], Color(0.5f));
    leaveIncomplete();
    KaloContext* c = ctx.newSameContext(1);
    EXPECT_FALSE(static_cast<ShadingContext*>(c)->spawnPending);
    c->releaseContext();
  });
}

// A shadow ray keeps its range: starting past the sheet it meets none,
// and one whose range starts behind its origin (or is no number) is
// refused, no light through and no ray traced, whichever way the frame
// walks its shadows. Embree once aborted the program on such a ray.
TEST(Context, AShadowRayKeepsItsRangeAndOneFromBehindItsOriginIsRefused) {
  const double nan = std::nan("");
  const struct {
    double tmin;
    bool traced;
    float through;
  } rows[] = {{0.0, true, 0.5f},   {-0.0, true, 0.5f},     {0.5, true, 0.5f}, {1.5, true, 1.0f},
              {-1.0, false, 0.0f}, {-1e-300, false, 0.0f}, {nan, false, 0.0f}};
  for (bool opaqueAtStart : {false, true}) {
    UnderSheet f(opaqueAtStart);
    f.onFloorHit([&](KaloContext& ctx) {
      ShadingContext& sc = static_cast<ShadingContext&>(ctx);
      for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "tmin " << row.tmin << (opaqueAtStart ? ", ending at the first" : ""));
        KaloContext* s = ctx.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, ctx.getFacingNormal());
        s->rayDir = Vector(0, 0, 1);
        s->tmin = row.tmin;
        s->tmax = 3.0;
        tracer::TraceRay ray;
        for (int k = 0; k < 3; k++) {
          ray.org[k] = s->rayOrigin[k];
          ray.dir[k] = (&s->rayDir.x)[k];
        }
        ray.tmin = s->tmin;
        ray.tmax = s->tmax;
        ASSERT_EQ(tracer::traceable(ray), row.traced);
        const std::uint64_t shadows = sc.coreThread->shadowRays;
        const Color through = s->getInterface().traceShadow();
        s->releaseContext();
        EXPECT_EQ(through, Color(row.through));
        EXPECT_EQ(sc.coreThread->shadowRays - shadows, row.traced ? 1u : 0u);
      }
    });
  }
}

namespace {

// A context of some other renderer: it spawns a context of its own and
// answers every shadow ray unblocked.
struct ForeignContext final : BlankInterface {
  KaloRenderSettings ownSettings;
  ForeignContext* child = nullptr;
  int spawns = 0, shadowRays = 0;
  std::uint32_t spawnFlags = 0;
  Vector spawnNormal;

  ForeignContext() { settings = &ownSettings; }
  KaloContext* newSpawnContext(int kind, const KUtils::Color&, std::uint32_t flags, const Vector& n) override {
    spawns++;
    spawnFlags = flags | (std::uint32_t(kind) << 24);
    spawnNormal = n;
    return child;
  }
  KUtils::Color traceShadow() override {
    shadowRays++;
    shadowTransmission = KUtils::Color(1.0f);
    return shadowTransmission;
  }
};

}  // namespace

// At a context that is not the core's, a built-in light spawns through the
// context's own newSpawnContext and traces through its own traceShadow.
TEST(Context, ABuiltInLightAtAnotherRenderersContextSpawnsThroughIt) {
  ForeignContext rc, shadow;
  rc.child = &shadow;
  rc.normal = Vector(0.0f, 0.0f, 1.0f);
  rc.rayDir = Vector(0.0f, 0.0f, -1.0f);
  KaloPointLight point;
  point.position = Vector(0.0f, 0.0f, 2.0f);
  point.intensity = 4.0f;
  TestDiffuseBRDF brdf;
  fillDiffuse(brdf, rc, Color(1.0f), Color(0.0f), 1);
  const Color lit = point.illuminate(rc, brdf, nullptr, 0);
  EXPECT_EQ(rc.spawns, 1);
  EXPECT_EQ(rc.spawnFlags, rayflags::kShadow | (std::uint32_t(raykind::kShadow) << 24));
  EXPECT_EQ(rc.spawnNormal, rc.normal);
  EXPECT_EQ(shadow.shadowRays, 1);
  // A white Lambert surface facing the light at distance 2: I / (pi d^2).
  EXPECT_NEAR(lit.r, 4.0f / (kPi * 4.0f), 1e-5f);
}

}  // namespace KUtils
