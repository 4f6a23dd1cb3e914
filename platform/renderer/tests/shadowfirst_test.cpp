// kalo-test: threads
// Shadow rays that end at the first surface they meet past their start and
// judge only that one (every object casts shadows and was opaque for them
// when the frame began, the light keeps no node from casting): the light
// they let through, the rays they count and the opacity questions they ask
// are those of the walk that judges every surface on its way.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "context/shading_context.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "max/max.h"
#include "render/frame_state.h"
#include "render/scene_impl.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

constexpr float kPi = 3.14159265f;

using Declared = DeclaredShadeable;

// The middle pixel sees the floor at the origin; above it a sheet to the
// -x side at height 1, an analytic ball to the +x side.
struct SheetProbe : RenderSetup {
  TestLambertMtl floor, ball, sheet;
  Declared floorShade, ballShade, sheetShade;
  INode root;
  INode* lampNode = new INode();
  INode* sheetNode = new INode();
  GenLight* spot = NewDefaultLight(FSPOT_LIGHT);
  ObjLightDesc* desc = nullptr;
  int ballGeom = -1;

  SheetProbe(Declared::Kind sheetKind, bool sheetCasts, bool excludeSheet) {
    core.getSettings().giOn = 0;
    core.setNumThreads(1);
    root.SetIsRootNode(TRUE);
    for (INode* n : {lampNode, sheetNode}) root.AttachChild(n, FALSE);
    lampNode->SetObjectRef(spot);
    floorShade.inner = shadeable(&floor);
    ballShade.inner = shadeable(&ball);
    sheetShade.inner = shadeable(&sheet);
    sheetShade.kind = sheetKind;
    sheet.transparency = Color(0.5f, 0.4f, 0.3f);
    KaloMeshDesc f = makeQuad(Vector(-20, -20, 0), Vector(40, 0, 0), Vector(0, 40, 0));
    f.shadeable = &floorShade;
    scene.addMesh(f);
    KaloObjectDesc b;
    b.shadeable = &ballShade;
    const double c[3] = {1.5, 0.0, 1.0};
    const int ballIndex = scene.addSphere(c, 0.5, b);
    ballGeom = scene.impl().objects[std::size_t(ballIndex)].geomId;
    KaloMeshDesc s = makeQuad(Vector(-2, -1, 1), Vector(1.5f, 0, 0), Vector(0, 2, 0));
    s.shadeable = &sheetShade;
    s.castShadows = sheetCasts;
    s.node = sheetNode;
    scene.addMesh(s);
    if (excludeSheet) {
      ExclList& ex = spot->GetExclusionList();
      ex.SetFlag(NT_AFFECT_ILLUM, FALSE);  // shadows only
      ex.AddNode(sheetNode);
      desc = spot->CreateLightDesc(lampNode, FALSE);
    }
    scene.camera.setup(Vector(0, -4, 1), Vector(0, 4, -1), Vector(0, 0, 1), 2.0f * kPi / 180.0f, 3, 3);
  }
  ~SheetProbe() {
    if (desc) desc->DeleteThis();
  }
  // Runs f on the camera hit of the middle pixel.
  void onHit(const std::function<void(KaloContext&)>& f) { EXPECT_TRUE(renderAtCameraHit(floor, 1, 1, 3, 3, f)); }
  int answers() const { return floorShade.answers + ballShade.answers + sheetShade.answers; }
};

Vector unit(const Vector& v) { return v / v.length(); }

// What one way of tracing a set of shadow rays gave.
struct Traced {
  std::vector<Color> single;
  Color dome;
  // A point light's own loop beyond the sheet and beyond the ball.
  Color point[2];
  std::uint64_t rays = 0, shadowRays = 0;
  int answers = 0;
};

}  // namespace

TEST(ShadowsEndingAtTheFirstSurface, GiveTheLightCountsAndQuestionsOfTheJudgedWalk) {
  // Rays from the floor's hit (whose own triangle they skip) to the sheet,
  // the ball and the open sky, and from the ball's top (skipping the ball)
  // up and down through it; a dome's samples, traced in packets; and a
  // point light's one sample beyond the sheet and beyond the ball.
  struct Row {
    const char* what;
    Declared::Kind kind;
    bool casts, excluded;
    // Every object casts shadows and was opaque for them at the frame's
    // start.
    bool frameFacts;
    Color throughSheet;  // one by one
  } rows[] = {
      {"opaque sheet", Declared::kAlways, true, false, true, Color(0.0f)},
      {"sheet that casts no shadow", Declared::kAlways, false, false, false, Color(1.0f)},
      {"sheet the light excludes", Declared::kAlways, true, true, true, Color(1.0f)},
      {"transparent sheet", Declared::kNever, true, false, false, Color(0.5f, 0.4f, 0.3f)},
      {"sheet transparent after the frame's start", Declared::kFirstOnly, true, false, true, Color(0.5f, 0.4f, 0.3f)},
      // Asked once more it would say opaque: the walk asks each surface it
      // meets once.
      {"sheet answering otherwise each time", Declared::kEveryOther, true, false, true, Color(0.5f, 0.4f, 0.3f)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SheetProbe p(row.kind, row.casts, row.excluded);
    p.onHit([&](KaloContext& ctx) {
      ShadingContext& sc = static_cast<ShadingContext&>(ctx);
      FrameState& frame = *sc.frame;
      EXPECT_EQ(frame.opaqueShadowCasters && frame.everyObjectCastsShadows, row.frameFacts);
      double hit[3];
      for (int k = 0; k < 3; k++) hit[k] = ctx.hitPoint[k];
      const Vector at{float(hit[0]), float(hit[1]), float(hit[2])};
      const Vector dirs[] = {unit(Vector(-1.25f, 0, 1) - at), unit(Vector(1.5f, 0, 1) - at), unit(Vector(0, 0.3f, 1))};
      const int spawned = ctx.spawnCount;
      Traced ways[2];
      for (int way = 0; way < 2; way++) {
        Traced& t = ways[way];
        // The judged walk: as if some object cast no shadow.
        const bool facts = frame.everyObjectCastsShadows;
        if (way == 1) frame.everyObjectCastsShadows = false;
        for (Declared* d : {&p.floorShade, &p.ballShade, &p.sheetShade}) d->answers = 1;
        const CoreThreadData& td = *sc.coreThread;
        const std::uint64_t rays0 = td.rays, shadow0 = td.shadowRays;
        auto spawn = [&](const Vector& dir) {
          KaloContext* s = ctx.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, dir);
          if (p.desc) s->getInterface().setLightDesc(p.desc);
          for (int k = 0; k < 3; k++) s->rayOrigin[k] = hit[k];
          s->rayDir = dir;
          s->tmin = 0.0;
          s->tmax = 1e18;
          return s;
        };
        for (const Vector& d : dirs) {
          KaloContext* s = spawn(d);
          t.single.push_back(s->getInterface().traceShadow());
          s->releaseContext();
        }
        // From the ball's top, up (clear) and down through the ball.
        for (float z : {1.0f, -1.0f}) {
          KaloContext* s = spawn(Vector(0, 0, z));
          s->rayOrigin[0] = 1.5, s->rayOrigin[1] = 0.0, s->rayOrigin[2] = 1.5;
          s->skipTag = std::int64_t(p.ballGeom) << 32;
          t.single.push_back(s->getInterface().traceShadow());
          s->releaseContext();
        }
        // A dome's samples, traced in packets.
        ctx.spawnCount = spawned;
        if (p.desc) ctx.getInterface().setLightDesc(p.desc);
        KaloDomeLight dome;
        dome.subdivs = 6;
        TestDiffuseBRDF brdf;
        fillDiffuse(brdf, ctx, Color(1.0f), Color(0.0f), 1);
        t.dome = dome.illuminate(ctx, brdf, nullptr, 0);
        for (int k = 0; k < 2; k++) {
          KaloPointLight point;
          point.intensity = 10.0f;
          const Vector through = k ? Vector(1.5f, 0, 1) : Vector(-1.25f, 0, 1);
          point.position = at + (through - at) * 2.0f;
          ctx.spawnCount = spawned;
          t.point[k] = point.illuminate(ctx, brdf, nullptr, 0);
        }
        ctx.getInterface().setLightDesc(nullptr);
        t.rays = td.rays - rays0;
        t.shadowRays = td.shadowRays - shadow0;
        t.answers = p.answers() - 3;
        frame.everyObjectCastsShadows = facts;
      }
      for (int way = 0; way < 2; way++) {
        SCOPED_TRACE(way ? "judged walk" : "ending at the first surface");
        const Traced& t = ways[way];
        for (int k = 0; k < 3; k++)
          EXPECT_NEAR(t.single[0][k], row.throughSheet[k], 1e-5f) << "towards the sheet, channel " << k;
        EXPECT_EQ(t.single[1], Color(0.0f)) << "towards the ball";
        EXPECT_EQ(t.single[2], Color(1.0f)) << "to the open sky, leaving the floor";
        EXPECT_EQ(t.single[3], Color(1.0f)) << "up from the ball's top";
        EXPECT_EQ(t.single[4], Color(0.0f)) << "down through the ball";
        EXPECT_GT(t.dome.r, 0.0f);
        EXPECT_EQ(t.point[0].r > 0.0f, row.throughSheet.r > 0.0f) << "a point light beyond the sheet";
        EXPECT_EQ(t.point[1], Color(0.0f)) << "a point light beyond the ball";
      }
      const Traced &a = ways[0], &b = ways[1];
      EXPECT_EQ(0, std::memcmp(a.single.data(), b.single.data(), a.single.size() * sizeof(Color)));
      EXPECT_EQ(0, std::memcmp(&a.dome, &b.dome, sizeof(Color))) << a.dome.r << " against " << b.dome.r;
      EXPECT_EQ(0, std::memcmp(a.point, b.point, sizeof(a.point))) << a.point[0].r << " against " << b.point[0].r;
      EXPECT_EQ(a.rays, b.rays);
      EXPECT_EQ(a.shadowRays, b.shadowRays);
      EXPECT_EQ(a.answers, b.answers);
    });
  }
}

TEST(ShadowsEndingAtTheFirstSurface, APacketsRaysAskTheSurfaceEachOfThemMet) {
  // A dome's packets whose rays stop on the ball (opaque) and on the sheet
  // (transparent after the frame's start), mixed within one packet: each
  // ray's answer comes from the surface it met, as in the judged walk.
  SheetProbe p(Declared::kFirstOnly, true, false);
  p.onHit([&](KaloContext& ctx) {
    ShadingContext& sc = static_cast<ShadingContext&>(ctx);
    FrameState& frame = *sc.frame;
    ASSERT_TRUE(frame.opaqueShadowCasters && frame.everyObjectCastsShadows);
    const int spawned = ctx.spawnCount;
    Color light[2];
    std::uint64_t rays[2], shadowRays[2];
    int answers[2][3];
    for (int way = 0; way < 2; way++) {
      const bool facts = frame.everyObjectCastsShadows;
      if (way == 1) frame.everyObjectCastsShadows = false;
      Declared* shades[3] = {&p.floorShade, &p.ballShade, &p.sheetShade};
      for (Declared* d : shades) d->answers = 1;
      const CoreThreadData& td = *sc.coreThread;
      const std::uint64_t rays0 = td.rays, shadow0 = td.shadowRays;
      ctx.spawnCount = spawned;
      KaloDomeLight dome;
      dome.subdivs = 8;
      TestDiffuseBRDF brdf;
      fillDiffuse(brdf, ctx, Color(1.0f), Color(0.0f), 1);
      light[way] = dome.illuminate(ctx, brdf, nullptr, 0);
      rays[way] = td.rays - rays0;
      shadowRays[way] = td.shadowRays - shadow0;
      for (int k = 0; k < 3; k++) answers[way][k] = shades[k]->answers - 1;
      frame.everyObjectCastsShadows = facts;
    }
    EXPECT_EQ(0, std::memcmp(&light[0], &light[1], sizeof(Color))) << light[0].r << " against " << light[1].r;
    EXPECT_EQ(rays[0], rays[1]);
    EXPECT_EQ(shadowRays[0], shadowRays[1]);
    for (int k = 0; k < 3; k++) EXPECT_EQ(answers[0][k], answers[1][k]) << "surface " << k;
    // Both were met.
    EXPECT_GT(answers[1][1], 0);
    EXPECT_GT(answers[1][2], 0);
  });
}

TEST(ShadowsEndingAtTheFirstSurface, RenderTheImageAndCountsOfTheJudgedWalk) {
  // Opaque casters of every kind (a mesh floor and box, an analytic ball,
  // an instanced one), a point light, a dome whose samples go in packets,
  // and GI: the frame rendered with its shadow rays ending at their first
  // surface, again judging every surface they meet, and ending at the
  // first surface on three threads.
  std::vector<float> images[3];
  KaloRenderStats stats[3];
  std::vector<int> answers[3];
  for (int way = 0; way < 3; way++) {
    RenderSetup f(2);
    TestLambertMtl ground, ball, box;
    ball.color = Color(0.3f, 0.5f, 0.8f);
    Declared shades[4];
    TestLambertMtl* mtls[4] = {&ground, &ball, &ball, &box};
    for (int i = 0; i < 4; i++) shades[i].inner = f.shadeable(mtls[i]);
    KaloMeshDesc g = makeQuad(Vector(-8, -8, 0), Vector(16, 0, 0), Vector(0, 16, 0));
    g.shadeable = &shades[0];
    f.scene.addMesh(g);
    KaloObjectDesc b;
    b.shadeable = &shades[1];
    const double c[3] = {-0.9, 0.2, 0.7};
    f.scene.addSphere(c, 0.7, b);
    const double oc[3] = {0, 0, 0};
    const int object = f.scene.addSphereObject(oc, 0.5);
    KaloTransform tm;
    tm.m[3][0] = 0.8f, tm.m[3][1] = -0.6f, tm.m[3][2] = 0.5f;
    KaloObjectDesc inst;
    inst.shadeable = &shades[2];
    ASSERT_GE(f.scene.addInstance(object, tm, nullptr, inst), 0);
    KaloMeshDesc bx = makeBox(Vector(0.2f, 0.8f, 0.0f), Vector(1.6f, 1.6f, 1.1f), false);
    bx.shadeable = &shades[3];
    f.scene.addMesh(bx);
    KaloDomeLight dome;
    dome.subdivs = 3;
    f.scene.addLight(&dome, &dome);
    KaloPointLight point;
    point.position = Vector(-2, -1, 5);
    point.intensity = 30.0f;
    f.scene.addLight(&point);
    KaloRenderSettings& s = f.core.getSettings();
    s.giOn = 1;
    s.giDepth = 2;
    s.giRays = 4;
    f.core.setNumThreads(way == 2 ? 3 : 1);
    // Before the first shadow ray: the frame's facts, and for the judged
    // walk, as if some object cast no shadow.
    bool facts = false, looked = false;
    if (way < 2)
      for (TestLambertMtl* m : {&ground, &ball, &box})
        m->onGetBSDF = [&](KaloContext& ctx) {
          FrameState& frame = *static_cast<ShadingContext&>(ctx).frame;
          if (!looked) facts = frame.opaqueShadowCasters && frame.everyObjectCastsShadows;
          looked = true;
          if (way == 1) frame.everyObjectCastsShadows = false;
        };
    f.scene.camera.setup(Vector(0, -6, 3), Vector(0, 6, -3), Vector(0, 0, 1), 40.0f * kPi / 180.0f, 12, 10);
    images[way] = f.render(12, 10);
    ASSERT_FALSE(images[way].empty());
    if (way < 2) {
      EXPECT_TRUE(facts);
    }
    stats[way] = f.core.getStats();
    for (const Declared& d : shades) answers[way].push_back(d.answers);
  }
  for (int way = 1; way < 3; way++) {
    SCOPED_TRACE(way == 1 ? "judged walk" : "three threads");
    ASSERT_EQ(images[0].size(), images[way].size());
    EXPECT_EQ(0, std::memcmp(images[0].data(), images[way].data(), images[0].size() * sizeof(float)));
    EXPECT_EQ(stats[0].rays, stats[way].rays);
    EXPECT_EQ(stats[0].shadowRays, stats[way].shadowRays);
    // Each surface was asked as often, the instance's included.
    EXPECT_EQ(answers[0], answers[way]);
  }
  EXPECT_GT(stats[0].shadowRays, 1000u);
  for (int a : answers[0]) EXPECT_GT(a, 1);
}

}  // namespace KUtils
