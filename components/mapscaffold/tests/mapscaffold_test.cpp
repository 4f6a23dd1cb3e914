// The maps' shared host parts: the slot rule, the browser category with and
// without the Slate editor, the gate on the renderer's shade context, the
// sub-textures kept in block parameters, reset and the host base's chunk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hostentry/classdesc.h"
#include "mapscaffold/generateddlg.h"
#include "mapscaffold/mapbase.h"
#include "materials_testing.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/shading/testshadecontext.h"
#include "max/ui/hostdriver.h"
#include "win32/module.h"
#include "win32/resources.h"
#include "win32/ui.h"

namespace {

using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestTexmap;

enum : ParamID { kFirst = 0, kGain = 1, kSecond = 2 };

// The smallest map on the base: two texture slots in block parameters out
// of order, one plain value.
class BareMap : public KaloMaps::MapOf<BareMap> {
 public:
  static constexpr const MCHAR* kClassName = u"BareMap";
  static constexpr const MCHAR* kInternalName = u"BareMap";
  static constexpr Class_ID kClassID{0x7e570003, 0x00000001};
  static constexpr bool kAnyRenderer = true;

  BareMap();
  int NumSubTexmaps() override { return 2; }
  Texmap* GetSubTexmap(int i) override { return slotTexmap(kSlots, i); }
  void SetSubTexmap(int i, Texmap* m) override { setSlotTexmap(kSlots, i, m); }
  void Reset() override;
  void Update(TimeValue, Interval& valid) override { valid &= ivalid; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  AColor EvalColor(ShadeContext&) override { return AColor(0.0f, 0.0f, 0.0f, 0.0f); }

 private:
  static constexpr ParamID kSlots[2] = {kSecond, kFirst};
};

KaloHostEntry::SkeletonClassDesc<BareMap> bareDesc;

void declareBare(ParamBlockDesc2& d) {
  d.param<TYPE_TEXMAP>(kFirst, u"first", 0, 0).subTexNo(1);
  d.param<TYPE_FLOAT>(kGain, u"gain", 0, 0).def(2.0).range(0.0, 10.0);
  d.param<TYPE_TEXMAP>(kSecond, u"second", 0, 0).subTexNo(0);
}

ParamBlockDesc2 bareBlock(0, u"bare", 0, &bareDesc, P_AUTO_CONSTRUCT, 0, declareBare);

BareMap::BareMap() { bareDesc.MakeAutoParamBlocks(this); }
void BareMap::Reset() { resetFrom(bareDesc); }

TEST(MapSlots, SubTexturesAreTheBlockParametersInSlotOrder) {
  BareMap* map = new BareMap();
  ASSERT_NE(map->pblock, nullptr);
  TestTexmap* a = new TestTexmap();
  TestTexmap* b = new TestTexmap();
  TestTexmap* stray = new TestTexmap();
  map->SetSubTexmap(0, a);
  map->SetSubTexmap(1, b);
  for (int outside : {-1, 2}) map->SetSubTexmap(outside, stray);
  EXPECT_EQ(map->pblock->GetTexmap(kSecond, 0), a);
  EXPECT_EQ(map->pblock->GetTexmap(kFirst, 0), b);
  EXPECT_EQ(map->pblock->GetTexmap(kGain, 0), nullptr);
  struct Case {
    int slot;
    Texmap* expected;
  };
  const Case cases[] = {{-1, nullptr}, {0, a}, {1, b}, {2, nullptr}};
  for (const Case& c : cases) EXPECT_EQ(map->GetSubTexmap(c.slot), c.expected) << c.slot;
  // Without a block (not yet built, or dropped by the host) nothing is
  // read or written.
  IParamBlock2* block = map->pblock;
  map->pblock = nullptr;
  EXPECT_EQ(map->GetSubTexmap(0), nullptr);
  map->SetSubTexmap(0, stray);
  map->pblock = block;
  EXPECT_EQ(map->GetSubTexmap(0), a);
  map->DeleteMe();
  stray->DeleteMe();
}

TEST(MapIdentity, ClassAndCloneComeFromTheMapsOwnClass) {
  BareMap* map = new BareMap();
  map->pblock->SetValue(kGain, 0, 4.0f);
  MSTR name;
  map->GetClassName(name);
  EXPECT_EQ(name, MSTR(u"BareMap"));
  EXPECT_EQ(map->ClassID(), BareMap::kClassID);
  auto* copy = dynamic_cast<BareMap*>(CloneRefHierarchy(map));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->pblock, nullptr);
  EXPECT_NE(copy->pblock, map->pblock);  // its own block, same values
  EXPECT_EQ(copy->GetReference(0), copy->pblock);
  EXPECT_EQ(copy->pblock->GetFloat(kGain), 4.0f);
  EXPECT_TRUE(copy->ivalid.Empty());
  copy->DeleteMe();
  map->DeleteMe();
}

TEST(MapBump, AMapWithoutBumpStillMarksTheGBuffer) {
  BareMap* map = new BareMap();
  for (int id : {0, 9}) {
    map->SetGBufID(id);
    TestShadeContext sc;
    sc.out.gbufId = 3;
    EXPECT_EQ(map->EvalNormalPerturb(sc), Point3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(sc.out.gbufId, id ? id : 3) << id;  // no id of its own: untouched
  }
  map->DeleteMe();
}

TEST(MapReset, DefaultsComeBackAndTheCacheIsDropped) {
  BareMap* map = new BareMap();
  map->pblock->SetValue(kGain, 0, 7.0f);
  map->ivalid = FOREVER;
  map->Reset();
  EXPECT_EQ(map->pblock->GetFloat(kGain), 2.0f);
  EXPECT_TRUE(map->ivalid.Empty());
  map->DeleteMe();
}

TEST(MapBaseChunk, BaseDataRoundTripsAndDamageIsReported) {
  BareMap* map = new BareMap();
  map->SetName(MSTR(u"dusty"));
  map->SetGBufID(7);
  MemorySave save;
  save.BeginChunk(0x4123);  // a chunk of a later version, skipped
  save.EndChunk();
  ASSERT_EQ(map->Save(&save), IO_OK);
  const std::vector<unsigned char> bytes = save.Bytes();

  BareMap* loaded = new BareMap();
  loaded->ivalid = FOREVER;
  MemoryLoad load(bytes.data(), bytes.size());
  ASSERT_EQ(loaded->Load(&load), IO_OK);
  EXPECT_EQ(loaded->GetName(), MSTR(u"dusty"));
  EXPECT_EQ(loaded->GetGBufID(), 7);
  EXPECT_TRUE(loaded->ivalid.Empty());

  // The same through the free functions a host material uses.
  MemorySave again;
  ASSERT_EQ(KaloMaps::saveBaseChunk(*loaded, &again), IO_OK);
  BareMap* third = new BareMap();
  MemoryLoad loadAgain(again.Bytes().data(), again.Bytes().size());
  ASSERT_EQ(KaloMaps::loadBaseChunk(*third, &loadAgain), IO_OK);
  EXPECT_EQ(third->GetName(), MSTR(u"dusty"));

  // Cut short inside the base chunk: a failed load, not an empty one.
  for (size_t cut : {bytes.size() - 1, size_t(8)}) {
    MemoryLoad damaged(bytes.data(), cut);
    EXPECT_NE(third->Load(&damaged), IO_OK) << cut;
  }
  // Whole chunks, but a G-buffer record (0x1002) two bytes short inside
  // the base chunk: its failure is the load's.
  MemorySave shortRecord;
  shortRecord.BeginChunk(0x4000);
  shortRecord.BeginChunk(0x1002);
  const unsigned char half[2] = {1, 0};
  ULONG written = 0;
  shortRecord.Write(half, 2, &written);
  shortRecord.EndChunk();
  shortRecord.EndChunk();
  MemoryLoad shortLoad(shortRecord.Bytes().data(), shortRecord.Bytes().size());
  EXPECT_NE(KaloMaps::loadBaseChunk(*third, &shortLoad), IO_OK);
  map->DeleteMe();
  loaded->DeleteMe();
  third->DeleteMe();
}

TEST(MapSlot, ToggleAndMultiplierDecideWhetherTheMapCounts) {
  TestTexmap map;
  struct Case {
    Texmap* map;
    int on;
    float percent;
    bool kept;
    float mult;
  };
  const Case cases[] = {
      {&map, 1, 100.0f, true, 1.0f},     {&map, 1, 50.0f, true, 0.5f},     {&map, 0, 100.0f, false, 1.0f},
      {&map, 1, 0.0f, false, 0.0f},      {&map, 1, 1e-11f, false, 1e-13f}, {&map, 1, 1e-9f, true, 1e-11f},
      {nullptr, 1, 100.0f, false, 1.0f},
  };
  for (const Case& c : cases) {
    KaloMaps::MapSlot s;
    s.take(c.map, c.on, c.percent);
    EXPECT_EQ(s.map != nullptr, c.kept) << c.on << " " << c.percent;
    EXPECT_FLOAT_EQ(s.mult, c.mult);
  }
}

TEST(MapGate, OnlyTheRenderersShadeContextIsRecognised) {
  TestContext rc;
  EXPECT_EQ(KaloMaps::rendererContext(rc.getShadeContext()), &rc);
  TestShadeContext other;
  EXPECT_EQ(KaloMaps::rendererContext(other), nullptr);
  // A foreign context that merely copies the renderer's class id is taken
  // at its word: the id is the contract.
}

class CountingProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT, WPARAM, LPARAM) override { return FALSE; }
  void DeleteThis() override {}
};

// The part a map's own dialog adds: its class and the thing it shows.
class BareDlg : public KaloMaps::GeneratedParamDlg {
 public:
  using GeneratedParamDlg::GeneratedParamDlg;
  Class_ID ClassID() override { return BareMap::kClassID; }
  void SetThing(ReferenceTarget*) override {}
  ReferenceTarget* GetThing() override { return nullptr; }
};

TEST(MapDialog, GeneratedRolloutCarriesTheExtrasAndGoesWithTheDialog) {
  RecordingMtlParams imp;
  BareMap* map = new BareMap();
  KUtils::Pb2ButtonControl button(u"Press...", 147);
  KUtils::Pb2ExtraControl* extra[] = {&button};
  CountingProc proc;
  auto* dlg = new BareDlg(map->pblock, imp.GetMtlEditorWindow(), &imp, u"Bare Parameters", extra, 1, &proc);
  EXPECT_TRUE(dlg->generated);
  ASSERT_NE(dlg->map, nullptr);
  EXPECT_EQ(map->pblock->GetMap(0), dlg->map);
  EXPECT_EQ(dlg->map->GetUserDlgProc(), &proc);
  ASSERT_EQ(imp.pages.size(), 1u);
  EXPECT_EQ(imp.pages[0].title, MSTR(u"Bare Parameters"));
  EXPECT_NE(GetDlgItem(dlg->map->GetHWnd(), 147), nullptr);  // the extra after the parameters
  dlg->DeleteThis();
  EXPECT_EQ(map->pblock->GetMap(0), nullptr);
  // Without a block there is nothing to show, and nothing to take down.
  auto* none = new BareDlg(nullptr, imp.GetMtlEditorWindow(), &imp, u"None", extra, 1);
  EXPECT_FALSE(none->generated);
  EXPECT_EQ(none->map, nullptr);
  none->DeleteThis();
  map->DeleteMe();
}

const win32::StringResource kSlateStrings[] = {{432, u"Slate Mats"}, {433, u"Slate Maps"}};
const win32::ResourceTable kSlateTable = {kSlateStrings, 2, nullptr, 0, nullptr, 0};

// In a child of its own: the category is built once per process.
TEST(MapBrowserDeathTest, CategoryFollowsTheSlateEditorsMapText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (std::u16string(KaloMaterials::mapBrowserCategory()) != u"Maps\\Kalo") std::exit(3);
        HMODULE sme = win32::RegisterVirtualModule("sme.gup");
        win32::RegisterResources(sme, &kSlateTable);
        if (std::u16string(KaloMaterials::mapBrowserCategory()) != u"Slate Maps\\Kalo") std::exit(4);
        win32::UnregisterResources(sme, &kSlateTable);
        win32::UnregisterVirtualModule(sme);
        std::exit(std::u16string(KaloMaterials::mapBrowserCategory()) == u"Slate Maps\\Kalo" ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
