// The override material: routing of every request to one of the five
// slots, the forwarding of the render part's operations, the fall-backs for
// host materials and empty slots, and the host side.
#include <gtest/gtest.h>

#include <ostream>

#include "kalo/core.h"
#include "materials_testing.h"
#include "max/shading/testshadecontext.h"
#include "overridemtl.h"

namespace {

using namespace KaloOverride;
using KaloMaterialsTesting::StubRenderMtl;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestHostMtl;

// The host materials hold plain pointers into parts. gtest runs TearDown before it destroys the
// members, so the override is deleted while the parts its slots point to still exist.
class Override : public ::testing::Test {
 protected:
  void SetUp() override {
    mtl = new KaloOverrideMtl();
    pb = mtl->GetParamBlock(0);
  }
  void TearDown() override {
    // Runs after each test, also where renderBegin was never called or renderEnd has already run,
    // so renderEnd must tolerate both.
    mtl->renderEnd(&core);
    mtl->DeleteMe();
  }
  // 'o': on with a material, 'f': off with a material, 'e': on and empty,
  // 'h': on with a host material that has no render part.
  void configure(const char* states) {
    for (int s = 0; s < kNumSlots; s++) {
      const char c = states[s];
      slots[s] = nullptr;
      if (c != 'e') {
        slots[s] = new TestHostMtl();
        if (c != 'h') slots[s]->renderPart = &parts[s];
        // The red level tells the slots apart: slot 0 gets 0.1, slot 2 gets 0.3.
        slots[s]->diffuse = ::Color(0.1f * float(s + 1), 0.0f, 0.0f);
      }
      mtl->SetSubMtl(s, slots[s]);
      // Only 'f' clears the flag. An empty slot stays on, so 'e' exercises the missing material
      // and not the switch.
      pb->SetValue(onParam(s), 0, c == 'f' ? FALSE : TRUE);
    }
  }
  // Call this after configure, so that Update works on the slots and flags the test has set.
  void begin() {
    mtl->renderBegin(0, &core);
    Interval valid = FOREVER;
    mtl->Update(0, valid);
  }
  KaloOverrideMtl* mtl = nullptr;
  IParamBlock2* pb = nullptr;
  StubRenderMtl parts[kNumSlots];
  TestHostMtl* slots[kNumSlots] = {};
  KUtils::KaloCore core;
  TestContext ctx;
};

struct RouteCase {
  // Becomes the suffix of the gtest name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  std::uint32_t rayFlags;
  int diffuseDepth;
  ULONG mode;
  const char* states;  // base, GI, reflect, refract, shadow
  int slot;
};
// gtest finds this overload by argument-dependent lookup and prints the case name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class OverrideRouting : public Override, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(OverrideRouting, RequestGoesToTheNamedSlot) {
  const RouteCase& c = GetParam();
  configure(c.states);
  begin();
  ctx.rayFlags = c.rayFlags;
  ctx.diffuseDepth = c.diffuseDepth;
  ctx.mode = c.mode;
  EXPECT_EQ(mtl->route(ctx), c.slot);

  KUtils::BSDFSampler* b = mtl->getBSDF(ctx, 3);
  // 'f' counts as having a part because the base slot is used even when it is off: baseOff still
  // expects a sampler from parts[0].
  const bool hasPart = c.states[c.slot] == 'o' || c.states[c.slot] == 'f';
  // The chosen part gets exactly one request and the others none, so a router that also probes
  // other slots fails here.
  for (int s = 0; s < kNumSlots; s++)
    EXPECT_EQ(parts[s].requests.size(), s == c.slot && hasPart ? 1u : 0u) << "slot " << s;
  if (!hasPart) {
    EXPECT_EQ(b, nullptr);
  } else {
    // The sampler must come back as the part made it, without a wrapper, and the flags value 3
    // must reach the part unchanged.
    EXPECT_EQ(b, static_cast<KUtils::BSDFSampler*>(parts[c.slot].last()));
    EXPECT_EQ(parts[c.slot].requests[0].flags, 3);
  }
  // In the host and empty cases b is null, and releaseBSDF has to accept that as well.
  mtl->releaseBSDF(ctx, b);
  for (int s = 0; s < kNumSlots; s++) {
    EXPECT_EQ(parts[s].outstanding(), 0) << "slot " << s;
    EXPECT_EQ(parts[s].foreignReleases, 0) << "slot " << s;
  }
}

constexpr std::uint32_t kCam = 0x1, kRefl = 0x2, kRefr = 0x4, kShadow = 0x8, kGI = 0x10, kWeighted = 0x20;
constexpr ULONG N = SCMODE_NORMAL, S = SCMODE_SHADOW;

// The rows fix an order of precedence: shadow, then GI, then reflect or refract, then base. A
// shadow slot that is off or empty lets the request fall through to the later rules, so
// shadowOffReflecting ends at reflect. A GI slot that is off or empty goes straight to the base:
// giEmpty is a reflection ray at diffuse depth 2 and gets the base although the reflect slot is
// filled. Depth 1 is already enough for GI, as reflectInBounce shows.
INSTANTIATE_TEST_SUITE_P(
    Table, OverrideRouting,
    ::testing::Values(
        RouteCase{"camera", kCam, 0, N, "ooooo", kBaseSlot},
        RouteCase{"shadowRay", kShadow, 0, N, "ooooo", kShadowSlot},
        RouteCase{"shadowMode", 0, 0, S, "ooooo", kShadowSlot},
        RouteCase{"shadowRayDeepInGI", kShadow, 4, N, "ooooo", kShadowSlot},
        RouteCase{"shadowOffReflecting", kShadow | kRefl, 0, N, "oooof", kReflectSlot},
        RouteCase{"shadowOffRefracting", kShadow | kRefr, 0, N, "ooooe", kRefractSlot},
        RouteCase{"shadowModeOffReflecting", kRefl, 0, S, "ooooe", kReflectSlot},
        RouteCase{"shadowEmpty", kShadow, 0, N, "ooooe", kBaseSlot},
        RouteCase{"shadowOffInGI", kShadow | kGI, 1, N, "oooof", kGISlot},
        RouteCase{"shadowOffDepth4", kShadow, 4, N, "oooof", kGISlot}, RouteCase{"giRay", kGI, 1, N, "ooooo", kGISlot},
        RouteCase{"weightRecordRay", kWeighted, 0, N, "ooooo", kGISlot},
        RouteCase{"diffuseDepth2", kRefl, 2, N, "ooooo", kGISlot},
        RouteCase{"diffuseDepth4", kRefr, 4, N, "ooooo", kGISlot},
        RouteCase{"reflectAndGI", kRefl | kGI, 1, N, "ooooo", kGISlot},
        RouteCase{"reflectInBounce", kRefl, 1, N, "ooooo", kGISlot}, RouteCase{"giOff", kGI, 1, N, "ofooo", kBaseSlot},
        RouteCase{"giEmpty", kRefl, 2, N, "oeooo", kBaseSlot}, RouteCase{"giHostMaterial", kGI, 1, N, "ohooo", kGISlot},
        RouteCase{"reflect", kRefl, 0, N, "ooooo", kReflectSlot},
        RouteCase{"reflectOff", kRefl, 0, N, "oofoo", kBaseSlot},
        RouteCase{"refract", kRefr, 0, N, "ooooo", kRefractSlot},
        RouteCase{"refractOnlyReflectSet", kRefr, 0, N, "oeoee", kBaseSlot},
        RouteCase{"baseOff", kCam, 0, N, "foooo", kBaseSlot}, RouteCase{"baseEmpty", kCam, 0, N, "eoooo", kBaseSlot},
        RouteCase{"baseEmptyGIOff", kGI, 2, N, "efooo", kBaseSlot}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Override, HostMaterialIsShadedThroughTheHostAndKeepsItsTransparencyAndId) {
  configure("hoooo");
  // Three different channel values make a swapped or averaged channel show up.
  slots[0]->transparency = ::Color(0.25f, 0.5f, 1.0f);
  begin();
  ctx.normal = KUtils::Vector(0, 0, 1);
  mtl->shade(ctx, 7);
  EXPECT_EQ(slots[0]->shadeCalls, 1);
  EXPECT_EQ(slots[0]->lastShadeGBufId, 7);
  EXPECT_EQ(ctx.out.gbufId, 7);
  EXPECT_EQ(ctx.result.color, KUtils::Color(0.1f, 0.0f, 0.0f));
  EXPECT_EQ(ctx.result.transparency, KUtils::Color(0.25f, 0.5f, 1.0f));
  // Alpha is one minus the transparency per channel: 1 - 0.25 = 0.75, 1 - 0.5 = 0.5, 1 - 1 = 0.
  EXPECT_EQ(ctx.result.alpha, KUtils::Color(0.75f, 0.5f, 0.0f));
  EXPECT_EQ(ctx.result.alphaTransparency, KUtils::Color(0.25f, 0.5f, 1.0f));
  // Without a render part there is no sampler to hand out; the result comes from shade alone.
  EXPECT_EQ(mtl->getBSDF(ctx, 0), nullptr);
}

TEST_F(Override, NoBaseShadesBlackAndOpaque) {
  configure("eoooo");
  begin();
  // Starts from a transparent result, so the opaque values below can only come from shade writing
  // them.
  ctx.result.setTransparentBlack();
  mtl->shade(ctx, 0);
  EXPECT_EQ(ctx.result.color, KUtils::Color(0.0f));
  EXPECT_EQ(ctx.result.transparency, KUtils::Color(0.0f));
  EXPECT_EQ(ctx.result.alpha, KUtils::Color(1.0f));
  EXPECT_EQ(ctx.result.alphaTransparency, KUtils::Color(0.0f));
  EXPECT_EQ(ctx.out.gbufId, 0);
}

TEST_F(Override, HostShadeOutsideTheRendererIsBlack) {
  configure("ooooo");
  mtl->SetGBufID(3);
  TestShadeContext sc;
  // White in both outputs shows that Shade overwrites them and does not just leave them alone.
  sc.out.c = ::Color(1.0f, 1.0f, 1.0f);
  sc.out.t = ::Color(1.0f, 1.0f, 1.0f);
  mtl->Shade(sc);
  EXPECT_EQ(sc.out.c, ::Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(sc.out.t, ::Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(sc.out.gbufId, 3);
}

TEST_F(Override, HostShadeInsideTheRendererRoutesToo) {
  configure("ohooo");
  slots[1]->transparency = ::Color(0.5f, 0.5f, 0.5f);
  begin();
  ctx.rayFlags = kGI;
  ctx.diffuseDepth = 1;
  mtl->Shade(ctx);
  // The host entry point applies the same routing as shade: the GI ray reaches slot 1 and the base
  // is not touched.
  EXPECT_EQ(slots[1]->shadeCalls, 1);
  EXPECT_EQ(slots[0]->shadeCalls, 0);
  EXPECT_EQ(ctx.result.alpha, KUtils::Color(0.5f));
  EXPECT_EQ(ctx.result.alphaTransparency, KUtils::Color(0.5f));
}

TEST_F(Override, OnFlagsDecideRequirementsHintsAndDisplacement) {
  configure("ooooo");
  slots[1]->requirements = 0x40;
  slots[2]->requirements = 0x80;
  slots[0]->transparencyHint = TRUE;
  // The requirements of the slots are combined bit by bit: 0x40 | 0x80 = 0xC0.
  EXPECT_EQ(mtl->Requirements(-1), 0xC0u);
  pb->SetValue(onParam(kGISlot), 0, FALSE);
  // The flag takes effect here without an Update in between; switching GI off leaves only the 0x80
  // of the reflect slot.
  EXPECT_EQ(mtl->Requirements(-1), 0x80u);
  Interval valid = FOREVER;
  EXPECT_TRUE(mtl->GetTransparencyHint(0, valid));
  pb->SetValue(onParam(kBaseSlot), 0, FALSE);
  // The hint and slotOn are checked after an Update, which brings the changed base flag into the
  // material.
  mtl->Update(0, valid);
  EXPECT_FALSE(mtl->GetTransparencyHint(0, valid));
  EXPECT_FALSE(mtl->slotOn(kBaseSlot));
  TestShadeContext sc;
  // With the base off the displacement is a constant zero, hence valid for all time.
  EXPECT_EQ(mtl->EvalDisplacement(sc), 0.0f);
  EXPECT_EQ(mtl->DisplacementValidity(0), FOREVER);
  // Camera rays still go to the base.
  mtl->renderBegin(0, &core);
  mtl->Update(0, valid);
  // The base flag governs hints and displacement but not routing, because the base is the last
  // resort for a request.
  EXPECT_EQ(mtl->route(ctx), kBaseSlot);
  EXPECT_EQ(mtl->GetDiffuse(), slots[0]->diffuse);
}

TEST_F(Override, ReferencesNamesAndClone) {
  configure("ooooo");
  // The parameter block plus five materials. The sub-material count leaves the block out.
  EXPECT_EQ(mtl->NumRefs(), 6);
  EXPECT_EQ(mtl->NumSubs(), 6);
  EXPECT_EQ(mtl->NumSubMtls(), 5);
  EXPECT_EQ(mtl->NumSubTexmaps(), 0);
  EXPECT_EQ(mtl->SubAnimName(0), MSTR(u""));
  // Sub-anim indices are one ahead of slot numbers: index 3 is slot 2, while GetSubMtlSlotName
  // takes the slot itself.
  EXPECT_EQ(mtl->SubAnimName(3), MSTR(u"Reflect mtl"));
  EXPECT_EQ(mtl->GetSubMtlSlotName(4), MSTR(u"Shadow mtl"));
  EXPECT_EQ(mtl->GetSubMtlSlotName(5), MSTR(u""));
  for (int s = 0; s < kNumSlots; s++) {
    // A slot's material is reachable as reference 1 + s and as a block parameter, and the two
    // views must agree.
    EXPECT_EQ(mtl->GetReference(1 + s), slots[s]);
    EXPECT_EQ(pb->GetMtl(mtlParam(s), 0), slots[s]) << s;
  }
  pb->SetValue(onParam(kShadowSlot), 0, FALSE);
  Interval valid = FOREVER;
  mtl->Update(0, valid);

  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloOverrideMtl*>(mtl->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  for (int s = 0; s < kNumSlots; s++) {
    ASSERT_NE(copy->GetSubMtl(s), nullptr);
    // The clone is deep: its materials are new objects, not shared with the source.
    EXPECT_NE(copy->GetSubMtl(s), slots[s]);
  }
  // The copy has had no Update of its own, so the cloned flag must already be in place.
  EXPECT_FALSE(copy->slotOn(kShadowSlot));
  EXPECT_EQ(copy->GetParamBlock(0)->GetInt(onParam(kShadowSlot)), FALSE);
  // An empty interval makes the copy evaluate itself afresh instead of relying on the validity
  // cached in the source.
  EXPECT_TRUE(copy->cachedValidity().Empty());
  copy->DeleteMe();

  // Reset empties the slots and turns the flags back on, in the material and in the block, with no
  // Update needed.
  mtl->Reset();
  for (int s = 0; s < kNumSlots; s++) {
    EXPECT_EQ(mtl->GetSubMtl(s), nullptr);
    EXPECT_TRUE(mtl->slotOn(s));
  }
  EXPECT_EQ(pb->GetInt(onParam(kShadowSlot)), TRUE);
}

TEST_F(Override, ChannelsStayWithTheOverride) {
  configure("ooooo");
  begin();
  mtl->addRenderChannel(5);
  EXPECT_EQ(mtl->getRenderChannels().count(), 1);
  // The capacity check asks for the channel storage to be released and not merely emptied.
  mtl->renderEnd(&core);
  EXPECT_EQ(mtl->getRenderChannels().count(), 0);
  EXPECT_EQ(mtl->getRenderChannels().capacity(), 0);
  EXPECT_FALSE(mtl->isRenderBegun());
}

}  // namespace
