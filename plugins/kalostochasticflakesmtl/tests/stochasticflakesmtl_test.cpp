// kalo-test: threads FlakesMaterialThreads
// The stochastic-flakes material: its chunks and the conversion of scenes
// that stored the flakes per unit area, the colour table, the shading
// point's colour and roughness, the footprint from the UVW basis and from
// the object's axes, and the pools of its two lobe kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "kalo/core.h"
#include "materialframe.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/ui/hostdriver.h"
#include "stochasticflakesmtl.h"
#include "win32/driver.h"

namespace {

using namespace KaloStochasticFlakes;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestTexmap;
using KUtils::Vector;
using KColor = KUtils::Color;

// A shading context with a texture channel: UVW and its basis vectors.
class UVContext : public TestContext {
 public:
  explicit UVContext(int thread = 0) : TestContext(thread) {}
  Point3 UVW(int channel) override {
    lastChannel = channel;
    return uvw;
  }
  void DPdUVW(Point3 dP[3], int) override {
    dP[0] = basis[0];
    dP[1] = basis[1];
    dP[2] = basis[2];
  }
  Point3 uvw{0.3f, 0.6f, 0.0f};
  Point3 basis[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
  int lastChannel = -1;
};

StochasticFlakesMtl* fresh() { return static_cast<StochasticFlakesMtl*>(flakesClassDesc().Create(FALSE)); }

// Loads `bytes` into `m` as the host does: the material's chunks, then its
// block (here the value set by hand), then the post-load procedures.
void loadInto(StochasticFlakesMtl* m, const std::vector<unsigned char>& bytes, int storedFlakes) {
  MemoryLoad in(bytes.data(), bytes.size());
  ASSERT_EQ(m->Load(&in), IO_OK);
  m->GetParamBlock(0)->SetValue(kNumFlakes, 0, storedFlakes);
  in.RunPostLoadCallbacks();
}

TEST(FlakesMaterialFile, OlderScenesStoredFlakesPerUnitArea) {
  // A scene of a version before the conversion: the base data in the
  // skeleton's chunk 0x4000 and no 0x5431.
  StochasticFlakesMtl* source = fresh();
  MemorySave old;
  old.BeginChunk(0x4000);
  ASSERT_EQ(static_cast<MtlBase*>(source)->MtlBase::Save(&old), IO_OK);
  old.EndChunk();
  StochasticFlakesMtl* m = fresh();
  loadInto(m, old.Bytes(), 10000);
  EXPECT_EQ(m->GetParamBlock(0)->GetInt(kNumFlakes, 0), 100);
  EXPECT_EQ(m->flakeCountConverted, 1);

  // Saved again by this version: 0x5431 then 0x4000 with the flag; loads
  // unchanged.
  MemorySave now;
  ASSERT_EQ(m->Save(&now), IO_OK);
  ASSERT_TRUE(now.Balanced());
  StochasticFlakesMtl* again = fresh();
  loadInto(again, now.Bytes(), 10000);
  EXPECT_EQ(again->GetParamBlock(0)->GetInt(kNumFlakes, 0), 10000);
  {
    MemoryLoad in(now.Bytes().data(), now.Bytes().size());
    ASSERT_EQ(in.OpenChunk(), IO_OK);
    EXPECT_EQ(in.CurChunkID(), 0x5431);
    in.CloseChunk();
    ASSERT_EQ(in.OpenChunk(), IO_OK);
    EXPECT_EQ(in.CurChunkID(), 0x4000);
    EXPECT_EQ(in.CurChunkLength(), 4u);
    in.CloseChunk();
  }
  // A new-format file whose flag says "not converted" converts.
  MemorySave unconverted;
  unconverted.BeginChunk(0x5431);
  static_cast<MtlBase*>(source)->MtlBase::Save(&unconverted);
  unconverted.EndChunk();
  unconverted.BeginChunk(0x4000);
  const std::int32_t zero = 0;
  ULONG w = 0;
  unconverted.Write(&zero, 4, &w);
  unconverted.EndChunk();
  StochasticFlakesMtl* third = fresh();
  loadInto(third, unconverted.Bytes(), 3000);
  EXPECT_EQ(third->GetParamBlock(0)->GetInt(kNumFlakes, 0), 54);
  for (auto* x : {source, m, again, third}) x->DeleteMe();
}

TEST(FlakesMaterialFile, CutChunkIsAnError) {
  StochasticFlakesMtl* m = fresh();
  MemorySave s;
  s.BeginChunk(0x5431);
  static_cast<MtlBase*>(m)->MtlBase::Save(&s);
  s.EndChunk();
  s.BeginChunk(0x4000);
  const std::uint16_t two = 1;
  ULONG w = 0;
  s.Write(&two, 2, &w);  // two of the four bytes
  s.EndChunk();
  StochasticFlakesMtl* l = fresh();
  MemoryLoad in(s.Bytes().data(), s.Bytes().size());
  EXPECT_EQ(l->Load(&in), IO_ERROR);
  m->DeleteMe();
  l->DeleteMe();
}

TEST(FlakesMaterialHost, IdentityAndSlots) {
  StochasticFlakesMtl* m = fresh();
  EXPECT_EQ(m->ClassID(), Class_ID(0x6113692d, 0x4e1d1282));
  EXPECT_EQ(m->NumSubTexmaps(), 3);
  EXPECT_EQ(m->GetSubTexmapSlotName(0), MSTR(u"Reflection filter map"));
  EXPECT_EQ(m->GetSubTexmapSlotName(2), MSTR(u"Hilight glossiness map"));
  EXPECT_EQ(m->GetSubTexmapSlotName(3), MSTR(u""));
  EXPECT_EQ(m->SubAnimName(0), MSTR(u"Params"));
  EXPECT_EQ(m->SubAnimName(2), MSTR(u"Random color map"));
  EXPECT_NE(m->GetInterface(ULONG(0x13072005)), nullptr);
  auto* map = new TestTexmap();
  m->SetSubTexmap(1, map);
  EXPECT_EQ(m->GetParamBlock(0)->GetTexmap(kRandomColorMap, 0), map);
  EXPECT_EQ(m->GetDiffuse().r, 0.5f);
  EXPECT_EQ(m->GetSpecular().r, 0.0f);
  m->DeleteMe();
}

TEST(FlakesColourTable, HueTableAndMapTable) {
  FlakeParams p;
  p.coloredFlakes = 1;
  p.saturation = 1.0f;
  p.lightness = 0.5f;
  KColor t[64];
  buildFlakeColorTable(p, 0, t);
  EXPECT_EQ(t[0].r, 1.0f);  // hue 0: red
  EXPECT_EQ(t[0].g, 0.0f);
  EXPECT_NEAR(t[32].b, 1.0f, 1e-6f);  // hue 180 degrees: cyan
  EXPECT_NEAR(t[32].g, 1.0f, 1e-6f);
  EXPECT_NEAR(t[32].r, 0.0f, 1e-6f);
  // Lightness 1 is white whatever the saturation; 0 is black.
  p.lightness = 1.0f;
  buildFlakeColorTable(p, 0, t);
  for (const KColor& c : t) EXPECT_EQ(c.r + c.g + c.b, 3.0f);
  EXPECT_EQ(hslToRgb(0.3f, 0.7f, 0.0f).g, 0.0f);
  // From a map at (k/64, 0), times the multiplier; without the map white.
  struct UMap : TestTexmap {
    AColor EvalColor(ShadeContext& sc) override {
      const Point3 uvw = sc.UVW(1);
      return AColor(uvw.x, uvw.y + 0.5f, 0.25f, 1.0f);
    }
  } map;
  p.coloredFlakes = 2;
  p.randomColorMap = &map;
  p.randomColorMapMult = 0.5f;
  buildFlakeColorTable(p, 0, t);
  EXPECT_FLOAT_EQ(t[16].r, 0.25f * 0.5f);
  EXPECT_FLOAT_EQ(t[16].g, 0.25f);
  p.randomColorMapOn = 0;
  buildFlakeColorTable(p, 0, t);
  EXPECT_EQ(t[16].r, 1.0f);
}

TEST(FlakesFootprint, ExplicitChannelSolvesTheBasis) {
  UVContext ctx;
  // A surface whose texture runs twice as fast in v along y, with a
  // sheared u axis: dP = du Bu + dv Bv.
  ctx.basis[0] = Point3(1.0f, 0.5f, 0.0f);
  ctx.basis[1] = Point3(0.0f, 0.5f, 0.0f);
  ctx.basis[2] = Point3(0.0f, 0.0f, 1.0f);
  ctx.dPdx = Vector(0.02f, 0.01f, 0.0f);  // du = 0.02, dv = 0
  ctx.dPdy = Vector(0.0f, 0.03f, 0.0f);   // du = 0, dv = 0.06
  const auto fp = KaloFlakes::computeFootprint(ctx, 0, 3, 10.0f);
  EXPECT_EQ(ctx.lastChannel, 3);
  EXPECT_NEAR(fp.area, 0.2f * 0.6f, 1e-6f);
  // Centred at the scaled UV.
  const float cu = 0.25f * (fp.corners[0].u + fp.corners[1].u + fp.corners[2].u + fp.corners[3].u);
  const float cv = 0.25f * (fp.corners[0].v + fp.corners[1].v + fp.corners[2].v + fp.corners[3].v);
  EXPECT_NEAR(cu, 3.0f, 1e-5f);
  EXPECT_NEAR(cv, 6.0f, 1e-5f);
  // No derivatives, or a degenerate basis: no area.
  ctx.dPdx = ctx.dPdy = Vector(0, 0, 0);
  EXPECT_EQ(KaloFlakes::computeFootprint(ctx, 0, 1, 1.0f).area, 0.0f);
  ctx.dPdx = Vector(0.02f, 0.01f, 0.0f);
  ctx.basis[1] = ctx.basis[0];
  EXPECT_EQ(KaloFlakes::computeFootprint(ctx, 0, 1, 1.0f).area, 0.0f);
}

TEST(FlakesFootprint, TriplanarTakesTheDominantAxis) {
  struct Row {
    Vector n;
    float u, v;  // of the hit point (1, 2, 3)
  } rows[] = {{Vector(1, 0.2f, 0.1f), 2, 3}, {Vector(0.1f, -1, 0.2f), -1, 3}, {Vector(0.1f, 0.2f, 1), 1, 2}};
  for (const Row& r : rows) {
    TestContext ctx;
    ctx.hitPoint[0] = 1;
    ctx.hitPoint[1] = 2;
    ctx.hitPoint[2] = 3;
    ctx.normal = KUtils::normalize(r.n);
    ctx.dPdx = Vector(0.01f, 0.01f, 0.0f);
    ctx.dPdy = Vector(0.0f, 0.01f, 0.01f);
    const auto fp = KaloFlakes::computeFootprint(ctx, 1, 1, 2.0f);
    const float cu = 0.25f * (fp.corners[0].u + fp.corners[1].u + fp.corners[2].u + fp.corners[3].u);
    const float cv = 0.25f * (fp.corners[0].v + fp.corners[1].v + fp.corners[2].v + fp.corners[3].v);
    EXPECT_NEAR(cu, 2.0f * r.u, 1e-5f);
    EXPECT_NEAR(cv, 2.0f * r.v, 1e-5f);
    EXPECT_NEAR(fp.area, 4.0f * 1e-4f, 1e-8f);
  }
}

struct FlakesRender : KaloMaterialsTesting::MaterialFrame<StochasticFlakesMtl> {
  FlakesRender() : MaterialFrame(fresh, 16) {}
};

TEST_F(FlakesRender, PoolSetFollowsTheColourMode) {
  UVContext ctx;
  EXPECT_EQ(m->getBSDF(ctx, 0), nullptr) << "no BSDF outside a render";
  pb->SetValue(kColoredFlakes, 0, 2);  // from a map, with none: white table
  begin();
  EXPECT_TRUE(m->colourPools().active());
  EXPECT_FALSE(m->scalarPools().active());
  EXPECT_EQ(m->distribution().colours[5].g, 1.0f);
  KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(m->colourPools().totalInUse(), 1);
  m->releaseBSDF(ctx, b);
  m->releaseBSDF(ctx, nullptr);
  EXPECT_EQ(m->colourPools().totalInUse(), 0);
  m->renderEnd(&core);
  EXPECT_FALSE(m->colourPools().active());
  pb->SetValue(kColoredFlakes, 0, 0);
  begin();
  EXPECT_TRUE(m->scalarPools().active());
  EXPECT_FALSE(m->colourPools().active());
}

TEST_F(FlakesRender, FootprintAndBlendMaximumDecideTheFlakes) {
  pb->SetValue(kNumFlakes, 0, 100);
  begin();
  UVContext ctx;
  ctx.rayDir = KUtils::normalize(Vector(0.1f, 0.2f, -1.0f));
  ctx.dPdx = Vector(0.05f, 0.0f, 0.0f);
  ctx.dPdy = Vector(0.0f, 0.05f, 0.0f);
  auto* b = static_cast<ScalarBSDF*>(m->getBSDF(ctx, 0));
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->query.flakesOn);
  EXPECT_NEAR(b->query.expected, 25.0f, 1e-3f);  // 100^2 x 0.0025
  m->releaseBSDF(ctx, b);
  // No derivatives: no footprint, the smooth lobe.
  ctx.dPdx = ctx.dPdy = Vector(0, 0, 0);
  b = static_cast<ScalarBSDF*>(m->getBSDF(ctx, 0));
  EXPECT_FALSE(b->query.flakesOn);
  m->releaseBSDF(ctx, b);
  // More flakes in the pixel than the blend maximum: the smooth lobe.
  ctx.dPdx = Vector(0.5f, 0.0f, 0.0f);
  ctx.dPdy = Vector(0.0f, 0.5f, 0.0f);
  b = static_cast<ScalarBSDF*>(m->getBSDF(ctx, 0));
  EXPECT_FALSE(b->query.flakesOn);
  EXPECT_NEAR(b->query.expected, 2500.0f, 1e-2f);
  m->releaseBSDF(ctx, b);
  // Flakes off: the smooth lobe whatever the footprint.
  m->renderEnd(&core);
  pb->SetValue(kEnableFlakes, 0, FALSE);
  begin();
  ctx.dPdx = Vector(0.01f, 0.0f, 0.0f);
  ctx.dPdy = Vector(0.0f, 0.01f, 0.0f);
  b = static_cast<ScalarBSDF*>(m->getBSDF(ctx, 0));
  EXPECT_FALSE(b->query.flakesOn);
  m->releaseBSDF(ctx, b);
}

TEST_F(FlakesRender, ColourAndRoughnessFromTheMaps) {
  auto* filterMap = new TestTexmap();
  auto* glossMap = new TestTexmap();
  TestTexmap& filter = *filterMap;
  TestTexmap& gloss = *glossMap;
  filter.color = AColor(0.2f, 0.4f, 2.0f, 0.5f);
  gloss.color = AColor(2.0f, 2.0f, 2.0f, 1.0f);  // mono clamped to 1
  pb->SetValue(kReflectionFilter, 0, Color(1.0f, 0.5f, 0.0f));
  pb->SetValue(kReflectionMap, 0, filterMap);
  pb->SetValue(kReflectionMapMult, 0, 50.0f);
  pb->SetValue(kGlossinessMap, 0, glossMap);
  pb->SetValue(kGlossinessMapMult, 0, 50.0f);
  pb->SetValue(kGlossiness, 0, 0.5f);
  begin();
  UVContext ctx;
  KColor c;
  float alpha;
  m->shadingColourAndAlpha(ctx, c, alpha);
  // c (1 - a m) + max(T, 0) m with a = 0.5, m = 0.5.
  EXPECT_FLOAT_EQ(c.r, 1.0f * 0.75f + 0.2f * 0.5f);
  EXPECT_FLOAT_EQ(c.g, 0.5f * 0.75f + 0.4f * 0.5f);
  EXPECT_FLOAT_EQ(c.b, 0.0f * 0.75f + 2.0f * 0.5f);
  // g = 0.5 x 0.5 + 1 x 0.5 = 0.75: alpha = 0.0625.
  EXPECT_FLOAT_EQ(alpha, 0.0625f);
  // Multiplier 0: the map is not evaluated at all.
  m->renderEnd(&core);
  pb->SetValue(kReflectionMapMult, 0, 0.0f);
  pb->SetValue(kGlossinessMapOn, 0, FALSE);
  begin();
  const int before = filter.evalCalls + gloss.evalCalls;
  m->shadingColourAndAlpha(ctx, c, alpha);
  EXPECT_EQ(filter.evalCalls + gloss.evalCalls, before);
  EXPECT_EQ(c.g, 0.5f);
  EXPECT_FLOAT_EQ(alpha, 0.25f);
  // Glossiness 1: alpha 0.001, never 0.
  m->renderEnd(&core);
  pb->SetValue(kGlossiness, 0, 1.0f);
  begin();
  m->shadingColourAndAlpha(ctx, c, alpha);
  EXPECT_EQ(alpha, 0.001f);
}

}  // namespace

namespace {

struct FlakesMaterialThreads : ::testing::Test {};

TEST_F(FlakesMaterialThreads, SameFlakesOnOneAndSixteenThreads) {
  StochasticFlakesMtl* m = fresh();
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(kNumFlakes, 0, 300);
  pb->SetValue(kFlakeScale, 0, 1.7f);
  pb->SetValue(kSeed, 0, 12345);
  KUtils::KaloCore core;
  core.setNumThreads(16);
  Interval v = FOREVER;
  m->Update(0, v);
  m->renderBegin(0, &core);
  const int points = 160;
  auto shadeAll = [&](int thread, int first, int step, std::vector<std::vector<std::uint32_t>>& out) {
    UVContext ctx(thread);
    for (int i = first; i < points; i += step) {
      ctx.uvw = Point3(0.37f * float(i), 0.11f * float(i), 0.0f);
      ctx.rayDir = KUtils::normalize(Vector(0.1f, 0.2f, -1.0f));
      ctx.dPdx = Vector(0.002f, 0.0003f, 0.0f);
      ctx.dPdy = Vector(-0.0004f, 0.0025f, 0.0f);
      auto* b = static_cast<ScalarBSDF*>(m->getBSDF(ctx, 0));
      std::vector<std::uint32_t> bits;
      for (const auto& batch : b->query.batches)
        for (int k = 0; k < 4; k++)
          for (float f : {batch.r[0][k], batch.r[1][k], batch.r[2][k], batch.weights.w[k]}) {
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            bits.push_back(u);
          }
      out[std::size_t(i)] = bits;
      m->releaseBSDF(ctx, b);
    }
  };
  std::vector<std::vector<std::uint32_t>> one(points), many(points);
  shadeAll(0, 0, 1, one);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; t++) threads.emplace_back([&, t] { shadeAll(t, t, 16, many); });
  for (auto& t : threads) t.join();
  int withFlakes = 0;
  for (int i = 0; i < points; i++) {
    EXPECT_EQ(one[std::size_t(i)], many[std::size_t(i)]) << "point " << i;
    withFlakes += one[std::size_t(i)].empty() ? 0 : 1;
  }
  EXPECT_GT(withFlakes, points / 2);
  EXPECT_EQ(m->scalarPools().totalInUse(), 0);
  m->renderEnd(&core);
  m->DeleteMe();
}

}  // namespace

namespace {

// The rollouts' controls follow the enable rules when they open and when
// enable_flakes, colored_flakes or mapping_type change.
TEST(FlakesMaterialRollouts, ControlsFollowTheEnableRules) {
  StochasticFlakesMtl* m = fresh();
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(kColoredFlakes, 0, 1);
  RecordingMtlParams imp;
  ParamDlg* dlg = m->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(dlg, nullptr);
  auto enabled = [&](ParamID id) {
    const ParamDef& def = pb->GetDesc()->GetParamDef(id);
    IParamMap2* map = pb->GetMap(def.ui[0].map_id);
    EXPECT_NE(map, nullptr) << id;
    HWND w = map ? GetDlgItem(map->GetHWnd(), def.ui[0].ctrl_ids[0]) : nullptr;
    EXPECT_NE(w, nullptr) << id;
    return w && IsWindowEnabled(w);
  };
  // Opened with hue colours: saturation on, the colour map off.
  EXPECT_TRUE(enabled(kSaturation));
  EXPECT_FALSE(enabled(kRandomColorMapMult));
  EXPECT_TRUE(enabled(kWhiteAverage));
  EXPECT_TRUE(enabled(kMapChannel));
  pb->SetValue(kColoredFlakes, 0, 2);
  EXPECT_FALSE(enabled(kSaturation));
  EXPECT_TRUE(enabled(kRandomColorMapMult));
  pb->SetValue(kMappingType, 0, 1);
  EXPECT_FALSE(enabled(kMapChannel));
  EXPECT_TRUE(enabled(kNumFlakes));
  pb->SetValue(kEnableFlakes, 0, FALSE);
  for (ParamID id : {kNumFlakes, kBlurAngle, kSeed, kFlakeScale, kRandomColorMapMult, kWhiteAverage, kBlendMin})
    EXPECT_FALSE(enabled(id)) << id;
  EXPECT_TRUE(enabled(kGlossiness)) << "the smooth lobe's own controls stay";
  pb->SetValue(kEnableFlakes, 0, TRUE);
  EXPECT_TRUE(enabled(kBlendMax));
  dlg->DeleteThis();
  theHold.ClearUndoHistory();
  m->DeleteMe();
}

}  // namespace
