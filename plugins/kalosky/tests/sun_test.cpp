// The sun light object: which sun the scene's users find, what a sun node
// puts into SkyParams, the hotspot rules, the scene chunks with the upgrade
// of old scenes, and the render light's channels and switches.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "lightchunks.h"
#include "max/core/ifnpub.h"
#include "max/core/interface.h"
#include "max/scene/mergemanager.h"
#include "skyplugin.h"

namespace KaloSkyPlugin {
namespace {

// A root with suns (and other lights) under it, in a given shape.
struct SunScene {
  INode root;
  SunScene() {
    root.SetIsRootNode(TRUE);
    root.SetName(u"root");
  }
  INode* add(INode* parent, const char16_t* name, bool enabled, bool hidden = false, Object* obj = nullptr) {
    auto* n = new INode();
    n->SetName(name);
    KaloSun* s = nullptr;
    if (!obj) {
      s = new KaloSun();
      s->pblock->SetValue(kSunEnabled, 0, enabled ? TRUE : FALSE);
      obj = s;
    }
    n->SetObjectRef(obj);
    n->Hide(hidden ? TRUE : FALSE);
    parent->AttachChild(n, FALSE);
    return n;
  }
};

Matrix3 facing(const Point3& z, const Point3& at) {
  const Point3 w = z / std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z);
  Point3 u = std::fabs(w.z) < 0.9f ? CrossProd(Point3(0, 0, 1), w) : CrossProd(Point3(1, 0, 0), w);
  u = u / std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
  return Matrix3(u, CrossProd(w, u), w, at);
}

}  // namespace

TEST(FindSceneSun, OrderOfTheWalk) {
  struct Case {
    const char* what;
    // Per child of the root in attach order: enabled, hidden; one child of
    // the first child.
    bool e0, h0, e1, h1, eChild;
    bool acceptHidden;
    const char16_t* want;
  } const cases[] = {
      {"two enabled: the last child first", true, false, true, false, false, false, u"b"},
      {"only disabled: the first met", false, false, false, false, false, false, u"b"},
      {"a hidden enabled one is passed", true, false, true, true, false, false, u"a"},
      {"unless hidden ones are accepted", true, false, true, true, false, true, u"b"},
      {"depth first: a's child before a", false, false, false, false, true, false, u"a1"},
      {"only hidden, none accepted", true, true, true, true, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SunScene s;
    INode* a = s.add(&s.root, u"a", c.e0, c.h0);
    s.add(a, u"a1", c.eChild, c.h0);
    s.add(&s.root, u"b", c.e1, c.h1);
    INode* got = findSceneSun(&s.root, c.acceptHidden);
    if (!c.want)
      EXPECT_EQ(got, nullptr) << c.what;
    else
      ASSERT_NE(got, nullptr) << c.what;
    if (got && c.want) {
      EXPECT_EQ(MSTR(got->GetName()), MSTR(c.want)) << c.what;
    }
  }
  SunScene empty;
  EXPECT_EQ(findSceneSun(&empty.root, true), nullptr);
}

TEST(SunParams, FromTheNodeAndTheBlock) {
  SunScene s;
  INode* n = s.add(&s.root, u"sun", true);
  KaloSun* sun = static_cast<KaloSun*>(n->GetObjectRef());
  const Point3 toSun(1, -2, 3);
  n->SetNodeTM(0, facing(toSun, Point3(5, 6, 7)));
  sun->pblock->SetValue(kSunTurbidity, 0, 6.5f);
  sun->pblock->SetValue(kSunSkyModel, 0, 1);
  sun->pblock->SetValue(kSunFilterColor, 0, Color(1.0f, 0.5f, 0.25f));
  SkyParams p;
  p.unitsMult = 7.0f;  // not the sun's to set
  Interval valid = FOREVER;
  sun->fillSkyParams(n, 0, p, valid);
  const float len = std::sqrt(14.0f);
  EXPECT_NEAR(p.sunDir.x, 1 / len, 1e-6f);
  EXPECT_NEAR(p.sunDir.z, 3 / len, 1e-6f);
  EXPECT_EQ(p.sunPosition, KUtils::Vector(5, 6, 7));
  EXPECT_EQ(p.turbidity, 6.5f);
  EXPECT_EQ(p.skyModel, 1);
  EXPECT_EQ(p.sunFilterColor, KUtils::Color(1.0f, 0.5f, 0.25f));
  EXPECT_EQ(p.shadowSubdivs, 3);
  EXPECT_FLOAT_EQ(p.shadowBias, 0.2f);
  EXPECT_NEAR(p.blendCos, 0.1f, 1e-6f);
  EXPECT_EQ(p.photonDistance, 0.0f);  // no target
  EXPECT_EQ(p.unitsMult, 7.0f);
  EXPECT_EQ(p.colorSpace, 1);
  // Blend angles at the ends of the range.
  sun->pblock->SetValue(kSunBlendAngle, 0, 0.0f);
  sun->fillSkyParams(n, 0, p, valid);
  EXPECT_NEAR(p.blendCos, -4.37e-8f, 1e-7f);
  sun->pblock->SetValue(kSunBlendAngle, 0, 90.0f);
  sun->fillSkyParams(n, 0, p, valid);
  EXPECT_EQ(p.blendCos, 1.0f);
  // With a target the light rays start at its distance.
  auto* target = new INode();
  s.root.AttachChild(target, FALSE);
  target->SetNodeTM(0, Matrix3(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(5, 6, 17)));
  n->SetTargetNodePair(target);
  n->SetNodeTM(0, facing(toSun, Point3(5, 6, 7)));
  sun->fillSkyParams(n, 0, p, valid);
  EXPECT_NEAR(p.photonDistance, 10.0f, 1e-4f);
  // Another node's object, or none: the defaults.
  fillSkyParamsFromNode(nullptr, 0, p, valid);
  EXPECT_EQ(p.turbidity, 3.0f);
  EXPECT_EQ(p.unitsMult, 1.0f);
}

TEST(SunLight, HotspotAndFalloffRules) {
  KaloSun sun;
  Interval v = FOREVER;
  sun.SetHotspot(0, 50.0f);
  EXPECT_EQ(sun.hotspot, 44.0f);
  sun.SetFallsize(0, 0.2f);
  EXPECT_EQ(sun.GetFallsize(0, v), 1.5f);
  EXPECT_EQ(sun.hotspot, 0.5f);
  // The smallest falloff kept as given is 0.5 itself.
  sun.SetFallsize(0, 0.5f);
  EXPECT_EQ(sun.GetFallsize(0, v), 0.5f);
  sun.SetFallsize(0, 500.0f);
  EXPECT_EQ(sun.GetFallsize(0, v), 179.5f);
  sun.SetHotspot(0, 0.1f);
  EXPECT_EQ(sun.hotspot, 0.5f);
  EXPECT_EQ(sun.GetHotspot(0, v), 0.5f);
  EXPECT_EQ(sun.Type(), DIR_LIGHT);
  EXPECT_EQ(sun.GetShadowType(), 0xffff);
  sun.SetUseLight(FALSE);
  EXPECT_EQ(sun.pblock->GetInt(kSunEnabled, 0), FALSE);
}

TEST(SunLight, ScenesWithAndWithoutTheVersionChunk) {
  struct Case {
    bool withVersion;
    int lightingUnits, legacy;
  } const cases[] = {{true, TRUE, FALSE}, {false, FALSE, TRUE}};
  for (const Case& c : cases) {
    KaloSun saved;
    MemorySave out;
    if (c.withVersion) {
      ASSERT_EQ(saved.Save(&out), IO_OK);
    } else {
      out.BeginChunk(0x200);
      ASSERT_EQ(saved.exclList.Save(&out), IO_OK);
      out.EndChunk();
      out.BeginChunk(0x777);  // unknown chunks are skipped
      out.EndChunk();
    }
    KaloSun loaded;
    MemoryLoad in(out.Bytes().data(), out.Bytes().size());
    ASSERT_EQ(loaded.Load(&in), IO_OK);
    in.RunPostLoadCallbacks();
    EXPECT_EQ(loaded.pblock->GetInt(kSunLightingUnits, 0), c.lightingUnits) << c.withVersion;
    EXPECT_EQ(loaded.pblock->GetInt(kSunLegacy10, 0), c.legacy);
    EXPECT_EQ(loaded.sceneVersion, 1);
    // Saved again, the scene keeps what it holds on the next load.
    MemorySave again;
    ASSERT_EQ(loaded.Save(&again), IO_OK);
    KaloSun second;
    MemoryLoad in2(again.Bytes().data(), again.Bytes().size());
    ASSERT_EQ(second.Load(&in2), IO_OK);
    in2.RunPostLoadCallbacks();
    EXPECT_EQ(second.sceneVersion, 1);
  }
}

TEST(SunRenderLight, ChannelsByKindAndTheSwitches) {
  SunScene s;
  INode* n = s.add(&s.root, u"sun", true);
  n->SetNodeTM(0, facing(Point3(0.3f, 0.2f, 1.0f), Point3(0, 0, 0)));
  KaloSun* sun = static_cast<KaloSun*>(n->GetObjectRef());
  std::unique_ptr<ObjLightDesc> d(sun->CreateLightDesc(n));
  auto* desc = dynamic_cast<KaloSunObjLightDesc*>(d.get());
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->GetInterface(KUtils::KRENDER_LIGHT_INTERFACE_ID), static_cast<KUtils::KRenderLight*>(desc));
  EXPECT_EQ(desc->queryInt(), 4);
  desc->addRenderChannel(0x0C05);
  desc->addRenderChannel(0x1005);
  desc->addRenderChannel(7);
  desc->addRenderChannel((1 << 10) | 9);
  RendContext rc;
  ASSERT_EQ(desc->Update(0, rc, nullptr, TRUE, TRUE), 1);
  ASSERT_EQ(desc->channelLists[3].count(), 1);
  EXPECT_EQ(desc->channelLists[3][0], 5);
  ASSERT_EQ(desc->channelLists[0].count(), 2);
  EXPECT_EQ(desc->channelLists[0][0], 5);
  EXPECT_EQ(desc->channelLists[0][1], 7);
  EXPECT_EQ(desc->channelLists[1][0], 9);
  EXPECT_EQ(desc->channelLists[2].count(), 0);
  // Updated again, the lists are made anew, not appended to.
  desc->Update(0, rc, nullptr, TRUE, TRUE);
  EXPECT_EQ(desc->channelLists[0].count(), 2);
  // No tone operator: pi / 1500; no render global context: no pools.
  ASSERT_TRUE(desc->skyModelHolder);
  EXPECT_FLOAT_EQ(desc->skyModelHolder->params.unitsMult, 0.0020943952f);
  EXPECT_EQ(desc->params.channelLists[3], &desc->channelLists[3]);
}

}  // namespace KaloSkyPlugin

namespace KaloSkyPlugin {

TEST(SunLight, CloneKeepsTheParametersNotTheExclusionList) {
  auto* sun = new KaloSun();
  sun->pblock->SetValue(kSunTurbidity, 0, 9.0f);
  sun->sceneVersion = 1;
  INode other;
  sun->exclList.AddNode(&other);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloSun*>(sun->Clone(remap));
  remap.DeleteThis();
  EXPECT_EQ(copy->pblock->GetFloat(kSunTurbidity, 0), 9.0f);
  EXPECT_NE(copy->pblock, sun->pblock);
  EXPECT_EQ(copy->sceneVersion, 1);
  EXPECT_EQ(copy->exclList.Count(), 0);
  EXPECT_EQ(sun->exclList.Count(), 1);
  copy->DeleteMe();
  sun->DeleteMe();
}

TEST(SunLight, AShortVersionChunkReadsAsAnOldScene) {
  const std::vector<unsigned char> bytes = KaloMaterialsTesting::shortSceneValueChunk();
  KaloSun loaded;
  MemoryLoad in(bytes.data(), bytes.size());
  ASSERT_EQ(loaded.Load(&in), IO_OK);
  in.RunPostLoadCallbacks();
  EXPECT_EQ(loaded.pblock->GetInt(kSunLegacy10, 0), TRUE);
  EXPECT_EQ(loaded.pblock->GetInt(kSunLightingUnits, 0), FALSE);
  EXPECT_EQ(loaded.sceneVersion, 1);
}

}  // namespace KaloSkyPlugin

namespace KaloSkyPlugin {

// What the host asks of the sun beside its light: the misspelt script alias
// of "affect_specular", the natural-light interface of its class, and a
// merge's node-handle message, which goes no further.
TEST(SunLight, AliasNaturalLightAndTheMergeMessage) {
  KaloSun sun;
  ParamBlockDesc2* d = sun.pblock->GetDesc();
  const int index = d->NameToIndex(u"affect_specualr");
  ASSERT_GE(index, 0);
  EXPECT_EQ(d->IndextoID(index), ParamID(kSunAffectSpecular));
  EXPECT_EQ(index, d->NameToIndex(u"affect_specular"));

  auto* natural = static_cast<FPInterface*>(sunClassDesc()->GetInterface(kNaturalLightInterface));
  ASSERT_NE(natural, nullptr);
  EXPECT_EQ(natural->GetID(), kNaturalLightInterface);
  struct Case {
    const MCHAR* name;
    bool answer;
  } const cases[] = {{u"isSun", true}, {u"isSky", false}};
  for (const Case& c : cases) {
    const FunctionID fid = natural->FindFn(c.name);
    ASSERT_NE(fid, FP_NO_FUNCTION);
    FPValue result;
    EXPECT_EQ(natural->Invoke(fid, result), FPS_OK);
    EXPECT_EQ(result.type, int(TYPE_bool));
    EXPECT_EQ(result.b, c.answer);
  }
  FPValue none;
  EXPECT_EQ(natural->Invoke(FunctionID(2), none), FPS_NO_SUCH_FUNCTION);
  EXPECT_EQ(sunClassDesc()->GetInterface(Interface_ID(1, 2)), nullptr);

  PartID part = PART_ALL;
  EXPECT_EQ(sun.NotifyRefChanged(FOREVER, nullptr, part, REFMSG_NODE_HANDLE_CHANGED, TRUE), REF_STOP);
  EXPECT_EQ(sun.NotifyRefChanged(FOREVER, sun.pblock, part, REFMSG_CHANGE, TRUE), REF_SUCCEED);
}

// A merge brings in nodes whose handles clash with the scene's: the
// exclusion list then names the merged nodes by their new handles, and the
// renumbering message goes no further than the sun.
TEST(SunLight, TheExclusionListFollowsTheNodesAMergeRenumbers) {
  struct Merge : IMergeManager {
    std::map<ULONG, ULONG> renumbered;
    bool NewHandle(ULONG oldHandle, ULONG& newHandle) const override {
      auto it = renumbered.find(oldHandle);
      if (it == renumbered.end()) return false;
      newHandle = it->second;
      return true;
    }
  };
  INode kept, before, after, outsider;
  KaloSun sun;
  sun.exclList.AddNode(&kept);
  sun.exclList.AddNode(&before);
  sun.exclList.SetFlag(NT_INCLUDE);
  Merge merge;
  merge.renumbered[before.GetHandle()] = after.GetHandle();
  merge.renumbered[outsider.GetHandle()] = kept.GetHandle();  // not in the list: no entry made
  PartID part = merge.AsPart();
  EXPECT_EQ(sun.NotifyRefChanged(FOREVER, nullptr, part, REFMSG_NODE_HANDLE_CHANGED, TRUE), REF_STOP);
  ASSERT_EQ(sun.exclList.Count(), 2);
  EXPECT_EQ(sun.exclList[0], &kept);
  EXPECT_EQ(sun.exclList[1], &after);
  EXPECT_TRUE(sun.exclList.TestFlag(NT_INCLUDE)) << "the flags stay";
  EXPECT_TRUE(sun.exclList.Affects(&after, NT_AFFECT_ILLUM));
  EXPECT_FALSE(sun.exclList.Affects(&before, NT_AFFECT_ILLUM));
  // A part that names no live manager leaves the list as it is: none, the
  // part mask, and a manager gone since.
  PartID stale = 0;
  {
    Merge gone;
    gone.renumbered[after.GetHandle()] = before.GetHandle();
    stale = gone.AsPart();
  }
  for (PartID other : {PartID(0), PART_ALL, stale}) {
    EXPECT_EQ(sun.NotifyRefChanged(FOREVER, nullptr, other, REFMSG_NODE_HANDLE_CHANGED, TRUE), REF_STOP);
    EXPECT_EQ(sun.exclList[1], &after) << other;
  }
}

}  // namespace KaloSkyPlugin
