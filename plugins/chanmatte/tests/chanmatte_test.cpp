// The matte elements on their own: which samples the object select writes
// (ids, material ids, inversion, matte samples), its Raw channels and how a
// partly covered pixel reads, the multi-matte's ids against its lists and
// the opacity, the script interface, saving and loading (old chunks too),
// cloning, and the hooks leaving with the render.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "blank_context.h"
#include "chanmatte.h"
#include "excludedialog_testing.h"
#include "kalo/channelsink.h"
#include "kalo/core.h"
#include "kalo/fragment.h"
#include "kalo/surfaceproperties.h"
#include "max/io/isave.h"
#include "max/max.h"
#include "max/ui/hostdriver.h"
#include "win32/driver.h"

namespace {

using namespace KaloChanMatte;

// A sample's fragment: channel values by index, as the region lays them.
class IndexFragment : public KUtils::Fragment {
 public:
  int getID() const override { return 0; }
  void setID(int) override {}
  void accumulate(const KUtils::Fragment&, const float[3], int) override {}
  void scale(const float[3], int) override {}
  void setColor(const float[3]) override {}
  // A channel reads as many bytes as its type holds: 4 for the indexes
  // listed in `floats`, else a colour.
  void getValueByIndex(int index, void* out) const override {
    auto it = values.find(index);
    if (it != values.end()) std::memcpy(out, it->second.data(), floats.count(index) ? 4 : 12);
  }
  void setValueByIndex(int index, const void* value) override {
    std::memcpy(values[index].data(), value, 12);
    writes++;
  }
  void* getValuePtrByIndex(int index) override { return values[index].data(); }
  void getValue(int, void*) const override {}
  void setValue(int, const void*) override {}
  void* getValuePtr(int) override { return nullptr; }
  void clear(int) override { values.clear(); }
  void applyColorMapping(KUtils::ColorMapper*, int, double, void*) override {}
  void getResult(float out[4]) const override { out[0] = out[1] = out[2] = out[3] = 0.0f; }

  bool has(int index) const { return values.count(index) != 0; }
  std::array<float, 3> at(int index) const {
    auto it = values.find(index);
    return it == values.end() ? std::array<float, 3>{-1.0f, -1.0f, -1.0f} : it->second;
  }
  std::map<int, std::array<float, 3>> values;
  std::set<int> floats;
  int writes = 0;
};

struct Sample {
  Sample() {
    rc.channels = &sink;
    rc.instance = &instance;
    rc.result.setOpaqueBlack();
    rc.result.color = KUtils::Color(0.25f, 0.5f, 0.75f);
  }
  IndexFragment frag;
  KUtils::RenderChannelSink sink{&frag};
  KUtils::testing::BlankInterface rc;
  int instance = 0;
};

template <class T>
T* make(ClassDesc2* d) {
  return dynamic_cast<T*>(static_cast<Animatable*>(d->Create(FALSE)));
}

struct ObjectSelect : ::testing::Test {
  ObjectSelect() : e(make<KaloObjectSelectElement>(objectSelectClassDesc())) {}
  ~ObjectSelect() override { e->DeleteMe(); }
  IParamBlock2* pb() { return e->GetParamBlock(0); }
  void begin() {
    e->registerChannel(&core, 0);
    e->readSettings();
    e->setFrame(KUtils::KaloFrameData());
  }
  KaloObjectSelectElement* e;
  KUtils::KaloCore core;
};

TEST_F(ObjectSelect, WhichSamplesAreWritten) {
  struct Case {
    int objectId, invert, affectMatte, useMtl;
    int gbuffer, mtl;
    bool hasInstance, matteSurface, matteFlag;
    bool written;
  } cases[] = {
      {1, 0, 1, 0, 1, 0, true, false, false, true},    // the id
      {1, 0, 1, 0, 2, 0, true, false, false, false},   // another id
      {1, 0, 1, 0, 1, 0, false, false, false, false},  // no instance: id 0
      {0, 0, 1, 0, 0, 0, true, false, false, false},   // object_id 0 selects nothing
      {0, 0, 1, 0, 0, 0, false, false, false, false},
      {0, 1, 1, 0, 5, 0, true, false, false, true},   // inverted: everything
      {0, 1, 0, 0, 5, 0, true, true, false, false},   // but matte samples while matte is off
      {0, 1, 0, 0, 5, 0, true, false, true, false},   // (the result's flag too)
      {1, 1, 1, 0, 1, 0, true, false, false, false},  // inverted: the id is left out
      {1, 0, 0, 0, 1, 0, true, true, false, false},
      {1, 0, 1, 0, 1, 0, true, true, false, true},   // matte affected: like any other
      {7, 0, 1, 1, 1, 7, true, false, false, true},  // by material id
      {7, 0, 1, 1, 7, 1, true, false, false, false},
  };
  for (const Case& c : cases) {
    pb()->SetValue(kObjectId, 0, c.objectId);
    pb()->SetValue(kInvertSelection, 0, c.invert);
    pb()->SetValue(kAffectMatteObjects, 0, c.affectMatte);
    pb()->SetValue(kUseMaterialId, 0, c.useMtl);
    begin();
    Sample s;
    KUtils::KaloSurfaceProperties props;
    props.matte = c.matteSurface ? 1 : 0;
    s.rc.surfaceProperties = &props;
    s.rc.gbufferId = c.gbuffer;
    s.rc.mtlId = c.mtl;
    if (!c.hasInstance) s.rc.instance = nullptr;
    if (c.matteFlag) s.rc.result.matte = 8;
    e->afterShade(s.rc);
    SCOPED_TRACE(::testing::Message() << "object " << c.objectId << " invert " << c.invert << " gbuffer " << c.gbuffer
                                      << " matte " << c.matteSurface << c.matteFlag);
    ASSERT_EQ(s.frag.has(e->mainIndex), c.written);
    if (c.written) {
      EXPECT_EQ(s.frag.at(e->mainIndex), (std::array<float, 3>{0.25f, 0.5f, 0.75f}));
    }
  }
}

TEST_F(ObjectSelect, NoChannelWriterWritesNothing) {
  begin();
  Sample s;
  s.rc.gbufferId = 1;
  s.rc.channels = nullptr;
  e->afterShade(s.rc);
  EXPECT_EQ(s.frag.writes, 0);
}

TEST_F(ObjectSelect, RawModeRegistersThreeChannelsInOrder) {
  pb()->SetValue(KaloElements::kElementName, 0, u"Sel");
  pb()->SetValue(kMode, 0, 1);
  const int before = core.getChannelCount();
  begin();
  ASSERT_EQ(core.getChannelCount(), before + 3);
  EXPECT_STREQ(core.getChannel(before)->getName(), "Sel");
  EXPECT_STREQ(core.getChannel(before + 1)->getName(), "Sel_filter");
  EXPECT_STREQ(core.getChannel(before + 2)->getName(), "Sel_alpha");
  EXPECT_EQ(core.getChannel(before + 2)->getType(), KUtils::kChannelTypeFloat);
  EXPECT_EQ(e->mainChannel.alphaIndex, before + 2);
  // A second registration (the next render) keeps the places.
  e->unregister();
  begin();
  EXPECT_EQ(core.getChannelCount(), before + 3);
  // A selected sample writes white coverage besides its colour.
  Sample s;
  s.rc.gbufferId = 1;
  e->afterShade(s.rc);
  EXPECT_EQ(s.frag.at(before + 1), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(s.frag.at(before + 2)[0], 1.0f);
  // Normal mode: one channel, no alpha.
  pb()->SetValue(kMode, 0, 0);
  KUtils::KaloCore other;
  const int n = other.getChannelCount();
  e->registerChannel(&other, 0);
  EXPECT_EQ(other.getChannelCount(), n + 1);
  EXPECT_EQ(e->mainChannel.alphaIndex, -1);
}

// The pixel's filtered record as the region builds it: every sample's
// fragment added with its filter weight, then the sum scaled to the total.
TEST(ObjSelectChannels, PartlyCoveredPixelReadsTheSelectedAverage) {
  ObjSelectChannelCallback main;
  ObjSelectAlphaChannelCallback alpha;
  ObjSelectFilterChannelCallback filter;
  main.alphaIndex = 2;
  struct S {
    float c[3];
    bool selected;
    float w;
  } samples[] = {{{0.8f, 0.4f, 0.2f}, true, 0.5f}, {{0.4f, 0.2f, 0.1f}, true, 0.25f}, {{9, 9, 9}, false, 0.25f}};
  float accMain[3], accFilter[3], accAlpha;
  main.initData(accMain, 0);
  filter.initData(accFilter, 0);
  alpha.initData(&accAlpha, 0);
  float total = 0.0f;
  for (const S& s : samples) {
    float v[3] = {0, 0, 0}, f[3] = {0, 0, 0}, a = 0.0f;
    if (s.selected) {
      main.setValue(v, s.c);
      const float one[3] = {1, 1, 1};
      filter.setValue(f, one);
      alpha.setValue(&a, one);
    }
    const float w[3] = {s.w, s.w, s.w};
    main.accumulate(accMain, v, w, 1, 0);
    filter.accumulate(accFilter, f, w, 1, 0);
    alpha.accumulate(&accAlpha, &a, w, 1, 0);
    total += s.w;
  }
  const float inv[3] = {1.0f / total, 1.0f / total, 1.0f / total};
  main.scale(accMain, inv, 0);
  alpha.scale(&accAlpha, inv, 0);
  IndexFragment sum;
  sum.floats = {2};
  sum.setValueByIndex(1, accMain);
  float a3[3] = {accAlpha, 0, 0};
  sum.setValueByIndex(2, a3);
  float pixel[3] = {-1, -1, -1}, pa = -1.0f;
  main.storePixel(0, 0, pixel, nullptr, &sum, 1.0f, 1);
  alpha.storePixel(0, 0, &pa, nullptr, &sum, 1.0f, 2);
  // (0.8 * 0.5 + 0.4 * 0.25) / 0.75, not darkened by the coverage 0.75.
  EXPECT_NEAR(pixel[0], (0.8f * 0.5f + 0.4f * 0.25f) / 0.75f, 1e-6f);
  EXPECT_NEAR(pixel[1], (0.4f * 0.5f + 0.2f * 0.25f) / 0.75f, 1e-6f);
  EXPECT_NEAR(pa, 0.75f, 1e-6f);
  // A pixel no selected sample reached: black, alpha 0.
  IndexFragment empty;
  empty.floats = {2};
  const float zero[3] = {0, 0, 0};
  empty.setValueByIndex(1, zero);
  empty.setValueByIndex(2, zero);
  main.storePixel(0, 0, pixel, nullptr, &empty, 1.0f, 1);
  alpha.storePixel(0, 0, &pa, nullptr, &empty, 1.0f, 2);
  EXPECT_EQ(pixel[0], 0.0f);
  EXPECT_EQ(pa, 0.0f);
  // Mode 1 copies, and leaves the scale alone.
  float d[3] = {1, 1, 1};
  const float s[3] = {0.5f, 0.25f, 0.125f}, w[3] = {0.1f, 0.1f, 0.1f};
  main.accumulate(d, s, w, 1, 1);
  main.scale(d, w, 1);
  EXPECT_EQ(d[2], 0.125f);
  // Without an alpha channel the weights go per component.
  main.alphaIndex = -1;
  float e3[3] = {0, 0, 0};
  const float wc[3] = {1.0f, 0.5f, 0.0f};
  main.accumulate(e3, s, wc, 1, 0);
  EXPECT_EQ(e3[0], 0.5f);
  EXPECT_EQ(e3[1], 0.125f);
  EXPECT_EQ(e3[2], 0.0f);
}

TEST_F(ObjectSelect, ScenesWithoutTheFlagLoadWithoutColourMapping) {
  // Saved now: the flag is kept, colour mapping stays on.
  KaloObjectSelectElement* loaded = make<KaloObjectSelectElement>(objectSelectClassDesc());
  MemorySave save;
  e->Save(&save);
  {
    MemoryLoad load(save.Bytes().data(), save.Bytes().size());
    ASSERT_EQ(loaded->Load(&load), IO_OK);
    load.RunPostLoadCallbacks();
  }
  EXPECT_EQ(loaded->colorMappingValid, 1);
  EXPECT_EQ(loaded->GetParamBlock(0)->GetInt(KaloElements::kColorMapping, 0), 1);
  // An older scene: the special-effect record alone, no 0x2328.
  MemorySave old;
  old.BeginChunk(KaloElements::kSpecialFXNameChunk);
  old.WriteWString(u"Old");
  old.EndChunk();
  KaloObjectSelectElement* older = make<KaloObjectSelectElement>(objectSelectClassDesc());
  {
    MemoryLoad load(old.Bytes().data(), old.Bytes().size());
    ASSERT_EQ(older->Load(&load), IO_OK);
    load.RunPostLoadCallbacks();
  }
  EXPECT_EQ(older->GetParamBlock(0)->GetInt(KaloElements::kColorMapping, 0), 0);
  EXPECT_EQ(older->colorMappingValid, 1);
  // Registered, its channel is not colour mapped.
  older->registerChannel(&core, 0);
  EXPECT_EQ(older->mainChannel.getFlags(), 4);
  loaded->DeleteMe();
  older->DeleteMe();
}

TEST_F(ObjectSelect, HookLeavesAtRenderEnd) {
  auto& list = core.getSequenceData()->intersectionShaders.afterShade;
  const std::size_t before = list.size();
  begin();
  begin();
  EXPECT_EQ(list.size(), before + 1) << "hooked once";
  e->unregister();
  EXPECT_EQ(list.size(), before);
}

struct MultiMatte : ::testing::Test {
  MultiMatte() : m(make<ChanMatte>(multiMatteClassDesc())) { root.SetIsRootNode(TRUE); }
  ~MultiMatte() override {
    m->DeleteMe();
    for (INode* n : nodes) delete n;
  }
  INode* node() {
    INode* n = new INode();
    root.AttachChild(n, FALSE);
    nodes.push_back(n);
    return n;
  }
  IParamBlock2* pb() { return m->GetParamBlock(0); }
  std::array<float, 3> sample(int gbuffer, INode* n, KUtils::Color transparency = KUtils::Color(0.0f)) {
    Sample s;
    s.rc.gbufferId = gbuffer;
    s.rc.node = n;
    s.rc.result.transparency = transparency;
    m->afterShade(s.rc);
    return s.frag.at(m->getChannelIndex());
  }
  void begin() {
    m->registerChannel(&core, 0);
    m->readSettings();
  }
  INode root;
  std::vector<INode*> nodes;
  ChanMatte* m;
  KUtils::KaloCore core;
};

TEST_F(MultiMatte, DefaultsAndIds) {
  EXPECT_EQ(MSTR(m->ElementName()), MSTR(u"MultiMatteElement"));
  begin();
  using A = std::array<float, 3>;
  EXPECT_EQ(sample(1, nullptr), (A{1, 0, 0}));
  EXPECT_EQ(sample(2, nullptr), (A{0, 1, 0}));
  EXPECT_EQ(sample(3, nullptr), (A{0, 0, 1}));
  EXPECT_EQ(sample(0, nullptr), (A{0, 0, 0}));
  EXPECT_EQ(sample(4, nullptr), (A{0, 0, 0}));
  // Half transparent: 0.5 where selected; fully: nothing.
  EXPECT_EQ(sample(1, nullptr, KUtils::Color(0.5f)), (A{0.5f, 0, 0}));
  EXPECT_EQ(sample(1, nullptr, KUtils::Color(1.0f)), (A{0, 0, 0}));
  // R_gbufID 0: objects without an id are red.
  pb()->SetValue(kRedId, 0, 0);
  begin();
  EXPECT_EQ(sample(0, nullptr), (A{1, 0, 0}));
  // An id flag off: the (empty include) list decides.
  pb()->SetValue(kGreenIdOn, 0, 0);
  begin();
  EXPECT_EQ(sample(2, nullptr), (A{0, 0, 0}));
  EXPECT_EQ(m->getFlags(), 4);
}

TEST_F(MultiMatte, ListsAndTheirTypes) {
  INode* a = node();
  INode* b = node();
  INode* c = node();
  for (ParamID id : {kRedIdOn, kGreenIdOn, kBlueIdOn}) pb()->SetValue(id, 0, 0);
  // Red: include {b}; green: exclude {b}; blue: empty exclude.
  m->lists[0].list.AddNode(b);
  m->lists[1].list.AddNode(b);
  m->lists[1].list.SetFlag(NT_INCLUDE, FALSE);
  m->lists[2].list.SetFlag(NT_INCLUDE, FALSE);
  begin();
  using A = std::array<float, 3>;
  EXPECT_EQ(sample(0, b), (A{1, 0, 1}));
  EXPECT_EQ(sample(0, a), (A{0, 1, 1}));
  EXPECT_EQ(sample(0, c), (A{0, 1, 1}));
  EXPECT_EQ(sample(0, nullptr), (A{0, 1, 1})) << "no node: not found";
  // An id match wins over the list: b is excluded from green but carries
  // the green id.
  pb()->SetValue(kGreenIdOn, 0, 1);
  begin();
  EXPECT_EQ(sample(2, b), (A{1, 1, 1}));
  // An empty include list: 0 everywhere.
  m->lists[0].list.Clear();
  begin();
  EXPECT_EQ(sample(0, b)[0], 0.0f);
}

TEST_F(MultiMatte, ScriptInterface) {
  auto* fp = static_cast<FPInterface*>(m->GetInterface(kMultiMatteInterfaceID));
  ASSERT_NE(fp, nullptr);
  INode* a = node();
  INode* b = node();
  FPParams set;
  FPValue tab;
  tab.type = TYPE_INODE_TAB;
  tab.tab = {FPValue::Pointer(TYPE_INODE, a), FPValue::Pointer(TYPE_INODE, b)};
  set.params = {tab};
  FPValue r;
  EXPECT_EQ(fp->Invoke(5, 0, r, &set), FPS_OK);  // greenList
  EXPECT_EQ(m->lists[1].list.Count(), 2);
  EXPECT_EQ(fp->Invoke(4, 0, r, nullptr), FPS_OK);
  ASSERT_EQ(r.tab.size(), 2u);
  EXPECT_EQ(r.tab[1].ptr, b);
  EXPECT_EQ(fp->Invoke(6, 0, r, nullptr), FPS_OK);
  EXPECT_EQ(r.i, 1) << "new lists include";
  FPParams zero;
  zero.params = {FPValue::Int(0)};
  EXPECT_EQ(fp->Invoke(11, 0, r, &zero), FPS_OK);  // blueListType
  EXPECT_FALSE(m->lists[2].list.TestFlag(NT_INCLUDE));
  EXPECT_EQ(fp->Invoke(10, 0, r, nullptr), FPS_OK);
  EXPECT_EQ(r.i, 0);
  // Every setter called without its argument fails as the host's argument
  // array does when read past its end, the list left as it was.
  m->lists[0].list.SetFlag(NT_INCLUDE, TRUE);
  for (const FunctionID setter : {1, 3, 5, 7, 9, 11}) {
    SCOPED_TRACE(setter);
    EXPECT_THROW(fp->Invoke(setter, 0, r, nullptr), MaxSDK::Util::TabOutOfRangeException);
    FPParams none;
    EXPECT_THROW(fp->Invoke(setter, 0, r, &none), MaxSDK::Util::TabOutOfRangeException);
  }
  EXPECT_TRUE(m->lists[0].list.TestFlag(NT_INCLUDE));
  EXPECT_EQ(fp->Invoke(12, 0, r, nullptr), FPS_NO_SUCH_FUNCTION);
  EXPECT_EQ(FPS_NO_SUCH_FUNCTION, -1);
}

TEST_F(MultiMatte, SavedListsLoadAndOldNameTablesToo) {
  INode* a = node();
  m->lists[0].list.AddNode(a);
  m->lists[2].list.SetFlag(NT_INCLUDE, FALSE);
  MemorySave save;
  ASSERT_EQ(m->Save(&save), IO_OK);
  ChanMatte* back = make<ChanMatte>(multiMatteClassDesc());
  {
    MemoryLoad load(save.Bytes().data(), save.Bytes().size());
    ASSERT_EQ(back->Load(&load), IO_OK);
    load.RunPostLoadCallbacks();
  }
  EXPECT_FALSE(back->lists[2].list.TestFlag(NT_INCLUDE));
  EXPECT_TRUE(back->lists[1].list.TestFlag(NT_INCLUDE));
  back->DeleteMe();
  // A damaged list chunk ends the load with an error.
  std::vector<unsigned char> bad = save.Bytes();
  bad.resize(bad.size() - 3);
  ChanMatte* broken = make<ChanMatte>(multiMatteClassDesc());
  MemoryLoad load(bad.data(), bad.size());
  EXPECT_NE(broken->Load(&load), IO_OK);
  broken->DeleteMe();
}

TEST_F(MultiMatte, AnOlderScenesNameTableBecomesTheList) {
  Interface* ip = GetCOREInterface();
  INode* named = ip->CreateObjectNode(nullptr);
  named->SetName(u"MatteOldNode");
  // Green as an older host saved it: a name table of one node, exclude.
  MemorySave old;
  old.BeginChunk(KaloElements::kSpecialFXNameChunk);
  old.WriteWString(u"Old");
  old.EndChunk();
  old.BeginChunk(kChunkGreenList);
  old.BeginChunk(kChunkNameTab);
  old.BeginChunk(0x4d01);
  const ULONG flags = NT_AFFECT_ILLUM;
  old.Write(&flags, 4, nullptr);
  old.EndChunk();
  old.BeginChunk(0x4d02);
  old.WriteWString(u"MatteOldNode");
  old.EndChunk();
  old.EndChunk();
  old.EndChunk();
  ChanMatte* back = make<ChanMatte>(multiMatteClassDesc());
  {
    MemoryLoad load(old.Bytes().data(), old.Bytes().size());
    ASSERT_EQ(back->Load(&load), IO_OK);
    load.RunPostLoadCallbacks();
  }
  EXPECT_EQ(static_cast<MaxRenderElement*>(back)->name, MSTR(u"Old"));
  ASSERT_EQ(back->lists[1].list.Count(), 1);
  EXPECT_EQ(back->lists[1].list[0], named);
  EXPECT_FALSE(back->lists[1].list.TestFlag(NT_INCLUDE));
  EXPECT_EQ(back->lists[0].list.Count(), 0);
  back->DeleteMe();
}

TEST_F(MultiMatte, CloneKeepsTheListsAndTheBlock) {
  INode* a = node();
  m->lists[0].list.AddNode(a);
  m->lists[0].list.SetFlag(NT_INCLUDE, FALSE);
  pb()->SetValue(kBlueId, 0, 9);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = dynamic_cast<ChanMatte*>(m->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetParamBlock(0)->GetInt(kBlueId, 0), 9);
  EXPECT_NE(copy->GetParamBlock(0), pb());
  ASSERT_EQ(copy->lists[0].list.Count(), 1);
  EXPECT_EQ(copy->lists[0].list[0], a);
  EXPECT_FALSE(copy->lists[0].list.TestFlag(NT_INCLUDE));
  EXPECT_TRUE(copy->lists[1].list.TestFlag(NT_INCLUDE));
  EXPECT_EQ(copy->lists[1].list.Count(), 0);
  // The copy's lists are its own.
  copy->lists[0].list.Clear();
  EXPECT_EQ(m->lists[0].list.Count(), 1);
  copy->DeleteMe();
}

TEST_F(MultiMatte, RolloutButtonsEditTheLists) {
  Interface* ip = GetCOREInterface();
  INode* pick = ip->CreateObjectNode(nullptr);
  pick->SetName(u"MattePick");
  IRenderElementParamDlg* dlg = m->CreateParamDialog(nullptr);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->GetThing(), m);
  EXPECT_EQ(dlg->ClassID(), Class_ID(0x2fbc1433, 0x275c59e3));
  IParamMap2* map = pb()->GetMap(0);
  ASSERT_NE(map, nullptr);
  // Behind the parameters, the About rollout of dialog 117 with the
  // element's title, rolled up; the parameters open.
  const std::vector<HWND> rollups = hostdriver::CommandPanelRollups();
  ASSERT_GE(rollups.size(), 2u);
  EXPECT_EQ(rollups[rollups.size() - 2], map->GetHWnd());
  EXPECT_EQ(hostdriver::CommandPanelRollupFlags(map->GetHWnd()) & APPENDROLL_CLOSED, 0u);
  EXPECT_EQ(hostdriver::CommandPanelRollupFlags(rollups.back()) & APPENDROLL_CLOSED, DWORD(APPENDROLL_CLOSED));
  bool titled = false;
  for (HWND child : win32::Children(rollups.back())) {
    WCHAR text[64] = {0};
    GetWindowTextW(child, text, 64);
    if (std::u16string(text) == u"Multimatte Renderelement") titled = true;
  }
  EXPECT_TRUE(titled);
  // The green button opens the host's dialog on the green list.
  HWND green = GetDlgItem(map->GetHWnd(), listButtonIds()[1]);
  ASSERT_NE(green, nullptr);
  KUtils::testing::queueExcludePick(u"MattePick", IDOK);
  win32::Click(green);
  ASSERT_EQ(m->lists[1].list.Count(), 1);
  EXPECT_EQ(m->lists[1].list[0], pick);
  EXPECT_EQ(m->lists[0].list.Count(), 0);
  EXPECT_EQ(m->lists[2].list.Count(), 0);
  // Pointed at another element, the buttons edit that one's lists.
  ChanMatte* other = make<ChanMatte>(multiMatteClassDesc());
  dlg->SetThing(other);
  KUtils::testing::queueExcludePick(u"MattePick", IDOK);
  win32::Click(GetDlgItem(other->GetParamBlock(0)->GetMap(0)->GetHWnd(), listButtonIds()[2]));
  EXPECT_EQ(other->lists[2].list.Count(), 1);
  EXPECT_EQ(m->lists[2].list.Count(), 0);
  dlg->DeleteThis();
  other->DeleteMe();
}

TEST_F(MultiMatte, HookLeavesAtRenderEnd) {
  auto& list = core.getSequenceData()->intersectionShaders.afterShade;
  begin();
  ASSERT_EQ(std::count(list.begin(), list.end(), static_cast<KUtils::KaloAfterShadeCallback*>(m)), 1);
  m->unregister();
  EXPECT_EQ(std::count(list.begin(), list.end(), static_cast<KUtils::KaloAfterShadeCallback*>(m)), 0);
}

}  // namespace
