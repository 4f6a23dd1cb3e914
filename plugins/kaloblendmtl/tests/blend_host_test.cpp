// The blend's host side: a new material's values, its sub-objects and
// names, the alias parameters, what Update caches, Requirements, the
// per-thread pools, and the rollout.
#include <gtest/gtest.h>

#include <ostream>

#include "blendmtl.h"
#include "kalo/core.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/ui/hostdriver.h"
#include "win32/driver.h"

namespace {

using namespace KaloBlend;
using KaloMaterialsTesting::StubRenderMtl;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestTexmap;

// Rendering is not begun here, so tests see the state the host sees while editing. A test that
// needs render parts or pools calls renderBegin itself.
class BlendHost : public ::testing::Test {
 protected:
  void SetUp() override {
    blend = new KaloBlendMtl();
    pb = blend->GetParamBlock(0);
    ASSERT_NE(pb, nullptr);
  }
  // Runs for every test, also where rendering never began or was already ended, so renderEnd must
  // accept both.
  void TearDown() override {
    blend->renderEnd(&core);
    blend->DeleteMe();
  }
  // Update narrows the interval it is given, so it starts as FOREVER. Tests that check the
  // resulting validity call Update directly instead.
  void update(TimeValue t = 0) {
    Interval valid = FOREVER;
    blend->Update(t, valid);
  }
  KaloBlendMtl* blend = nullptr;
  IParamBlock2* pb = nullptr;
  KUtils::KaloCore core;
};

// The counts include the aliases: 1 base + 9 coats + 9 aliases = 19 sub-materials, and 9 maps + 9
// aliases = 18. The animatable tree leaves the aliases out: block, base, 9 coats and 9 maps make
// 20.
TEST_F(BlendHost, NewMaterialHasNineEnabledGreyCoats) {
  EXPECT_EQ(blend->NumSubMtls(), 19);
  EXPECT_EQ(blend->NumSubTexmaps(), 18);
  EXPECT_EQ(blend->NumSubs(), 20);
  EXPECT_EQ(pb->GetInt(kAdditiveMode), FALSE);
  for (int k = 0; k < kNumCoats; k++) {
    EXPECT_EQ(pb->GetInt(kCoatEnable, 0, k), TRUE) << k;
    EXPECT_EQ(pb->GetColor(kBlendColor, 0, k), ::Color(0.5f, 0.5f, 0.5f)) << k;
    EXPECT_EQ(pb->GetFloat(kBlendMultiplier, 0, k), 100.0f) << k;
    EXPECT_EQ(pb->GetMtl(kCoatMtl, 0, k), nullptr) << k;
  }
  EXPECT_EQ(pb->Count(kCoatMtl), kNumCoats);
  EXPECT_EQ(blend->ClassID(), Class_ID(0x3da0041b, 0x0f436e31));
  EXPECT_EQ(blend->SuperClassID(), MATERIAL_CLASS_ID);
  // The cast picks the ULONG overload of GetInterface over the one that takes an Interface_ID.
  EXPECT_NE(blend->GetInterface(ULONG(0x13072005)), nullptr);
}

// Checks the ends of each run of indices and the first index past them, which gives an empty name.
// Among the animatables, coats are 2 to 10 and maps 11 to 19, so index 19 is map 9; sub-material
// 10 is the first alias.
TEST_F(BlendHost, SlotAndAnimatableNames) {
  struct Name {
    MSTR got;
    const MCHAR* want;
  };
  const Name names[] = {
      {blend->SubAnimName(0), u"Parameters"},
      {blend->SubAnimName(1), u"Base mtl"},
      {blend->SubAnimName(2), u"Coat mtl 1"},
      {blend->SubAnimName(19), u"Blend map 9"},
      {blend->SubAnimName(20), u""},
      {blend->GetSubMtlSlotName(0), u"Base"},
      {blend->GetSubMtlSlotName(9), u"Coat 9"},
      {blend->GetSubMtlSlotName(10), u"Coat Dup 1"},
      {blend->GetSubMtlSlotName(19), u""},
      {blend->GetSubTexmapSlotName(0), u"Blend 1"},
      {blend->GetSubTexmapSlotName(17), u"Blend Dup 9"},
      {blend->GetSubTexmapSlotName(18), u""},
  };
  for (const Name& n : names) EXPECT_EQ(n.got, MSTR(n.want));
}

// Slot 3 is the coat at k = 2 and slot 12 its alias (10 + 2). Disabling the coat hides the
// material from the alias alone: the tab keeps it, so enabling the coat again brings it back.
TEST_F(BlendHost, DisabledCoatKeepsItsMaterialButItsAliasShowsNone) {
  auto* coat = new TestHostMtl();
  blend->SetSubMtl(3, coat);
  EXPECT_EQ(pb->GetMtl(kCoatMtl, 0, 2), coat);
  EXPECT_EQ(blend->GetSubMtl(12), coat);
  pb->SetValue(kCoatEnable, 0, FALSE, 2);
  EXPECT_EQ(blend->GetSubMtl(3), coat);
  EXPECT_EQ(blend->GetSubMtl(12), nullptr);
  EXPECT_EQ(pb->GetMtl(ParamID(kCoatMtlAlias + 2), 0), nullptr);
  // Setting an alias slot is ignored.
  blend->SetSubMtl(13, coat);
  // Slot 13 is the alias of k = 3, so a write that went through would show up in this element.
  EXPECT_EQ(pb->GetMtl(kCoatMtl, 0, 3), nullptr);
  // Other aliases read their coat's values.
  pb->SetValue(kBlendMultiplier, 0, 42.0f, 4);
  // Id 1027 + 4 = 1031 reads element 4 of the multiplier tab, still as a percentage.
  EXPECT_EQ(pb->GetFloat(ParamID(kBlendMultiplierAlias + 4), 0), 42.0f);
  auto* map = new TestTexmap();
  // Map slot 5 is k = 5; its alias is slot 9 + 5 = 14 and parameter 1018 + 5 = 1023.
  blend->SetSubTexmap(5, map);
  EXPECT_EQ(blend->GetSubTexmap(14), map);
  EXPECT_EQ(pb->GetTexmap(ParamID(kBlendMapAlias + 5), 0), map);
}

// Reset takes the base material away with the block's values: the host's
// colour queries must not keep answering with it (nor reach it once it is
// gone).
TEST_F(BlendHost, ResetForgetsTheBaseMaterial) {
  auto* base = new TestHostMtl();
  base->diffuse = ::Color(0.25f, 0.5f, 0.75f);
  blend->SetSubMtl(0, base);
  // This Update puts the base pointer into the cache. Without it the checks after Reset could not
  // tell a query that reads the block from one that reads the cache.
  update();
  EXPECT_EQ(blend->GetDiffuse(), base->diffuse);
  blend->Reset();
  EXPECT_EQ(pb->GetMtl(kBaseMtl, 0), nullptr);
  // With no base in the block the queries answer black and zero transparency.
  EXPECT_EQ(blend->GetDiffuse(), ::Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(blend->GetXParency(), 0.0f);
}

// A base material replaced between two Updates answers at once: the one it
// replaced is gone.
TEST_F(BlendHost, ColourQueriesFollowANewBaseBeforeTheNextUpdate) {
  auto* first = new TestHostMtl();
  first->diffuse = ::Color(0.25f, 0.5f, 0.75f);
  blend->SetSubMtl(0, first);
  update();
  auto* second = new TestHostMtl();
  second->diffuse = ::Color(1.0f, 0.0f, 0.0f);
  blend->SetSubMtl(0, second);
  // There is deliberately no update() after the second SetSubMtl: the cache may still hold the
  // first material, so the answer has to come from the block.
  EXPECT_EQ(blend->GetDiffuse(), second->diffuse);
}

struct ThresholdCase {
  float percent;
  bool mapUsed;
};
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.percent; }

class BlendMapThreshold : public BlendHost, public ::testing::WithParamInterface<ThresholdCase> {};

// Below the threshold the map is neither cached nor updated. The multiplier is cached all the
// same, as the percentage times 0.01.
TEST_P(BlendMapThreshold, MapIsReadOnlyAboveTheThreshold) {
  auto* map = new TestTexmap();
  pb->SetValue(kBlendMap, 0, static_cast<Texmap*>(map), 0);
  pb->SetValue(kBlendMultiplier, 0, GetParam().percent, 0);
  update();
  EXPECT_EQ(blend->blendMap(0) != nullptr, GetParam().mapUsed);
  EXPECT_EQ(map->updates > 0, GetParam().mapUsed);
  EXPECT_EQ(blend->multiplier(0), GetParam().percent * 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Table, BlendMapThreshold,
                         ::testing::Values(ThresholdCase{0.00005f, false}, ThresholdCase{0.001f, true},
                                           ThresholdCase{0.0f, false}, ThresholdCase{100.0f, true}));

// The block still holds the coat's material, grey colour and 100 percent, but the cache gets null,
// black and 0. The material's own Update is not called either, so a disabled coat costs nothing
// and cannot narrow the validity.
TEST_F(BlendHost, DisabledCoatCachesNothingButBlack) {
  auto* coat = new TestHostMtl();
  pb->SetValue(kCoatMtl, 0, static_cast<Mtl*>(coat), 1);
  pb->SetValue(kCoatEnable, 0, FALSE, 1);
  update();
  EXPECT_EQ(blend->coatMaterial(1), nullptr);
  EXPECT_EQ(blend->blendColor(1), KUtils::Color(0.0f));
  EXPECT_EQ(blend->multiplier(1), 0.0f);
  EXPECT_EQ(coat->updates, 0);
}

// The count is the highest coat index with a render part plus 2, one for the base and one because
// k starts at 0. Here k = 4 gives 6, and the coat at k = 7 has no render part and adds nothing.
TEST_F(BlendHost, LayerCountCountsUpToTheLastCoatWithARenderPart) {
  StubRenderMtl parts[3];
  auto* coat2 = new TestHostMtl();
  coat2->renderPart = &parts[0];
  auto* coat5 = new TestHostMtl();
  coat5->renderPart = &parts[1];
  auto* hostOnly = new TestHostMtl();  // no render part: does not extend the stack
  pb->SetValue(kCoatMtl, 0, static_cast<Mtl*>(coat2), 1);
  pb->SetValue(kCoatMtl, 0, static_cast<Mtl*>(coat5), 4);
  pb->SetValue(kCoatMtl, 0, static_cast<Mtl*>(hostOnly), 7);
  update();
  // Render parts are not collected before renderBegin, so there are no layers yet.
  EXPECT_EQ(blend->layerCount(), 0);
  blend->renderBegin(0, &core);
  update();
  EXPECT_EQ(blend->layerCount(), 6);
  // Layer 2 is the coat at k = 1, since layer 0 is the base. That layer keeps its place in the
  // stack even when no base is set, as the next check shows.
  EXPECT_EQ(blend->layerRenderPart(2), &parts[0]);
  EXPECT_EQ(blend->layerRenderPart(0), nullptr);
  blend->renderEnd(&core);
  update();
  EXPECT_EQ(blend->layerCount(), 0);
}

// A block change empties the cached validity at once, but the values are read again only at the
// next Update. If it stayed valid, Update could keep the old colour.
TEST_F(BlendHost, ChangesForceTheNextUpdateToReadAgain) {
  update(0);
  EXPECT_TRUE(blend->cachedValidity().InInterval(0));
  pb->SetValue(kBlendColor, 0, ::Color(0.25f, 0.5f, 1.0f), 3);
  EXPECT_TRUE(blend->cachedValidity().Empty());
  update(0);
  EXPECT_EQ(blend->blendColor(3), KUtils::Color(0.25f, 0.5f, 1.0f));
  // A sub-material's narrower validity narrows the blend's.
  auto* base = new TestHostMtl();
  base->updateValidity = Interval(0, 100);
  blend->SetSubMtl(0, base);
  Interval valid = FOREVER;
  blend->Update(0, valid);
  // FOREVER cut down to the base's 0 to 100 leaves exactly that interval.
  EXPECT_EQ(valid, Interval(0, 100));
}

// Without a base, transparency is requested and the 0x10000000 bit of a coat is filtered out,
// while its other bits pass. No Update runs in this test, so the answer has to follow the block's
// current values.
TEST_F(BlendHost, RequirementsWithoutBaseAskForTransparencyOnly) {
  auto* coat = new TestHostMtl();
  coat->requirements = MTLREQ_0x10000000 | 0x4;
  pb->SetValue(kCoatMtl, 0, static_cast<Mtl*>(coat), 0);
  ULONG req = blend->Requirements(-1);
  EXPECT_TRUE(req & MTLREQ_TRANSP);
  EXPECT_FALSE(req & MTLREQ_0x10000000);
  EXPECT_TRUE(req & 0x4);
  // A base that asks for the bit keeps it; a map above the threshold adds.
  auto* base = new TestHostMtl();
  base->requirements = MTLREQ_0x10000000;
  blend->SetSubMtl(0, base);
  auto* map = new TestTexmap();
  map->requirements = 0x100;
  // Map slot 2 belongs to k = 2, whose multiplier is still the default 100, so the map's
  // requirement counts. Setting the multiplier to 0 below removes it again.
  blend->SetSubTexmap(2, map);
  req = blend->Requirements(-1);
  EXPECT_TRUE(req & MTLREQ_0x10000000);
  EXPECT_TRUE(req & 0x100);
  EXPECT_FALSE(req & MTLREQ_TRANSP);
  pb->SetValue(kBlendMultiplier, 0, 0.0f, 2);
  EXPECT_FALSE(blend->Requirements(-1) & 0x100);
}

// The transparency hint changes with the base's flag without another Update, so it is asked of the
// base each time and not cached.
TEST_F(BlendHost, QueriesGoToTheBaseMaterial) {
  EXPECT_EQ(blend->GetDiffuse(), ::Color(0.0f, 0.0f, 0.0f));
  auto* base = new TestHostMtl();
  base->diffuse = ::Color(0.1f, 0.2f, 0.3f);
  blend->SetSubMtl(0, base);
  update();
  EXPECT_EQ(blend->GetDiffuse(), ::Color(0.1f, 0.2f, 0.3f));
  Interval valid = FOREVER;
  EXPECT_FALSE(blend->GetTransparencyHint(0, valid));
  base->transparencyHint = TRUE;
  EXPECT_TRUE(blend->GetTransparencyHint(0, valid));
}

// A blend with no materials still hands out layered objects, which lets this test count pool use
// alone. A pool grows in blocks of ten: ten objects fit in one block and the eleventh opens a
// second. Thread 1 asks for nothing and gets no block.
TEST_F(BlendHost, PoolsLiveOnlyBetweenRenderBeginAndEnd) {
  TestContext ctx;
  EXPECT_EQ(blend->getBSDF(ctx, 0), nullptr);
  core.setNumThreads(2);
  blend->renderBegin(0, &core);
  update();
  std::vector<KUtils::BSDFSampler*> taken;
  for (int i = 0; i < 10; i++) taken.push_back(blend->getBSDF(ctx, 0));
  EXPECT_EQ(blend->pools().blockCount(0), 1);
  taken.push_back(blend->getBSDF(ctx, 0));  // the eleventh
  EXPECT_EQ(blend->pools().blockCount(0), 2);
  EXPECT_EQ(blend->pools().blockCount(1), 0);
  EXPECT_EQ(blend->pools().inUse(0), 11);
  KUtils::BSDFSampler* back = taken[4];
  blend->releaseBSDF(ctx, back);
  // The object just released is the next one handed out. It is the same pointer as taken[4], so
  // the list stays correct and the loop below releases each object once.
  EXPECT_EQ(blend->getBSDF(ctx, 0), back);
  for (KUtils::BSDFSampler* b : taken) blend->releaseBSDF(ctx, b);
  EXPECT_EQ(blend->pools().totalInUse(), 0);
  // Releasing null must be accepted and do nothing.
  blend->releaseBSDF(ctx, nullptr);
  blend->renderEnd(&core);
  EXPECT_EQ(blend->getBSDF(ctx, 0), nullptr);
  EXPECT_FALSE(blend->isRenderBegun());
}

class BlendRollout : public BlendHost {
 protected:
  // The map exists only once the dialog has been created, so it is fetched afterwards. A failed
  // ASSERT here leaves only this helper, not the test that called it.
  void open() {
    dlg = blend->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
    ASSERT_NE(dlg, nullptr);
    map = pb->GetMap(0);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->GetHWnd(), nullptr);
  }
  // The dialog goes first because it shows the blend's block. The undo history is cleared next, so
  // that no recorded change outlives the blend that the base TearDown deletes.
  void TearDown() override {
    if (dlg) dlg->DeleteThis();
    theHold.ClearUndoHistory();
    BlendHost::TearDown();
  }
  HWND control(int id) { return GetDlgItem(map->GetHWnd(), id); }
  RecordingMtlParams imp;
  ParamDlg* dlg = nullptr;
  IParamMap2* map = nullptr;
};

// The five controls of a row in the order material button, swatch, map button, edit and spinner,
// each the first id of its kind plus k (2 for coat 3, 3 for coat 4). The enable check box is left
// out because it is not disabled with its row.
const int row3[] = {1035, 1044, 1053, 1062, 1071};
const int row4[] = {1036, 1045, 1054, 1063, 1072};

// The flag is set before the rollout opens, so the rows must be brought in step on opening and not
// only on a later change.
TEST_F(BlendRollout, CoatRowsStartDisabledForDisabledCoats) {
  pb->SetValue(kCoatEnable, 0, FALSE, 2);
  open();
  ASSERT_EQ(imp.pages.size(), 1u);
  EXPECT_EQ(imp.pages[0].title, MSTR(u"Parameters"));
  for (int id : row3) EXPECT_FALSE(IsWindowEnabled(control(id))) << id;
  for (int id : row4) EXPECT_TRUE(IsWindowEnabled(control(id))) << id;
  // Check box 1083 stays usable on a disabled row, or the user could not turn coat 3 on again.
  EXPECT_TRUE(IsWindowEnabled(control(1083)));
}

// Rollouts of two blends open at once share the block's procedure, which
// the later one installed: each rollout's rows still follow its own
// material's flags, and a material deleted after its rollout closed is
// never reached by the next one's opening.
TEST_F(BlendRollout, EachOpenRolloutFollowsItsOwnMaterial) {
  // This material's rollout is opened and closed before the material is deleted. A procedure that
  // kept a pointer to it would reach freed memory when the next rollout opens.
  auto* gone = new KaloBlendMtl();
  ParamDlg* goneDlg = gone->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(goneDlg, nullptr);
  goneDlg->DeleteThis();
  gone->DeleteMe();

  open();
  auto* other = new KaloBlendMtl();
  IParamBlock2* otherPb = other->GetParamBlock(0);
  // Coat 3 is off in this material but on in the first. If the click in the first rollout read the
  // flags of the wrong block, row 3 there would turn disabled.
  otherPb->SetValue(kCoatEnable, 0, FALSE, 2);
  ParamDlg* otherDlg = other->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(otherDlg, nullptr);
  // In the first rollout the user turns coat 4 off: coat 3 stays on there.
  win32::Click(control(1084));
  EXPECT_EQ(pb->GetInt(kCoatEnable, 0, 3), FALSE);
  for (int id : row3) EXPECT_TRUE(IsWindowEnabled(control(id))) << id;
  for (int id : row4) EXPECT_FALSE(IsWindowEnabled(control(id))) << id;
  // The rollout is closed before its material is deleted, as in the fixture's TearDown.
  otherDlg->DeleteThis();
  other->DeleteMe();
}

// Each change is checked on two rows, so that a change to coat 3 is seen to leave coat 4 alone.
// The flag is changed by click and by SetValue, since both paths must update the open rollout.
TEST_F(BlendRollout, CoatRowsFollowTheirEnableFlag) {
  open();
  // The user turns coat 3 off and on again.
  win32::Click(control(1083));
  EXPECT_EQ(pb->GetInt(kCoatEnable, 0, 2), FALSE);
  for (int id : row3) EXPECT_FALSE(IsWindowEnabled(control(id))) << id;
  for (int id : row4) EXPECT_TRUE(IsWindowEnabled(control(id))) << id;
  win32::Click(control(1083));
  EXPECT_EQ(pb->GetInt(kCoatEnable, 0, 2), TRUE);
  for (int id : row3) EXPECT_TRUE(IsWindowEnabled(control(id))) << id;
  // A scripted change reaches the open rollout too.
  pb->SetValue(kCoatEnable, 0, FALSE, 3);
  for (int id : row4) EXPECT_FALSE(IsWindowEnabled(control(id))) << id;
}

// The warning belongs to turning the mode on: off adds no message, and on again adds a second one,
// so nothing remembers that it was already shown.
TEST_F(BlendRollout, AdditiveModeWarnsEachTimeItIsTurnedOn) {
  open();
  // The message log may hold entries from before this test, so it is emptied before counting.
  win32::ClearMessageBoxLog();
  win32::Click(control(kAdditiveCheck));
  EXPECT_EQ(pb->GetInt(kAdditiveMode), TRUE);
  ASSERT_EQ(win32::MessageBoxLog().size(), 1u);
  EXPECT_EQ(win32::MessageBoxLog()[0].caption, u"KaloBlendMtl");
  EXPECT_EQ(win32::MessageBoxLog()[0].type, MB_ICONWARNING);
  EXPECT_EQ(win32::MessageBoxLog()[0].text,
            u"Using additive mode produces materials that break the energy preservation law.\n"
            u"This will lead to incorrect and slower renderings.\n"
            u"For correct results, it is recommended that you keep this option off.\n");
  win32::Click(control(kAdditiveCheck));
  EXPECT_EQ(pb->GetInt(kAdditiveMode), FALSE);
  EXPECT_EQ(win32::MessageBoxLog().size(), 1u);
  win32::Click(control(kAdditiveCheck));
  EXPECT_EQ(win32::MessageBoxLog().size(), 2u);
}

}  // namespace
