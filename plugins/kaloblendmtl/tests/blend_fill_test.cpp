// The blend's layered BSDF: which layer goes to which slot, the layer
// transparencies from colours, maps and multipliers, and that every
// sub-BSDF and the layered object go back where they came from.
#include <gtest/gtest.h>

#include <ostream>

#include "blendmtl.h"
#include "kalo/core.h"
#include "materials_testing.h"

namespace {

using namespace KaloBlend;
using KaloMaterialsTesting::StubRenderMtl;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestTexmap;
using KUtils::Color;

// The layer transparencies the blend stored (the core keeps them to itself).
struct LayerPeek : KUtils::LayeredBSDF {
  // Naming the member through the derived class gives access to it, while the resulting member
  // pointer still belongs to the base type. It can therefore be applied to a plain LayeredBSDF
  // without casting the object to LayerPeek.
  static Color transparency(KUtils::LayeredBSDF& b, int slot) {
    auto layers = &LayerPeek::layers;
    return (b.*layers)[slot].transparency;
  }
  static int additiveOf(KUtils::LayeredBSDF& b) {
    auto field = &LayerPeek::additive;
    return b.*field;
  }
  // Returns the stored pointer itself, so a test can check that the list is the blend's own table
  // and not a copy.
  static KUtils::Table<int>* channelsOf(KUtils::LayeredBSDF& b) {
    auto field = &LayerPeek::channelList;
    return b.*field;
  }
};

// The comparison is exact, with no tolerance. Expected values must be what the float arithmetic
// gives to the last bit, such as 0.7f for 1 - 0.3f.
void expectColor(const Color& got, const Color& want) {
  EXPECT_EQ(got.r, want.r);
  EXPECT_EQ(got.g, want.g);
  EXPECT_EQ(got.b, want.b);
}

// Tests fill the parameter block first, then call begin() and take(), because the BSDF is built
// from what Update cached and not from the block.
class BlendFill : public ::testing::Test {
 protected:
  void SetUp() override {
    blend = new KaloBlendMtl();
    pb = blend->GetParamBlock(0);
    base = withPart(baseStub);
    pb->SetValue(kBaseMtl, 0, static_cast<Mtl*>(base));
  }
  void TearDown() override {
    if (core.getNumThreads() > 0) blend->renderEnd(&core);
    blend->DeleteMe();
  }
  // The material only points at the stub. The stubs are fixture members, so they still exist when
  // TearDown deletes the blend.
  TestHostMtl* withPart(StubRenderMtl& part) {
    auto* m = new TestHostMtl();
    m->renderPart = &part;
    return m;
  }
  void setCoat(int k, Mtl* m) { pb->SetValue(kCoatMtl, 0, m, k); }
  // The order matters: the thread count must be set before renderBegin sets up the per-thread
  // pools, and Update must come after renderBegin, since it finds no render parts to cache before
  // that.
  void begin(int threads = 1) {
    core.setNumThreads(threads);
    blend->renderBegin(0, &core);
    Interval valid = FOREVER;
    blend->Update(0, valid);
  }
  KUtils::LayeredBSDF* take() { return static_cast<KUtils::LayeredBSDF*>(blend->getBSDF(ctx, 0)); }

  KaloBlendMtl* blend = nullptr;
  IParamBlock2* pb = nullptr;
  StubRenderMtl baseStub, coatStub[kNumCoats];
  TestHostMtl* base = nullptr;
  KUtils::KaloCore core;
  TestContext ctx;
};

// With no coats the base is the whole stack, one layer in slot 0. Nothing lies below it to show
// through, so its transparency is 0.
TEST_F(BlendFill, OnlyABaseGivesOneOpaqueLayer) {
  begin();
  KUtils::LayeredBSDF* layered = take();
  ASSERT_NE(layered, nullptr);
  EXPECT_EQ(blend->layerCount(), 1);
  EXPECT_EQ(layered->getNumBSDFs(), 1);
  EXPECT_EQ(layered->getBSDF(0), static_cast<KUtils::BSDFSampler*>(baseStub.last()));
  expectColor(LayerPeek::transparency(*layered, 0), Color(0.0f));
  blend->releaseBSDF(ctx, layered);
  EXPECT_EQ(baseStub.outstanding(), 0);
  EXPECT_EQ(blend->pools().totalInUse(), 0);
}

// Slots run from the top down while layers count from the base up, so a layer sits in slot count -
// 1 - layer. The coat at k = 2 is layer 3, which makes four layers: it goes to slot 0, the empty
// coats to slots 1 and 2, and the base to slot 3.
TEST_F(BlendFill, BaseAndThirdCoatLeaveTheCoatsBelowEmpty) {
  setCoat(2, withPart(coatStub[2]));
  begin();
  ASSERT_EQ(blend->layerCount(), 4);
  KUtils::LayeredBSDF* layered = take();
  ASSERT_NE(layered, nullptr);
  ASSERT_EQ(layered->getNumBSDFs(), 4);
  EXPECT_EQ(layered->getBSDF(0), static_cast<KUtils::BSDFSampler*>(coatStub[2].last()));
  EXPECT_EQ(layered->getBSDF(1), nullptr);
  EXPECT_EQ(layered->getBSDF(2), nullptr);
  EXPECT_EQ(layered->getBSDF(3), static_cast<KUtils::BSDFSampler*>(baseStub.last()));
  // Coats 1 and 2 have no material but keep their colour's transparency.
  expectColor(LayerPeek::transparency(*layered, 1), Color(0.5f));
  // The default colour 0.5 gives 1 - 0.5 = 0.5, with or without a material in the coat.
  expectColor(LayerPeek::transparency(*layered, 2), Color(0.5f));
  expectColor(LayerPeek::transparency(*layered, 3), Color(0.0f));

  blend->releaseBSDF(ctx, layered);
  EXPECT_EQ(baseStub.outstanding(), 0);
  EXPECT_EQ(coatStub[2].outstanding(), 0);
  // Both samplers go back, each to the stub that made it; a foreign release would mean that layers
  // and slots were matched differently in release than in fill.
  EXPECT_EQ(baseStub.released + coatStub[2].released, 2);
  EXPECT_EQ(baseStub.foreignReleases + coatStub[2].foreignReleases, 0);
  EXPECT_EQ(blend->pools().totalInUse(), 0);
}

// The coat at k = 0 is switched off under an active one, so it still takes slot 1. Its cached
// weight is black, which gives max(0, 1 - 0) = 1; had the 0.8 set here been used, the result would
// be near 0.2.
TEST_F(BlendFill, DisabledCoatBelowTheTopLetsEverythingThrough) {
  pb->SetValue(kCoatEnable, 0, FALSE, 0);
  pb->SetValue(kBlendColor, 0, ::Color(0.8f, 0.8f, 0.8f), 0);
  setCoat(1, withPart(coatStub[1]));
  begin();
  KUtils::LayeredBSDF* layered = take();
  ASSERT_EQ(layered->getNumBSDFs(), 3);
  EXPECT_EQ(layered->getBSDF(1), nullptr);
  expectColor(LayerPeek::transparency(*layered, 1), Color(1.0f));
  blend->releaseBSDF(ctx, layered);
}

// The stub counts as a render part, so the coat still adds a layer, yet it returns no sampler. The
// slot stays null, and release has to skip it instead of handing null back to the stub.
TEST_F(BlendFill, SubMaterialWithoutBSDFLeavesItsSlotEmpty) {
  coatStub[0].returnNull = true;
  setCoat(0, withPart(coatStub[0]));
  begin();
  KUtils::LayeredBSDF* layered = take();
  ASSERT_EQ(layered->getNumBSDFs(), 2);
  EXPECT_EQ(layered->getBSDF(0), nullptr);
  blend->releaseBSDF(ctx, layered);
  EXPECT_EQ(coatStub[0].released, 0);
  EXPECT_EQ(coatStub[0].foreignReleases, 0);
  EXPECT_EQ(baseStub.outstanding(), 0);
}

// One row of the blend rule: the colour, an optional map and the multiplier of coat 1, and the
// layer transparency they must give. When `map` is false, mapColour is not used.
struct WeightCase {
  const char* name;
  Color colour;
  bool map;
  AColor mapColour;
  float percent;
  Color transparency;
};
// GoogleTest calls this to show the parameter in its output, which would otherwise be the raw
// bytes of the struct.
void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

class BlendWeights : public BlendFill, public ::testing::WithParamInterface<WeightCase> {};

// The coat is the top layer, so its transparency is in slot 0. The base below must stay at 0
// whatever the coat's values are.
TEST_P(BlendWeights, LayerTransparencyFollowsTheBlendRule) {
  const WeightCase& c = GetParam();
  setCoat(0, withPart(coatStub[0]));
  pb->SetValue(kBlendColor, 0, ::Color(c.colour.r, c.colour.g, c.colour.b), 0);
  pb->SetValue(kBlendMultiplier, 0, c.percent, 0);
  TestTexmap* map = nullptr;
  if (c.map) {
    map = new TestTexmap();
    map->color = c.mapColour;
    pb->SetValue(kBlendMap, 0, static_cast<Texmap*>(map), 0);
  }
  begin();
  KUtils::LayeredBSDF* layered = take();
  ASSERT_EQ(layered->getNumBSDFs(), 2);
  expectColor(LayerPeek::transparency(*layered, 0), c.transparency);
  expectColor(LayerPeek::transparency(*layered, 1), Color(0.0f));
  blend->releaseBSDF(ctx, layered);
  if (map) {
    // One fill evaluates the map exactly once, and not at all when the scaled multiplier is at or
    // below 1e-6. At 0.00005 percent it is 5e-7, so no call is expected.
    EXPECT_EQ(map->evalCalls, c.percent * 0.01f > 1e-6f ? 1 : 0);
  }
}

// Transparency is 1 minus the weight, kept within 0 and 1. For "transparentMap" at 50 percent the
// weights are 0.5 + 0.25 * 0.5 = 0.625, 0.5 + 0.75 * 0.5 = 0.875 and 0.5 - 1 * 0.5 = 0, giving
// 0.375, 0.125 and 1. In "clamped" the weight 2 gives 0 and the weight -1 gives 1, not 2. The
// names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BlendWeights,
    ::testing::Values(
        WeightCase{"grey", Color(0.5f), false, {}, 100.0f, Color(0.5f)},
        WeightCase{"clamped", Color(2.0f, -1.0f, 0.3f), false, {}, 100.0f, Color(0.0f, 1.0f, 0.7f)},
        // Alpha 1, full multiplier: the map's colour alone, clamped.
        WeightCase{"opaqueMap", Color(0.5f), true, AColor(0.25f, 1.5f, -0.5f, 1.0f), 100.0f, Color(0.75f, 0.0f, 1.0f)},
        // Alpha above 1 counts as 1.
        WeightCase{"alphaThree", Color(0.5f), true, AColor(0.25f, 1.5f, -0.5f, 3.0f), 100.0f, Color(0.75f, 0.0f, 1.0f)},
        // Alpha 0: the colour plus the map times the multiplier.
        WeightCase{"transparentMap", Color(0.5f), true, AColor(0.25f, 0.75f, -1.0f, 0.0f), 50.0f,
                   Color(0.375f, 0.125f, 1.0f)},
        // Below the threshold the map is not in the cache: colour alone.
        WeightCase{"tinyMultiplier", Color(0.25f), true, AColor(1.0f, 1.0f, 1.0f, 1.0f), 0.00005f, Color(0.75f)}),
    [](const auto& info) { return std::string(info.param.name); });

// Thread 3 is the last valid index of four. Taking a BSDF there must leave pool 0 untouched, and
// the release goes through the same context because the context selects the pool.
TEST_F(BlendFill, ThreadsUseTheirOwnPools) {
  setCoat(0, withPart(coatStub[0]));
  begin(4);
  TestContext third(3);
  KUtils::BSDFSampler* b = blend->getBSDF(third, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(blend->pools().inUse(3), 1);
  EXPECT_EQ(blend->pools().inUse(0), 0);
  blend->releaseBSDF(third, b);
  EXPECT_EQ(blend->pools().totalInUse(), 0);
  EXPECT_EQ(coatStub[0].outstanding(), 0);
}

// The flag is cached by Update, so the loop calls Update after each change; no new renderBegin is
// needed. The channel list is passed by pointer, so the layered object sees the two channels added
// after begin().
TEST_F(BlendFill, ChannelListAndAdditiveFlagReachTheLayeredBSDF) {
  pb->SetValue(kAdditiveMode, 0, TRUE);
  begin();
  blend->addRenderChannel(7);
  blend->addRenderChannel(12);
  EXPECT_EQ(blend->additive(), 1);
  ASSERT_EQ(blend->getRenderChannels().count(), 2);
  EXPECT_EQ(blend->getRenderChannels().growthStep(), 100);
  for (int additive : {1, 0}) {
    SCOPED_TRACE(additive);
    pb->SetValue(kAdditiveMode, 0, additive);
    Interval valid = FOREVER;
    blend->Update(0, valid);
    KUtils::LayeredBSDF* layered = take();
    ASSERT_NE(layered, nullptr);
    // The layered object adds its layers as the blend says and writes
    // the blend's own channels.
    EXPECT_EQ(LayerPeek::additiveOf(*layered), additive);
    KUtils::Table<int>* list = LayerPeek::channelsOf(*layered);
    ASSERT_EQ(list, &blend->getRenderChannels());
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ((*list)[0], 7);
    EXPECT_EQ((*list)[1], 12);
    blend->releaseBSDF(ctx, layered);
  }
  // Ending the render drops the channels together with their storage (capacity 0), and from then
  // on getBSDF returns null.
  blend->renderEnd(&core);
  EXPECT_EQ(blend->getRenderChannels().count(), 0);
  EXPECT_EQ(blend->getRenderChannels().capacity(), 0);
  EXPECT_EQ(blend->getBSDF(ctx, 0), nullptr);
}

}  // namespace
