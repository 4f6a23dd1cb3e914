// The host-side base of the renderer's lights in a render: a light class on
// KRenderLightInterface hands out its include/exclude mixin through
// GetInterface, and what a script sets through it is the light's own list,
// which the light pipeline honours; the chunks the lights keep in a scene.
#include <gtest/gtest.h>

#include <algorithm>

#include "kalo/lights.h"
#include "krender/krenderlight.h"
#include "krender/krenderlightinterface.h"
#include "max/max.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

// The smallest light a deliverable could make on the base: an omni of
// colour 1 whose state is fixed; everything else answers defaults.
class PlainLight : public KRenderLightInterface {
 public:
  Class_ID ClassID() override { return Class_ID(0x1c2d3e4f, 0x5a6b7c8d); }
  RefResult EvalLightState(TimeValue, Interval&, LightState* ls) override {
    if (!ls) return REF_FAIL;
    const Matrix3 tm = ls->tm;
    *ls = LightState();
    ls->tm = tm;
    ls->type = OMNI_LGT;
    ls->on = TRUE;
    ls->color = ::Color(1.0f, 1.0f, 1.0f);
    ls->intens = 1.0f;
    ls->affectDiffuse = TRUE;
    ls->affectSpecular = TRUE;
    return REF_SUCCEED;
  }
  void SetUseLight(int) override {}
  BOOL GetUseLight() override { return TRUE; }
  void SetHotspot(TimeValue, float) override {}
  float GetHotspot(TimeValue, Interval&) override { return 0.0f; }
  void SetFallsize(TimeValue, float) override {}
  float GetFallsize(TimeValue, Interval&) override { return 0.0f; }
  void SetRGBColor(TimeValue, Point3) override {}
  Point3 GetRGBColor(TimeValue, Interval&) override { return Point3(1, 1, 1); }
  void SetIntensity(TimeValue, float) override {}
  float GetIntensity(TimeValue, Interval&) override { return 1.0f; }
  int Type() override { return OMNI_LIGHT; }
  BOOL IsSpot() override { return FALSE; }
  BOOL IsDir() override { return FALSE; }
  int GetSpotShape() override { return 0; }
  int GetOvershoot() override { return 0; }
  int GetShadowType() override { return 0; }
  void SetRayBias(TimeValue, float) override {}
  float GetRayBias(TimeValue, Interval&) override { return 0.0f; }
  void SetAffectDiffuse(BOOL) override {}
  BOOL GetAffectDiffuse() override { return TRUE; }
  void SetAffectSpecular(BOOL) override {}
  BOOL GetAffectSpecular() override { return TRUE; }
};

}  // namespace

TEST(RenderLightInterface, SettingsTheRendererIgnoresKeepNothingAndReadPlain) {
  PlainLight light;
  Interval valid = FOREVER;
  light.SetAtten(0, 0, 5.0f);
  light.SetTDist(0, 7.0f);
  light.SetAspect(0, 3.0f);
  light.SetConeDisplay(1, 1);
  light.SetUseAtten(1);
  light.SetUseAttenNear(1);
  light.SetDecayType(TRUE);
  light.SetDecayRadius(0, 9.0f);
  light.SetShadowType(3);
  light.SetAmbientOnly(TRUE);
  EXPECT_EQ(light.GetAtten(0, 0, valid), 0.0f);
  EXPECT_EQ(light.GetTDist(0, valid), 0.0f);
  EXPECT_EQ(light.GetAspect(0, valid), 1.0f);
  EXPECT_FALSE(light.GetConeDisplay());
  EXPECT_FALSE(light.GetUseAtten());
  EXPECT_FALSE(light.GetUseAttenNear());
  EXPECT_FALSE(light.GetDecayType());
  EXPECT_EQ(light.GetDecayRadius(0, valid), 0.0f);
  EXPECT_FALSE(light.GetAmbientOnly());
  EXPECT_FALSE(light.SetColorControl(nullptr));
  EXPECT_EQ(light.GetColorControl(), nullptr);
}

TEST(RenderLightInterface, GetInterfaceHandsOutTheMixinOverTheLightsOwnListAndTheRenderHonoursIt) {
  INode root;
  root.SetIsRootNode(TRUE);
  auto* lampNode = new INode();
  auto* floorNode = new INode();
  auto* otherLampNode = new INode();
  root.AttachChild(lampNode, FALSE);
  root.AttachChild(floorNode, FALSE);
  root.AttachChild(otherLampNode, FALSE);
  auto* light = new PlainLight();
  auto* other = new PlainLight();
  lampNode->SetObjectRef(light);
  otherLampNode->SetObjectRef(other);
  Point3 pos(0, 0, 4);
  lampNode->GetTMController()->GetPositionController()->SetValue(0, &pos);

  // The mixin by its id, as scripts and the suite reach it; other ids get
  // the host light's own answer.
  auto* mixin = dynamic_cast<KRenderLightIncludeExclude*>(light->GetInterface(KRENDER_LIGHT_INCLUDE_EXCLUDE_ID));
  ASSERT_NE(mixin, nullptr);
  EXPECT_EQ(mixin, &light->includeExclude);
  EXPECT_EQ(mixin->GetID(), KRENDER_LIGHT_INCLUDE_EXCLUDE_ID);
  EXPECT_NE(other->GetInterface(KRENDER_LIGHT_INCLUDE_EXCLUDE_ID), mixin) << "each light has its own";
  EXPECT_EQ(light->GetInterface(Interface_ID(0x013f63de, 0x4e1e7d3c)), nullptr);
  EXPECT_EQ(light->GetExclList(), &light->GetExclusionList());

  RenderSetup f(1);
  TestLambertMtl white;
  white.color = Color(1.0f);
  const int W = 5;
  f.addFloorView(&white, W, floorNode);
  KaloLightPipeline pipe;
  pipe.renderBegin({lampNode}, f.core);
  KaloFrameData frame;
  pipe.frameBegin(0, frame, f.core);
  ASSERT_EQ(frame.lights.size(), 1u);
  f.scene.addLight(frame.lights[0]);
  auto centre = [&] {
    std::vector<float> img = f.render(W, W);
    EXPECT_FALSE(img.empty());
    return img.empty() ? -1.0f : pixelAt(img, W, W / 2, W / 2).r;
  };
  EXPECT_NEAR(centre(), 1.0f, 1e-4f);

  // A script excludes the floor through the mixin: the floor goes dark.
  FPParams set;
  FPValue nodes;
  nodes.type = TYPE_INODE_TAB;
  nodes.tab.push_back(FPValue::Pointer(TYPE_INODE, floorNode));
  set.params.push_back(nodes);
  FPValue r;
  ASSERT_EQ(mixin->Invoke(1, r, &set), FPS_OK);
  EXPECT_EQ(light->GetExclusionList().Count(), 1);
  EXPECT_EQ(other->GetExclusionList().Count(), 0);
  EXPECT_EQ(centre(), 0.0f);
  // Shadows only: the floor is lit again.
  FPParams type;
  type.params.push_back(FPValue::Int(kIncludeExcludeShadows));
  ASSERT_EQ(mixin->Invoke(5, r, &type), FPS_OK);
  EXPECT_NEAR(centre(), 1.0f, 1e-4f);
  // Both again, as an include list: the floor alone is lit; a list of
  // another node alone leaves it dark.
  FPParams both;
  both.params.push_back(FPValue::Int(kIncludeExcludeBoth));
  ASSERT_EQ(mixin->Invoke(5, r, &both), FPS_OK);
  ASSERT_EQ(mixin->Invoke(3, r, &set), FPS_OK);
  EXPECT_NEAR(centre(), 1.0f, 1e-4f);
  set.params[0].tab[0] = FPValue::Pointer(TYPE_INODE, otherLampNode);
  ASSERT_EQ(mixin->Invoke(3, r, &set), FPS_OK);
  EXPECT_EQ(centre(), 0.0f);
  pipe.renderEnd(f.core);
}

// A light's scene chunks, written as a stream of (id, bytes) chunks.
std::vector<unsigned char> chunks(const std::vector<std::pair<USHORT, std::vector<unsigned char>>>& parts) {
  MemorySave out;
  ULONG nb = 0;
  for (const auto& [id, bytes] : parts) {
    out.BeginChunk(id);
    if (!bytes.empty()) out.Write(bytes.data(), ULONG(bytes.size()), &nb);
    out.EndChunk();
  }
  return out.Bytes();
}

TEST(RenderLightInterface, SceneChunksKeepTheListAndTheValueAndRejectWhatIsBroken) {
  PlainLight saved;
  saved.exclList.SetFlag(NT_INCLUDE, TRUE);
  saved.exclList.SetFlag(NT_AFFECT_SHADOWCAST, FALSE);
  MemorySave out;
  ASSERT_EQ(saved.saveLightChunks(&out, 0x01020304), IO_OK);
  ASSERT_TRUE(out.Balanced());
  const std::vector<unsigned char> whole = out.Bytes();

  const std::vector<unsigned char> value = {7, 0, 0, 0};
  // The list's chunk with a flags chunk (0x4e01) two bytes long.
  MemorySave broken;
  broken.BeginChunk(0x200);
  broken.BeginChunk(0x4e01);
  ULONG nb = 0;
  const unsigned short half = 1;
  broken.Write(&half, 2, &nb);
  broken.EndChunk();
  broken.EndChunk();
  broken.BeginChunk(0x300);
  broken.Write(value.data(), 4, &nb);
  broken.EndChunk();

  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool strict;
    IOResult result;
    int value;  // before the load: 42
    bool include;
  } const cases[] = {
      {"saved, strict", whole, true, IO_OK, 0x01020304, true},
      {"saved, lenient", whole, false, IO_OK, 0x01020304, true},
      {"unknown chunks skipped", chunks({{0x777, {1, 2, 3}}, {0x300, value}, {0x778, {}}}), true, IO_OK, 7, false},
      {"no value chunk", chunks({{0x300 + 1, value}}), true, IO_OK, 42, false},
      {"short value, strict", chunks({{0x300, {7, 0}}}), true, IO_ERROR, 42, false},
      {"short value, lenient", chunks({{0x300, {7, 0}}, {0x777, {}}}), false, IO_OK, 42, false},
      {"longer value reads its first 4 bytes", chunks({{0x300, {9, 0, 0, 0, 5, 5}}}), true, IO_OK, 9, false},
      {"broken list, strict", broken.Bytes(), true, IO_ERROR, 42, false},
      {"broken list, lenient", broken.Bytes(), false, IO_ERROR, 42, false},
      {"truncated", std::vector<unsigned char>(whole.begin(), whole.end() - 1), false, IO_ERROR, -1, false},
  };
  for (const Case& c : cases) {
    PlainLight loaded;
    int v = 42;
    MemoryLoad in(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(loaded.loadLightChunks(&in, v, c.strict), c.result) << c.name;
    if (c.value != -1) {
      EXPECT_EQ(v, c.value) << c.name;
    }
    if (c.result == IO_OK) {
      EXPECT_EQ(loaded.exclList.TestFlag(NT_INCLUDE) != 0, c.include) << c.name;
      EXPECT_EQ(loaded.exclList.TestFlag(NT_AFFECT_SHADOWCAST) != 0, !c.include) << c.name;
    }
  }

  // A list that fails to write stops the save before the value.
  MemorySave failing;
  failing.FailWritesAfter(0);
  EXPECT_NE(saved.saveLightChunks(&failing, 5), IO_OK);
  PlainLight reread;
  int v = 42;
  MemoryLoad none(failing.Bytes().data(), failing.Bytes().size());
  reread.loadLightChunks(&none, v, true);
  EXPECT_EQ(v, 42);
}

// A name as an older host wrote it in a name table: UTF-16 with its zero.
std::vector<unsigned char> wide(const std::u16string& s) {
  std::vector<unsigned char> b;
  for (char16_t c : s) {
    b.push_back(static_cast<unsigned char>(c & 0xff));
    b.push_back(static_cast<unsigned char>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

TEST(RenderLightInterface, AnOlderScenesNameTableBecomesTheListAndADamagedOneIsLeftOut) {
  // The nodes the old list names; one sits below another (the lookup goes
  // through the whole tree), one name names no node.
  Interface* ip = GetCOREInterface();
  INode* box = ip->CreateObjectNode(nullptr);
  box->SetName(u"OldListBox");
  INode* child = ip->CreateObjectNode(nullptr);
  child->SetName(u"OldListChild");
  box->AttachChild(child);

  const std::vector<unsigned char> include = {NT_INCLUDE | NT_AFFECT_ILLUM, 0, 0, 0};
  const std::vector<unsigned char> value = {7, 0, 0, 0};
  const std::vector<unsigned char> good = chunks(
      {{0x4d01, include}, {0x4d02, wide(u"OldListBox")}, {0x4d02, wide(u"Gone")}, {0x4d02, wide(u"OldListChild")}});
  // Cut inside its last name: the name chunk claims more than the table holds.
  const std::vector<unsigned char> cut(good.begin(), good.end() - 3);
  std::vector<unsigned char> strayHeader = good;
  strayHeader.insert(strayHeader.end(), {0x02, 0x4d, 0x00});
  const std::vector<unsigned char> oddName =
      chunks({{0x4d01, include}, {0x4d02, wide(u"OldListBox")}, {0x4d02, {'O', 0, 'l'}}});
  const std::vector<unsigned char> shortFlags = chunks({{0x4d01, {1, 0}}, {0x4d02, wide(u"OldListBox")}});
  // The list chunk of a newer scene: an include list of illumination alone.
  MemorySave listOut;
  PlainLight includer;
  includer.exclList.SetFlag(NT_INCLUDE, TRUE);
  includer.exclList.SetFlag(NT_AFFECT_SHADOWCAST, FALSE);
  ASSERT_EQ(includer.saveLightChunks(&listOut, 7), IO_OK);
  const std::vector<unsigned char>& newer = listOut.Bytes();
  auto cat = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool damaged;
    std::vector<INode*> nodes;
    ULONG flags;  // of the list after the post-load step
  } const cases[] = {
      {"names become nodes, flags kept",
       chunks({{0x100, good}, {0x300, value}}),
       false,
       {box, child},
       NT_INCLUDE | NT_AFFECT_ILLUM},
      {"a list chunk after it wins", cat(chunks({{0x100, good}}), newer), false, {}, NT_INCLUDE | NT_AFFECT_ILLUM},
      {"cut in a name", chunks({{0x100, cut}, {0x300, value}}), true, {}, NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST},
      {"stray header",
       chunks({{0x100, strayHeader}, {0x300, value}}),
       true,
       {},
       NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST},
      {"odd name", chunks({{0x100, oddName}, {0x300, value}}), true, {}, NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST},
      {"short flags", chunks({{0x100, shortFlags}, {0x300, value}}), true, {}, NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST},
      {"a damaged one after a list keeps the list",
       cat(newer, chunks({{0x100, cut}})),
       true,
       {},
       NT_INCLUDE | NT_AFFECT_ILLUM},
  };
  const MSTR message = u"the light's include/exclude list of an older scene is damaged; the light keeps no list";
  for (const Case& c : cases) {
    PlainLight loaded;
    int v = 42;
    MemoryLoad in(c.bytes.data(), c.bytes.size());
    // Nothing else is lost: the load goes on and reads the value after it.
    ASSERT_EQ(loaded.loadLightChunks(&in, v, true), IO_OK) << c.name;
    EXPECT_EQ(v, 7) << c.name;
    const bool reported = std::find(in.Errors().begin(), in.Errors().end(), message) != in.Errors().end();
    EXPECT_EQ(reported, c.damaged) << c.name;
    in.RunPostLoadCallbacks();
    ASSERT_EQ(loaded.exclList.Count(), int(c.nodes.size())) << c.name;
    for (size_t i = 0; i < c.nodes.size(); ++i) EXPECT_EQ(loaded.exclList[int(i)], c.nodes[i]) << c.name;
    EXPECT_EQ(loaded.exclList.Flags(), c.flags) << c.name;
  }
  child->Delete(0);
  box->Delete(0);
}

TEST(RenderLightInterface, TheUnattenuatedStateSetsConeAttenuationAndShapeOnly) {
  LightState ls;
  ls.type = SPOT_LGT;
  ls.color = ::Color(0.25f, 0.5f, 0.75f);
  ls.intens = 3.0f;
  ls.hotsize = 10.0f;
  ls.fallsize = 20.0f;
  ls.useNearAtten = ls.useAtten = TRUE;
  ls.nearAttenStart = ls.nearAttenEnd = ls.attenStart = ls.attenEnd = 5.0f;
  ls.shape = 0;
  ls.aspect = 2.0f;
  ls.overshoot = ls.shadow = ls.on = TRUE;
  ls.extra = 0x120;
  KRenderLightInterface::setUnattenuatedState(ls);
  EXPECT_EQ(ls.hotsize, 0.0f);
  EXPECT_EQ(ls.fallsize, 0.0f);
  EXPECT_EQ(ls.useNearAtten, FALSE);
  EXPECT_EQ(ls.nearAttenStart, 1.0f);
  EXPECT_EQ(ls.nearAttenEnd, 1e20f);
  EXPECT_EQ(ls.useAtten, FALSE);
  EXPECT_EQ(ls.attenStart, 1.0f);
  EXPECT_EQ(ls.attenEnd, 1e20f);
  EXPECT_EQ(ls.shape, 1);
  EXPECT_EQ(ls.aspect, 1.0f);
  EXPECT_EQ(ls.overshoot, FALSE);
  // What the light itself decides stays.
  EXPECT_EQ(ls.type, SPOT_LGT);
  EXPECT_EQ(ls.color.g, 0.5f);
  EXPECT_EQ(ls.intens, 3.0f);
  EXPECT_EQ(ls.shadow, TRUE);
  EXPECT_EQ(ls.on, TRUE);
  EXPECT_EQ(ls.extra, 0x120u);
}

}  // namespace KUtils
