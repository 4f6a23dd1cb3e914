// The bump material: the perturbation it adds, what the base material sees
// while it builds its BSDF, the context coming back bit for bit, the host
// shading path and the host side.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>
#include <limits>

#include "bumpmtl.h"
#include "kalo/core.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/params/iparamm2.h"
#include "max/shading/testshadecontext.h"
#include "max/ui/hostdriver.h"
#include "win32/ui.h"

namespace {

using namespace KaloBump;
using KaloMaterialsTesting::StubRenderMtl;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestTexmap;
using KUtils::Vector;

bool sameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// A bump material over a stub base with a render part and a map that returns the same perturbation
// everywhere. Tests adjust the stubs first and then call begin, since Update caches what it finds
// in them.
class Bump : public ::testing::Test {
 protected:
  void SetUp() override {
    mtl = new KaloBumpMtl();
    pb = mtl->GetParamBlock(0);
    base = new TestHostMtl();
    base->renderPart = &basePart;
    map = new TestTexmap();
    map->perturb = Point3(0.5f, 0.0f, 0.0f);
    pb->SetValue(kBaseMtl, 0, static_cast<Mtl*>(base));
    pb->SetValue(kBumpMap, 0, static_cast<Texmap*>(map));
    ctx.normal = Vector(0.0f, 0.0f, 1.0f);
    // These values expose any arithmetic on the point: 1e-17 would vanish if 1 were added and
    // taken off again, and -3.0000000001 does not survive a trip through float.
    ctx.hitPoint[0] = 0.1;
    ctx.hitPoint[1] = 1e-17;
    ctx.hitPoint[2] = -3.0000000001;
  }
  void TearDown() override {
    // Closes the render before the material goes. It also runs for tests that never called begin.
    mtl->renderEnd(&core);
    mtl->DeleteMe();
  }
  // The amount is set before Update so that it lands in the cache. renderBegin is what lets
  // getBSDF find a pooled sampler; without it the result is null.
  void begin(float percent = 100.0f) {
    pb->SetValue(kBumpAmount, 0, percent);
    mtl->renderBegin(0, &core);
    Interval valid = FOREVER;
    mtl->Update(0, valid);
  }
  KaloBumpMtl* mtl = nullptr;
  IParamBlock2* pb = nullptr;
  StubRenderMtl basePart;
  TestHostMtl* base = nullptr;
  TestTexmap* map = nullptr;
  KUtils::KaloCore core;
  TestContext ctx;
};

// One row of the table: the inputs to getBSDF and the normal the base must be shown.
struct AmountCase {
  const char* name;
  // Applied to the fixture's perturbation of 0.5 along x, so 200 percent adds exactly 1.
  float percent;
  int flipped;
  std::uint32_t rayFlags;
  bool transparentBase;
  Vector seen;  // the normal the base sees
  // Last and defaulted, so that rows which do not care about the side can leave it out.
  int backSide = 0;
};
// GoogleTest finds this by its signature and prints the case's name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const AmountCase& c, std::ostream* os) { *os << c.name; }

class BumpAmounts : public Bump, public ::testing::WithParamInterface<AmountCase> {};

TEST_P(BumpAmounts, BaseSeesTheBumpedNormalAndTheContextComesBackBitForBit) {
  const AmountCase& c = GetParam();
  // Has to precede begin, because Update stores whether the base is transparent and perturbation
  // looks only at that stored flag.
  if (c.transparentBase) base->requirements = MTLREQ_TRANSP;
  begin(c.percent);
  ctx.normalFlipped = c.flipped;
  ctx.rayFlags = c.rayFlags;
  ctx.backSide = c.backSide;
  const Vector n0 = ctx.normal;
  const double p0[3] = {ctx.hitPoint[0], ctx.hitPoint[1], ctx.hitPoint[2]};

  auto* sampler = static_cast<KUtils::BumpBRDFSampler*>(mtl->getBSDF(ctx, 9));
  ASSERT_NE(sampler, nullptr);
  // Checked while the sampler is still held: the context must be restored when getBSDF returns,
  // not at release.
  EXPECT_TRUE(sameBits(&ctx.normal, &n0, sizeof n0));
  EXPECT_TRUE(sameBits(ctx.hitPoint, p0, sizeof p0));
  ASSERT_EQ(basePart.requests.size(), 1u);
  // The request flags pass through to the base unchanged.
  EXPECT_EQ(basePart.requests[0].flags, 9);
  const Vector& seen = basePart.requests[0].normal;
  EXPECT_NEAR(seen.x, c.seen.x, 1e-6f);
  EXPECT_NEAR(seen.y, c.seen.y, 1e-6f);
  EXPECT_NEAR(seen.z, c.seen.z, 1e-6f);

  EXPECT_EQ(sampler->wrappedBSDF, static_cast<KUtils::BSDFSampler*>(basePart.last()));
  // The number behind kAddToNormal, which getBSDF stores, so a renumbered enumerator would fail
  // here.
  EXPECT_EQ(sampler->mode, 5);
  EXPECT_EQ(sampler->pointOffset, Vector(0, 0, 0));
  EXPECT_EQ(sampler->wrappedBRDF, nullptr);
  EXPECT_EQ(sampler->setupSide, c.backSide);
  // One release must return both objects, the base's BSDF and the pooled sampler around it.
  mtl->releaseBSDF(ctx, sampler);
  EXPECT_EQ(basePart.outstanding(), 0);
  EXPECT_EQ(mtl->pools().totalInUse(), 0);
}

// (0, 0, 1) + (1, 0, 0) has length sqrt 2, so both components of the bent normal are about 0.7071.
const float kInvSqrt2 = 1.0f / std::sqrt(2.0f);
// Must contain the bit that perturbation tests as rayflags::kShadow, or the opaque shadow row
// would see a bent normal.
constexpr std::uint32_t kShadow = 0x8;

// The negative and flipped rows expect the same normal for different reasons: one has a negative
// amount, the other a subtracted perturbation. The shadow rows differ only in the base's
// transparency, which decides whether the bump is kept. The names become test name suffixes, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, BumpAmounts,
    ::testing::Values(AmountCase{"zero", 0.0f, 0, 0, false, Vector(0, 0, 1)},
                      AmountCase{"positive", 200.0f, 0, 0, false, Vector(kInvSqrt2, 0, kInvSqrt2)},
                      AmountCase{"negative", -200.0f, 0, 0, false, Vector(-kInvSqrt2, 0, kInvSqrt2)},
                      AmountCase{"flipped", 200.0f, 1, 0, false, Vector(-kInvSqrt2, 0, kInvSqrt2)},
                      AmountCase{"backHit", 200.0f, 0, 0, false, Vector(kInvSqrt2, 0, kInvSqrt2), 1},
                      AmountCase{"shadowOnOpaqueBase", 200.0f, 0, kShadow, false, Vector(0, 0, 1)},
                      AmountCase{"shadowOnTransparentBase", 200.0f, 0, kShadow, true, Vector(kInvSqrt2, 0, kInvSqrt2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bump, PerturbationIsTakenToWorldSpaceAndDroppedWhenNotFinite) {
  begin(50.0f);
  // Makes the conversion to world space visible: 0.5 from the map times 0.5 for the amount is
  // 0.25, and the scale of 2 brings it to 0.5.
  ctx.vectorScale = 2.0f;
  KUtils::Vector p = mtl->perturbation(ctx);
  EXPECT_EQ(p, Vector(0.5f, 0.0f, 0.0f));
  map->perturb = Point3(std::numeric_limits<float>::infinity(), 0.0f, 0.0f);
  EXPECT_EQ(mtl->perturbation(ctx), Vector(0, 0, 0));
  map->perturb = Point3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
  EXPECT_EQ(mtl->perturbation(ctx), Vector(0, 0, 0));
  map->perturb = Point3(1.0f, 0.0f, 0.0f);
  const KUtils::Vector before = mtl->perturbation(ctx);
  EXPECT_NE(before, Vector(0, 0, 0));
  // The block refuses an amount that is not finite: the last one stays.
  EXPECT_FALSE(pb->SetValue(kBumpAmount, 0, std::numeric_limits<float>::quiet_NaN()));
  Interval valid = FOREVER;
  mtl->Update(0, valid);
  EXPECT_EQ(mtl->perturbation(ctx), before);
  // The host's shadow mode counts as a shadow request.
  pb->SetValue(kBumpAmount, 0, 50.0f);
  mtl->Update(0, valid);
  // The base is opaque here, so its shadow ignores the bump and the perturbation is zero.
  ctx.mode = SCMODE_SHADOW;
  EXPECT_EQ(mtl->perturbation(ctx), Vector(0, 0, 0));
}

TEST_F(Bump, BaseWithoutRenderPartShadesThroughTheHostWithTheBump) {
  // Cleared before begin so that Update caches no render part, which makes getBSDF return null and
  // sends shade down the host route.
  base->renderPart = nullptr;
  base->diffuse = ::Color(1.0f, 0.5f, 0.25f);
  begin(100.0f);
  EXPECT_EQ(mtl->getBSDF(ctx, 0), nullptr);
  ctx.normal = Vector(0, 0, 1);
  mtl->shade(ctx, 0);
  EXPECT_EQ(base->shadeCalls, 1);
  // The bent normal is (0.5, 0, 1) over its length sqrt 1.25, about (0.447, 0, 0.894).
  EXPECT_NEAR(base->lastShadeNormal.x, 0.5f / std::sqrt(1.25f), 1e-6f);
  EXPECT_NEAR(base->lastShadeNormal.z, 1.0f / std::sqrt(1.25f), 1e-6f);
  // The bend lasts only for the base's Shade call.
  EXPECT_EQ(ctx.normal, Vector(0, 0, 1));
  // With a red diffuse of 1, the expected red equals the z of the bent normal, about 0.894.
  const float lit = 1.0f / std::sqrt(1.25f);
  EXPECT_NEAR(ctx.result.color.r, lit, 1e-6f);
  EXPECT_EQ(ctx.result.alpha, KUtils::Color(1.0f));
  EXPECT_EQ(ctx.result.transparency, KUtils::Color(0.0f));
}

TEST_F(Bump, HostShadingWithoutBaseIsBlackAndTransparent) {
  pb->SetValue(kBaseMtl, 0, static_cast<Mtl*>(nullptr));
  begin();
  TestShadeContext sc;
  mtl->Shade(sc);
  EXPECT_EQ(sc.out.c, ::Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(sc.out.t, ::Color(1.0f, 1.0f, 1.0f));
  // The renderer's entry falls back to the same host shading: a transparency of 1 gives an alpha
  // of 1 - 1 = 0.
  mtl->shade(ctx, 0);
  EXPECT_EQ(ctx.result.alpha, KUtils::Color(0.0f));
  EXPECT_EQ(ctx.result.transparency, KUtils::Color(1.0f));
  EXPECT_EQ(mtl->getBSDF(ctx, 0), nullptr);
  EXPECT_EQ(mtl->GetDiffuse(), ::Color(0.5f, 0.5f, 0.5f));
}

TEST_F(Bump, NoSamplerOutsideARenderAndTheBaseGetsItsBSDFBack) {
  // renderBegin is left out on purpose here, so there are no pools to take a sampler from.
  Interval valid = FOREVER;
  mtl->Update(0, valid);
  // Shows that the null below does not come from a missing render part. The base does build a
  // BSDF, and getBSDF has to return it at once.
  EXPECT_EQ(mtl->baseRenderPart(), &basePart);
  EXPECT_EQ(mtl->getBSDF(ctx, 0), nullptr);
  EXPECT_EQ(basePart.outstanding(), 0);
}

// The colour queries answer with the block's base material, also between a
// change and the next Update, and after a reset that took it away.
TEST_F(Bump, ColourQueriesFollowTheBaseMaterialOfTheBlock) {
  begin();
  base->diffuse = ::Color(0.25f, 0.5f, 0.75f);
  EXPECT_EQ(mtl->GetDiffuse(), base->diffuse);
  auto* other = new TestHostMtl();
  other->diffuse = ::Color(1.0f, 0.0f, 0.0f);
  // No Update follows, so the cached pointer still names the first base and only a read of the
  // block can give the right answer.
  mtl->SetSubMtl(0, other);
  EXPECT_EQ(mtl->GetDiffuse(), other->diffuse);
  mtl->Reset();
  EXPECT_EQ(mtl->GetDiffuse(), ::Color(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(mtl->GetShininess(), 0.0f);
  // Nor does the host shading reach the base it had.
  TestShadeContext sc;
  mtl->Shade(sc);
  EXPECT_EQ(sc.out.t, ::Color(1.0f, 1.0f, 1.0f));
}

TEST_F(Bump, HostSideNamesAndDefaults) {
  auto* fresh = new KaloBumpMtl();
  EXPECT_EQ(fresh->GetParamBlock(0)->GetFloat(kBumpAmount), 30.0f);
  // No Update has run on this instance, so 0.3 is the member's initial value; it has to agree with
  // the block's default of 30 percent.
  EXPECT_EQ(fresh->amount(), 0.3f);
  fresh->DeleteMe();
  EXPECT_EQ(mtl->SubAnimName(1), MSTR(u"Base mtl"));
  EXPECT_EQ(mtl->SubAnimName(2), MSTR(u"Bump map"));
  EXPECT_EQ(mtl->SubAnimName(3), MSTR(u"???"));
  // The getters ignore the index, so out-of-range slots answer with the one base and the one map.
  EXPECT_EQ(mtl->GetSubMtl(5), base);
  EXPECT_EQ(mtl->GetSubTexmap(2), map);
  EXPECT_EQ(mtl->VPDisplaySubMtl(), -1);
  // The rollout's identifiers count up from here: 100 and 101 are the two buttons, 102 and 103 the
  // amount's edit and spinner.
  EXPECT_EQ(firstControlId(), 100);
  const ParamDef* amount = bumpParamBlockDesc().FindParamDef(kBumpAmount);
  ASSERT_NE(amount, nullptr);
  ASSERT_EQ(amount->ui.size(), 1u);
  EXPECT_EQ(amount->ui[0].ctrl_ids, (std::vector<int>{102, 103}));
}

TEST_F(Bump, RolloutButtonNamesTheBaseMaterial) {
  RecordingMtlParams imp;
  ParamDlg* dlg = mtl->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(dlg, nullptr);
  IParamMap2* map2 = pb->GetMap(0);
  ASSERT_NE(map2, nullptr);
  HWND button = GetDlgItem(map2->GetHWnd(), firstControlId());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(dlg->FindSubMtlFromHWND(button), 0);
  // A null handle must not match, even where looking up the button gives null as well.
  EXPECT_EQ(dlg->FindSubMtlFromHWND(nullptr), -1);
  base->SetName(u"Paint");
  // Setting the same material again sends the change notice on which NotifyRefChanged rewrites the
  // button with the new name.
  pb->SetValue(kBaseMtl, 0, static_cast<Mtl*>(base));
  EXPECT_EQ(hostdriver::ButtonText(button), base->GetFullName().str());
  pb->SetValue(kBaseMtl, 0, static_cast<Mtl*>(nullptr));
  EXPECT_EQ(hostdriver::ButtonText(button), u"None");
  dlg->DeleteThis();
  theHold.ClearUndoHistory();
}

}  // namespace
