// The host side of the car-paint and flakes materials: the library's
// classes and control identifiers, the blocks, what Update caches, the
// flake map's own validity, requirements, and the proxy map buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "carpaint.h"
#include "krender/pb2template.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/core/plugapi.h"
#include "max/ui/hostdriver.h"

extern "C" {
// Declared by hand because these are the entry points the host calls, which KALO_HOST_LIBRARY in
// params.cpp provides.
int LibNumberClasses();
ClassDesc* LibClassDesc(int i);
}

namespace {

using namespace KaloCarPaint;
using KaloMaterialsTesting::TestTexmap;

// Update narrows the interval it is given, so it starts from FOREVER. The result is dropped, as
// these tests look at the cached values instead.
void update(Mtl* m, TimeValue t = 0) {
  Interval valid = FOREVER;
  m->Update(t, valid);
}

// Every control identifier a block declares.
std::vector<int> controlIds(ParamBlockDesc2& d) {
  std::vector<int> ids;
  for (const ParamDef& p : d.paramdefs)
    for (const auto& ui : p.ui) ids.insert(ids.end(), ui.ctrl_ids.begin(), ui.ctrl_ids.end());
  return ids;
}

// Indices just outside the range on either side must give null.
TEST(CarPaintLibrary, TwoClassesWithTheirOwnNames) {
  EXPECT_EQ(LibNumberClasses(), 2);
  EXPECT_EQ(LibClassDesc(0), &carPaintClassDesc());
  EXPECT_EQ(LibClassDesc(1), &flakesClassDesc());
  EXPECT_EQ(LibClassDesc(2), nullptr);
  EXPECT_EQ(LibClassDesc(-1), nullptr);
  // Wrapped in MSTR so that the text is compared and not the pointers.
  EXPECT_EQ(MSTR(carPaintClassDesc().ClassName()), MSTR(u"KaloCarPaintMtl"));
  EXPECT_EQ(MSTR(carPaintClassDesc().InternalName()), MSTR(u"SkeletonTexmap"));
  EXPECT_EQ(MSTR(flakesClassDesc().ClassName()), MSTR(u"KaloFlakesMtl"));
  EXPECT_EQ(MSTR(flakesClassDesc().InternalName()), MSTR(u"FlakesMtl"));
  // Scene files find a material's class by this identifier, so changing it would cut existing
  // scenes off from the plugin.
  EXPECT_EQ(carPaintClassDesc().ClassID(), Class_ID(0x38312c74, 0x47280883));
  EXPECT_EQ(flakesClassDesc().ClassID(), Class_ID(0x03923bc7, 0x7af7652d));
}

// After sorting, equality with a running number shows that there are no gaps and no duplicates:
// 100 to 200 for the car paint, 201 to 246 for the flakes. A row added to either block changes
// these figures.
TEST(CarPaintLibrary, BlocksTakeConsecutiveControlIdentifiers) {
  std::vector<int> paint = controlIds(carPaintBlockDesc()), flakes = controlIds(flakesBlockDesc());
  std::sort(paint.begin(), paint.end());
  std::sort(flakes.begin(), flakes.end());
  // The sizes are asserted first because the loops below index up to them.
  ASSERT_EQ(paint.size(), 101u);
  ASSERT_EQ(flakes.size(), 46u);
  for (int i = 0; i < 101; i++) EXPECT_EQ(paint[std::size_t(i)], 100 + i);
  for (int i = 0; i < 46; i++) EXPECT_EQ(flakes[std::size_t(i)], 201 + i);
  // The first row is the base colour's swatch; proxies are recorded.
  EXPECT_EQ(carPaintBlockDesc().paramdefs[0].ui[0].ctrl_ids[0], 100);
  EXPECT_EQ(carPaintBlockDesc().paramdefs[1].ui[0].ctrl_ids[0], carPaintSlots()[kSlotBaseColor].proxyControl);
  // The flakes block starts at 201 with its colour swatch, so the proxy button after it gets 202.
  EXPECT_EQ(flakesSlots()[0].proxyControl, 202);
}

// A proxy must carry the same sub-texture number as the slot it stands for, or a button would be
// tied to the wrong map.
TEST(CarPaintLibrary, ProxiesMirrorTheirSlotsAndMapsHaveTheirMultipliers) {
  struct Row {
    ParamBlockDesc2* desc;
    ParamID proxy;
    int subTexNo;
  } rows[] = {{&carPaintBlockDesc(), kCoatGlossinessProxy, kSlotCoatGlossiness},
              {&carPaintBlockDesc(), kFlakeColorProxy, kSlotFlakeColor},
              {&flakesBlockDesc(), kFlakeColorProxy, 0},
              {&flakesBlockDesc(), kFlakeOrientationProxy, 2}};
  for (const Row& r : rows) {
    const ParamDef* d = r.desc->FindParamDef(r.proxy);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->flags, kProxyFlags);
    EXPECT_EQ(d->sub_tex_no, r.subTexNo);
  }
  // Parameter 45 is the multiplier in the coat bump's table row. Its default is 30, unlike the
  // cached 0.3 that a later test expects.
  const ParamDef* bump = carPaintBlockDesc().FindParamDef(45);
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(bump->int_name, MSTR(u"texmap_coat_bump_multiplier"));
  EXPECT_FLOAT_EQ(bump->def.f, 30.0f);
  EXPECT_EQ(carPaintBlockDesc().FindParamDef(40)->sub_tex_no, kSlotCoatGlossiness);
  EXPECT_EQ(carPaintBlockDesc().FindParamDef(43)->sub_tex_no, kSlotCoatBump);
  EXPECT_EQ(flakesBlockDesc().FindParamDef(kFlakeSeed)->int_name, MSTR(u"flake_seed"));
  EXPECT_EQ(carPaintBlockDesc().FindParamDef(kFlakeSeed)->int_name, MSTR(u"flake_seed"));
  EXPECT_EQ(flakesBlockDesc().FindParamDef(59), nullptr);
  EXPECT_EQ(carPaintBlockDesc().rollouts.size(), 5u);
  EXPECT_EQ(flakesBlockDesc().rollouts.size(), 3u);
}

// Gives each test one material of each kind and a loose map; the car paint's parameter block is
// kept at hand.
class CarPaintHost : public ::testing::Test {
 protected:
  void SetUp() override {
    paint = new SkeletonTexmap();
    flakes = new FlakesMtl();
    pb = paint->GetParamBlock(0);
    map = new TestTexmap();
  }
  void TearDown() override {
    // Comes first because undo records can still refer to the map and the materials deleted below.
    theHold.ClearUndoHistory();
    // A map no material took goes by itself; one a material holds goes with it.
    if (!map->HasDependents()) map->DeleteMe();
    paint->DeleteMe();
    flakes->DeleteMe();
  }
  SkeletonTexmap* paint = nullptr;
  FlakesMtl* flakes = nullptr;
  IParamBlock2* pb = nullptr;
  TestTexmap* map = nullptr;
};

// The sub-animatables are the parameter block followed by the slots, so slot i is sub-animatable i
// + 1 and the counts are 13 + 1 and 4 + 1.
TEST_F(CarPaintHost, SubObjectsAndNames) {
  EXPECT_EQ(paint->NumSubs(), 14);
  EXPECT_EQ(flakes->NumSubs(), 5);
  EXPECT_EQ(paint->SubAnimName(0), MSTR(u"Params"));
  EXPECT_EQ(paint->SubAnim(0), pb);
  EXPECT_EQ(paint->NumSubTexmaps(), 13);
  EXPECT_EQ(paint->GetSubTexmapSlotName(8), MSTR(u"coat_bump_texture"));
  // The first index past the table gets a placeholder name instead of reading beyond the end.
  EXPECT_EQ(paint->GetSubTexmapSlotName(13), MSTR(u"???"));
  EXPECT_EQ(flakes->GetSubTexmapSlotName(3), MSTR(u"environment_override_texture"));
  EXPECT_EQ(flakes->GetSubTexmap(4), nullptr);
  paint->SetSubTexmap(kSlotCoatGlossiness, map);
  EXPECT_EQ(pb->GetTexmap(40), map);
  EXPECT_EQ(paint->SubAnim(1 + kSlotCoatGlossiness), map);
  paint->SetSubTexmap(13, map);  // ignored
  EXPECT_EQ(paint->GetDiffuse(), Color(0.3f, 0.4f, 0.5f));
  EXPECT_EQ(flakes->GetDiffuse(), Color(0.0f, 0.0f, 0.0f));
}

// One map in three slots covers three cases: an ordinary slot, one with multiplier 0, and the
// override, which has no multiplier.
TEST_F(CarPaintHost, UpdateCachesSlotsAndTraceFlags) {
  paint->SetSubTexmap(kSlotBaseColor, map);
  paint->SetSubTexmap(kSlotBaseReflection, map);
  paint->SetSubTexmap(kSlotEnvironment, map);
  pb->SetValue(7, 0, 0.0f);  // base reflection multiplier 0: off
  update(paint);
  const SlotCache& s = paint->renderParams().slots;
  EXPECT_EQ(s.slotTexmap[kSlotBaseColor], map);
  EXPECT_EQ(s.slotMultiplier[kSlotBaseColor], 1.0f);
  EXPECT_EQ(s.slotOn[kSlotBaseReflection], 0);
  // The null texture is what makes the render side fall back to the plain value without looking at
  // the on flag.
  EXPECT_EQ(s.slotTexmap[kSlotBaseReflection], nullptr);
  EXPECT_EQ(s.slotMultiplier[kSlotEnvironment], 1.0f);
  // The multiplier parameter is a percentage: the default of 30 is cached as 0.3.
  EXPECT_FLOAT_EQ(s.slotMultiplier[kSlotCoatBump], 0.3f);
  EXPECT_EQ(s.slotTexmap[kSlotEnvironment], map);
  EXPECT_GE(map->updates, 2);

  struct Case {
    // The first number is the switch for the whole material and clears everything when 0. The
    // others add 1 for the base, 2 for the flakes and 4 for the coat, so {1, 0, 0, 1} gives 4.
    int all, base, flake, coat, expected;
  } cases[] = {{1, 1, 1, 1, 7}, {0, 1, 1, 1, 0}, {1, 0, 0, 1, 4}, {1, 1, 0, 0, 1}, {1, 0, 1, 0, 2}};
  for (const Case& c : cases) {
    pb->SetValue(kTraceReflections, 0, c.all);
    pb->SetValue(kBaseTraceReflections, 0, c.base);
    pb->SetValue(kFlakeTraceReflections, 0, c.flake);
    pb->SetValue(kCoatTraceReflections, 0, c.coat);
    update(paint);
    EXPECT_EQ(paint->renderParams().traceFlags, c.expected) << c.all << c.base << c.flake << c.coat;
  }
  update(flakes);
  EXPECT_EQ(flakes->renderParams().traceFlags, 1);
  flakes->GetParamBlock(0)->SetValue(kTraceReflections, 0, 0);
  update(flakes);
  EXPECT_EQ(flakes->renderParams().traceFlags, 0);
}

// Building the flake map is tied to its own validity, so edits to colour, scale or mapping must
// not trigger a rebuild, while density, size, map size, filtering and seed each must.
TEST_F(CarPaintHost, OnlyTheFlakeMapValuesEmptyTheFlakeMapValidity) {
  KUtils::KaloCore core;
  // The casts give the list one common element type, so the same checks run on both materials.
  for (PaintMaterial* m : {static_cast<PaintMaterial*>(paint), static_cast<PaintMaterial*>(flakes)}) {
    IParamBlock2* b = m->GetParamBlock(0);
    b->SetValue(kFlakeMapSize, 0, 64);
    update(m);
    m->frameBegin(0, &core);
    ASSERT_TRUE(m->isFlakeMapBuilt());
    ASSERT_TRUE(m->flakeMap().hasMaps());
    // Values the map is not built from leave it.
    b->SetValue(kFlakeScale, 0, 0.02f);
    b->SetValue(kFlakeColor, 0, Color(1.0f, 0.0f, 0.0f));
    b->SetValue(kFlakeMappingType, 0, 1);
    // Checked before update, since the change notification alone could already have emptied the
    // interval.
    EXPECT_TRUE(m->flakeMapValidity().InInterval(0));
    update(m);
    EXPECT_TRUE(m->isFlakeMapBuilt());
    EXPECT_EQ(m->flakeCache().scale, 0.02f);
    for (ParamID id : {kFlakeDensity, kFlakeSize, kFlakeMapSize, kFlakeFiltering, kFlakeSeed}) {
      // Filtering, map size and seed are integer parameters, while density and size are floats, so
      // the new value has to match the type.
      if (id == kFlakeFiltering)
        b->SetValue(id, 0, 0);
      else if (id == kFlakeMapSize || id == kFlakeSeed)
        b->SetValue(id, 0, 128);
      else
        b->SetValue(id, 0, 0.75f);
      // The validity ends as soon as the value is set; the built flag falls only with the next
      // update.
      EXPECT_FALSE(m->flakeMapValidity().InInterval(0)) << id;
      update(m);
      EXPECT_FALSE(m->isFlakeMapBuilt()) << id;
      // Rebuilding within the loop gives the next parameter a valid map to start from, so each one
      // is tested by itself.
      m->frameBegin(0, &core);
      EXPECT_TRUE(m->isFlakeMapBuilt());
    }
    EXPECT_EQ(m->flakeMap().cellsPerSide(), 32);
    EXPECT_EQ(m->flakeMap().isFiltered(), 0);
    // Reset must drop the built map as well as restore the default size.
    m->Reset();
    EXPECT_FALSE(m->isFlakeMapBuilt());
    EXPECT_EQ(b->GetInt(kFlakeMapSize), 1024);
  }
}

// The displacement requirement needs the map, a multiplier other than zero and the on flag. The
// test takes the last two away in turn.
TEST_F(CarPaintHost, DisplacementRequirementFollowsTheSlot) {
  update(paint);
  EXPECT_EQ(paint->LocalRequirements(0), 0u);
  paint->SetSubTexmap(kSlotDisplacement, map);
  map->requirements = MTLREQ_TRANSP;
  update(paint);
  EXPECT_EQ(paint->LocalRequirements(0), ULONG(MTLREQ_DISPLACEMAP));
  // Requirements joins the material's own flag with those reported by its maps.
  EXPECT_EQ(paint->Requirements(0), ULONG(MTLREQ_DISPLACEMAP | MTLREQ_TRANSP));
  pb->SetValue(64, 0, 0.0f);
  update(paint);
  EXPECT_EQ(paint->LocalRequirements(0), 0u);
  // The multiplier is restored so that the on flag alone is responsible for the next result.
  pb->SetValue(64, 0, 50.0f);
  pb->SetValue(63, 0, 0);
  update(paint);
  EXPECT_EQ(paint->LocalRequirements(0), 0u);
  // The on flag still counts for the maps' own requirements at time 0.
  EXPECT_EQ(paint->Requirements(0), 0u);
  EXPECT_EQ(flakes->LocalRequirements(0), 0u);
}

// Follows a map from the drop on a coat button through the parameter block to the button text,
// then checks that it can be dragged out again.
TEST_F(CarPaintHost, DroppingOnAProxyButtonSetsItsSlotAndShowsIt) {
  RecordingMtlParams imp;
  ParamDlg* dlg = paint->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(dlg, nullptr);
  ASSERT_EQ(imp.pages.size(), 5u);
  EXPECT_EQ(imp.pages[0].title, MSTR(u"Base layer parameters"));
  EXPECT_EQ(imp.pages[4].title, MSTR(u"Maps"));
  IParamMap2* coat = pb->GetMap(2);
  ASSERT_NE(coat, nullptr);
  // The button is found through the control identifier recorded in the slot table when the block
  // was declared.
  HWND button = GetDlgItem(coat->GetHWnd(), carPaintSlots()[kSlotCoatGlossiness].proxyControl);
  ASSERT_NE(button, nullptr);
  // The three texts stand for the states of the slot: index 0 without a map, 1 with a map switched
  // off, 2 with a map switched on.
  EXPECT_EQ(hostdriver::ButtonText(button), std::u16string(KUtils::externShortcutTexts[0]));
  EXPECT_FALSE(paint->OkToDrop(map, nullptr, button, POINT{}, MATERIAL_CLASS_ID));
  EXPECT_TRUE(paint->OkToDrop(map, nullptr, button, POINT{}, TEXMAP_CLASS_ID));
  const int undos = theHold.UndoCount();
  ASSERT_TRUE(hostdriver::DropOnButton(button, map));
  EXPECT_EQ(pb->GetTexmap(40), map);
  // The whole drop must be a single undo step.
  EXPECT_EQ(theHold.UndoCount(), undos + 1);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"KaloCarPaintMtl set texture"));
  EXPECT_EQ(hostdriver::ButtonText(button), std::u16string(KUtils::externShortcutTexts[2]));
  EXPECT_EQ(paint->GetInstance(button, POINT{}, TEXMAP_CLASS_ID), map);
  pb->SetValue(41, 0, 0);  // texmap_coat_glossiness_on
  // The button follows the on flag without an Update in between.
  EXPECT_EQ(hostdriver::ButtonText(button), std::u16string(KUtils::externShortcutTexts[1]));
  // A window that is no proxy button belongs to no slot and yields nothing to drag.
  EXPECT_EQ(paint->GetInstance(imp.GetMtlEditorWindow(), POINT{}, TEXMAP_CLASS_ID), nullptr);
  // The dialog goes before TearDown deletes the material it was created for.
  dlg->DeleteThis();
}

}  // namespace
