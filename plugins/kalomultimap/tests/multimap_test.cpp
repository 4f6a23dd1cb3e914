// kalo-test: threads MultiMapThreads
// The multi-sub texture: its hash and random ids against their published
// values, the slot table and its editing rules, the selection modes, the
// three evaluations, the conversion of older scenes and the name cache
// under many threads.
#include "multimap.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "materials_testing.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/shading/testshadecontext.h"
#include "max/ui/custcont.h"
#include "max/ui/hostdriver.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace {

using KaloMaterialsTesting::TestTexmap;
using namespace KaloMultiSub;

struct MultiMapFixture : ::testing::Test {
  void SetUp() override {
    tex = static_cast<KaloMultiMap*>(static_cast<Texmap*>(multiMapClassDesc()->Create(FALSE)));
    ASSERT_NE(tex, nullptr);
    pb = tex->GetParamBlock(0);
    ASSERT_NE(pb, nullptr);
  }
  void TearDown() override { tex->DeleteMe(); }
  void update() {
    Interval v = FOREVER;
    tex->Update(0, v);
  }
  AColor colorAt(ShadeContext& sc) {
    update();
    return tex->EvalColor(sc);
  }
  KaloMultiMap* tex = nullptr;
  IParamBlock2* pb = nullptr;
  TestShadeContext sc;
};

using MultiMap = MultiMapFixture;

TEST(MultiMapRandom, Lookup3AndTheFirstDrand48StepGiveTheirPublishedValues) {
  EXPECT_EQ(lookup3("abc", 3), 0x0E397631u);
  EXPECT_EQ(lookup3("", 0), 0xDEADBEEFu);
  EXPECT_EQ(unitRandomFromSeed(0), double(0x62DC5101u) / 4294967296.0);
  // Only the low 16 bits of the seed reach the result.
  EXPECT_EQ(unitRandomFromSeed(0x10000u), unitRandomFromSeed(0));
  EXPECT_NE(unitRandomFromSeed(1), unitRandomFromSeed(0));
  EXPECT_EQ(randomId(0, 20, 0.99999), 8);
  // Mode 2's seeds for handles 1, 2 and 3.
  const int want[] = {18, 16, 10};
  for (std::uint32_t h = 1; h <= 3; ++h) EXPECT_EQ(randomId(h * (h * h + 8943u), 20, 0.99999), want[h - 1]) << h;
  // The cap keeps the top of the range inside 1..n.
  for (std::uint32_t s = 0; s < 70000; s += 7) {
    const int id = randomId(s, 20, 0.99999);
    ASSERT_GE(id, 1);
    ASSERT_LE(id, 20);
  }
}

TEST_F(MultiMap, ANewTextureHasTwentySlotsOfGreysAndScriptingNamesForThem) {
  ASSERT_EQ(tex->rowCount(), 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(pb->GetInt(kTexmapId, 0, i), i + 1);
    const Color c = pb->GetColor(kTexmapColor, 0, i);
    EXPECT_FLOAT_EQ(c.r, 1.0f - float(i) / 20.0f) << i;
    EXPECT_EQ(c.r, c.g);
    EXPECT_EQ(c.g, c.b);
    EXPECT_TRUE(pb->GetInt(kTexmapOn, 0, i));
    EXPECT_TRUE(pb->GetInt(kTexmapMapOn, 0, i));
    EXPECT_EQ(pb->GetFloat(kTexmapMult, 0, i), 100.0f);
  }
  EXPECT_EQ(pb->NumParamAliases(), 100);
  ParamID id = -1;
  int tab = -1;
  ASSERT_TRUE(pb->FindParamAlias(u"id_20", id, tab));
  EXPECT_EQ(id, kTexmapId);
  EXPECT_EQ(tab, 19);
  ASSERT_TRUE(pb->FindParamAlias(u"texmap_on_3", id, tab));
  EXPECT_EQ(id, kTexmapMapOn) << "the texture-on flag, not the enabled flag";
  EXPECT_EQ(tab, 2);
  // A texture made for loading gets its block and names from the file.
  auto* loaded = static_cast<KaloMultiMap*>(static_cast<Texmap*>(multiMapClassDesc()->Create(TRUE)));
  EXPECT_EQ(loaded->GetParamBlock(0), nullptr);
  loaded->DeleteMe();
}

TEST_F(MultiMap, SlotTableEditsFollowTheirRules) {
  FPInterface* fp = static_cast<FPMixinInterface*>(tex);
  FPValue result;
  FPParams add;
  add.params.push_back(FPValue::Int(250));
  fp->Invoke(1, 0, result, &add);
  ASSERT_EQ(tex->rowCount(), 255);
  for (int i = 20; i < 255; ++i) ASSERT_EQ(pb->GetInt(kTexmapId, 0, i), i + 1);
  EXPECT_EQ(pb->GetColor(kTexmapColor, 0, 254).r, 0.5f);
  for (ParamID t : {kTexmapOn, kTexmapColor, kTexmap, kTexmapMapOn, kTexmapMult}) EXPECT_EQ(pb->Count(t), 255);
  tex->setSlotCount(20);
  // Deleting 5 from slot 19 of 20 takes the last two.
  FPParams del;
  del.params = {FPValue::Int(19), FPValue::Int(5)};
  fp->Invoke(2, 0, result, &del);
  EXPECT_EQ(tex->rowCount(), 18);
  EXPECT_EQ(pb->GetInt(kTexmapId, 0, 17), 18);
  // Wrong arguments change nothing.
  for (const std::vector<FPValue>& args :
       std::vector<std::vector<FPValue>>{{},
                                         {FPValue::Int(0)},
                                         {FPValue::Int(19)},
                                         {FPValue::Float(1.0f)},
                                         {FPValue::Int(1), FPValue::Int(1), FPValue::Int(1)}}) {
    FPParams p;
    p.params = args;
    fp->Invoke(2, 0, result, &p);
    EXPECT_EQ(tex->rowCount(), 18);
  }
  // Slot 3 deleted: slot 4 moves up in every table.
  pb->SetValue(kTexmapColor, 0, Color(0.25f, 0.5f, 0.75f), 3);
  FPParams third;
  third.params = {FPValue::Int(3)};
  fp->Invoke(2, 0, result, &third);
  EXPECT_EQ(pb->GetInt(kTexmapId, 0, 2), 4);
  EXPECT_EQ(pb->GetColor(kTexmapColor, 0, 2).g, 0.5f);
  EXPECT_EQ(tex->GetSubTexmapSlotName(3), MSTR(u"Tex3"));
  // The property reads the count; assigning it changes nothing.
  EXPECT_EQ(fp->Invoke(0, 0, result, nullptr), FPS_OK);
  EXPECT_EQ(result.i, 17);
  EXPECT_EQ(fp->Invoke(9, 0, result, nullptr), FPS_NO_SUCH_FUNCTION);
  // The largest id caps new ids at 65535.
  pb->SetValue(kTexmapId, 0, 65534, 0);
  tex->addSlots(2);
  EXPECT_EQ(pb->GetInt(kTexmapId, 0, 17), 65535);
  EXPECT_EQ(pb->GetInt(kTexmapId, 0, 18), 65535);
  // Unused: every disabled slot goes.
  for (int i = 0; i < tex->rowCount(); ++i) pb->SetValue(kTexmapOn, 0, i % 3 == 0 ? TRUE : FALSE, i);
  fp->Invoke(3, 0, result, nullptr);
  EXPECT_EQ(tex->rowCount(), 7);
  for (int i = 0; i < 7; ++i) pb->SetValue(kTexmapOn, 0, FALSE, i);
  fp->Invoke(3, 0, result, nullptr);
  EXPECT_EQ(tex->rowCount(), 0);
  EXPECT_EQ(tex->firstVisibleRow, 0);
}

TEST_F(MultiMap, SubTexturesOfDisabledSlotsAreHiddenButStillSet) {
  auto* map = new TestTexmap();
  tex->SetSubTexmap(3, map);
  EXPECT_EQ(tex->GetSubTexmap(3), map);
  pb->SetValue(kTexmapOn, 0, FALSE, 2);
  EXPECT_EQ(tex->GetSubTexmap(3), nullptr);
  EXPECT_EQ(pb->GetTexmap(kTexmap, 0, 2), map);
  EXPECT_EQ(tex->NumSubTexmaps(), 21);
  EXPECT_EQ(tex->NumSubs(), 22);
  EXPECT_EQ(tex->GetSubTexmapSlotName(0), MSTR(u"Default"));
  EXPECT_EQ(tex->GetSubTexmapSlotName(21), MSTR(u"???"));
  EXPECT_EQ(tex->GetSubTexmap(21), nullptr);
  EXPECT_EQ(tex->NumRefs(), 2);
  EXPECT_EQ(tex->GetReference(1), nullptr);
}

TEST_F(MultiMap, ModesChooseSlotsByTheirIds) {
  auto node = std::make_unique<INode>();
  sc.SetNode(node.get());
  struct Case {
    const char* name;
    int mode;
    int mtl;
    float expected;  // grey of the slot chosen; 0.5 the default
  } const cases[] = {
      {"face material id 0 selects id 1", 0, 0, 1.0f},     {"face material id 4 selects id 5", 0, 4, 0.8f},
      {"beyond the largest id: default", 0, 40, 0.5f},     {"mode 6 outside the renderer: id 8", 6, 0, 0.65f},
      {"mode 5 without particles is mode 6", 5, 0, 0.65f},
  };
  for (const Case& c : cases) {
    pb->SetValue(kFromId, 0, c.mode);
    sc.mtlNum = c.mtl;
    EXPECT_FLOAT_EQ(colorAt(sc).r, c.expected) << c.name;
  }
  // The block keeps the mode in range; a snapshot with another gives 0.
  pb->SetValue(kFromId, 0, 9);
  EXPECT_EQ(pb->GetInt(kFromId, 0), 6);
  tex->idSource = 9;
  EXPECT_EQ(tex->getSelectionId(sc), 0);
  // A matching slot that is disabled falls back to the default.
  pb->SetValue(kFromId, 0, 0);
  sc.mtlNum = 0;
  pb->SetValue(kTexmapOn, 0, FALSE, 0);
  EXPECT_FLOAT_EQ(colorAt(sc).r, 0.5f);
  // Object id is the node's G-buffer id; mode 2 the handle's random id
  // drawn with the largest id.
  pb->SetValue(kFromId, 0, 2);
  update();
  const std::uint32_t h = node->GetHandle();
  EXPECT_EQ(tex->getSelectionId(sc), randomId(h * (h * h + 8943u), 20, 0.99999));
  pb->SetValue(kTexmapId, 0, 40, 19);
  update();
  EXPECT_EQ(tex->getSelectionId(sc), randomId(h * (h * h + 8943u), 40, 0.99999)) << "n is the largest id";
  // Without a node modes 1 to 4 give 0.
  sc.SetNode(nullptr);
  for (int mode = 1; mode <= 4; ++mode) {
    pb->SetValue(kFromId, 0, mode);
    update();
    EXPECT_EQ(tex->getSelectionId(sc), 0) << mode;
  }
  // No slots: the default in every mode.
  sc.SetNode(node.get());
  tex->setSlotCount(0);
  for (int mode = 0; mode <= 6; ++mode) {
    pb->SetValue(kFromId, 0, mode);
    EXPECT_FLOAT_EQ(colorAt(sc).r, 0.5f) << mode;
  }
  EXPECT_EQ(tex->minId, INT_MAX);
  EXPECT_EQ(tex->maxId, INT_MIN);
}

TEST_F(MultiMap, BlendWeighsTheTextureByItsMultiplierAndAlpha) {
  auto* map = new TestTexmap();
  pb->SetValue(kTexmap, 0, static_cast<Texmap*>(map), 0);
  pb->SetValue(kTexmapColor, 0, Color(0.2f, 0.4f, 0.6f), 0);
  pb->SetValue(kTexmapMult, 0, 50.0f, 0);
  sc.mtlNum = 0;
  struct Case {
    AColor texture;
    AColor expected;
  } const cases[] = {
      {AColor(1.0f, 0.0f, 0.5f, 1.0f), AColor(0.6f, 0.2f, 0.55f, 1.0f)},  // 0.5 c + 0.5 t
      {AColor(1.0f, 0.0f, 0.5f, 0.0f), AColor(0.7f, 0.4f, 0.85f, 1.0f)},  // c + 0.5 t
      {AColor(-1.0f, 2.0f, 0.0f, 3.0f), AColor(0.1f, 1.2f, 0.3f, 1.0f)},  // negatives 0, alpha to 1
  };
  for (const Case& c : cases) {
    map->color = c.texture;
    const AColor got = colorAt(sc);
    EXPECT_NEAR(got.r, c.expected.r, 1e-6f);
    EXPECT_NEAR(got.g, c.expected.g, 1e-6f);
    EXPECT_NEAR(got.b, c.expected.b, 1e-6f);
    EXPECT_EQ(got.a, 1.0f);
  }
  // Texture on off drops it with the blend on ...
  pb->SetValue(kTexmapMapOn, 0, FALSE, 0);
  EXPECT_FLOAT_EQ(colorAt(sc).r, 0.2f);
  // ... and keeps it, unchanged, with the blend off; mono still weighs it.
  pb->SetValue(kBlend, 0, FALSE);
  pb->SetValue(kTexmapMult, 0, 0.0f, 0);
  map->color = AColor(0.9f, 0.3f, 0.1f, 0.25f);
  const AColor raw = colorAt(sc);
  EXPECT_EQ(raw.r, 0.9f);
  EXPECT_EQ(raw.a, 0.25f);
  EXPECT_FLOAT_EQ(tex->EvalMono(sc), 0.4f) << "multiplier 0: the colour's mean";
  pb->SetValue(kTexmapMult, 0, 50.0f, 0);
  update();
  EXPECT_NEAR(tex->EvalMono(sc), 0.5f * 0.4f + 0.5f * map->EvalMono(sc), 1e-6f);
  map->perturb = Point3(2.0f, 0.0f, 0.0f);
  EXPECT_NEAR(tex->EvalNormalPerturb(sc).x, 1.0f, 1e-6f);
  // A chosen slot without a texture perturbs nothing, default or not.
  sc.mtlNum = 1;
  EXPECT_EQ(tex->EvalNormalPerturb(sc).x, 0.0f);
}

TEST_F(MultiMap, OlderScenesAreConvertedOnceAfterLoading) {
  for (int k = 0; k < 20; ++k) {
    pb->SetValue(ParamID(kOldSlots + 5 * k), 0, 100 + k);
    pb->SetValue(ParamID(kOldSlots + 5 * k + 1), 0, Color(0.1f, 0.2f, 0.3f));
    pb->SetValue(ParamID(kOldSlots + 5 * k + 4), 0, 25.0f);
  }
  tex->slotsConverted = 1;
  tex->proc(nullptr);
  EXPECT_EQ(pb->GetInt(kTexmapId, 0, 0), 1) << "a scene of the tables is not converted";
  tex->slotsConverted = 0;
  tex->proc(nullptr);
  EXPECT_EQ(tex->slotsConverted, 1);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(pb->GetInt(kTexmapId, 0, k), 100 + k);
    EXPECT_EQ(pb->GetColor(kTexmapColor, 0, k).g, 0.2f);
    EXPECT_EQ(pb->GetFloat(kTexmapMult, 0, k), 25.0f);
  }
  pb->SetValue(kTexmapId, 0, 7, 0);
  tex->proc(nullptr);
  EXPECT_EQ(pb->GetInt(kTexmapId, 0, 0), 7) << "converted once";
}

// The slot list: twenty rows over the table, scrolled; rows beyond the
// table hidden with the scroll bar; rows write their slot; "Delete
// unused" asks first.
TEST_F(MultiMap, TheRolloutShowsTwentyRowsOfTheTableAndScrollsOverIt) {
  tex->addSlots(10);  // 30 slots, ids 1 to 30
  RecordingMtlParams imp;
  ParamDlg* dlg = tex->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(dlg, nullptr);
  ASSERT_NE(pb->GetMap(0), nullptr);
  HWND w = pb->GetMap(0)->GetHWnd();
  ASSERT_NE(w, nullptr);
  const auto idShown = [&](int row) {
    ISpinnerControl* s = GetISpinner(GetDlgItem(w, 1300 + row));
    const int v = s ? s->GetIVal() : -1;
    if (s) ReleaseISpinner(s);
    return v;
  };
  HWND bar = GetDlgItem(w, 1010);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(IsWindowEnabled(bar));
  int lo = -1, hi = -1;
  GetScrollRange(bar, SB_CTL, &lo, &hi);
  EXPECT_EQ(hi, 10);
  EXPECT_EQ(idShown(1), 1);
  win32::Scroll(bar, SB_PAGEDOWN);
  EXPECT_EQ(tex->firstVisibleRow, 10) << "clamped to the last twenty";
  EXPECT_EQ(idShown(1), 11);
  EXPECT_EQ(idShown(20), 30);
  win32::Scroll(bar, SB_LINEUP);
  EXPECT_EQ(idShown(1), 10);
  win32::Scroll(bar, SB_THUMBTRACK, 4);
  EXPECT_EQ(idShown(1), 5);
  // A row's texture-on box writes its slot.
  win32::Click(GetDlgItem(w, 1800 + 2));
  EXPECT_FALSE(pb->GetInt(kTexmapMapOn, 0, 5));
  EXPECT_EQ(dlg->FindSubTexFromHWND(GetDlgItem(w, 1500 + 3)), 7);
  // Twenty or fewer: no scroll bar; rows past the table hidden.
  tex->setSlotCount(12);
  tex->deleteUnused();  // refreshes
  EXPECT_EQ(tex->firstVisibleRow, 0);
  EXPECT_FALSE(IsWindowEnabled(bar));
  EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(w, 1500 + 13), GWL_STYLE) & WS_VISIBLE, 0);
  EXPECT_NE(GetWindowLongPtrW(GetDlgItem(w, 1500 + 12), GWL_STYLE) & WS_VISIBLE, 0);
  // "Delete unused" asks; No keeps the slots.
  pb->SetValue(kTexmapOn, 0, FALSE, 0);
  win32::ClearMessageBoxLog();
  win32::QueueMessageBoxAnswer(IDNO);
  win32::Click(GetDlgItem(w, 1009));
  ASSERT_EQ(win32::MessageBoxLog().size(), 1u);
  EXPECT_EQ(win32::MessageBoxLog()[0].caption, u"Confirm delete");
  EXPECT_EQ(tex->rowCount(), 12);
  win32::Click(GetDlgItem(w, 1009));
  EXPECT_EQ(tex->rowCount(), 11);
  dlg->DeleteThis();
}

TEST(MultiMapThreads, SixteenThreadsByNameStoreEachNodeOnceWithOneId) {
  auto* tex = static_cast<KaloMultiMap*>(static_cast<Texmap*>(multiMapClassDesc()->Create(FALSE)));
  tex->GetParamBlock(0)->SetValue(kFromId, 0, 4);
  Interval v = FOREVER;
  tex->Update(0, v);
  tex->RenderBegin(0, 0);
  std::vector<std::unique_ptr<INode>> nodes;
  for (int i = 0; i < 300; ++i) {
    nodes.push_back(std::make_unique<INode>());
    nodes.back()->SetName(MSTR::FromUTF8("node " + std::to_string(i)).data());
  }
  std::vector<std::vector<int>> seen(16, std::vector<int>(nodes.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      TestShadeContext sc;
      for (int round = 0; round < 20; ++round)
        for (std::size_t i = 0; i < nodes.size(); ++i) {
          const std::size_t n = (i * 7 + std::size_t(t) * 13 + std::size_t(round)) % nodes.size();
          sc.SetNode(nodes[n].get());
          const int id = tex->getSelectionId(sc);
          if (round == 0) seen[std::size_t(t)][n] = id;
          if (seen[std::size_t(t)][n] != id) seen[std::size_t(t)][n] = -1;
        }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(tex->nameIdCache.getEntryCount(), 300);
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    // The host's name in UTF-16 little-endian bytes is what is hashed.
    const std::string name = "node " + std::to_string(n);
    std::string bytes;
    for (char c : name) bytes += {c, '\0'};
    const int want = randomId(lookup3(bytes.data(), bytes.size()), 20, 0.99999);
    for (int t = 0; t < 16; ++t) ASSERT_EQ(seen[std::size_t(t)][n], want) << n;
  }
  tex->RenderEnd(0);
  EXPECT_EQ(tex->nameIdCache.getEntryCount(), 0);
  tex->DeleteMe();
}

}  // namespace
