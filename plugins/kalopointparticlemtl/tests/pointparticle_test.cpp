// kalo-test: threads PointParticleFrame
// The point-particle material: which lobe a shading point gets and how it
// is filled (the phase asymmetry clamped short of +-1, the colour from the
// particles, the map or the parameter, the light manager's weighting
// answer), the particle colour records it reads, its rollout's colour
// controls, and both pools empty again after a rendered frame.
#include <gtest/gtest.h>

#include <atomic>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/shadedata.h"
#include "materialframe.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/shading/testshadecontext.h"
#include "max/ui/hostdriver.h"
#include "pointparticlemtl.h"
#include "scene_builder.h"
#include "win32/driver.h"

namespace {

using namespace KaloPointParticle;
using KaloMaterialsTesting::FixedIrradiance;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestTexmap;
using KUtils::Vector;
using KColor = KUtils::Color;

// The answer 7 is neither 0 nor 1, so a lobe that holds 7 must have copied it from this manager
// and not from a default or a plain yes.
class MISManager : public FixedIrradiance {
 public:
  MISManager() : FixedIrradiance(KColor(0.0f)) {}
  int useMIS(const KUtils::KaloContext&) override { return 7; }
};

PointParticleMtl* makeParticle() { return static_cast<PointParticleMtl*>(particleClassDesc().Create(FALSE)); }

// The tests use m, pb, core and begin() from the base. A render runs from begin() to
// m->renderEnd(&core), and the tests set parameters outside that span.
struct Particle : KaloMaterialsTesting::MaterialFrame<PointParticleMtl> {
  Particle() : MaterialFrame(makeParticle, 2) {}
};

// Each row is a full render of its own: set the parameter, begin, fetch a lobe, release it, end.
// The rows cover both limits, the bound 0.99999 itself, which must pass unchanged, and two values
// well inside.
TEST_F(Particle, PhaseClampedShortOfOne) {
  struct Row {
    float set, reaches;
  } rows[] = {{1.0f, 0.99999f}, {-1.0f, -0.99999f}, {0.5f, 0.5f}, {0.99999f, 0.99999f}, {0.0f, 0.0f}};
  TestContext ctx;
  ctx.setSamplingMode(KUtils::samplingmode::kTranslucent);
  for (const Row& r : rows) {
    pb->SetValue(kPhaseFunction, 0, r.set);
    begin();
    auto* b = static_cast<KUtils::PointParticleBSDF*>(m->getBSDF(ctx, 0));
    ASSERT_NE(b, nullptr);
    // Compared exactly, so an inside value such as 0.5 has to arrive without any rounding on the
    // way.
    EXPECT_EQ(b->g, r.reaches) << r.set;
    EXPECT_EQ(b->setUp, 0);
    EXPECT_EQ(b->context, &ctx);
    EXPECT_EQ(b->transparency.r, 0.0f);
    // The lobe goes back to the material that gave it while the render is still open, before
    // renderEnd().
    m->releaseBSDF(ctx, b);
    m->renderEnd(&core);
  }
  // The block refuses values past +-1.
  pb->SetValue(kPhaseFunction, 0, 3.0f);
  // Reads back what the block stored after 3.0 was set, so this limit is the parameter's own and
  // comes before the lobe's clamp.
  EXPECT_LE(pb->GetFloat(kPhaseFunction, 0), 1.0f);
}

// Of the modes 0 to 3 only 2 may give the phase-function lobe; the other three give the diffuse
// one. The lobe goes back after each mode, so the pool counts start from zero each time.
TEST_F(Particle, SamplingModeChoosesTheLobe) {
  auto* map = new TestTexmap();
  map->color = AColor(0.1f, 0.2f, 0.3f, 1.0f);
  pb->SetValue(kDiffuseMap, 0, map);
  pb->SetValue(kPhaseFunction, 0, 0.6f);
  begin();
  MISManager lm;
  for (int mode = 0; mode < 4; mode++) {
    TestContext ctx;
    ctx.lightManager = &lm;
    ctx.setSamplingMode(mode);
    KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
    ASSERT_NE(b, nullptr);
    KColor colour;
    if (mode == 2) {
      // The lobe comes back as a plain sampler pointer. The two pool counts show which kind was
      // handed out, which is what makes the static_cast below valid.
      EXPECT_EQ(m->pointPools().totalInUse(), 1);
      EXPECT_EQ(m->surfacePools().totalInUse(), 0);
      colour = static_cast<KUtils::PointParticleBSDF*>(b)->colour;
    } else {
      EXPECT_EQ(m->pointPools().totalInUse(), 0) << mode;
      EXPECT_EQ(m->surfacePools().totalInUse(), 1) << mode;
      auto* d = static_cast<KUtils::DiffuseBRDF*>(b);
      colour = d->colour;
      EXPECT_EQ(d->multipleImportance, 7) << "the light manager's answer, copied";
      EXPECT_EQ(d->transparency.g, 0.0f);
    }
    // Green 0.2 is the map's own middle component, and both lobe kinds must carry it.
    EXPECT_EQ(colour.g, 0.2f) << "the map gives the colour in every mode";
    m->releaseBSDF(ctx, b);
    EXPECT_EQ(m->pointPools().totalInUse() + m->surfacePools().totalInUse(), 0);
  }
  m->renderEnd(&core);
  // This context is asked after renderEnd(), when the material must answer null instead of taking
  // a lobe from a pool.
  TestContext ctx;
  EXPECT_EQ(m->getBSDF(ctx, 0), nullptr) << "no BSDF outside a render";
}

TEST_F(Particle, ParticleColoursFromTheRecord) {
  pb->SetValue(kUseParticleColor, 0, TRUE);
  // A grey of 0.9 is neither black nor one of the record's colours, so a refused record that fell
  // back to the parameter would show up in the rows below.
  pb->SetValue(kDiffuseColor, 0, Color(0.9f, 0.9f, 0.9f));
  begin();
  const KColor colours[3] = {KColor(1, 0, 0), KColor(0, 1, 0), KColor(0, 0, 1)};
  KUtils::ParticleShadeData three(KUtils::shadedatakind::kParticles), moving(KUtils::shadedatakind::kMovingParticles),
      fewer(KUtils::shadedatakind::kParticles), other(1234);
  three.particles = {3, 3, colours};
  moving.particles = {3, 3, colours};
  // The two counts disagree, 3 and 2. The row using it asks for index 1, which lies within both,
  // and still expects black: the mismatch rejects the record and not just the indices past its
  // end.
  fewer.particles = {3, 2, colours};
  other.particles = {3, 3, colours};
  // The first two rows are the accepted kinds with an index in range. The others expect black:
  // unequal counts, an unknown kind, no record, index 3 just past the end of three, and index -1.
  struct Row {
    PluginBase* data;
    int prim;
    KColor expected;
  } rows[] = {{&three, 1, colours[1]},   {&moving, 2, colours[2]},   {&fewer, 1, KColor(0.0f)},
              {&other, 1, KColor(0.0f)}, {nullptr, 1, KColor(0.0f)}, {&three, 3, KColor(0.0f)},
              {&three, -1, KColor(0.0f)}};
  for (const Row& r : rows) {
    TestContext ctx;
    ctx.shadeData = r.data;
    ctx.primId = r.prim;
    const KColor c = m->pointColour(ctx);
    EXPECT_EQ(c.r, r.expected.r);
    EXPECT_EQ(c.g, r.expected.g);
    EXPECT_EQ(c.b, r.expected.b);
  }
  // Off: the parameter's colour.
  m->renderEnd(&core);
  // The switch is changed between two renders, and the context below still carries a good record,
  // so 0.9 shows that the record is ignored when the switch is off.
  pb->SetValue(kUseParticleColor, 0, FALSE);
  begin();
  TestContext ctx;
  ctx.shadeData = &three;
  EXPECT_EQ(m->pointColour(ctx).r, 0.9f);
}

TEST_F(Particle, ParticleColourGreysTheColourControls) {
  RecordingMtlParams imp;
  ParamDlg* dlg = m->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(dlg, nullptr);
  // The block's map is fetched after the dialog has been made, and its window is the parent of the
  // two controls looked up next.
  IParamMap2* map = pb->GetMap(0);
  ASSERT_NE(map, nullptr);
  HWND swatch = GetDlgItem(map->GetHWnd(), kColorSwatchId), button = GetDlgItem(map->GetHWnd(), kMapButtonId);
  ASSERT_NE(swatch, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(IsWindowEnabled(swatch));
  // Set on the block while the dialog is open, not by a click, so the controls have to follow the
  // parameter itself. Both directions are checked.
  pb->SetValue(kUseParticleColor, 0, TRUE);
  EXPECT_FALSE(IsWindowEnabled(swatch));
  EXPECT_FALSE(IsWindowEnabled(button));
  pb->SetValue(kUseParticleColor, 0, FALSE);
  EXPECT_TRUE(IsWindowEnabled(swatch));
  EXPECT_TRUE(IsWindowEnabled(button));
  dlg->DeleteThis();
  theHold.ClearUndoHistory();
}

TEST_F(Particle, OtherRenderersSeeOpaqueBlack) {
  TestShadeContext sc;
  // Both outputs start white, so the zeros expected below must have been written by Shade().
  sc.out.c = Color(1.0f, 1.0f, 1.0f);
  sc.out.t = Color(1.0f, 1.0f, 1.0f);
  m->Shade(sc);
  EXPECT_EQ(sc.out.c.r, 0.0f);
  EXPECT_EQ(sc.out.t.r, 0.0f);
  EXPECT_EQ(m->GetSubTexmapSlotName(0), MSTR(u"Diffuse map"));
  EXPECT_EQ(m->SubAnimName(0), MSTR(u"Parameters"));
  EXPECT_EQ(m->SubAnimName(1), MSTR(u""));
}

// A material whose shading points alternate between the sampling modes, as
// the renderer's translucent passes would ask, recording what its pools
// hold when the frame ends.
class ProbeMtl : public PointParticleMtl {
 public:
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override {
    // Marks the pixels with an odd coordinate sum, like the dark squares of a chessboard: (3, 4)
    // sums to 7 and turns translucent, (3, 5) does not. It has to come before the base call, which
    // picks the lobe by the mode.
    if ((ctx.pixelX + ctx.pixelY) % 2) ctx.setSamplingMode(KUtils::samplingmode::kTranslucent);
    KUtils::BSDFSampler* b = PointParticleMtl::getBSDF(ctx, flags);
    (translucentCalls += ctx.getSamplingMode() == 2 ? 1 : 0), calls++;
    return b;
  }
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* b) override {
    PointParticleMtl::releaseBSDF(ctx, b);
    // Puts the mode back after the release, so a translucent setting does not stay on the context
    // for the next point.
    ctx.setSamplingMode(0);
  }
  void frameEnd(KUtils::KaloCore* core) override {
    // The counts are taken before the base class's frameEnd() runs, so they show the pools as the
    // render left them.
    pointInUse = pointPools().totalInUse();
    surfaceInUse = surfacePools().totalInUse();
    pointBlocks = surfaceBlocks = 0;
    for (int i = 0; i < pointPools().threadCount(); i++) {
      pointBlocks += pointPools().blockCount(i);
      surfaceBlocks += surfacePools().blockCount(i);
    }
    PointParticleMtl::frameEnd(core);
  }
  // Atomic because getBSDF() can run on several render threads at once.
  std::atomic<int> calls{0}, translucentCalls{0};
  // The in-use counts start at -1, so the test's comparison with 0 fails if frameEnd() never ran.
  int pointInUse = -1, surfaceInUse = -1, pointBlocks = 0, surfaceBlocks = 0;
};

TEST(PointParticleFrame, BothPoolsEmptyAfterAFrame) {
  auto* m = new ProbeMtl();
  m->GetParamBlock(0)->SetValue(kPhaseFunction, 0, 0.5f);
  KaloMaterialsTesting::TestRender r(8);
  r.add(m);
  r.addSphere(0, 0, 0, 1.0, KUtils::getKRenderMtl(m), m);
  // 32 by 32 gives 1024 pixels, of which 512 have an odd sum, so the bounds of 10 calls below
  // leave wide room for pixels that miss the sphere.
  r.width = r.height = 32;
  const std::vector<float> image = r.render();
  ASSERT_FALSE(image.empty());
  EXPECT_GT(m->translucentCalls.load(), 10);
  EXPECT_GT(m->calls.load() - m->translucentCalls.load(), 10);
  EXPECT_EQ(m->pointInUse, 0);
  EXPECT_EQ(m->surfaceInUse, 0);
  // Blocks must exist in both pools; otherwise the zero in-use counts above would also hold for
  // pools nobody touched.
  EXPECT_GT(m->pointBlocks, 0) << "the phase-function pool was used";
  EXPECT_GT(m->surfaceBlocks, 0) << "the Lambert pool was used";
  m->DeleteMe();
}

}  // namespace
